/*
 * Opens an ELF32 little-endian image, checks its identification bytes, then checks the file
 * header, the range and alignment of every program header, and reads the section header table with
 * its name table into m_sections. Every offset and size is checked against the file size measured
 * on opening, so a later read fails only if the file has changed under the reader. A section's
 * data is read only when findSection first asks for it, and is then kept in the section. Each
 * refusal throws an ElfException whose text names the path and the bad value.
 */
#include "ElfReader.h"

#include <algorithm>
#include <istream>

#include "ElfException.h"
#include "ElfFormat.h"
#include "FileOpen.h"
#include "InputFile.h"

namespace quelmar {
namespace elf_reader_detail {

using namespace elf_format;

std::string number(uint64_t value) { return std::to_string(value); }

// "offset 128 + size 400 = 528 > file size 300": the bad value and the limit it passes.
std::string beyond(const std::string& what, uint64_t offset, uint64_t size, uint64_t fileSize) {
  // Callers pass 32-bit offsets and sizes widened to 64 bits, so the sum printed as the end cannot
  // wrap.
  return what + " at offset " + number(offset) + " with " + number(size) + " bytes ends at " +
         number(offset + size) + ", beyond the file size " + number(fileSize);
}

// Clearing the lowest set bit leaves 0 only for powers of two: 8 & 7 is 0, but 12 & 11 is 8. Zero
// also passes, since 0 & 0xFFFFFFFF is 0, and ELF lets 0 and 1 both mean no alignment.
bool isPowerOfTwoOrZero(uint32_t value) { return (value & (value - 1)) == 0; }

std::string sectionLabel(uint32_t index) { return "section " + number(index); }

}  // namespace elf_reader_detail

ElfReader::ElfReader(const std::string& path) : m_path(path) {
  using namespace elf_reader_detail;
  // Opened without waiting and only as a regular file: a FIFO named as an image must not
  // hold the caller, and the reason says why the file is refused.
  auto file = std::make_unique<InputFile>(path);
  // The message adds the reason the file could not be opened, so a missing file and a refused one
  // read differently.
  if (!file->is_open()) throw ElfException(textWithReason("'" + path + "' is not a valid ELF file", file->failure()));
  uint8_t bytes[kFileHeaderSize] = {};
  // Up to 52 bytes are read and gcount tells how many arrived; fewer than 4, or the wrong magic,
  // means the file is not ELF at all rather than damaged.
  file->read(reinterpret_cast<char*>(bytes), kFileHeaderSize);
  const auto got = static_cast<std::size_t>(file->gcount());
  if (got < sizeof kMagic || !std::equal(std::begin(kMagic), std::end(kMagic), bytes)) {
    throw ElfException("'" + path + "' is not a valid ELF file");
  }
  // The class and encoding bytes are judged as soon as they are there: a 64-bit or
  // big-endian file is unsupported, however short.
  if ((got > kClassIndex && bytes[kClassIndex] != kClass32) ||
      (got > kDataIndex && bytes[kDataIndex] != kDataLittleEndian)) {
    throw ElfException("Unsupported binary file format\n");
  }
  // The short read left failbit set, and seekg does nothing on a failed stream, so the state is
  // cleared before the size is measured.
  file->clear();
  file->seekg(0, std::ios::end);
  const std::streamoff end = file->tellg();
  if (!*file || end < 0) damaged("its size cannot be determined");
  m_fileSize = static_cast<uint64_t>(end);
  // Moved in before the next check so that readAt, which reads through m_file, works in
  // readTables.
  m_file = std::move(file);
  // A file with the magic but only 30 bytes is reported as damaged: "the file header at offset 0
  // with 52 bytes ends at 52, beyond the file size 30".
  if (got < kFileHeaderSize) damaged(beyond("the file header", 0, kFileHeaderSize, m_fileSize));
  readTables();
}

ElfReader::~ElfReader() = default;

// Always throws, so code after a damaged call may assume the check before it passed.
void ElfReader::damaged(const std::string& what) const {
  throw ElfException("'" + m_path + "' is a damaged ELF file: " + what);
}

// An empty range returns before seeking; the state is cleared first because an earlier read may
// have left eofbit or failbit set.
void ElfReader::readAt(uint64_t offset, uint8_t* out, std::size_t size) const {
  if (size == 0) return;
  m_file->clear();
  m_file->seekg(static_cast<std::streamoff>(offset));
  m_file->read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
  if (!*m_file || static_cast<std::size_t>(m_file->gcount()) != size) {
    // Every range was checked against the size on opening: the file has changed since.
    damaged(elf_reader_detail::beyond("a read", offset, size, m_fileSize) + " no longer");
  }
}

void ElfReader::readTables() {
  using namespace elf_reader_detail;
  uint8_t headerBytes[kFileHeaderSize];
  readAt(0, headerBytes, kFileHeaderSize);
  const FileHeader header = decodeFileHeader(headerBytes);

  // The identification version, the header version and the header size must be 1, 1 and 52;
  // program headers are checked before sections are read.
  if (header.ident[kIdentVersionIndex] != kCurrentVersion) {
    damaged("identification version " + number(header.ident[kIdentVersionIndex]) + ", not 1");
  }
  if (header.version != kCurrentVersion) damaged("version " + number(header.version) + ", not 1");
  if (header.ehsize != kFileHeaderSize) damaged("header size " + number(header.ehsize) + ", not 52");

  checkSegments(header);
  readSections(header);
}

void ElfReader::readSections(const elf_format::FileHeader& header) {
  using namespace elf_reader_detail;
  // With no sections nothing is stored and m_sections stays empty, unless a table offset or name
  // index hints at extended numbering.
  if (header.shnum == 0) {
    // Extended numbering keeps the real count in section 0, which these images never use.
    if (header.shoff != 0 || header.shstrndx != 0) damaged("extended section numbering is not supported");
    return;
  }
  if (header.shentsize != kSectionHeaderSize) {
    damaged("section header size " + number(header.shentsize) + ", not 40");
  }
  if (header.shnum >= kSectionIndexReserved) damaged(number(header.shnum) + " sections are more than ELF32 numbers");
  // The table size is 64-bit, so shoff plus it cannot wrap: 10 sections need 400 bytes, and at
  // offset 128 in a 300-byte file they end at 528.
  const uint64_t tableSize = uint64_t{header.shnum} * kSectionHeaderSize;
  if (header.shoff + tableSize > m_fileSize) {
    damaged(beyond("the section header table", header.shoff, tableSize, m_fileSize));
  }
  // Section 0 is the null section, so with 5 sections the name table must be one of 1 to 4; this
  // also keeps headers[shstrndx] in range below.
  if (header.shstrndx == 0 || header.shstrndx >= header.shnum) {
    damaged("the section name table index " + number(header.shstrndx) + " is not one of sections 1 to " +
            number(header.shnum - 1u));
  }
  std::vector<uint8_t> table(tableSize);
  readAt(header.shoff, table.data(), table.size());
  std::vector<SectionHeader> headers;
  headers.reserve(header.shnum);
  // Every header is decoded and range-checked before the name table is read, so its own offset and
  // size are already known to lie within the file.
  for (uint32_t i = 0; i < header.shnum; ++i) {
    const SectionHeader section = decodeSectionHeader(table.data() + i * kSectionHeaderSize);
    if (uint64_t{section.offset} + section.size > m_fileSize) {
      damaged(beyond(sectionLabel(i), section.offset, section.size, m_fileSize));
    }
    if (!isPowerOfTwoOrZero(section.addralign)) {
      damaged(sectionLabel(i) + " has the alignment " + number(section.addralign) + ", not a power of 2");
    }
    headers.push_back(section);
  }

  const SectionHeader& nameTable = headers[header.shstrndx];
  if (nameTable.type != kSectionStrTab) {
    damaged("the section name table (section " + number(header.shstrndx) + ") has the type " +
            number(nameTable.type) + ", not 3");
  }
  // An empty name table makes every name offset fail the check below.
  std::vector<uint8_t> names(nameTable.size);
  readAt(nameTable.offset, names.data(), names.size());

  m_sections.resize(header.shnum);
  for (uint32_t i = 0; i < header.shnum; ++i) {
    const SectionHeader& h = headers[i];
    // The name is the bytes from its offset up to, not including, the next 0: in "\0.text\0",
    // offset 1 gives ".text". Section 0 is checked and stored like every other.
    if (h.name >= names.size()) {
      damaged(sectionLabel(i) + " has the name offset " + number(h.name) + ", beyond the name table of " +
              number(names.size()) + " bytes");
    }
    const auto first = names.begin() + h.name;
    const auto last = std::find(first, names.end(), uint8_t{0});
    if (last == names.end()) damaged(sectionLabel(i) + " has a name that runs past the end of the name table");
    ElfSection& section = m_sections[i];
    section.m_name.assign(first, last);
    section.m_index = i;
    section.m_type = h.type;
    section.m_flags = h.flags;
    section.m_address = h.addr;
    section.m_offset = h.offset;
    section.m_size = h.size;
    section.m_alignment = h.addralign;
  }
}

// The device reads the segments; this reader only makes sure they lie within the file.
void ElfReader::checkSegments(const elf_format::FileHeader& header) const {
  using namespace elf_reader_detail;
  // Without program headers, phoff and phentsize are not looked at.
  if (header.phnum == 0) return;
  if (header.phentsize != kProgramHeaderSize) {
    damaged("program header size " + number(header.phentsize) + ", not 32");
  }
  if (header.phnum >= kProgramCountExtended) damaged("extended program header numbering is not supported");
  const uint64_t tableSize = uint64_t{header.phnum} * kProgramHeaderSize;
  if (header.phoff + tableSize > m_fileSize) {
    damaged(beyond("the program header table", header.phoff, tableSize, m_fileSize));
  }
  std::vector<uint8_t> table(tableSize);
  readAt(header.phoff, table.data(), table.size());
  for (uint32_t i = 0; i < header.phnum; ++i) {
    const ProgramHeader segment = decodeProgramHeader(table.data() + i * kProgramHeaderSize);
    // Only the bytes in the file are checked; memsz may be larger.
    if (uint64_t{segment.offset} + segment.filesz > m_fileSize) {
      damaged(beyond("segment " + number(i), segment.offset, segment.filesz, m_fileSize));
    }
    if (!isPowerOfTwoOrZero(segment.align)) {
      damaged("segment " + number(i) + " has the alignment " + number(segment.align) + ", not a power of 2");
    }
  }
}

// Sections are searched in index order and the first of several with one name is returned. Its
// data is read on the first lookup and kept, so later lookups of that name do not read again; a
// name no section has throws.
const ElfSection& ElfReader::findSection(const std::string& name) const {
  for (ElfSection& section : m_sections) {
    if (section.m_name != name) continue;
    if (!section.m_loaded) {
      // Bounded: the size was checked against the file's size on opening.
      std::vector<uint8_t> data(section.m_size);
      readAt(section.m_offset, data.data(), data.size());
      section.m_data = std::move(data);
      section.m_loaded = true;
    }
    return section;
  }
  throw ElfException("section '" + name + "' not found");
}

}  // namespace quelmar
