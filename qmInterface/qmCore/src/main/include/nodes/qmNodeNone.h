/*
 * Declares the no-event node as a qmNode subclass with no fields of its own. It overrides the
 * base's chunk, annotation, copy, transfer, resampling and timestamp operations, so a caller
 * holding a polled node can make the same calls on it as on any other node kind. Each override is
 * declared here and defined out of line.
 */
#pragma once
// The node kind without data: what a poll returns when no event came.
#include "qmNode.h"

namespace quelmar {

/// Answers as an empty node and refuses every operation that needs a chunk or an
/// annotation with QMException.
class qmNodeNone : public qmNode {
 public:
  // The only constructor takes no arguments, because there is no data to pass in.
  qmNodeNone();

  // The visitor entry point. Through it a CoreNodeVisitor reaches this kind by overload rather
  // than by testing the node's type.
  void accept(CoreNodeVisitor& visitor) override;
  Ptr_t createEmpty() const override;
  Ptr_t clone() const override;
  std::size_t chunkCount() const override;
  void grow(std::size_t count) override;
  tickType lastChunkMinDelta() const override;
  ChunkHeader::Ptr_t getChunkHeader(std::size_t index) const override;
  ChunkHeader::Ptr_t getLastChunkHeader() const override;
  void setLastChunkHeader(const ChunkHeader::Ptr_t& header) override;
  Annotation::Ptr_t getAnnotation(std::string id) const override;
  const Annotation::Ptr_t getConstAnnotation(std::string id) const override;
  // Every annotation field is taken by value, so even a call that is refused receives its own
  // copies of the string arguments.
  void addAnnotation(tickType createdTimestamp, std::string name, tickType tick, double d1, double d2, double d3,
                     std::string s1, std::string s2, std::string s3, int64_t i1, int64_t i2, std::string s4) override;
  void removeAnnotation(std::string id) override;
  void shiftBuffer() override;
  void clearLastBuffer() override;
  void split(std::vector<Ptr_t>& out, const StreamingTransitions_t& transitions, const std::string& path) override;
  void copyTo(Ptr_t target, std::size_t count) const override;
  void copySelectedTo(Ptr_t target, std::size_t count) const override;
  void transfer(Ptr_t target, std::size_t count) override;
  void transferRecycle(Ptr_t target, std::size_t count) override;
  void transferAndClear(Ptr_t target, std::size_t count) override;
  void moveFirstChunkData(Ptr_t target) override;
  void removeEmptyChunks() override;
  void removeUnfinishedChunks() override;
  bool removeChunk(tickType createdTimestamp) override;
  bool createDataChunk(const qmNode* source, tickType start, tickType end, tickType trigger,
                       bool withNeighbours) override;
  bool createDataChunkResampled(const qmNode* source, ChunkMetaData& meta, tickType start, tickType delta,
                                tickType trigger, std::size_t columns, uint32_t interpolation, uint32_t accumulate,
                                bool newChunk, std::size_t row, std::size_t rows, uint32_t direction) override;
  bool appendToDataChunk(const qmNode* source, tickType start, tickType end, tickType trigger,
                         bool withNeighbours) override;
  void updateLastTimestamp(tickType timestamp) override;
  void setLastTimestamp(tickType timestamp) override;
  tickType getLastTimestamp() const override;
};

}  // namespace quelmar
