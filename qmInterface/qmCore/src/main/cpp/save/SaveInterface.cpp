/*
 * Writes one result tree per save on the saver's thread. save makes sure the target directory
 * exists and remembers it, so repeated saves there skip the check; dispatch then picks a series
 * index and passes a SaveFormatRequest to the format's writer, or writes CSV itself. Normal saves
 * rescan the session folder for a new series on every call, while mode 2 autosaves reuse the index
 * the last mode 3 save found.
 */
#include "SaveInterface.h"

#include "CsvFile.h"
#include "CsvSaveContext.h"
#include "QMException.h"
#include "QMLog.h"
#include "SaveFileBase.h"
#include "SaveHelpers.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include <limits>
#include <utility>

namespace quelmar {

namespace {

/// The name as a literal inside a regular expression: "(" or "[" in a save name must
/// neither throw nor lose the save, and "." must match only itself.
std::string regexLiteral(const std::string& text) {
  // Each of these characters has a meaning in boost's regex syntax, and a backslash makes it
  // literal, so "a.b(1)" becomes "a\.b\(1\)".
  static const std::string kSpecial = "\\^$.|?*+()[]{}";
  std::string literal;
  for (const char c : text) {
    if (kSpecial.find(c) != std::string::npos) literal += '\\';
    literal += c;
  }
  return literal;
}

std::string lastPathElement(const std::string& path) {
  // Trailing separators are skipped first, so "/x/run_003/" gives "run_003"; a path made only of
  // separators gives an empty string.
  const auto end = path.find_last_not_of("/\\");
  if (end == std::string::npos) return std::string();
  const auto begin = path.find_last_of("/\\", end);
  return path.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

/// The number the trailing digits spell, saturated below the largest value so that
/// the next index never wraps around to 0.
uint64_t trailingNumber(const std::string& text) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max() - 1;
  auto begin = text.size();
  while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') --begin;
  uint64_t value = 0;
  for (auto i = begin; i < text.size(); ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Checks before multiplying that value * 10 + digit stays at or below kMax, and returns kMax
    // when it would not, so largest + 1 in nextSequenceIndex still fits.
    if (value > (kMax - digit) / 10) return kMax;
    value = value * 10 + digit;
  }
  return value;
}

/// The formats a save can be written in; CSV has no writer of its own here: the
/// dispatcher writes it through the CSV save context.
struct SaveFormatRow {
  SaveFileFormat format;
  const char* name;
  // Member pointer into SaveFormatWriters; null marks CSV, which dispatch writes itself.
  SaveFormatWriter SaveFormatWriters::*writer;
};

const SaveFormatRow kSaveFormats[] = {
    {kSaveFormatMat, "MAT", &SaveFormatWriters::mat},
    {kSaveFormatCsv, "CSV", nullptr},
    {kSaveFormatZView, "ZView", &SaveFormatWriters::zview},
    {kSaveFormatSxm, "SXM", &SaveFormatWriters::sxm},
    {kSaveFormatHdf5, "HDF5", &SaveFormatWriters::hdf5},
};

const SaveFormatRow* findSaveFormat(int32_t format) {
  for (const SaveFormatRow& row : kSaveFormats) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

}  // namespace

SaveInterface::SaveInterface(std::string sessionFolder, SaveFormatWriters writers)
    : m_sessionFolder(std::move(sessionFolder)),
      m_writers(std::move(writers)),
      m_csvLineLimit(CSVFile::kLineLimit),
      m_csvSizeLimit(CSVFile::kSizeLimit) {}

void SaveInterface::setCsvLimits(uint64_t lines, uint64_t bytes) {
  m_csvLineLimit = lines;
  m_csvSizeLimit = bytes;
}

void SaveInterface::save(const CoreNodeTree& tree, const std::string& directory, const std::string& saveName,
                         const FileFormatProperties& properties, const std::string& moduleName,
                         const std::string& deviceType) {
  // Creation runs only when the directory differs from the last one; if it throws,
  // m_currentDirectory keeps its old value, so the next save tries again.
  if (directory != m_currentDirectory) {
    createDirectories(directory);
    m_currentDirectory = directory;
  }
  // An empty tree still gets its directory created, but it writes no file and moves no series
  // index.
  if (tree.empty()) return;
  dispatch(tree, saveName, properties, moduleName, deviceType);
}

void SaveInterface::dispatch(const CoreNodeTree& tree, const std::string& saveName,
                             const FileFormatProperties& properties, const std::string& moduleName,
                             const std::string& deviceType) {
  const std::string baseFolder = (boost::filesystem::path(m_currentDirectory) / m_sessionFolder).string();
  // Cleaned up to the fixed point: the writers decode references again, and a
  // reference must not turn into a path separator there.
  std::string fileName = cleanSaveName(saveName);
  // Modes 2 and 3 write a "<name>_autosave" series and overwrite. With run_autosave_000 and
  // run_autosave_001 present, mode 3 picks 2, and later mode 2 saves write there too. Before any
  // mode 3 save, m_autosaveIndex is 0.
  const bool overwrite = properties.saveMode == 2 || properties.saveMode == 3;
  uint64_t index = 0;
  if (overwrite) {
    fileName += "_autosave";
    if (properties.saveMode == 3) m_autosaveIndex = nextSequenceIndex(fileName);
    index = m_autosaveIndex;
  } else {
    // Every other mode starts a new series on each save: with scan_000 to scan_004 present, the
    // index is 5.
    m_seriesIndex = nextSequenceIndex(fileName);
    index = m_seriesIndex;
  }
  const SaveFormatRequest request{tree,      baseFolder,           fileName,   index,
                                  overwrite, properties.hdf5NewFile, moduleName, deviceType};
  const SaveFormatRow* format = findSaveFormat(properties.fileFormat);
  if (format == nullptr) {
    QM_THROW(QMAPIException("Invalid file format: " + std::to_string(properties.fileFormat) + "."));
  }
  // For CSV the limits are set before anything is written, and the nodes are written before the
  // structure.
  if (format->writer == nullptr) {
    CSVSaveContext context(baseFolder, fileName, index, properties.csvSeparator, overwrite);
    context.setLimits(m_csvLineLimit, m_csvSizeLimit);
    context.writeNodes(tree, properties.csvLocale);
    context.writeStructure();
    return;
  }
  const SaveFormatWriter& writer = m_writers.*(format->writer);
  // An empty std::function for a format that is listed throws instead of skipping the save
  // silently.
  if (!writer) QM_THROW(QMException(std::string("No writer for the ") + format->name + " format."));
  writer(request);
}

uint64_t SaveInterface::nextSequenceIndex(const std::string& name) const {
  const boost::filesystem::path folder = boost::filesystem::path(m_currentDirectory) / m_sessionFolder;
  if (!boost::filesystem::exists(boost::filesystem::status(folder))) return 0;
  const boost::regex pattern(regexLiteral(name) + "_[0-9]");
  bool found = false;
  uint64_t largest = 0;
  for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
    if (!boost::filesystem::is_directory(entry.status())) continue;
    const std::string element = lastPathElement(entry.path().string());
    // Only folders whose name ends in a digit count; trailingNumber then reads the whole run of
    // digits, so "scan_017" gives 17.
    if (element.empty() || element.back() < '0' || element.back() > '9') continue;
    if (!boost::regex_search(element, pattern)) continue;
    const uint64_t number = trailingNumber(element);
    largest = found ? std::max(largest, number) : number;
    found = true;
  }
  // found tells a folder numbered 0 apart from no folder at all: scan_000 alone gives 1, and no
  // folder gives 0.
  return found ? largest + 1 : 0;
}

}  // namespace quelmar
