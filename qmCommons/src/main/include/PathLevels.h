#pragma once
// Reading levels of node paths. Levels are the non-empty parts between "/".
#include <cstdint>
#include <string>

namespace quelmar {

/// The decimal number written at level `level` (from 0) of a node path. Throws
/// QMAPIException "Index not found at level ..." or "Invalid index string at level ...";
/// boost::bad_lexical_cast for a number beyond 64 bits.
uint64_t extractIndexFromPathLevel(const std::string& path, uint64_t level);

/// A node path (or a level of one) as paths are compared and stored: A-Z to a-z and
/// every other byte as it is, whatever the locale, so a name keeps its UTF-8 bytes.
std::string lowerCasePath(std::string path);

/// The first level of the form dev<digit>... (any case), lower-cased; "" when none.
/// Never throws.
std::string getDeviceFromPath(const std::string& path);

}  // namespace quelmar
