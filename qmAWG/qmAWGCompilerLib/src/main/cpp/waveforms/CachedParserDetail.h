#pragma once
// The index file of the parsed-waveform cache, reachable by the tests so that they can
// set up entries of any age and damage the file.
#include <map>
#include <string>

#include "CachedParser.h"

namespace quelmar {
namespace cached_parser_detail {

using Index = std::map<CachedParser::Key, CachedParser::CacheEntry>;

/// Writes the index as a Boost text archive (flags 0): the map as (key, entry) pairs, each
/// entry as sourceFile, cacheFile, size, lastUse and key. False when the file cannot be
/// written; the previous file stays until the new one is complete.
bool writeIndexFile(const std::string& path, const Index& index);
/// Reads such a file; usedSinceOpen is false in every entry. Throws std::exception
/// subclasses for a damaged or foreign file, among them a count or string length beyond
/// the bytes left in the file, before any room is made for its items.
Index readIndexFile(const std::string& path);

}  // namespace cached_parser_detail
}  // namespace quelmar
