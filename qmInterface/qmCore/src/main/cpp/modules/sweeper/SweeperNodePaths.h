#pragma once
// Device-relative paths of the channel nodes the sweeper reads and writes, spelled
// once. The index keeps its own type, so a negative number read from a device is
// written as it came.
#include <cstddef>
#include <string>

namespace quelmar {
namespace impl {

/// Channel numbers in paths with more digits belong to no device; refusing them before
/// parsing also keeps the parse from overflowing.
constexpr std::size_t kMaxChannelDigits = 6;

template <class Index>
std::string demodNode(Index index, const char* leaf) {
  return "demods/" + std::to_string(index) + "/" + leaf;
}

template <class Index>
std::string impNode(Index index, const char* leaf) {
  return "imps/" + std::to_string(index) + "/" + leaf;
}

template <class Index>
std::string boxcarNode(Index index, const char* leaf) {
  return "boxcars/" + std::to_string(index) + "/" + leaf;
}

template <class Index>
std::string oscFrequencyNode(Index index) {
  return "oscs/" + std::to_string(index) + "/freq";
}

}  // namespace impl
}  // namespace quelmar
