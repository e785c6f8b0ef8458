#pragma once
// Opens a program image or a waveform cache file (ELF32, little endian) and finds its
// sections by name.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace elf_format {
struct FileHeader;
}

class ElfReader;

/// One section of an opened image. Owned by its reader and valid as long as it.
class ElfSection {
 public:
  const std::string& name() const { return m_name; }
  uint32_t index() const { return m_index; }
  uint32_t type() const { return m_type; }
  uint32_t flags() const { return m_flags; }
  uint32_t address() const { return m_address; }
  uint32_t alignment() const { return m_alignment; }
  /// Bytes of data; data().size() equals it.
  uint32_t size() const { return m_size; }
  /// The section's bytes, read from the file when the section was found.
  const std::vector<uint8_t>& data() const { return m_data; }

 private:
  friend class ElfReader;
  std::string m_name;
  uint32_t m_index = 0;
  uint32_t m_type = 0;
  uint32_t m_flags = 0;
  uint32_t m_address = 0;
  uint32_t m_offset = 0;
  uint32_t m_size = 0;
  uint32_t m_alignment = 0;
  bool m_loaded = false;
  std::vector<uint8_t> m_data;
};

/// An image opened for reading. The file is untrusted (any name a user sets, any file in
/// the cache folder): every offset, size, count and name in its header and tables is
/// checked against the file before use, and a file that fails any check is refused as a
/// whole. Only the header and the tables are read on opening; a section's data is read
/// when the section is first found. The file stays open while the reader lives. A plain
/// object for one thread.
class ElfReader {
 public:
  /// Throws ElfException "'<path>' is not a valid ELF file" when the file cannot be
  /// opened or does not start with the ELF magic, "Unsupported binary file format\n" when
  /// it is not of 32-bit class and little-endian encoding, and
  /// "'<path>' is a damaged ELF file: <what is wrong>" when its header or tables do not
  /// fit the file or each other.
  explicit ElfReader(const std::string& path);
  ~ElfReader();
  ElfReader(const ElfReader&) = delete;
  ElfReader& operator=(const ElfReader&) = delete;

  /// The first section, in index order, whose whole name equals name (case-sensitive).
  /// Throws ElfException "section '<name>' not found", or the damaged-file message when
  /// its data can no longer be read in full.
  const ElfSection& findSection(const std::string& name) const;

 private:
  [[noreturn]] void damaged(const std::string& what) const;
  void readAt(uint64_t offset, uint8_t* out, std::size_t size) const;
  void readTables();
  void checkSegments(const elf_format::FileHeader& header) const;
  void readSections(const elf_format::FileHeader& header);

  std::string m_path;
  std::unique_ptr<std::istream> m_file;
  uint64_t m_fileSize = 0;
  // Sections are handed out by reference; the vector never changes after opening.
  mutable std::vector<ElfSection> m_sections;
};

}  // namespace quelmar
