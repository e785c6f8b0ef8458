#pragma once
// The abstract node: all data the client holds for one node path. Nodes have no
// lock; the owner of a node (or of the tree holding it) serialises every call.
#include "Annotation.h"
#include "ChunkHeader.h"
#include "ChunkMetaData.h"
#include "NodeTypes.h"
#include "StreamingTransition.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

struct QMEvent;

/// Seconds per tick of a new node: the 210 MHz device clock.
constexpr double kDefaultTimeBase = 1.0 / 210000000.0;

/// Base of every node kind. The virtual operations keep one fixed order (the
/// converters, writers and modules rely on each one's base behaviour). Errors are
/// QMException (wrong kind of operation) or QMAPIException (missing chunk, bad
/// arguments), thrown with their location.
class qmNode {
 public:
  using Ptr_t = std::shared_ptr<qmNode>;

  explicit qmNode(bool timestamped);
  qmNode(const qmNode&) = delete;
  qmNode& operator=(const qmNode&) = delete;
  virtual ~qmNode();

  virtual void accept(CoreNodeVisitor& visitor) = 0;
  /// A new node of the same kind with this node's time base and three flags, no name, no chunk.
  virtual Ptr_t createEmpty() const = 0;
  /// As createEmpty, holding a copy of the last chunk (if any).
  virtual Ptr_t clone() const = 0;
  virtual bool empty() const;
  virtual bool allChunksEmpty() const;
  /// Every node refuses these with "Illegal mixing of types.".
  virtual void push_back(unsigned char value);
  virtual void push_back(double value);
  virtual void push_back(int64_t value);
  virtual void push_back(uint64_t value);
  /// Appends one server event; the base refuses with "Cannot assign data to qmNode.".
  virtual void appendData(const QMEvent& event);
  /// The newest scalar value; NaN for kinds without one.
  virtual double getLastValue() const;
  virtual std::size_t chunkCount() const = 0;
  virtual void setChunkCount(std::size_t count);
  virtual void grow(std::size_t count) = 0;
  virtual bool alignToTimestamp(tickType& start);
  virtual void setThrowOnSampleLoss(bool value);
  virtual void setDetectSampleLoss(bool value);
  virtual void setFillHoles(bool value);
  virtual tickType lastChunkMinDelta() const = 0;
  virtual ChunkHeader::Ptr_t getChunkHeader(std::size_t index) const = 0;
  virtual ChunkHeader::Ptr_t getLastChunkHeader() const = 0;
  virtual void setLastChunkHeader(const ChunkHeader::Ptr_t& header) = 0;
  virtual Annotation::Ptr_t getAnnotation(std::string id) const = 0;
  virtual const Annotation::Ptr_t getConstAnnotation(std::string id) const = 0;
  virtual void addAnnotation(tickType createdTimestamp, std::string name, tickType tick, double d1, double d2,
                             double d3, std::string s1, std::string s2, std::string s3, int64_t i1, int64_t i2,
                             std::string s4) = 0;
  virtual void removeAnnotation(std::string id) = 0;
  virtual void shiftBuffer() = 0;
  virtual void clearLastBuffer() = 0;
  virtual void split(std::vector<Ptr_t>& out, const StreamingTransitions_t& transitions, const std::string& path) = 0;
  virtual void copyTo(Ptr_t target, std::size_t count) const = 0;
  virtual void copySelectedTo(Ptr_t target, std::size_t count) const = 0;
  virtual void transfer(Ptr_t target, std::size_t count) = 0;
  virtual void transferRecycle(Ptr_t target, std::size_t count) = 0;
  virtual void transferAndClear(Ptr_t target, std::size_t count) = 0;
  virtual void moveFirstChunkData(Ptr_t target) = 0;
  virtual void removeEmptyChunks() = 0;
  virtual void removeUnfinishedChunks() = 0;
  virtual bool removeChunk(tickType createdTimestamp) = 0;
  virtual bool createDataChunk(const qmNode* source, tickType start, tickType end, tickType trigger,
                               bool withNeighbours) = 0;
  virtual bool createDataChunkResampled(const qmNode* source, ChunkMetaData& meta, tickType start, tickType delta,
                                        tickType trigger, std::size_t columns, uint32_t interpolation,
                                        uint32_t accumulate, bool newChunk, std::size_t row, std::size_t rows,
                                        uint32_t direction) = 0;
  virtual bool appendToDataChunk(const qmNode* source, tickType start, tickType end, tickType trigger,
                                 bool withNeighbours) = 0;
  virtual void updateLastTimestamp(tickType timestamp) = 0;
  virtual void setLastTimestamp(tickType timestamp) = 0;
  virtual tickType getLastTimestamp() const = 0;

  void setTimeBase(double timeBase) { m_timeBase = timeBase; }
  void setChunkedOutput(bool value) { m_chunkedOutput = value ? 1 : 0; }
  void setEquisampled(bool value) { m_equisampled = value ? 1 : 0; }
  /// Stores the path lower-cased character by character (default locale).
  void setName(const std::string& name);
  void setName(const char* name);
  /// Throws QMException unless an event from origin may be appended here: the name
  /// is still empty, or equals origin ignoring letter case.
  void checkAppendOrigin(const std::string& origin) const;

  double timeBase() const { return m_timeBase; }
  const std::string& name() const { return m_name; }
  uint8_t chunkedOutput() const { return m_chunkedOutput; }
  uint8_t equisampled() const { return m_equisampled; }
  uint8_t timestamped() const { return m_timestamped; }

 protected:
  /// Takes time base, chunked output and equisampled of other (timestamped is set at construction).
  void copySettingsFrom(const qmNode& other);

 private:
  double m_timeBase = kDefaultTimeBase;
  std::string m_name;
  uint8_t m_chunkedOutput = 0;
  uint8_t m_equisampled = 0;
  uint8_t m_timestamped = 0;
};

/// Throws QMAPIException "Accessing last data chunk on empty data.": the guard of
/// every access to the last chunk of a node without chunks.
[[noreturn]] void throwLastDataChunkNotFound();
/// Throws QMAPIException "Illegal signal index <index>.".
[[noreturn]] void throwExceptionIllegalIndex(std::size_t index);

}  // namespace quelmar
