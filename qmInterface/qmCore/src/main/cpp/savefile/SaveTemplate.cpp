#include "SaveTemplate.h"

#include "FileOpen.h"
#include "FileWriter.h"
#include "InputFile.h"
#include "QMException.h"
#include "QMLog.h"
#include "SaveHelpers.h"

#include <boost/filesystem.hpp>

#include <sstream>
#include <vector>

namespace quelmar {

SaveTemplate::SaveTemplate(const std::string& text) {
  std::istringstream input(text);
  parse(input);
}

// On this system text and binary reads are the same bytes: binary changes nothing.
SaveTemplate::SaveTemplate(const std::string& defaultText, const std::string& path, [[maybe_unused]] bool binary) {
  const boost::filesystem::path file(path);
  if (!boost::filesystem::exists(file)) {
    QM_LOG(logging::status) << "Creating default save template in " << path;
    const boost::filesystem::path parent = file.parent_path();
    if (!parent.empty() && !boost::filesystem::exists(parent)) createDirectories(parent.string());
    // Put in place whole: two savers that create it at once both leave the same complete
    // text, and a reader never sees a part of it. Made again when lost, so not forced to disk.
    try {
      writeWholeFile(path, [&defaultText](std::ostream& output) {
        output.write(defaultText.data(), static_cast<std::streamsize>(defaultText.size()));
      }, false);
    } catch (const QMFileWriteException& e) {
      QM_THROW(QMException(textWithReason("Could not create default save template " + path, e.reason())));
    }
  }
  // Only a regular file is read, and the open never waits on a FIFO in its place.
  InputFile input(path);
  if (input.is_open()) {
    parse(input);
    if (!input.bad()) return;
  }
  // Empty texts would write data files without a single row; the built-in text keeps
  // the data, and the warning tells the user why their template was not used.
  QM_LOG(logging::warning) << "Could not read save template " << path << " (" << input.failure()
                           << "); using the built-in template.";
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
