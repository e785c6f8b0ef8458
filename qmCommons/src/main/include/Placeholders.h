#pragma once
// Filling "$name$" placeholders of node-path templates such as
// "/$device$/demods/$demod$/order". Any thread.
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

/// (placeholder with its dollar signs, value); the first entry with an equal
/// placeholder wins.
using PlaceholderList = std::vector<std::pair<std::string, std::string>>;

/// The template with every known placeholder replaced; unknown ones stay as written.
std::string substitutePlaceholders(const PlaceholderList& placeholders, std::string text);
void substitutePlaceholdersInPlace(const PlaceholderList& placeholders, std::string& text);

}  // namespace quelmar
