/*
 * A node kind that holds no data. It reports zero chunks, zero deltas and a zero timestamp, and it
 * hands out fresh chunk headers. Every operation that would read, write, move or split chunks or
 * annotations throws QMException with one of two fixed messages. Callers can therefore query it
 * like any other node but cannot route data through it. It is always built untimestamped, and its
 * clones are empty copies that carry the source's copied settings.
 */
#include "qmNodeNone.h"

#include "CoreNodeVisitor.h"
#include "QMException.h"

namespace quelmar {

namespace {
// Shared messages: chunk operations throw kNoChunks, annotation operations throw kNoAnnotations.
const char* const kNoChunks = "qmNodeNone does not contain data chunks.";
const char* const kNoAnnotations = "qmNodeNone does not contain data chunks as well as no annotations.";

}  // namespace

// Always untimestamped, whatever value type it stands for.
qmNodeNone::qmNodeNone() : qmNode(false) {}

// Double dispatch: the visitor's overload for qmNodeNone runs.
void qmNodeNone::accept(CoreNodeVisitor& visitor) { visitor.visit(*this); }

// copySettingsFrom carries over the time base, chunked-output and equisampled flags, so the copy
// is set up like its source.
qmNode::Ptr_t qmNodeNone::createEmpty() const {
  auto node = std::make_shared<qmNodeNone>();
  node->copySettingsFrom(*this);
  return node;
}

// With no data to copy, a clone is the same as an empty copy.
qmNode::Ptr_t qmNodeNone::clone() const { return createEmpty(); }

std::size_t qmNodeNone::chunkCount() const { return 0; }
// chunkCount stays 0: growing throws, and the inherited setChunkCount does nothing.
void qmNodeNone::grow(std::size_t /*count*/) { QM_THROW(QMException("qmNodeNone cannot grow.")); }
tickType qmNodeNone::lastChunkMinDelta() const { return 0; }
// Any index, even one at or past chunkCount, returns makeChunkHeader()'s result instead of
// throwing.
ChunkHeader::Ptr_t qmNodeNone::getChunkHeader(std::size_t /*index*/) const { return makeChunkHeader(); }
ChunkHeader::Ptr_t qmNodeNone::getLastChunkHeader() const { return makeChunkHeader(); }
void qmNodeNone::setLastChunkHeader(const ChunkHeader::Ptr_t& /*header*/) { QM_THROW(QMException(kNoChunks)); }

Annotation::Ptr_t qmNodeNone::getAnnotation(std::string /*id*/) const { QM_THROW(QMException(kNoAnnotations)); }
const Annotation::Ptr_t qmNodeNone::getConstAnnotation(std::string /*id*/) const {
  QM_THROW(QMException(kNoAnnotations));
}
void qmNodeNone::addAnnotation(tickType, std::string, tickType, double, double, double, std::string, std::string,
                               std::string, int64_t, int64_t, std::string) {
  QM_THROW(QMException(kNoAnnotations));
}
void qmNodeNone::removeAnnotation(std::string /*id*/) { QM_THROW(QMException(kNoAnnotations)); }

void qmNodeNone::shiftBuffer() { QM_THROW(QMException(kNoChunks)); }
void qmNodeNone::clearLastBuffer() { QM_THROW(QMException(kNoChunks)); }
void qmNodeNone::split(std::vector<Ptr_t>&, const StreamingTransitions_t&, const std::string&) {
  QM_THROW(QMException(kNoChunks));
}
void qmNodeNone::copyTo(Ptr_t, std::size_t) const { QM_THROW(QMException(kNoChunks)); }
void qmNodeNone::copySelectedTo(Ptr_t, std::size_t) const { QM_THROW(QMException(kNoChunks)); }
void qmNodeNone::transfer(Ptr_t, std::size_t) { QM_THROW(QMException(kNoChunks)); }
void qmNodeNone::transferRecycle(Ptr_t, std::size_t) { QM_THROW(QMException(kNoChunks)); }
void qmNodeNone::transferAndClear(Ptr_t, std::size_t) { QM_THROW(QMException(kNoChunks)); }
void qmNodeNone::moveFirstChunkData(Ptr_t) { QM_THROW(QMException(kNoChunks)); }
void qmNodeNone::removeEmptyChunks() { QM_THROW(QMException(kNoChunks)); }
void qmNodeNone::removeUnfinishedChunks() { QM_THROW(QMException(kNoChunks)); }
// Chunk operations that return bool still throw instead of returning false.
bool qmNodeNone::removeChunk(tickType) { QM_THROW(QMException(kNoChunks)); }
bool qmNodeNone::createDataChunk(const qmNode*, tickType, tickType, tickType, bool) {
  QM_THROW(QMException(kNoChunks));
}
bool qmNodeNone::createDataChunkResampled(const qmNode*, ChunkMetaData&, tickType, tickType, tickType, std::size_t,
                                          uint32_t, uint32_t, bool, std::size_t, std::size_t, uint32_t) {
  QM_THROW(QMException(kNoChunks));
}
bool qmNodeNone::appendToDataChunk(const qmNode*, tickType, tickType, tickType, bool) {
  QM_THROW(QMException(kNoChunks));
}
// Timestamp updates are ignored, and the last timestamp always reads as 0.
void qmNodeNone::updateLastTimestamp(tickType) {}
void qmNodeNone::setLastTimestamp(tickType) {}
tickType qmNodeNone::getLastTimestamp() const { return 0; }

}  // namespace quelmar
