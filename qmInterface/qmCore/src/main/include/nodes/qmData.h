#pragma once
// The typed node: a node's samples of record type T kept as an ordered list of
// chunks plus the newest sample. The template is written once; what differs per
// record type lives in a small record description next to the record's explicit
// instantiation, so including this header compiles none of the operations.
#include "DataChunk.h"
#include "qmNode.h"

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

/// Node holding samples of type T. Made with std::make_shared and handled through
/// qmNode::Ptr_t. Not thread-safe: the owner serialises all calls. Operations on
/// the last chunk of a node without chunks throw QMAPIException "Accessing last
/// data chunk on empty data." and change nothing.
template <class T>
class qmData : public qmNode {
 public:
  using Chunk = qmDataChunk<T>;
  using ChunkPtr = typename Chunk::Ptr_t;
  using ChunkList = std::list<ChunkPtr>;

  explicit qmData(bool timestamped);
  /// A node holding a copy of chunk as its only chunk (used by clone).
  qmData(bool timestamped, const Chunk& chunk);
  /// A node with one new chunk holding a copy of record (the last sample stays the
  /// default record); modules hand out single results this way.
  qmData(bool timestamped, const T& record);
  ~qmData() override;

  void accept(CoreNodeVisitor& visitor) override;
  Ptr_t createEmpty() const override;
  Ptr_t clone() const override;
  bool empty() const override;
  bool allChunksEmpty() const override;
  void appendData(const QMEvent& event) override;
  double getLastValue() const override;
  std::size_t chunkCount() const override;
  void setChunkCount(std::size_t count) override;
  void grow(std::size_t count) override;
  /// Returns true and leaves start alone, except for record types that align.
  bool alignToTimestamp(tickType& start) override;
  void setThrowOnSampleLoss(bool value) override;
  void setDetectSampleLoss(bool value) override;
  void setFillHoles(bool value) override;
  tickType lastChunkMinDelta() const override;
  ChunkHeader::Ptr_t getChunkHeader(std::size_t index) const override;
  ChunkHeader::Ptr_t getLastChunkHeader() const override;
  void setLastChunkHeader(const ChunkHeader::Ptr_t& header) override;
  Annotation::Ptr_t getAnnotation(std::string id) const override;
  const Annotation::Ptr_t getConstAnnotation(std::string id) const override;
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

  /// True for placeholder-like samples (only the demodulator and aux-in kinds have any).
  virtual bool isGapSample(const T& sample) const;

  /// The append with sample-loss detection and hole filling for equidistant streams.
  /// Stores the event's records first; then throws QMAPISampleLoss when the last
  /// chunk has throwonloss and dataloss set.
  void appendDataEquisampled(const QMEvent& event);

  ChunkList& chunks() { return m_chunks; }
  const ChunkList& chunks() const { return m_chunks; }
  /// The newest chunk (guarded).
  Chunk& lastChunk();
  const Chunk& lastChunk() const;
  T& lastSample() { return m_lastSample; }
  const T& lastSample() const { return m_lastSample; }

 private:
  /// Appends copies of the chunks that keep(chunk) accepts to target (same kind, count checked).
  template <class Keep>
  void copyChunksTo(Ptr_t target, std::size_t count, Keep keep) const;
  ChunkList m_chunks;
  T m_lastSample;
};

}  // namespace quelmar
