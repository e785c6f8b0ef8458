#pragma once
// Where the AWG module keeps its files: the sources, the waveforms with the compiler's
// waveform cache, and the compiled ELF images, all below "awg" in the module's data
// folder. The compile step writes the images under the names the upload reads.
#include <cstdint>
#include <string>

namespace quelmar {
namespace impl {

/// right appended to left as text, with one "/" between them unless left is empty,
/// left ends with "/" or right starts with "/"; an empty right leaves left unchanged.
/// A right that starts with "/" therefore still lands below left.
std::string joinAwgPath(const std::string& left, const std::string& right);

/// The module's "awg" folder below the data folder directory.
std::string awgDataFolder(const std::string& directory);
std::string awgSourceFolder(const std::string& directory);
std::string awgWavesFolder(const std::string& directory);
/// The compiler's waveform cache, inside the waves folder.
std::string awgWaveCacheFolder(const std::string& directory);
std::string awgElfFolder(const std::string& directory);

/// The image of core position of coreCount cores: the ELF name alone for fewer than two
/// cores, else the decimal position followed by the name ("1seq.elf").
std::string awgElfFileName(const std::string& elfName, uint64_t position, uint64_t coreCount);

}  // namespace impl
}  // namespace quelmar
