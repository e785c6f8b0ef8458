/*
 * Builds the AWG module's folder paths by joining text below the data folder: awg, then src,
 * waves, waves/.cache and elf. It also names the ELF image that belongs to each core.
 */
#include "AwgDataFolders.h"

namespace quelmar {
namespace impl {

std::string joinAwgPath(const std::string& left, const std::string& right) {
  // Checked first, so right.front() below never reads an empty string.
  if (right.empty()) return left;
  // No slash is ever removed: "awg" with "/x" gives "awg/x", but "awg/" with "/x" gives "awg//x".
  if (left.empty() || left.back() == '/' || right.front() == '/') return left + right;
  return left + "/" + right;
}

std::string awgDataFolder(const std::string& directory) { return joinAwgPath(directory, "awg"); }

std::string awgSourceFolder(const std::string& directory) { return joinAwgPath(awgDataFolder(directory), "src"); }

std::string awgWavesFolder(const std::string& directory) { return joinAwgPath(awgDataFolder(directory), "waves"); }

std::string awgWaveCacheFolder(const std::string& directory) {
  return joinAwgPath(awgWavesFolder(directory), ".cache");
}

std::string awgElfFolder(const std::string& directory) { return joinAwgPath(awgDataFolder(directory), "elf"); }

std::string awgElfFileName(const std::string& elfName, uint64_t position, uint64_t coreCount) {
  return coreCount < 2 ? elfName : std::to_string(position) + elfName;
}

}  // namespace impl
}  // namespace quelmar
