#include "WriteNodeToHDF5.h"

#include "FileWriter.h"
#include "HDF5CoreNodeVisitor.h"
#include "HDF5FileCreator.h"
#include "QMException.h"
#include "qmNode.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace quelmar {

namespace writenodetohdf5 {
std::mutex& saveMutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace writenodetohdf5

std::map<std::string, std::vector<uint64_t>> numberChunks(const CoreNodeTree& tree) {
  HDF5ChunkNumbers stamps;
  for (const auto& entry : tree) {
    HDF5CoreNodeVisitor collector(entry.first);
    collector.run(*entry.second);
    for (const auto& reported : collector.createdTimestamps()) stamps.insert(reported);
  }
  std::set<uint64_t> distinct;
  for (const auto& entry : stamps)
    for (const uint64_t stamp : entry.second)
      if (stamp != 0) distinct.insert(stamp);
  const std::vector<uint64_t> sorted(distinct.begin(), distinct.end());
  HDF5ChunkNumbers numbers;
  for (const auto& entry : stamps) {
    std::vector<uint64_t>& out = numbers[entry.first];
    out.reserve(entry.second.size());
    for (const uint64_t stamp : entry.second) {
      const auto at = std::lower_bound(sorted.begin(), sorted.end(), stamp);
      uint64_t number = stamp == 0 ? sorted.size() : static_cast<uint64_t>(at - sorted.begin());
      // A pass writes one chunk of a node: of two chunks with one number the second was
      // never written, and chunks without stamp all shared one. A node's chunks are in the
      // order they were taken, so a chunk that cannot follow by its stamp follows its node.
      if (!out.empty() && number <= out.back()) number = out.back() + 1;
      out.push_back(number);
    }
  }
  return numbers;
}

WriteNodeToHDF5::WriteNodeToHDF5(const std::string& directory, const std::string& saveName, uint64_t saveIndex,
                                 const std::string& moduleName, const std::string& deviceType, int autosave,
                                 int32_t chunkFileMode)
    : m_directory(directory),
      m_saveName(saveName),
      m_saveIndex(saveIndex),
      m_fileCreator(std::make_shared<HDF5FileCreator>(directory, saveName, saveIndex, saveName, 0, autosave,
                                                      moduleName, deviceType)),
      m_chunkFileMode(chunkFileMode),
      m_moduleName(moduleName),
      m_deviceType(deviceType) {}

WriteNodeToHDF5::~WriteNodeToHDF5() = default;

void WriteNodeToHDF5::write(const CoreNodeTree& tree) {
  const std::lock_guard<std::mutex> lock(writenodetohdf5::saveMutex());
  HDF5FileCreator& creator = *m_fileCreator;
  const std::string folder = m_directory + "/" + subdirectoryName(m_saveName, m_saveIndex);
  createFolderFor(folder, creator.currentFilePath());
  creator.checkFileIsNew();
  const HDF5ChunkNumbers numbers = numberChunks(tree);
  // The newest number of any chunk, not only of the newest chunks: a chunk without stamp
  // that is not its node's newest still gets a pass.
  bool anyChunk = false;
  uint64_t last = 0;
  for (const auto& entry : numbers) {
    for (const uint64_t number : entry.second) {
      anyChunk = true;
      last = std::max(last, number);
    }
  }
  if (!anyChunk) return;

  // HDF5 tells a refused write in its own words; the user learns which file and why.
  errno = 0;
  try {
    writePasses(tree, numbers, last);
  } catch (const QMIOException&) {
    throw;
  } catch (const std::exception&) {
    // A refused write is told as every writer tells it; HDF5's own errors (a field that
    // exists, a file that is no HDF5 file) keep their kind and text.
    const int error = errno;
    const bool diskError = error == ENOSPC || error == EFBIG || error == EDQUOT || error == EIO || error == EROFS;
    if (!diskError) throw;
    QM_THROW(QMIOException(fileWriteErrorText(creator.currentFilePath(), std::strerror(error))));
  }
  creator.commitFiles();
}

void WriteNodeToHDF5::writePasses(const CoreNodeTree& tree, const HDF5ChunkNumbers& numbers, uint64_t last) {
  HDF5FileCreator& creator = *m_fileCreator;
  for (uint64_t pass = 0; pass <= last; ++pass) {
    creator.setDirectoryIndex(m_saveIndex);
    creator.setSaveIndex(m_saveIndex);
    const std::string current = creator.currentFilePath();
    const bool currentExists = creator.fileExists(current);
    if (currentExists && m_chunkFileMode == 1) creator.setFileCounter(creator.fileCounter() + 1);
    creator.setGroupPerChunk(m_chunkFileMode == 0);
    creator.setChunkedNodeGroupPerChunk(m_chunkFileMode != 0 && m_chunkFileMode != 1);
    if (currentExists && creator.fileSize(current) > kFileSizeLimit) creator.setFileCounter(creator.fileCounter() + 1);
    if (creator.fileExists(creator.currentFilePath())) {
      if (!creator.hasFile()) creator.openHDF5File();
    } else {
      creator.openHDF5File();
    }
    for (const auto& entry : tree) {
      HDF5CoreNodeVisitor writer(entry.first, m_fileCreator, numbers, pass);
      writer.run(*entry.second);
    }
  }
}

}  // namespace quelmar
