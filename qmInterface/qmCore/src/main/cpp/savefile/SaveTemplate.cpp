#include "SaveTemplate.h"

#include "QMException.h"
#include "QMLog.h"
#include "SaveHelpers.h"

#include <boost/filesystem.hpp>

#include <fstream>
#include <sstream>
#include <vector>

namespace quelmar {

namespace savetemplate {
// Writes the whole text under a name of its own in the target's folder, then renames it
// over the target: the rename is atomic, so a reader sees no file or all of it, and
// two savers that create the file at once both leave the same complete text.
void createAtomically(const std::string& text, const boost::filesystem::path& file, bool binary) {
  namespace fs = boost::filesystem;
  const std::string failure = "Could not create default save template " + file.string();
  const fs::path temporary = fs::unique_path(file.string() + ".%%%%-%%%%-%%%%.tmp");
  {
    std::ofstream output(temporary.string(),
                         std::ios::out | std::ios::trunc | (binary ? std::ios::binary : std::ios::out));
    if (!output.is_open()) QM_THROW(QMException(failure));
    output << text;
    output.close();
    if (!output) {
      boost::system::error_code ignored;
      fs::remove(temporary, ignored);
      QM_THROW(QMException(failure));
    }
  }
  boost::system::error_code error;
  fs::rename(temporary, file, error);
  if (error) {
    boost::system::error_code ignored;
    fs::remove(temporary, ignored);
    QM_THROW(QMException(failure + ": " + error.message()));
  }
}
}  // namespace savetemplate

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
    savetemplate::createAtomically(defaultText, file, binary);
  }
  std::ifstream input(path, binary ? std::ios::in | std::ios::binary : std::ios::in);
  if (input.is_open()) {
    parse(input);
    if (!input.bad()) return;
  }
  // Empty texts would write data files without a single row; the built-in text keeps
  // the data, and the warning tells the user why their template was not used.
  QM_LOG(logging::warning) << "Could not read save template " << path << "; using the built-in template.";
  header.clear();
  row.clear();
  std::istringstream builtIn(defaultText);
  parse(builtIn);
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
