// The checks and sums of the ELF upload that need no module.
#include "AwgElfUpload.h"

#include "AWGCompilerConfig.h"
#include "ElfReader.h"

#include <algorithm>
#include <array>

namespace quelmar {
namespace impl {

namespace awg_upload {

namespace awg_upload_detail {

constexpr uint16_t kPolynomial = 0x1021;

/// Table k holds the remainder of a byte followed by k zero bytes, so that sixteen bytes are
/// folded in with sixteen independent look-ups instead of a chain of sixteen: the image of
/// a large program is summed several times faster, to the same value.
constexpr std::size_t kSlices = 16;
using CrcTables = std::array<std::array<uint16_t, 256>, kSlices>;

// Table 0 is the plain byte-wise table: each byte is shifted to the top of the remainder and
// divided bit by bit. Each later table k is table k-1 advanced by one more zero byte.
CrcTables makeCrcTables() {
  CrcTables tables{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint16_t remainder = static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      remainder = (remainder & 0x8000) != 0 ? static_cast<uint16_t>((remainder << 1) ^ kPolynomial)
                                            : static_cast<uint16_t>(remainder << 1);
    }
    tables[0][byte] = remainder;
  }
  for (std::size_t k = 1; k < kSlices; ++k) {
    for (uint32_t byte = 0; byte < 256; ++byte) {
      const uint16_t previous = tables[k - 1][byte];
      // Advancing by one zero byte moves the low byte up. The high byte that falls off is reduced
      // through table 0 and folded back in.
      tables[k][byte] = static_cast<uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
    }
  }
  return tables;
}

}  // namespace awg_upload_detail

uint16_t crc16(uint16_t remainder, const uint8_t* bytes, std::size_t size) {
  // Built once, on the first call; initialising a function-local static is thread-safe in C++11
  // and later.
  static const awg_upload_detail::CrcTables tables = awg_upload_detail::makeCrcTables();
  const auto& t = tables;
  std::size_t n = 0;
  // n never exceeds size, so size - n cannot wrap; the loop runs while at least sixteen bytes
  // remain. The 16-bit remainder overlaps only the block's first two bytes, so only b[0] and b[1]
  // are XORed with it. The other fourteen bytes use just the table for their position.
  for (; size - n >= awg_upload_detail::kSlices; n += awg_upload_detail::kSlices) {
    const uint8_t* b = bytes + n;
    remainder = static_cast<uint16_t>(t[15][(remainder >> 8) ^ b[0]] ^ t[14][(remainder & 0xFF) ^ b[1]] ^
                                      t[13][b[2]] ^ t[12][b[3]] ^ t[11][b[4]] ^ t[10][b[5]] ^ t[9][b[6]] ^
                                      t[8][b[7]] ^ t[7][b[8]] ^ t[6][b[9]] ^ t[5][b[10]] ^ t[4][b[11]] ^
                                      t[3][b[12]] ^ t[2][b[13]] ^ t[1][b[14]] ^ t[0][b[15]]);
  }
  // The last 0 to 15 bytes go through table 0 one at a time. For 37 bytes, that is two blocks of
  // sixteen and then five single bytes.
  for (; n < size; ++n) {
    remainder = static_cast<uint16_t>((remainder << 8) ^ t[0][((remainder >> 8) ^ bytes[n]) & 0xFF]);
  }
  return remainder;
}

std::vector<uint32_t> littleEndianWords(const std::vector<uint8_t>& data) {
  std::vector<uint32_t> words(data.size() / 4);
  for (std::size_t n = 0; n < words.size(); ++n) {
    const uint8_t* word = data.data() + 4 * n;
    words[n] = static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
               static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24;
  }
  return words;
}

std::vector<uint32_t> readSectionWords(const ElfReader& reader, const std::string& section) {
  return littleEndianWords(reader.findSection(section).data());
}

uint32_t minimumRevision(const std::vector<uint32_t>& versionRecord) {
  // A record of {1, 2, 5000, 0} gives 5000. {1, 2, 5000, 7} or a record of three words gives 0,
  // which the upload logs as having no revision and skips checking.
  if (versionRecord.size() != 4 || versionRecord[3] != 0) return 0;
  return versionRecord[2];
}

uint64_t deviceMemoryLimit(int32_t deviceFamily, const std::string& options) {
  if (deviceFamily == VRZ) return kDeviceMemoryBytes;
  if (deviceFamily != TORVA) return 0;
  // The search is for "ME" followed by a newline, so an "ME" at the very end of the text, with no
  // newline after it, does not count.
  return options.find("ME\n") != std::string::npos ? kExtendedDeviceMemoryBytes : kDeviceMemoryBytes;
}

double deviceWaitProgress(double current, uint64_t target, uint64_t targetCount, double percent) {
  const double n = targetCount == 0 ? 1.0 : static_cast<double>(targetCount);
  const double share = (static_cast<double>(target) + percent / 100.0) / n;
  // Target 1 of 2 at 50 percent gives a share of 0.75; with current at 0.8, the result stays 0.8.
  // At 100 percent the share 1.0 is held to 0.98, and uploadElf sets 1.0 itself on success.
  return std::max(0.0, std::min(0.98, std::max(current, share)));
}

}  // namespace awg_upload

}  // namespace impl
}  // namespace quelmar
