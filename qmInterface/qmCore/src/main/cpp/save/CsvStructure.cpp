// structure.xml: the description of a CSV save, built while the data files are
// written and rendered once at the end of the save.
#include "CsvFile.h"
#include "CsvSaveContext.h"
#include "FileWriter.h"

#include "QMLog.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <sstream>

namespace quelmar {

namespace pt = boost::property_tree;

namespace {

/// Length of the valid UTF-8 sequence at text[i], 0 when the bytes there are none.
std::size_t utf8SequenceLength(const std::string& text, std::size_t i) {
  const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 0 || i + length > text.size()) return 0;
  uint32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool invalid = code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF;
  return overlong || invalid ? 0 : length;
}

/// Text that XML may carry: control characters and bytes that are no valid UTF-8
/// become "?", so the document stays well-formed whatever a node path holds.
std::string xmlSafeText(const std::string& text) {
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8SequenceLength(text, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (length == 0 || (length == 1 && c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
      safe += '?';
      ++i;
      continue;
    }
    safe.append(text, i, length);
    i += length;
  }
  return safe;
}

bool isNameChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

void describeColumn(pt::ptree& signals, const std::string& element, const CsvColumn& column) {
  pt::ptree entry;
  entry.put("<xmlattr>.name", column.name);
  entry.put("<xmlattr>.datatype", column.datatype);
  entry.put("<xmlattr>.signal", column.signal);
  signals.add_child(element, entry);
}

}  // namespace

std::string csvSeriesElementName(const std::string& seriesFolder) {
  std::string name;
  for (const char c : seriesFolder) name += isNameChar(c, false) ? c : '_';
  if (name.empty() || !isNameChar(name[0], true)) name.insert(0, "_");
  return name;
}

void CSVFile::addNodeStructure(const CsvKindDescription& kind) {
  pt::ptree node;
  node.put("<xmlattr>.key", xmlSafeText(nodePath()));
  node.put("type.<xmlattr>.description", kind.description);
  node.put("files", xmlSafeText(fileNameList()));
  node.put("header_files", xmlSafeText(headerFileNameList()));
  node.put("file_count", fileCount() + 1);
  node.put("chunk_count", chunkCounter() - chunkBaseline());
  node.put("chunk_size", chunkSizeList());
  pt::ptree signals;
  for (std::size_t i = 0; i < kind.columns.size(); ++i) {
    describeColumn(signals, "col" + std::to_string(i + 1), kind.columns[i]);
  }
  if (!kind.tailElement.empty()) describeColumn(signals, kind.tailElement, kind.tailColumn);
  node.add_child("signals", signals);

  // One element per series, addressed with a separator that cannot occur in the
  // name: a "." in the folder name must not split it into nested elements.
  if (m_context == nullptr) return;
  pt::ptree& tree = m_context->structure();
  if (!tree.get_child_optional("root")) tree.put_child("root", pt::ptree());
  pt::ptree& root = tree.get_child("root");
  const pt::ptree::path_type seriesPath(csvSeriesElementName(subDirectory()), '/');
  auto series = root.get_child_optional(seriesPath);
  if (!series) {
    root.put_child(seriesPath, pt::ptree()).add_child("node", node);
    return;
  }
  const std::string key = xmlSafeText(nodePath());
  for (auto it = series->begin(); it != series->end(); ++it) {
    if (it->first == "node" && it->second.get("<xmlattr>.key", std::string()) == key) {
      series->erase(it);
      break;
    }
  }
  series->add_child("node", node);
}

void CSVSaveContext::addStructureHeader() {
  m_structure->put("root.header.version", 1.0);
  m_structure->put("root.header.date",
                   boost::posix_time::to_simple_string(boost::posix_time::second_clock::local_time()));
  m_structure->put("root.header.sessionID", "sessionID");
  m_structure->put("root.header.author", m_author);
  m_structure->put("root.header.description", m_description);
}

void CSVSaveContext::writeStructure() {
  writeStructureFile(seriesDirectory());
  for (auto& entry : m_files) {
    entry.second->resetChunkBaseline();
    entry.second->resetSizes();
  }
  m_structure->clear();
  addStructureHeader();
}

void CSVSaveContext::writeStructureFile(const std::string& directory) {
  if (!boost::filesystem::exists(directory)) {
    QM_LOG(logging::error) << "Directory to write structure.xml does not exist: " << directory;
    return;
  }
  // Rendered first, so that a failed write is told as such rather than as the XML
  // writer's "write error".
  std::ostringstream text;
  pt::write_xml(text, *m_structure, pt::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
  const std::string document = text.str();
  writeWholeFile((boost::filesystem::path(directory) / "structure.xml").string(), [&document](std::ostream& file) {
    file.write(document.data(), static_cast<std::streamsize>(document.size()));
  });
}

}  // namespace quelmar
