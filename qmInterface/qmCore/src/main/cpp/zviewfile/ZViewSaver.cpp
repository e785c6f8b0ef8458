/*
 * Writes every node of a result tree to ZView files. It keeps one file object per node path in
 * m_files, so a later write() for the same path reuses it. Each node gets a new WriteNodeToZView
 * visitor sharing that file.
 */
#include "ZViewSaver.h"

#include "WriteNodeToZView.h"
#include "ZViewFile.h"
#include "qmNode.h"

namespace quelmar {

ZViewSaver::ZViewSaver(std::string directory, std::string saveName, uint64_t sequenceIndex)
    : m_directory(std::move(directory)), m_saveName(std::move(saveName)), m_sequenceIndex(sequenceIndex) {}

ZViewSaver::~ZViewSaver() = default;

void ZViewSaver::write(const CoreNodeTree& tree) {
  for (const auto& entry : tree) {
    auto found = m_files.find(entry.first);
    // The file object is made only the first time a path appears. If its constructor throws (for
    // example over the template), m_files is left unchanged.
    if (found == m_files.end())
      found = m_files.emplace(entry.first, std::make_shared<ZViewFile>(entry.first, m_directory, m_saveName)).first;
    const std::shared_ptr<ZViewFile>& file = found->second;
    WriteNodeToZView writer(m_directory, file);
    file->setDirectoryIndex(m_sequenceIndex);
    writer.write(*entry.second);
  }
}

}  // namespace quelmar
