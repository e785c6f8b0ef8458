#include "SaveTemplate.h"

#include "QMException.h"
#include "QMLog.h"
#include "SaveHelpers.h"

#include <boost/filesystem.hpp>

#include <fstream>
#include <sstream>
#include <vector>

namespace quelmar {

SaveTemplate::SaveTemplate(const std::string& text) {
  std::istringstream input(text);
  parse(input);
}

SaveTemplate::SaveTemplate(const std::string& defaultText, const std::string& path, bool binary) {
  const boost::filesystem::path file(path);
  if (!boost::filesystem::exists(file)) {
    QM_LOG(logging::status) << "Creating default save template in " << path;
    const boost::filesystem::path parent = file.parent_path();
    if (!parent.empty() && !boost::filesystem::exists(parent)) createDirectories(parent.string());
    std::ofstream output(path, std::ios::out | std::ios::trunc | (binary ? std::ios::binary : std::ios::out));
    if (!output.is_open()) QM_THROW(QMException("Could not create default save template " + path));
    output << defaultText;
  }
  std::ifstream input(path, binary ? std::ios::in | std::ios::binary : std::ios::in);
  if (input.is_open()) parse(input);
}

void SaveTemplate::parse(std::istream& input) {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(input, line)) lines.push_back(line);
  if (lines.empty()) return;
  row = lines.back() + "\n";
  lines.pop_back();
  if (lines.empty()) return;
  header.clear();
  for (const auto& kept : lines) header += kept + "\n";
}

}  // namespace quelmar
