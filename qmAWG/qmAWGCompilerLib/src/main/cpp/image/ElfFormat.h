#pragma once
// The ELF32 little-endian records the image writer and reader share: the file header,
// the program header and the section header, with the constants the images use. Each
// record is encoded and decoded field by field at its fixed offsets, so neither the
// host's byte order nor its struct padding can leak into a file.
#include <cstddef>
#include <cstdint>

namespace quelmar {
namespace elf_format {

constexpr std::size_t kIdentSize = 16;
constexpr uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr std::size_t kClassIndex = 4;
constexpr std::size_t kDataIndex = 5;
constexpr std::size_t kIdentVersionIndex = 6;
constexpr std::size_t kOsAbiIndex = 7;
constexpr uint8_t kClass32 = 1;
constexpr uint8_t kDataLittleEndian = 1;
constexpr uint8_t kCurrentVersion = 1;

constexpr std::size_t kFileHeaderSize = 52;
constexpr std::size_t kProgramHeaderSize = 32;
constexpr std::size_t kSectionHeaderSize = 40;

constexpr uint16_t kTypeExecutable = 2;
constexpr uint16_t kTypeShared = 3;
constexpr uint16_t kMachineNone = 0;

constexpr uint32_t kSectionNull = 0;
constexpr uint32_t kSectionProgBits = 1;
constexpr uint32_t kSectionStrTab = 3;
constexpr uint32_t kSectionFlagAlloc = 2;
constexpr uint32_t kSectionFlagExec = 4;

constexpr uint32_t kSegmentLoad = 1;
constexpr uint32_t kSegmentFlagExec = 1;
constexpr uint32_t kSegmentFlagRead = 4;

// From here on e_shnum and e_phnum would need the extended numbering, which the images
// never use: the writer refuses to get there and the reader refuses files that do.
constexpr uint32_t kSectionIndexReserved = 0xFF00;
constexpr uint32_t kProgramCountExtended = 0xFFFF;

struct FileHeader {
  uint8_t ident[kIdentSize] = {};
  uint16_t type = 0;
  uint16_t machine = 0;
  uint32_t version = 0;
  uint32_t entry = 0;
  uint32_t phoff = 0;
  uint32_t shoff = 0;
  uint32_t flags = 0;
  uint16_t ehsize = 0;
  uint16_t phentsize = 0;
  uint16_t phnum = 0;
  uint16_t shentsize = 0;
  uint16_t shnum = 0;
  uint16_t shstrndx = 0;
};

struct ProgramHeader {
  uint32_t type = 0;
  uint32_t offset = 0;
  uint32_t vaddr = 0;
  uint32_t paddr = 0;
  uint32_t filesz = 0;
  uint32_t memsz = 0;
  uint32_t flags = 0;
  uint32_t align = 0;
};

struct SectionHeader {
  uint32_t name = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t addr = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t link = 0;
  uint32_t info = 0;
  uint32_t addralign = 0;
  uint32_t entsize = 0;
};

inline void put16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

inline void put32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint16_t get16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

inline uint32_t get32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) | (static_cast<uint32_t>(in[2]) << 16) |
         (static_cast<uint32_t>(in[3]) << 24);
}

/// Writes kFileHeaderSize bytes.
inline void encode(const FileHeader& h, uint8_t* out) {
  for (std::size_t i = 0; i < kIdentSize; ++i) out[i] = h.ident[i];
  put16(out + 16, h.type);
  put16(out + 18, h.machine);
  put32(out + 20, h.version);
  put32(out + 24, h.entry);
  put32(out + 28, h.phoff);
  put32(out + 32, h.shoff);
  put32(out + 36, h.flags);
  put16(out + 40, h.ehsize);
  put16(out + 42, h.phentsize);
  put16(out + 44, h.phnum);
  put16(out + 46, h.shentsize);
  put16(out + 48, h.shnum);
  put16(out + 50, h.shstrndx);
}

/// Reads kFileHeaderSize bytes.
inline FileHeader decodeFileHeader(const uint8_t* in) {
  FileHeader h;
  for (std::size_t i = 0; i < kIdentSize; ++i) h.ident[i] = in[i];
  h.type = get16(in + 16);
  h.machine = get16(in + 18);
  h.version = get32(in + 20);
  h.entry = get32(in + 24);
  h.phoff = get32(in + 28);
  h.shoff = get32(in + 32);
  h.flags = get32(in + 36);
  h.ehsize = get16(in + 40);
  h.phentsize = get16(in + 42);
  h.phnum = get16(in + 44);
  h.shentsize = get16(in + 46);
  h.shnum = get16(in + 48);
  h.shstrndx = get16(in + 50);
  return h;
}

/// Writes kProgramHeaderSize bytes.
inline void encode(const ProgramHeader& p, uint8_t* out) {
  put32(out + 0, p.type);
  put32(out + 4, p.offset);
  put32(out + 8, p.vaddr);
  put32(out + 12, p.paddr);
  put32(out + 16, p.filesz);
  put32(out + 20, p.memsz);
  put32(out + 24, p.flags);
  put32(out + 28, p.align);
}

/// Reads kProgramHeaderSize bytes.
inline ProgramHeader decodeProgramHeader(const uint8_t* in) {
  ProgramHeader p;
  p.type = get32(in + 0);
  p.offset = get32(in + 4);
  p.vaddr = get32(in + 8);
  p.paddr = get32(in + 12);
  p.filesz = get32(in + 16);
  p.memsz = get32(in + 20);
  p.flags = get32(in + 24);
  p.align = get32(in + 28);
  return p;
}

/// Writes kSectionHeaderSize bytes.
inline void encode(const SectionHeader& s, uint8_t* out) {
  put32(out + 0, s.name);
  put32(out + 4, s.type);
  put32(out + 8, s.flags);
  put32(out + 12, s.addr);
  put32(out + 16, s.offset);
  put32(out + 20, s.size);
  put32(out + 24, s.link);
  put32(out + 28, s.info);
  put32(out + 32, s.addralign);
  put32(out + 36, s.entsize);
}

/// Reads kSectionHeaderSize bytes.
inline SectionHeader decodeSectionHeader(const uint8_t* in) {
  SectionHeader s;
  s.name = get32(in + 0);
  s.type = get32(in + 4);
  s.flags = get32(in + 8);
  s.addr = get32(in + 12);
  s.offset = get32(in + 16);
  s.size = get32(in + 20);
  s.link = get32(in + 24);
  s.info = get32(in + 28);
  s.addralign = get32(in + 32);
  s.entsize = get32(in + 36);
  return s;
}

}  // namespace elf_format
}  // namespace quelmar
