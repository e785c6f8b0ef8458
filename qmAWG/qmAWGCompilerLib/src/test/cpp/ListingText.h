#pragma once
// The one way the tests write records as listing text: each instruction as the listing
// shows it, without its leading tab; a test names its own line for the records it looks at
// differently (pseudo-records, placeholders).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Assembler.h"

namespace quelmar {
namespace listing_text {

/// One instruction as the listing writes it, without the leading tab.
inline std::string recordText(const Assembler& instruction) {
  std::string text = instruction.toString();
  if (!text.empty() && text[0] == '\t') text.erase(0, 1);
  return text;
}

/// Gives the line of a record the caller shows in its own way; nothing for the others.
using OwnLine = std::function<std::optional<std::string>(const AsmEntry&)>;

/// One line per record: own's line where it gives one, recordText otherwise.
inline std::vector<std::string> listingLines(const std::vector<AsmEntry>& records, const OwnLine& own = {}) {
  std::vector<std::string> lines;
  lines.reserve(records.size());
  for (const AsmEntry& entry : records) {
    std::optional<std::string> line = own ? own(entry) : std::nullopt;
    lines.push_back(line ? *line : recordText(entry.instruction));
  }
  return lines;
}

/// The lines joined, each ended by a line feed.
inline std::string listingText(const std::vector<AsmEntry>& records, const OwnLine& own = {}) {
  std::string text;
  for (const std::string& line : listingLines(records, own)) text += line + "\n";
  return text;
}

}  // namespace listing_text
}  // namespace quelmar
