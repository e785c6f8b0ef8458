/*
 * Checks the ELF32 images that ElfWriter saves by reading them back byte by byte through the
 * shared offset helpers, so each layout value is compared with one worked out by hand. The
 * waveform helper builds a used Waveform around a Signal. The saved helper writes the image to the
 * temporary folder and reads it back. expectSections compares each section header with a row of
 * expected values. The cases cover the cache layout without segments, the program layout with one
 * 64-byte aligned load segment per waveform and for the text, the waveform word formats and
 * packing, the inputs the writer refuses, and failed saves.
 */
#include "ElfWriter.h"

#include "ElfException.h"
#include "ElfTestFiles.h"
#include "Signal.h"
#include "TestSupport.h"
#include "Wavetable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace elfWriterTest {

using namespace elfTest;
using test::expectThrowWith;

// The Signal is built from the samples, markers, usage and channel count. The writer later takes
// its section address from address and its section name as ".wf_" followed by name.
std::shared_ptr<Waveform> waveform(const std::string& name, uint32_t address, const std::vector<double>& samples,
                                   const std::vector<uint8_t>& markers, const std::vector<uint8_t>& usage,
                                   int32_t channels) {
  auto wave = std::make_shared<Waveform>();
  wave->name = name;
  wave->address = address;
  wave->used = true;
  wave->signal = Signal(samples, markers, usage, channels);
  return wave;
}

// A false answer from save fails the test without stopping it, and whatever the path then holds is
// still returned, which is empty when no file was written.
Bytes saved(const ElfWriter& writer, const std::string& name) {
  const std::string path = tempPath(name);
  EXPECT_TRUE(writer.save(path));
  return readFile(path);
}

// One expected section header. Link, info and entry size are left out because every section here
// is expected to have them zero.
struct SectionRow {
  const char* name;
  uint32_t type, flags, addr, offset, size, align;
};

void expectSections(const Bytes& image, const std::vector<SectionRow>& rows) {
  // The assertion stops on a count mismatch, so the loop never reads headers past the table.
  ASSERT_EQ(u16(image, kShnum), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("section " + std::to_string(i));
    const std::size_t h = sectionHeader(image, i);
    EXPECT_EQ(sectionName(image, i), rows[i].name);
    EXPECT_EQ(u32(image, h + kShType), rows[i].type);
    EXPECT_EQ(u32(image, h + kShFlags), rows[i].flags);
    EXPECT_EQ(u32(image, h + kShAddr), rows[i].addr);
    EXPECT_EQ(u32(image, h + kShOffset), rows[i].offset);
    EXPECT_EQ(u32(image, h + kShSize), rows[i].size);
    EXPECT_EQ(u32(image, h + kShAlign), rows[i].align);
    // OR-ing the three words checks that all of them are zero in one comparison.
    EXPECT_EQ(u32(image, h + kShLink) | u32(image, h + kShInfo) | u32(image, h + kShEntsize), 0u);
  }
}

TEST(ElfWriter, CacheFileHoldsItsSectionsInIndexOrderAfterTheHeaderWithoutSegments) {
  // The constructor's argument comes back as e_type. No text or waveform is added, so the image
  // has no program headers.
  ElfWriter writer(3);
  writer.addSection("3", 1, ".format");
  writer.addSection("ab", 2, ".file_name");
  writer.addSection(nullptr, 0, ".marker");
  const Bytes image = saved(writer, "cache.elf");

  // By hand: the name table (1 + 10 + 8 + 11 + 8 bytes) at 52, each section at the next
  // multiple of 4, the section headers at the next multiple of 4 behind the last data.
  ASSERT_EQ(image.size(), 100u + 5 * 40);
  const Bytes ident(image.begin(), image.begin() + 16);
  // Magic, the 32-bit class, little-endian data and version 1, with the rest of the identification
  // bytes zero.
  EXPECT_EQ(ident, (Bytes{0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const std::vector<std::pair<std::size_t, uint32_t>> header = {
      {kType, 3},   {kMachine, 0},  {kEntry, 0},     {kFlags, 0},      {kPhoff, 0},  {kPhnum, 0},
      {kShoff, 100}, {kEhsize, 52}, {kPhentsize, 32}, {kShentsize, 40}, {kShnum, 5}, {kShstrndx, 1}};
  for (const auto& [offset, value] : header) {
    // e_type, e_machine and every field from e_ehsize on are 16-bit; the other fields listed are
    // 32-bit. e_phentsize still reads 32 although there are no program headers.
    const uint32_t actual = offset == kType || offset >= kEhsize || offset == kMachine ? u16(image, offset)
                                                                                         : u32(image, offset);
    EXPECT_EQ(actual, value) << "header field at " << offset;
  }
  EXPECT_EQ(u32(image, kVersion), 1u);
  // Index 0 is the all-zero null entry and index 1 the name table (type 3, byte aligned). The
  // added sections follow in call order with type 1 and 4-byte alignment, and the empty .marker
  // sits at 100, the end of the data.
  expectSections(image, {{"", 0, 0, 0, 0, 0, 0},
                         {".shstrtab", 3, 0, 0, 52, 38, 1},
                         {".format", 1, 0, 0, 92, 1, 4},
                         {".file_name", 1, 0, 0, 96, 2, 4},
                         {".marker", 1, 0, 0, 100, 0, 4}});
  // The leading 0 gives the null section its empty name. Each name then follows in section order,
  // each ending in a 0 byte.
  EXPECT_EQ(sectionData(image, 1), (Bytes{0, '.', 's', 'h', 's', 't', 'r', 't', 'a', 'b', 0, '.', 'f', 'o', 'r', 'm',
                                          'a', 't', 0, '.', 'f', 'i', 'l', 'e', '_', 'n', 'a', 'm', 'e', 0, '.', 'm',
                                          'a', 'r', 'k', 'e', 'r', 0}));
  EXPECT_EQ(sectionData(image, 3), (Bytes{'a', 'b'}));
  // 90 and 91 pad after the name table, 93 to 95 after .format, and 98 and 99 after .file_name.
  for (std::size_t gap : {90u, 91u, 93u, 94u, 95u, 98u, 99u}) EXPECT_EQ(image[gap], 0) << "padding at " << gap;
}

TEST(ElfWriter, ProgramImageLoadsEachWaveformAndTheProgramFromItsOwn64ByteAlignedSegment) {
  ElfWriter writer(2);
  writer.setEntry(0);
  writer.addWaveformSection(waveform("a", 0xD00000C0, {1.0, 0.5, -1.0}, {0, 0, 0}, {0}, 1), 1);
  writer.addWaveformSection(waveform("b", 0xD0000100, {0.0, 0.0, 0.0, 0.0}, {0, 0, 0, 0}, {0, 0}, 2), 1);
  // The text segment takes the entry set before addTextSection, so the entry is moved to the text
  // address here.
  writer.setEntry(0xD0000140);
  // Two 32-bit words, stored low byte first, make the 8-byte .text.
  writer.addTextSection({0x40000000, 0x00000000});
  writer.addSection("x.elf", 5, ".filename");
  writer.addSection("", 0, ".c");
  const Bytes image = saved(writer, "program.elf");

  // By hand: three program headers end at 148; the segments' data at 192, 256 and 320; the
  // name table (42 bytes) right behind them at 328; ".filename" at 372, ".c" at 380, and
  // the section headers at 380.
  ASSERT_EQ(image.size(), 380u + 7 * 40);
  EXPECT_EQ(u16(image, kType), 2u);
  EXPECT_EQ(u32(image, kEntry), 0xD0000140u);
  EXPECT_EQ(u32(image, kPhoff), 52u);
  EXPECT_EQ(u16(image, kPhnum), 3u);
  EXPECT_EQ(u32(image, kShoff), 380u);
  // In the program image the segments' data comes first in call order, then the name table, then
  // the sections without segments. Waveform sections get flags 2 and text gets 6, and all three
  // take 64-byte alignment.
  expectSections(image, {{"", 0, 0, 0, 0, 0, 0},
                         {".shstrtab", 3, 0, 0, 328, 42, 1},
                         {".wf_a", 1, 2, 0xD00000C0, 192, 6, 64},
                         {".wf_b", 1, 2, 0xD0000100, 256, 8, 64},
                         {".text", 1, 6, 0xD0000140, 320, 8, 64},
                         {".filename", 1, 0, 0, 372, 5, 4},
                         {".c", 1, 0, 0, 380, 0, 4}});
  struct SegmentRow {
    uint32_t offset, address, size, flags;
  };
  // Flags are 4 for the waveform segments and 5 for the text segment. File size and memory size
  // both equal the section size.
  const SegmentRow segments[] = {{192, 0xD00000C0, 6, 4}, {256, 0xD0000100, 8, 4}, {320, 0xD0000140, 8, 5}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("segment " + std::to_string(i));
    const std::size_t p = programHeader(image, i);
    EXPECT_EQ(u32(image, p + kPhType), 1u);
    EXPECT_EQ(u32(image, p + kPhOffset), segments[i].offset);
    EXPECT_EQ(u32(image, p + kPhVaddr), segments[i].address);
    EXPECT_EQ(u32(image, p + kPhPaddr), segments[i].address);
    EXPECT_EQ(u32(image, p + kPhFilesz), segments[i].size);
    EXPECT_EQ(u32(image, p + kPhMemsz), segments[i].size);
    EXPECT_EQ(u32(image, p + kPhFlags), segments[i].flags);
    EXPECT_EQ(u32(image, p + kPhAlign), 64u);
  }
  // Wave a has one channel and no marker use, so 1.0, 0.5 and -1.0 become the 16-bit words 0x7FFF,
  // 0x4000 and 0x8001, stored low byte first.
  EXPECT_EQ(sectionData(image, 2), (Bytes{0xFF, 0x7F, 0x00, 0x40, 0x01, 0x80}));
  EXPECT_EQ(sectionData(image, 4), (Bytes{0x00, 0x00, 0x00, 0x40, 0, 0, 0, 0}));
  EXPECT_EQ(sectionData(image, 5), (Bytes{'x', '.', 'e', 'l', 'f'}));
}

TEST(ElfWriter, FirstSegmentDataStartsAt128WhenTwoProgramHeadersFitBelowIt) {
  // With no waveform there is one program header, ending at 52 + 32 = 84. With one waveform there
  // are two, ending at 116. Both round up to the next multiple of 64, which is 128.
  for (int waveforms : {0, 1}) {
    SCOPED_TRACE(waveforms);
    ElfWriter writer(2);
    if (waveforms == 1) writer.addWaveformSection(waveform("w", 0x80000080, {0.25}, {0}, {0}, 1), 1);
    writer.setEntry(0x800000C0);
    writer.addTextSection({0});
    const Bytes image = saved(writer, "first-segment.elf");
    EXPECT_EQ(u32(image, programHeader(image, 0) + kPhOffset), 128u);
  }
}

TEST(ElfWriter, TextSegmentKeepsTheEntryOfItsCallWhileTheHeaderGetsTheLastOne) {
  ElfWriter writer(2);
  writer.setEntry(0x1000);
  writer.addTextSection({1, 2, 3});
  // Changing the entry after the text is added moves only e_entry, not the address the text
  // section already took.
  writer.setEntry(0x2000);
  const Bytes image = saved(writer, "entry.elf");
  EXPECT_EQ(u32(image, kEntry), 0x2000u);
  EXPECT_EQ(u32(image, programHeader(image, 0) + kPhVaddr), 0x1000u);
  // Section 2 is .text here because no waveform precedes it, and its three words give 12 bytes.
  EXPECT_EQ(u32(image, sectionHeader(image, 2) + kShAddr), 0x1000u);
  EXPECT_EQ(u32(image, sectionHeader(image, 2) + kShSize), 12u);
}

// Expected words written out from the word formats: 16-bit full scale 0x7FFF, 15-bit
// samples above one marker bit, 14-bit samples above two.
TEST(ElfWriter, WaveformWordsFollowTheMarkerBitsItsChannelsUseOnlyWithTheFormatSwitchSet) {
  // waveFormat is the switch passed to addWaveformSection, usage holds the marker bits each
  // channel uses, and words are the expected packed samples.
  struct Case {
    const char* name;
    int32_t waveFormat;
    int32_t channels;
    std::vector<uint8_t> usage;
    std::vector<double> samples;
    std::vector<uint8_t> markers;
    std::vector<uint16_t> words;
  };
  // For example, with 15-bit samples 1.0 with marker 1 gives 0x3FFF shifted left one, 0x7FFE, OR 1
  // = 0x7FFF. With 14-bit samples -1.0 gives -0x1FFF shifted left two, which is 0x8004. Samples
  // beyond plus or minus one clamp, as 7.0 and -3.0 show.
  const Case cases[] = {
      {"no marker bit: 16-bit, clamped to full scale", 1, 1, {0}, {1.0, 0.5, -1.0, 7.0}, {0, 0, 0, 0},
       {0x7FFF, 0x4000, 0x8001, 0x7FFF}},
      {"only marker bit 0: 15-bit", 1, 1, {1}, {1.0, -1.0}, {1, 0}, {0x7FFF, 0x8002}},
      {"only marker bit 0 with the switch clear: 14-bit", 0, 1, {1}, {1.0, -1.0}, {1, 0}, {0x7FFD, 0x8004}},
      {"marker bits 1 and 2 on two channels: 14-bit", 1, 2, {1, 2}, {1.0, -1.0, 0.5, -3.0}, {3, 0, 2, 1},
       {0x7FFF, 0x8004, 0x4002, 0x8005}},
      {"marker bit 1 alone: 14-bit", 1, 1, {2}, {0.5}, {2}, {0x4002}},
      {"usage bit 4 is masked off: 16-bit", 1, 1, {4}, {0.5}, {4}, {0x4000}},
      {"any switch value but 1 is clear", 2, 1, {0}, {1.0}, {0}, {0x7FFC}},
      {"switch clear without markers: 14-bit", 0, 1, {0}, {0.5, -1.0}, {0, 0}, {0x4000, 0x8004}},
      {"no samples", 1, 1, {0}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto wave = waveform("w", 0x40, c.samples, c.markers, c.usage, c.channels);
    ElfWriter writer(2);
    writer.addWaveformSection(wave, c.waveFormat);
    // The words go into the section only: an image of the device's size holds them once.
    EXPECT_TRUE(wave->signal.words.empty());
    // packWaveformSamples is compared with the table only where the switch is set. It runs on a
    // copy, so the waveform given to the writer stays unpacked.
    if (c.waveFormat == 1) {
      Signal packed = wave->signal;
      packWaveformSamples(packed);
      EXPECT_EQ(packed.words, c.words);
    }
    const Bytes image = saved(writer, "words.elf");
    Bytes expected;
    // The expected section bytes are each word with its low byte first.
    for (uint16_t word : c.words) expected.insert(expected.end(), {uint8_t(word & 0xFF), uint8_t(word >> 8)});
    EXPECT_EQ(sectionData(image, 2), expected);
  }
}

TEST(ElfWriter, PackingReplacesWordsLeftFromAnEarlierPacking) {
  Signal signal({0.5, 0.5}, {0, 0}, {0}, 1);
  // Five old words, more than the two samples, show that earlier contents are dropped rather than
  // partly overwritten.
  signal.words = {1, 2, 3, 4, 5};
  packWaveformSamples(signal);
  EXPECT_EQ(signal.words, (std::vector<uint16_t>{0x4000, 0x4000}));
}

TEST(ElfWriter, RefusesWhatAnImageCannotHoldOrFindAgainBeforeChangingAnything) {
  struct Case {
    const char* name;
    std::function<void(ElfWriter&)> call;
    const char* fragment;
  };
  // Each fragment must appear in the exception's message. A waveform name is refused for a 0 byte
  // just as a section name is.
  const Case cases[] = {
      {"an address beyond 32 bits", [](ElfWriter& w) { w.setEntry(0x100000000ull); }, "0x100000000"},
      {"a section name holding a 0 byte", [](ElfWriter& w) { w.addSection("x", 1, std::string(".a\0b", 4)); },
       "0 byte"},
      {"a waveform name holding a 0 byte",
       [](ElfWriter& w) { w.addWaveformSection(waveform(std::string("a\0b", 3), 0, {0.5}, {0}, {0}, 1), 1); },
       "0 byte"},
      {"no waveform", [](ElfWriter& w) { w.addWaveformSection(nullptr, 1); }, "no waveform"},
      {"no data for a size", [](ElfWriter& w) { w.addSection(nullptr, 4, ".x"); }, "no data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElfWriter writer(2);
    writer.setEntry(0x40);
    expectThrowWith<ElfException>([&] { c.call(writer); }, c.fragment);
    // After each refusal the entry is still 0x40 and the image holds only the null section and the
    // name table, so nothing was added.
    EXPECT_EQ(writer.entry(), 0x40u);
    const Bytes image = saved(writer, "refused.elf");
    EXPECT_EQ(u16(image, kShnum), 2u);
  }
}

// From 0xFF00 sections on, e_shnum would need the extended numbering the images never use.
TEST(ElfWriter, SavesUpTo0xFEFFSectionsAndRefusesOneMore) {
  ElfWriter writer(3);
  // The writer starts with two sections, the null entry and the name table, so adding from 2 up to
  // 0xFEFE brings the count to 0xFEFF.
  for (uint32_t i = 2; i < 0xFEFF; ++i) writer.addSection(nullptr, 0, ".s");
  const Bytes image = saved(writer, "many.elf");
  EXPECT_EQ(u16(image, kShnum), 0xFEFFu);
  // Adding the 0xFF00th (65280th) section is accepted; only save refuses it.
  writer.addSection(nullptr, 0, ".s");
  expectThrowWith<ElfException>([&] { writer.save(tempPath("too-many.elf")); }, "65280 sections");
}

TEST(ElfWriter, SaveAnswersFalseWhenTheFileCannotBeCreatedOrWritten) {
  ElfWriter writer(2);
  writer.addTextSection(std::vector<uint32_t>(4096, 0x40000000));
  EXPECT_FALSE(writer.save(tempPath("no-such-folder/image.elf")));
  // /dev/full opens but fails writes for lack of space, so this covers a failed write rather than
  // a failed creation.
  EXPECT_FALSE(writer.save("/dev/full"));
  // A writer whose earlier saves failed can still save afterwards.
  EXPECT_TRUE(writer.save(tempPath("written.elf")));
}

}  // namespace elfWriterTest
}  // namespace quelmar
