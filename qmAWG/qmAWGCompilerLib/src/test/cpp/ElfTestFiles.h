#pragma once
// What the image writer and reader tests share: files in the test's temporary folder and
// little-endian access to a file's bytes at the ELF32 offsets, spelled out here rather
// than taken from the library's own record layout, so the tests check it.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace quelmar {
namespace elfTest {

using Bytes = std::vector<uint8_t>;

// File header fields.
constexpr std::size_t kType = 16, kMachine = 18, kVersion = 20, kEntry = 24, kPhoff = 28, kShoff = 32, kFlags = 36,
                      kEhsize = 40, kPhentsize = 42, kPhnum = 44, kShentsize = 46, kShnum = 48, kShstrndx = 50;
// Section header fields, from the start of the entry.
constexpr std::size_t kShName = 0, kShType = 4, kShFlags = 8, kShAddr = 12, kShOffset = 16, kShSize = 20,
                      kShLink = 24, kShInfo = 28, kShAlign = 32, kShEntsize = 36;
// Program header fields, from the start of the entry.
constexpr std::size_t kPhType = 0, kPhOffset = 4, kPhVaddr = 8, kPhPaddr = 12, kPhFilesz = 16, kPhMemsz = 20,
                      kPhFlags = 24, kPhAlign = 28;

inline std::string tempPath(const std::string& name) { return test::tempHome() + "/" + name; }

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t u16(const Bytes& b, std::size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
inline uint32_t u32(const Bytes& b, std::size_t at) {
  return u16(b, at) | (u16(b, at + 2) << 16);
}
inline void set16(Bytes& b, std::size_t at, uint32_t value) {
  b.at(at) = static_cast<uint8_t>(value);
  b.at(at + 1) = static_cast<uint8_t>(value >> 8);
}
inline void set32(Bytes& b, std::size_t at, uint32_t value) {
  set16(b, at, value & 0xFFFFu);
  set16(b, at + 2, value >> 16);
}

inline std::size_t sectionHeader(const Bytes& b, std::size_t index) { return u32(b, kShoff) + 40 * index; }
inline std::size_t programHeader(const Bytes& b, std::size_t index) { return u32(b, kPhoff) + 32 * index; }

/// The name of section index, read from the name table the header points at.
inline std::string sectionName(const Bytes& b, std::size_t index) {
  const std::size_t table = u32(b, sectionHeader(b, u16(b, kShstrndx)) + kShOffset);
  std::string name;
  for (std::size_t at = table + u32(b, sectionHeader(b, index) + kShName); b.at(at) != 0; ++at) {
    name.push_back(static_cast<char>(b[at]));
  }
  return name;
}

inline Bytes sectionData(const Bytes& b, std::size_t index) {
  const std::size_t header = sectionHeader(b, index);
  const auto begin = b.begin() + u32(b, header + kShOffset);
  return Bytes(begin, begin + u32(b, header + kShSize));
}

}  // namespace elfTest
}  // namespace quelmar
