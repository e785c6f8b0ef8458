#include "MATFileWriter.h"

#include "FileNameText.h"
#include "MATBase.h"
#include "MATFileHeader.h"
#include "MATFileStream.h"
#include "MATInterface.h"
#include "QMException.h"
#include "XmlText.h"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <utility>

namespace quelmar {

namespace mat_file_writer_detail {

std::string formatNumber(const char* format, uint64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), format, static_cast<unsigned long long>(value));
  return buffer;
}

void writeElements(const std::string& path, const MATBase& root) {
  MATFileStream file(path);
  file << matFileHeader();
  root.write(file);
  file.writeDeferred();
  file.commit();
}

}  // namespace mat_file_writer_detail

MATFileWriter::MATFileWriter(std::string directory, std::string baseName, uint64_t seriesNumber)
    : m_directory(std::move(directory)), m_baseName(std::move(baseName)), m_seriesNumber(seriesNumber) {}

std::string MATFileWriter::baseName() const {
  std::string name = m_baseName;
  decodeNumericEntities(name);
  escapeXml(name);
  // The decoding can turn a reference that survived the caller's cleaning into a path
  // separator; the name must not lead out of the directory.
  stripPathSeparators(name);
  return name;
}

std::string MATFileWriter::folder() const {
  return m_directory + "/" + baseName() + mat_file_writer_detail::formatNumber("_%03llu", m_seriesNumber);
}

std::string MATFileWriter::nextFilePath() const {
  const std::string fileName = baseName() + mat_file_writer_detail::formatNumber("_%05llu", m_fileCounter) + ".mat";
  return (boost::filesystem::path(folder()) / fileName).string();
}

void MATFileWriter::save(const CoreNodeTree& tree) { write(*MATInterface(tree).element()); }

void MATFileWriter::write(MATBase& root) {
  using namespace mat_file_writer_detail;
  // Everything that can fail on the data fails here, before a file exists.
  clearNestedNames(root, 0);
  updateTagSizes(root);

  const boost::filesystem::path target(nextFilePath());
  createFolderFor(target.parent_path().string(), target.string());
  writeElements(target.string(), root);
  ++m_fileCounter;
}

}  // namespace quelmar
