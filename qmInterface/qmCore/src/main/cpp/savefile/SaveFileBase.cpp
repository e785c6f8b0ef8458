/*
 * Builds the folder and file names of one node's files and drives one FileWriter through open,
 * commit and abandon, keeping the file number, line count and sizes. The series folder "<cleaned
 * name>_<index %03llu>" is recomputed when setDirectoryIndex moves to another series. finishFile
 * closes the file and moves on to the next file number.
 */
#include "SaveFileBase.h"

#include "FileNameText.h"
#include "QMLog.h"
#include "XmlText.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quelmar {

namespace {
// Each decoding may reveal a further reference ("&#38;#47;" gives "&#47;"); a
// handful of rounds reach the fixed point of any sensible name.
constexpr int kMaxDecodeRounds = 16;

std::string trimSlashes(const std::string& text) {
  // Strips leading and trailing '/': "//dev0/demods/" gives "dev0/demods", and a text of slashes
  // only gives an empty string.
  const auto first = text.find_first_not_of('/');
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of('/');
  return text.substr(first, last - first + 1);
}

void replaceChar(std::string& text, char from, char to) {
  for (auto& c : text) {
    if (c == from) c = to;
  }
}

// 32 bytes hold the widest uint64_t (20 digits), the '_', the '.' and the terminator.
std::string formatIndex(const char* format, uint64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), format, static_cast<unsigned long long>(value));
  return buffer;
}
}  // namespace

std::string cleanSaveName(const std::string& name) {
  std::string text = name;
  // Decodes until a round changes nothing or the round limit is reached. Escaping and separator
  // removal follow, with separator removal last.
  for (int round = 0; round < kMaxDecodeRounds; ++round) {
    const std::string before = text;
    decodeNumericEntities(text);
    if (text == before) break;
  }
  escapeXml(text);
  stripPathSeparators(text);
  return text;
}

SaveFileBase::SaveFileBase(std::string nodePath, std::string directory, std::string saveName, std::string extension)
    : m_directory(std::move(directory)),
      m_saveName(std::move(saveName)),
      m_extension(std::move(extension)),
      m_nodePath(std::move(nodePath)) {
  // The series index is still 0 here, so the first series folder is "<name>_000".
  m_subDirectory = subDirectoryName();
}

// A file still open here was not finished: it must not take its name half written.
SaveFileBase::~SaveFileBase() { abandonFile(); }

std::string SaveFileBase::subDirectoryName() const {
  return cleanSaveName(m_saveName) + formatIndex("_%03llu", m_directoryIndex);
}

std::string SaveFileBase::fileName(const std::string& suffix) const {
  std::string name = trimSlashes(m_nodePath);
  replaceChar(name, '/', '_');
  replaceChar(name, '.', '_');
  name += suffix;
  // A node path must not lead out of the series folder either.
  name = cleanSaveName(name);
  // Example: node path "/dev0/demods/0/sample", an empty suffix, file count 3 and extension "csv"
  // give "dev0_demods_0_sample_00003.csv".
  return name + formatIndex("_%05llu.", m_fileCount) + m_extension;
}

std::string SaveFileBase::filePath(const std::string& suffix) const {
  return (boost::filesystem::path(m_directory) / m_subDirectory / fileName(suffix)).string();
}

void SaveFileBase::createDirectory() {
  if (m_directoryCreated) return;
  // Done once per series; the file path is passed so that a failure names the file.
  createFolderFor(m_directory + "/" + m_subDirectory, filePath(""));
  m_directoryCreated = true;
}

void SaveFileBase::openFile(bool /*binary*/) {
  createDirectory();
  if (m_stream.is_open()) return;
  m_stream.open(filePath(""), m_overwrite ? FileWriter::Mode::Replace : FileWriter::Mode::Append);
}

void SaveFileBase::closeFile() {
  if (!m_stream.is_open()) return;
  // The size is recorded before the commit, which throws when an earlier write failed.
  updateFileSize();
  m_stream.commit();
}

void SaveFileBase::abandonFile() noexcept { m_stream.abandon(); }

void SaveFileBase::updateFileSize() {
  if (!m_stream.is_open()) return;
  if (!m_stream) {
    m_fileSize = -1;
    return;
  }
  const std::streamoff position = m_stream.tellp();
  m_fileSize = position < 0 ? -1 : static_cast<int64_t>(position);
}

void SaveFileBase::finishFile() {
  closeFile();
  // The number rises only after a successful close, so a throwing close leaves it unchanged.
  ++m_fileCount;
  // A failed stream reports -1, which must not wrap the unsigned total.
  if (m_fileSize > 0) m_totalSize += static_cast<uint64_t>(m_fileSize);
  m_fileSize = 0;
  m_lineCount = 0;
  m_lastValueWritten = false;
}

void SaveFileBase::setDirectoryIndex(uint64_t index) {
  // The same index keeps the open file and all counters. A new index restarts the file numbering
  // at 0 and has the new folder created on the next open.
  if (index == m_directoryIndex) return;
  m_directoryCreated = false;
  closeFile();
  m_fileCount = 0;
  m_lineCount = 0;
  m_fileSize = 0;
  m_totalSize = 0;
  m_lastValueWritten = false;
  m_directoryIndex = index;
  m_subDirectory = subDirectoryName();
}

void SaveFileBase::resetSizes() {
  m_totalSize = 0;
  m_fileSize = 0;
}

// Runs when a visit ends by an exception and gives up any file still open.
CloseSaveFileOnExit::~CloseSaveFileOnExit() { m_file.abandonFile(); }

void CloseSaveFileOnExit::close() { m_file.closeFile(); }

}  // namespace quelmar
