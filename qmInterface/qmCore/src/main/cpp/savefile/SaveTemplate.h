#pragma once
// The header-and-row text template of the SXM and ZView writers.
#include <iosfwd>
#include <string>

namespace quelmar {

/// header is written once before the rows, row is the template of one row; both end
/// with a line feed unless empty.
struct SaveTemplate {
  /// Parses text.
  explicit SaveTemplate(const std::string& text);
  /// Creates the file at path with defaultText when nothing exists there (an existing
  /// file is never rewritten, so the user's edits hold), then parses the file. The new
  /// file is written under a temporary name and renamed into place, so a saver on
  /// another thread never reads half of it. A file that exists but cannot be read is
  /// logged as a warning with the reason and defaultText is used instead, so no row is
  /// silently lost; so is anything but a regular file (a FIFO is never waited on).
  /// Throws QMException "Could not create default save template <path>: <reason>" when
  /// the missing file cannot be created, and the folder errors of createDirectories.
  SaveTemplate(const std::string& defaultText, const std::string& path, bool binary);

  /// The last line becomes row, the lines before it header.
  void parse(std::istream& input);

  std::string header;
  std::string row;
};

}  // namespace quelmar
