/*
 * Either records per node path the created time stamps of a node's chunks (collect pass) or writes
 * one chunk of the node into the file through the shared creator (write pass). run hands the node
 * to accept, which dispatches to the visitNode overload of its kind, and a data node then reaches
 * writeChunk. writeChunk picks the chunk for this pass, builds the group path and calls the column
 * writers, then the header and attribute writers. It sets the creator's last-node-unchunked flag
 * before the columns are written, so that flag decides whether data sets are appended to or
 * written fixed.
 */
#include "HDF5CoreNodeVisitor.h"

#include "HDF5FieldWriters.h"
#include "HDF5FileCreator.h"
#include "HDF5NodeKinds.h"
#include "ResultWaveNodes.h"
#include "SampleNodes.h"
#include "ValueNodes.h"
#include "WaveNodes.h"
#include "qmNodeNone.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <type_traits>

namespace quelmar {

namespace hdf5corenodevisitor {
// The number is zero-padded to three digits and set before the node path, e.g. 7 and
// "/dev0/demods" give "/007/dev0/demods"; numbers above 999 simply take more digits.
std::string groupPath(uint64_t groupNumber, const std::string& nodePath) {
  char number[32];
  std::snprintf(number, sizeof(number), "/%03llu", static_cast<unsigned long long>(groupNumber));
  return number + nodePath;
}

template <class E, class T>
void writeLastValueIfListed(HDF5FileCreator& creator, const T& last, const std::string& group,
                            void (*writer)(HDF5FileCreator&, const T&, const std::string&)) {
  // A kind is written only when its bit is set in the node kind's lastValueKinds mask, so kinds
  // the record type has no field of create no empty data sets.
  if (HDF5NodeKind<T>::lastValueKinds & hdf5KindBit(HDF5ElementKindOf<E>::value)) writer(creator, last, group);
}

template <class T>
void writeLastValues(HDF5FileCreator& c, const T& last, const std::string& g) {
  writeLastValueIfListed<float>(c, last, g, &writeLastValueFloatColumns<T>);
  writeLastValueIfListed<double>(c, last, g, &writeLastValueDoubleColumns<T>);
  writeLastValueIfListed<uint8_t>(c, last, g, &writeLastValueUInt8Columns<T>);
  writeLastValueIfListed<uint16_t>(c, last, g, &writeLastValueUInt16Columns<T>);
  writeLastValueIfListed<uint32_t>(c, last, g, &writeLastValueUInt32Columns<T>);
  writeLastValueIfListed<uint64_t>(c, last, g, &writeLastValueUInt64Columns<T>);
  writeLastValueIfListed<int32_t>(c, last, g, &writeLastValueInt32Columns<T>);
  writeLastValueIfListed<int64_t>(c, last, g, &writeLastValueInt64Columns<T>);
  writeLastValueIfListed<std::string>(c, last, g, &writeLastValueStringColumns<T>);
}

// Kinds are written in HDF5ElementKind order. writeDoubleAndUInt64Columns returns true when it has
// written both kinds, and only then are the separate double and uint64 writers skipped, so neither
// kind is written twice.
template <class T>
void writeColumns(HDF5FileCreator& c, const qmDataChunk<T>& chunk, const std::string& g, uint64_t rows) {
  writeFloatColumns(c, chunk, g, rows);
  // Records holding both read once for the two kinds: a pass over a long chunk's records
  // costs about as much as the file takes of it.
  const bool doublesAndIntegers = writeDoubleAndUInt64Columns(c, chunk, g, rows);
  if (!doublesAndIntegers) writeDoubleColumns(c, chunk, g, rows);
  writeUInt8Columns(c, chunk, g, rows);
  writeUInt16Columns(c, chunk, g, rows);
  writeUInt32Columns(c, chunk, g, rows);
  if (!doublesAndIntegers) writeUInt64Columns(c, chunk, g, rows);
  writeInt32Columns(c, chunk, g, rows);
  writeInt64Columns(c, chunk, g, rows);
  writeStringColumns(c, chunk, g, rows);
}
}  // namespace hdf5corenodevisitor

HDF5CoreNodeVisitor::HDF5CoreNodeVisitor(std::string nodePath)
    : m_nodePath(std::move(nodePath)), m_collectOnly(true) {}

HDF5CoreNodeVisitor::HDF5CoreNodeVisitor(std::string nodePath, std::shared_ptr<HDF5FileCreator> fileCreator,
                                         const HDF5ChunkNumbers& chunkNumbers, uint64_t chunkNumber)
    : m_nodePath(std::move(nodePath)),
      m_fileCreator(std::move(fileCreator)),
      m_collectOnly(false),
      m_chunkNumbers(&chunkNumbers),
      m_chunkNumber(chunkNumber) {}

HDF5CoreNodeVisitor::~HDF5CoreNodeVisitor() = default;

void HDF5CoreNodeVisitor::run(qmNode& node) { node.accept(*this); }

void HDF5CoreNodeVisitor::visitNode(qmNodeNone& /*node*/) {}

template <class T>
void HDF5CoreNodeVisitor::visitNode(qmData<T>& node) {
  if (m_collectOnly) {
    m_createdTimestamps[m_nodePath] = collectChunkCreatedTimestamps(node.chunks());
    return;
  }
  writeChunk(node);
}

template <class T>
void HDF5CoreNodeVisitor::writeChunk(qmData<T>& node) {
  using namespace hdf5corenodevisitor;
  HDF5FileCreator& creator = *m_fileCreator;
  const auto& chunks = node.chunks();
  // For a node without chunked output the pass number itself is the chunk index.
  std::size_t position = m_chunkNumber;
  if (node.chunkedOutput() != 0) {
    // A chunked node is written only in passes listed for its path; the chunk is the one at the
    // pass number's place in that list, e.g. list {5, 9, 12} and pass 9 give position 1.
    const auto numbers = m_chunkNumbers->find(m_nodePath);
    if (numbers == m_chunkNumbers->end()) return;
    const auto found = std::find(numbers->second.begin(), numbers->second.end(), m_chunkNumber);
    if (found == numbers->second.end()) return;
    position = static_cast<std::size_t>(found - numbers->second.begin());
  }
  // A node with fewer chunks than the pass number has nothing for this pass.
  if (position >= chunks.size()) return;
  const auto chosen = std::next(chunks.begin(), static_cast<std::ptrdiff_t>(position));
  const qmDataChunk<T>& chunk = **chosen;

  // Must precede writeColumns: writeColumnDataSets reads this flag to choose between appending and
  // fixed data sets.
  creator.setLastNodeUnchunked(node.chunkedOutput() == 0);
  const bool numberedGroup =
      creator.groupPerChunk() || (node.chunkedOutput() != 0 && creator.chunkedNodeGroupPerChunk());
  // Without numbered groups every pass writes into "/000" plus the node path, so appended data
  // sets of that node keep growing in one group.
  const std::string group = groupPath(numberedGroup ? m_chunkNumber : 0, m_nodePath);
  // Continuing an existing file: the older chunks are in it from the earlier save.
  if (creator.overwrite() && !creator.fileWasNew() && std::next(chosen) != chunks.end()) return;
  // A grid row count of 0 counts as one row, which keeps writeFixedColumnDataSet's sets
  // one-dimensional.
  const uint64_t rows = chunk.header->gridrows == 0 ? 1 : chunk.header->gridrows;

  // A chunk without samples still gets the node's last sample, in the kinds its node kind lists.
  if (chunk.samples.empty()) {
    writeLastValues(creator, node.lastSample(), group);
    return;
  }
  writeColumns(creator, chunk, group, rows);
  if (chunkHasHeader(chunk.header)) creator.writeChunkHeader(chunk.header, chunk, group);
  // The sweeper header is taken from the chunk's first sample only, which the empty check above
  // guarantees exists.
  if constexpr (std::is_same_v<T, CoreSweeperWave>) creator.writeSweeperHeader(chunk.samples.front(), group);
  creator.writeNodeAttributes(group, HDF5NodeKind<T>::nodeType, node.timeBase());
  creator.writeRootAttributes();
}

}  // namespace quelmar
