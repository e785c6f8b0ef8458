/*
 * Checks ElfReader on images made by ElfWriter: a small program with a waveform section, a text
 * section and further named sections, and a small cache file that has sections but no segments.
 * Each image is saved to a temporary file and read back as bytes. Tests can then patch one header
 * field, truncate or flip bytes, and write the result out again for the reader. The checks cover
 * lookup by whole name, the exact refusal texts for files that are not ELF or of an unsupported
 * kind, damaged headers and tables named by a message fragment, and section data cut after
 * opening.
 */
#include "ElfReader.h"

#include "ElfException.h"
#include "ElfTestFiles.h"
#include "ElfWriter.h"
#include "FifoSupport.h"
#include "Signal.h"
#include "TestSupport.h"
#include "Wavetable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace elfReaderTest {

using namespace elfTest;
using test::expectThrowWith;

// Every name the small images below may hold, and names they do not.
const char* const kNames[] = {"",      ".shstrtab", ".wf_w",    ".text",   ".filename", ".c",    ".version_bin",
                              ".data", ".format",   ".version", ".TEXT",   ".wf_",      ".marker"};

// A program image with one waveform and three data sections, as the writer makes it.
Bytes smallProgram() {
  auto wave = std::make_shared<Waveform>();
  wave->name = "w";
  wave->address = 0x80000080;
  wave->signal = Signal({0.5, -0.5, 1.0, 0.0}, {1, 0, 1, 0}, {1}, 1);
  ElfWriter writer(2);
  // The section takes the name .wf_ plus the waveform's name. The expected table finds it as .wf_w
  // at the waveform's address, 0x80000080.
  writer.addWaveformSection(wave, 1);
  // The text section is placed at this entry address, 0x800000C0, as the expected table checks.
  writer.setEntry(0x800000C0);
  // Three 32-bit words, written little-endian: 0x40000000 appears as 00 00 00 40 in the section
  // data.
  writer.addTextSection({0x40000000, 0xF2000001, 0});
  // Lengths are given explicitly, so "p.elf" is stored as exactly its 5 bytes, without a
  // terminating 0.
  writer.addSection("p.elf", 5, ".filename");
  writer.addSection("while(1){}", 10, ".c");
  const uint8_t version[16] = {0x5A, 0xF9, 0, 0, 'v', 'a', 'n', 't', 0xB2, 0x95, 0, 0, 0, 0, 0, 0};
  writer.addSection(version, 16, ".version_bin");
  const std::string path = tempPath("small-program.elf");
  // ASSERT cannot be used in a function returning Bytes, so a failed save is only reported.
  EXPECT_TRUE(writer.save(path));
  return readFile(path);
}

// A cache file: no segments.
Bytes smallCache() {
  ElfWriter writer(3);
  writer.addSection("3", 1, ".format");
  writer.addSection("\x01\x02\x03\x04\x05\x06\x07\x08", 8, ".data");
  writer.addSection(nullptr, 0, ".marker");
  const std::string path = tempPath("small-cache.elf");
  EXPECT_TRUE(writer.save(path));
  return readFile(path);
}

// Opens the file and reads every section it finds by the names above; whatever the file
// holds, the only failure allowed is ElfException, and every section's data is complete.
void openAndReadEverything(const std::string& path, std::size_t fileSize) {
  // The outer catch lets the constructor refuse the whole file. Once the file opens, each name
  // must either be found with consistent data or be reported missing with the exact text.
  try {
    ElfReader reader(path);
    for (const char* name : kNames) {
      try {
        const ElfSection& section = reader.findSection(name);
        // An ASSERT here leaves only this helper. The caller stops the test by checking
        // HasFatalFailure.
        ASSERT_EQ(section.name(), name);
        ASSERT_EQ(section.data().size(), section.size());
        // No section may claim more bytes than the flipped file holds.
        ASSERT_LE(section.size(), fileSize);
      } catch (const ElfException& e) {
        const std::string text = e.what();
        ASSERT_EQ(text, std::string("ELF Expection : section '") + name + "' not found");
      }
    }
  } catch (const ElfException&) {
  }
}

TEST(ElfReader, FindsEverySectionByItsWholeNameWithTheDataTheWriterGaveIt) {
  writeFile(tempPath("round-trip.elf"), smallProgram());
  // The four waveform samples come out as 8 bytes. Per the ELF standard, type 1 holds program
  // data, flag 2 marks the section allocated, and flag 6 allocated and executable. The waveform
  // and text sections are aligned to 64, the rest to 4.
  const ElfReader reader(tempPath("round-trip.elf"));
  struct Expected {
    const char* name;
    Bytes data;
    uint32_t index, type, flags, address, alignment;
  };
  const Expected expected[] = {
      {".wf_w", {0x01, 0x40, 0x00, 0xC0, 0xFF, 0x7F, 0x00, 0x00}, 2, 1, 2, 0x80000080, 64},
      {".text", {0x00, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0xF2, 0, 0, 0, 0}, 3, 1, 6, 0x800000C0, 64},
      {".filename", {'p', '.', 'e', 'l', 'f'}, 4, 1, 0, 0, 4},
      {".c", {'w', 'h', 'i', 'l', 'e', '(', '1', ')', '{', '}'}, 5, 1, 0, 0, 4},
      {".version_bin", {0x5A, 0xF9, 0, 0, 'v', 'a', 'n', 't', 0xB2, 0x95, 0, 0, 0, 0, 0, 0}, 6, 1, 0, 0, 4},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const ElfSection& section = reader.findSection(e.name);
    EXPECT_EQ(section.data(), e.data);
    EXPECT_EQ(section.size(), e.data.size());
    EXPECT_EQ(section.index(), e.index);
    EXPECT_EQ(section.type(), e.type);
    EXPECT_EQ(section.flags(), e.flags);
    EXPECT_EQ(section.address(), e.address);
    EXPECT_EQ(section.alignment(), e.alignment);
    // findSection returns a reference, and the address comparison shows a repeated lookup yields
    // the same object.
    EXPECT_EQ(&reader.findSection(e.name), &section) << "a second lookup finds the same section";
  }
  // Lookups match the whole name exactly. A prefix of a present name (.version, .wf_), another
  // letter case, a missing dot or a trailing space all miss.
  for (const char* missing : {".version", ".TEXT", ".wf_", "text", ".c "}) {
    SCOPED_TRACE(missing);
    try {
      reader.findSection(missing);
      ADD_FAILURE() << "found";
    } catch (const ElfException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("ELF Expection : section '") + missing + "' not found");
    }
  }
}

TEST(ElfReader, FindsTheFirstOfTwoSectionsOfOneName) {
  ElfWriter writer(3);
  writer.addSection("first", 5, ".data");
  writer.addSection("second", 6, ".data");
  ASSERT_TRUE(writer.save(tempPath("twice.elf")));
  const ElfReader reader(tempPath("twice.elf"));
  // With two sections of one name, the lookup returns the earlier one, index 2, whose data is
  // "first".
  EXPECT_EQ(reader.findSection(".data").data(), (Bytes{'f', 'i', 'r', 's', 't'}));
  EXPECT_EQ(reader.findSection(".data").index(), 2u);
}

TEST(ElfReader, ExceptionTextCarriesItsPrefixOnlyWithAMessage) {
  // An empty message yields the bare text. Any other message follows a fixed prefix with a colon.
  EXPECT_STREQ(ElfException("").what(), "ELF Exception");
  EXPECT_STREQ(ElfException("x").what(), "ELF Expection : x");
}

TEST(ElfReader, RefusesFilesThatAreNoLittleEndian32BitElfFiles) {
  enum class Kind { Missing, File, Fifo, Folder };
  struct Case {
    const char* name;
    Kind kind;
    Bytes bytes;
    const char* refusal;  // what follows the path in the message
  };
  // In the ELF identification, byte 4 is the class and byte 5 the data encoding. Setting either to
  // 2 (64-bit, big-endian) keeps the magic but makes the kind unsupported.
  Bytes header64 = smallCache();
  header64[4] = 2;
  Bytes bigEndian = smallCache();
  bigEndian[5] = 2;
  const char* const notElf = "' is not a valid ELF file";
  const char* const unsupported = "Unsupported binary file format\n";
  // Files under four bytes, or with any magic byte wrong, are "not a valid ELF file", and the
  // message names the path. With the right magic but a class or encoding other than 1, the message
  // is a fixed line without the path, as the class 0 and class 2 rows show.
  const Case cases[] = {
      {"missing", Kind::Missing, {}, "' is not a valid ELF file: No such file or directory"},
      {"a FIFO no program writes to", Kind::Fifo, {}, "' is not a valid ELF file: Is a FIFO, not a regular file"},
      {"a folder", Kind::Folder, {}, "' is not a valid ELF file: Is a directory, not a regular file"},
      {"empty", Kind::File, {}, notElf},
      {"text", Kind::File, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, notElf},
      {"three bytes of the magic", Kind::File, {0x7F, 'E', 'L'}, notElf},
      {"the magic with a flipped bit", Kind::File, {0x7F, 'E', 'L', 'G', 1, 1, 1}, notElf},
      {"magic and class 2 alone", Kind::File, {0x7F, 'E', 'L', 'F', 2}, unsupported},
      {"a 64-bit header", Kind::File, header64, unsupported},
      {"a big-endian header", Kind::File, bigEndian, unsupported},
      {"class 0", Kind::File, {0x7F, 'E', 'L', 'F', 0, 1}, unsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tempPath(std::string("refused-") + c.name);
    // Clears whatever an earlier run or row left at this path. The missing case then finds
    // nothing, and the folder and FIFO can be created.
    std::filesystem::remove_all(path);
    if (c.kind == Kind::File) writeFile(path, c.bytes);
    if (c.kind == Kind::Fifo) test::makeFifo(path);
    if (c.kind == Kind::Folder) std::filesystem::create_directory(path);
    // c.refusal is compared as a pointer, so only rows using the unsupported constant itself get
    // the path-free message.
    const std::string expected = c.refusal == unsupported ? std::string("ELF Expection : ") + unsupported
                                                          : "ELF Expection : '" + path + c.refusal;
    // The FIFO has no writer on its other end. The reader must refuse it as not a regular file
    // rather than open it and wait.
    test::expectNoWaitOn(path, [&] {
      try {
        ElfReader reader(path);
        ADD_FAILURE() << "opened";
      } catch (const ElfException& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
    });
  }
}

// Each row breaks one field of a valid image; the reader must name what is wrong.
TEST(ElfReader, RefusesAnImageWhoseHeaderOrTablesDoNotFitTheFile) {
  const Bytes program = smallProgram();
  const Bytes cache = smallCache();
  const auto size = [](const Bytes& b) { return static_cast<uint32_t>(b.size()); };
  // A field's offset is the start of the header with that index in the unchanged image plus the
  // field's offset within that header.
  const auto shdr = [](const Bytes& b, std::size_t i, std::size_t field) { return sectionHeader(b, i) + field; };
  const auto phdr = [](const Bytes& b, std::size_t i, std::size_t field) { return programHeader(b, i) + field; };
  // Section 1 of the cache is its name table. Its size and end are taken before any change, so
  // rows can aim just past it or at its last byte.
  const uint32_t nameTableSize = u32(cache, shdr(cache, 1, kShSize));
  const std::size_t nameTableEnd = u32(cache, shdr(cache, 1, kShOffset)) + nameTableSize;
  struct Case {
    const char* name;
    const Bytes& image;
    std::size_t at;
    uint32_t value;
    int width;  // bytes written
    const char* fragment;
  };
  // Worked bounds: ELF32 headers are 52 bytes, section headers 40 and program headers 32, so 53,
  // 39 and 33 are refused. 0xFF00 starts the reserved section numbers, and 0xFFFF marks an
  // extended index. 0xFFFFFFFC plus any size wraps 32 bits. size(cache) - 39 leaves less than one
  // section header's room, and size(program) - 31 less than one program header's.
  const Case cases[] = {
      {"identification version", cache, 6, 0, 1, "identification version 0"},
      {"e_version", cache, kVersion, 2, 4, "version 2, not 1"},
      {"e_ehsize", cache, kEhsize, 53, 2, "header size 53"},
      {"e_shoff past the end", cache, kShoff, size(cache) - 39, 4, "section header table"},
      {"e_shoff wrapping 32 bits", cache, kShoff, 0xFFFFFFF0u, 4, "section header table"},
      {"e_shnum one too many", cache, kShnum, 6, 2, "section header table"},
      {"e_shnum in the reserved range", cache, kShnum, 0xFF00, 2, "more than ELF32 numbers"},
      {"e_shnum 0 with a table", cache, kShnum, 0, 2, "extended section numbering"},
      {"e_shentsize", cache, kShentsize, 39, 2, "section header size 39"},
      {"e_shstrndx past the sections", cache, kShstrndx, 5, 2, "section name table index 5"},
      {"e_shstrndx extended", cache, kShstrndx, 0xFFFF, 2, "section name table index 65535"},
      {"e_shstrndx the null section", cache, kShstrndx, 0, 2, "section name table index 0"},
      {"sh_offset past the end", cache, shdr(cache, 3, kShOffset), size(cache), 4, "section 3 at offset"},
      {"sh_size past the end", cache, shdr(cache, 3, kShSize), size(cache), 4, "section 3 at offset"},
      {"sh_offset + sh_size wrapping 32 bits", cache, shdr(cache, 3, kShOffset), 0xFFFFFFFCu, 4,
       "section 3 at offset 4294967292"},
      {"null section with a size", cache, shdr(cache, 0, kShSize), size(cache) + 1, 4, "section 0 at offset"},
      {"name table past the end", cache, shdr(cache, 1, kShSize), size(cache), 4, "section 1 at offset"},
      {"sh_name past the name table", cache, shdr(cache, 2, kShName), nameTableSize, 4, "name offset"},
      {"sh_name far past the name table", cache, shdr(cache, 2, kShName), 0xFFFFFFFFu, 4, "name offset"},
      {"name table without its last 0 byte", cache, nameTableEnd - 1, 'x', 1, "runs past the end"},
      {"name table of another type", cache, shdr(cache, 1, kShType), 1, 4, "has the type 1, not 3"},
      {"sh_addralign", cache, shdr(cache, 2, kShAlign), 3, 4, "alignment 3, not a power of 2"},
      {"e_phoff past the end", program, kPhoff, size(program) - 31, 4, "program header table"},
      {"e_phnum past the end", program, kPhnum, 0x7FFF, 2, "program header table"},
      {"e_phnum extended", program, kPhnum, 0xFFFF, 2, "extended program header numbering"},
      {"e_phentsize", program, kPhentsize, 33, 2, "program header size 33"},
      {"p_offset past the end", program, phdr(program, 1, kPhOffset), size(program), 4, "segment 1 at offset"},
      {"p_filesz past the end", program, phdr(program, 0, kPhFilesz), size(program), 4, "segment 0 at offset"},
      {"p_offset + p_filesz wrapping 32 bits", program, phdr(program, 0, kPhOffset), 0xFFFFFFF0u, 4,
       "segment 0 at offset"},
      {"p_align", program, phdr(program, 0, kPhAlign), 48, 4, "alignment 48, not a power of 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a fresh copy, so it breaks exactly one field. The width picks between a
    // byte write and a 16-bit or 32-bit field write.
    Bytes broken = c.image;
    if (c.width == 1) broken.at(c.at) = static_cast<uint8_t>(c.value);
    if (c.width == 2) set16(broken, c.at, c.value);
    if (c.width == 4) set32(broken, c.at, c.value);
    const std::string path = tempPath("broken.elf");
    writeFile(path, broken);
    try {
      ElfReader reader(path);
      ADD_FAILURE() << "opened";
    } catch (const ElfException& e) {
      const std::string text = e.what();
      // Only the prefix and one fragment are checked; the rest of the text carries the offending
      // numbers.
      const std::string prefix = "ELF Expection : '" + path + "' is a damaged ELF file: ";
      EXPECT_EQ(text.substr(0, prefix.size()), prefix);
      EXPECT_NE(text.find(c.fragment, prefix.size()), std::string::npos) << text;
    }
  }
}

TEST(ElfReader, RefusesEveryTruncationOfAValidImage) {
  // Every proper prefix of both images, from 0 bytes up to one byte short, must be refused. Under
  // 4 bytes the refusal is "not a valid ELF file"; from 4 bytes on it is "damaged".
  for (const Bytes& image : {smallProgram(), smallCache()}) {
    const std::string path = tempPath("truncated.elf");
    for (std::size_t length = 0; length < image.size(); ++length) {
      SCOPED_TRACE(length);
      writeFile(path, Bytes(image.begin(), image.begin() + length));
      expectThrowWith<ElfException>([&] { ElfReader reader(path); },
                                    length < 4 ? "is not a valid ELF file" : "is a damaged ELF file");
    }
  }
}

// Flipped bytes may leave a readable image (a flip inside section data, a flag, an
// address) or a damaged one; either way only ElfException may come out, and nothing read
// may lie outside the file (AddressSanitizer watches the reads).
TEST(ElfReader, SurvivesAFlippedByteAnywhereInAValidImage) {
  for (const Bytes& image : {smallProgram(), smallCache()}) {
    const std::string path = tempPath("flipped.elf");
    for (std::size_t at = 0; at < image.size(); ++at) {
      // Each byte is xored with its low bit, its high bit and all its bits, giving three opened
      // images per byte.
      for (uint8_t mask : {0x01, 0x80, 0xFF}) {
        Bytes flipped = image;
        flipped[at] ^= mask;
        writeFile(path, flipped);
        SCOPED_TRACE("byte " + std::to_string(at) + " xor " + std::to_string(mask));
        openAndReadEverything(path, flipped.size());
        // An ASSERT inside the helper only returns from it, so the loops stop here at the first
        // fatal failure.
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(ElfReader, ReturnsFlippedSectionDataAsItIs) {
  Bytes image = smallProgram();
  // Section 3 is .text, whose first byte is 0x00, the low byte of 0x40000000. Xor with 0xFF makes
  // it 0xFF, and the reader must hand that byte back as it is.
  const std::size_t text = u32(image, sectionHeader(image, 3) + kShOffset);
  image[text] ^= 0xFF;
  writeFile(tempPath("data-flipped.elf"), image);
  const ElfReader reader(tempPath("data-flipped.elf"));
  EXPECT_EQ(reader.findSection(".text").data().front(), 0xFF);
}

TEST(ElfReader, RefusesSectionDataCutFromTheFileAfterOpening) {
  const std::string path = tempPath("shrinking.elf");
  const Bytes image = smallProgram();
  writeFile(path, image);
  // The reader stays open while the file is shortened underneath it.
  const ElfReader reader(path);
  EXPECT_EQ(reader.findSection(".filename").size(), 5u);
  // Cuts the file 2 bytes into the data of section 5, .c, whose 10 bytes then run past the end.
  std::filesystem::resize_file(path, u32(image, sectionHeader(image, 5) + kShOffset) + 2);
  // The cut is detected at lookup time: finding .c now fails as a damaged file.
  expectThrowWith<ElfException>([&] { reader.findSection(".c"); }, "is a damaged ELF file");
  EXPECT_EQ(reader.findSection(".filename").data(), (Bytes{'p', '.', 'e', 'l', 'f'})) << "read before the cut";
}

}  // namespace elfReaderTest
}  // namespace quelmar
