#pragma once
// The record of a vector value and the reassembly of vector transfers.
#include "NodeTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quelmar {

struct EventVectorBlock;

/// One vector value. Copies share the byte vector. The bookkeeping fields after
/// `vector` are the reassembly state of a node and matter only in its last sample:
/// a copy starts idle, and an assignment leaves the target's state alone, so a
/// transfer in progress survives every update of the last sample.
struct CoreVectorData {
  static constexpr uint8_t kFlagFailed = 2;

  CoreVectorData();
  CoreVectorData(const CoreVectorData& other);
  CoreVectorData& operator=(const CoreVectorData& other);
  ~CoreVectorData();
  /// Values built from a typed array: element types 0 to 5, timestamp and flags 0.
  explicit CoreVectorData(const std::vector<uint8_t>& values);
  explicit CoreVectorData(const std::vector<uint16_t>& values);
  explicit CoreVectorData(const std::vector<uint32_t>& values);
  explicit CoreVectorData(const std::vector<uint64_t>& values);
  explicit CoreVectorData(const std::vector<float>& values);
  explicit CoreVectorData(const std::vector<double>& values);

  tickType timestamp = 0;
  uint8_t flags = 0;                             // 0 complete; kFlagFailed: the device reported failure, vector empty
  uint32_t elementType = 0;                      // a QMVectorElementType_enum code
  std::shared_ptr<std::vector<uint8_t>> vector;  // never null

  uint8_t transferComplete = 0;
  uint8_t transferActive = 0;
  uint32_t transferElementType = 0;
  uint32_t blocksReceived = 0;
  uint64_t elementsReceived = 0;
  uint64_t totalElements = 0;
  uint32_t sequenceNumber = 0;
  tickType firstBlockTimestamp = 0;
  std::vector<uint8_t> blockBuffer;
};

/// Largest number of bytes a transfer reserves up front; the buffer grows beyond it
/// only as bytes arrive, so a corrupt element count cannot claim memory.
constexpr uint64_t kVectorReserveLimit = 1u << 20;

/// Runs one vector-transfer frame through the reassembly state kept in state's
/// bookkeeping. payload holds the frame's element bytes and payloadSize how many of
/// them the event carries. Inconsistencies are logged at severity error and end the
/// transfer; nothing is thrown.
void reassembleVectorBlock(CoreVectorData& state, const EventVectorBlock& block, const uint8_t* payload,
                           std::size_t payloadSize);

}  // namespace quelmar
