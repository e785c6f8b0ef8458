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
  /// file is never rewritten, so the user's edits hold), then parses the file; a file
  /// that cannot be read leaves both texts empty. Throws QMException "Could not create
  /// default save template <path>" when the missing file cannot be created.
  SaveTemplate(const std::string& defaultText, const std::string& path, bool binary);

  /// The last line becomes row, the lines before it header.
  void parse(std::istream& input);

  std::string header;
  std::string row;
};

}  // namespace quelmar
