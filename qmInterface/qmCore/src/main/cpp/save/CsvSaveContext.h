#pragma once
// The state of one CSV save: one CSVFile per node path, the structure description
// that becomes structure.xml, and the save's directory, name, series and separator.
#include "CoreNodeTree.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace quelmar {

class CSVFile;

/// Lives for one save on the background saver's thread. writeNodes throws what the
/// file system or an unknown locale name throws; writeStructure throws the XML
/// writer's xml_parser_error when structure.xml cannot be written.
class CSVSaveContext {
 public:
  CSVSaveContext(std::string directory, std::string saveName, uint64_t seriesIndex, std::string separator,
                 bool overwrite);
  CSVSaveContext(const CSVSaveContext&) = delete;
  CSVSaveContext& operator=(const CSVSaveContext&) = delete;
  ~CSVSaveContext();

  /// Writes every node of tree (in path order) into its CSV files.
  void writeNodes(const CoreNodeTree& tree, const std::string& localeName);
  /// Writes structure.xml into the series folder, then resets the description.
  void writeStructure();
  /// Writes the description into directory/structure.xml; logs and writes nothing
  /// when directory does not exist.
  void writeStructureFile(const std::string& directory);
  void addStructureHeader();

  boost::property_tree::ptree& structure() { return *m_structure; }
  /// The series folder of this save: directory / cleaned save name + "_" + index.
  std::string seriesDirectory() const;
  const std::map<std::string, std::shared_ptr<CSVFile>>& files() const { return m_files; }
  /// Test hook: roll-over limits for every CSVFile this context creates from now on.
  void setLimits(uint64_t lines, uint64_t bytes);

 private:
  std::unique_ptr<boost::property_tree::ptree> m_structure;
  std::string m_author = "Quelmar";
  std::string m_description = "Solvane Data Structure";
  std::map<std::string, std::shared_ptr<CSVFile>> m_files;
  std::string m_directory;
  std::string m_saveName;
  uint64_t m_seriesIndex;
  std::string m_separator;
  bool m_overwrite;
  uint64_t m_lineLimit;
  uint64_t m_sizeLimit;
};

/// The element name under which a series folder appears in structure.xml: the folder
/// name where it is a valid XML name, else with every character that may not stand
/// there replaced by "_" (and "_" put before a leading digit, "-" or ".").
std::string csvSeriesElementName(const std::string& seriesFolder);

}  // namespace quelmar
