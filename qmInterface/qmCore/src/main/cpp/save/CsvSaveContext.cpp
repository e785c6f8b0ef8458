/*
 * Sets up one CSV save and feeds node trees into it. The constructor fixes the directory, save
 * name, series index, separator and overwrite flag. writeNodes first adds the structure header,
 * then writes each path's node through a CSVNodeVisitor into a CSVFile that m_files keeps per
 * path. seriesDirectory rebuilds the series folder name those files were written under.
 */
#include "CsvSaveContext.h"

#include "CsvFile.h"
#include "CsvNodeVisitor.h"

#include <boost/property_tree/ptree.hpp>

#include <utility>

namespace quelmar {

// Limits start at CSVFile's defaults until setLimits changes them.
CSVSaveContext::CSVSaveContext(std::string directory, std::string saveName, uint64_t seriesIndex,
                               std::string separator, bool overwrite)
    : m_structure(std::make_unique<boost::property_tree::ptree>()),
      m_directory(std::move(directory)),
      m_saveName(std::move(saveName)),
      m_seriesIndex(seriesIndex),
      m_separator(std::move(separator)),
      m_overwrite(overwrite),
      m_lineLimit(CSVFile::kLineLimit),
      m_sizeLimit(CSVFile::kSizeLimit) {}

CSVSaveContext::~CSVSaveContext() = default;

void CSVSaveContext::setLimits(uint64_t lines, uint64_t bytes) {
  m_lineLimit = lines;
  m_sizeLimit = bytes;
}

void CSVSaveContext::writeNodes(const CoreNodeTree& tree, const std::string& localeName) {
  addStructureHeader();
  for (const auto& entry : tree) {
    auto& file = m_files[entry.first];
    // A path seen in an earlier writeNodes call reuses its CSVFile, which keeps its old limits;
    // only newly created files take the current ones.
    if (!file) {
      file = std::make_shared<CSVFile>(entry.first, m_directory, m_saveName, this);
      file->setLimits(m_lineLimit, m_sizeLimit);
    }
    file->setSeparator(m_separator);
    file->setLocale(localeName);
    file->setOverwrite(m_overwrite);
    CSVNodeVisitor visitor(m_directory, file);
    file->setDirectoryIndex(m_seriesIndex);
    visitor.write(*entry.second);
  }
}

std::string CSVSaveContext::seriesDirectory() const {
  // The same name the files were written under (the rule of SaveFileBase).
  SaveFileBase series("", m_directory, m_saveName, "");
  series.setDirectoryIndex(m_seriesIndex);
  return m_directory + "/" + series.subDirectory();
}

}  // namespace quelmar
