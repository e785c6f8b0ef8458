#include "SxmSaver.h"

#include "SxmFile.h"
#include "TextHelpers.h"
#include "WriteNodeToSxm.h"

#include <utility>

namespace quelmar {

SxmSaver::SxmSaver(std::string directory, std::string saveName, uint64_t sequenceIndex)
    : m_directory(std::move(directory)), m_saveName(std::move(saveName)), m_sequenceIndex(sequenceIndex) {}

SxmSaver::~SxmSaver() = default;

void SxmSaver::write(const CoreNodeTree& tree) {
  for (const auto& entry : tree) {
    // Paths that differ only in "." against "_" share one file object and so one
    // numbering: their file names would be the same.
    const std::string key = replaceAllCopy(entry.first, ".", "_");
    auto& file = m_files[key];
    if (!file) file = std::make_shared<SxmFile>(key, m_directory, m_saveName);
    file->setDirectoryIndex(m_sequenceIndex);
    WriteNodeToSxm(m_directory, file).write(*entry.second);
  }
}

}  // namespace quelmar
