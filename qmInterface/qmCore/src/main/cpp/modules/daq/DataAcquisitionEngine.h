#pragma once
// What the data acquisition engine needs beside the module: the records of one
// segment as the trigger and segment step fills them, and the paths the engine watches.
#include "DataAcquisitionRecords.h"

#include <cstdint>
#include <string>
#include <utility>

namespace quelmar {
namespace impl {

/// The segment's record of path, made with rows value rows of cols columns when the
/// segment has none yet; an existing record is returned unchanged.
NodeTrigMetaData& getNodeTrigMetaData(TriggerMetaData& segment, const std::string& path, std::size_t rows,
                                      std::size_t cols);

/// Requests the spectrum of signalName in record; an existing request is left unchanged.
void addFFTResult(NodeTrigMetaData& record, const std::string& signalName, uint64_t sampleTicks, uint64_t sourceRow,
                  uint64_t imagSourceRow, int32_t signalKind, double timeBase, double timeConstant,
                  double centerFrequency, int32_t window, uint64_t filterOrder);

/// (true, K) for a demodulator sample path /devN/demods/K/sample whose K fits 64 bits.
std::pair<bool, uint64_t> demodIndexFromPath(const std::string& path);

/// Which demodulator setting a path of the form /devN/demods/K/<leaf> is.
enum class DemodSettingNode { None, Rate, Order, TimeConstant };
struct DemodSettingPath {
  DemodSettingNode node = DemodSettingNode::None;
  std::string device;      ///< "devN", lower case
  std::string indexText;   ///< K as written; may not fit 64 bits
};
DemodSettingPath classifyDemodSettingPath(const std::string& path);

}  // namespace impl
}  // namespace quelmar
