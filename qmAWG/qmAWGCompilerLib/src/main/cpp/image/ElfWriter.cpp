/*
 * Builds an ELF32 little-endian image from raw data, a program's text and waveforms, each added as
 * a section; text and waveform sections also get a loadable segment at their address. layOut
 * places every part at 64-bit offsets and throws when an image would pass the ELF32 counts or its
 * 4 GiB, write streams the parts in that same order with zero padding between them, and save
 * writes through a FileWriter that replaces the named file only on commit. Waveform samples are
 * turned into 16-bit device words while the file is written, a piece at a time. setEntry must come
 * before addTextSection, which takes its address from the entry at that moment.
 */
#include "ElfWriter.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include "ElfException.h"
#include "ElfFormat.h"
#include "FileWriter.h"
#include "QMException.h"
#include "SampleWords.h"
#include "Signal.h"
#include "Waveform.h"

namespace quelmar {
namespace elf_writer_detail {

using namespace elf_format;

constexpr uint32_t kDataAlignment = 4;
constexpr uint32_t kLoadAlignment = 64;
// The null section and ".shstrtab" come before every added section.
constexpr std::size_t kFixedSections = 2;

// Rounds up to the next multiple: alignUp(53, 64) is (53 + 63) / 64 * 64 = 64. An alignment of 0
// or 1 leaves the offset as it is.
uint64_t alignUp(uint64_t offset, uint32_t alignment) {
  return alignment <= 1 ? offset : (offset + alignment - 1) / alignment * alignment;
}

std::string hex(uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// A 0 byte would end the name early in ".shstrtab", so such a name is refused and the message
// shows only the part before it.
void requireValidName(const std::string& name) {
  if (name.find('\0') != std::string::npos) {
    throw ElfException("section name '" + name.substr(0, name.find('\0')) + "\\0...' holds a 0 byte");
  }
}

// ORs the low two bits of each channel's usage, only over channels that both exist and have a
// usage entry: usages 1 and 2 give 3.
uint32_t markerBitsUsed(const Signal& signal) {
  uint32_t bits = 0;
  const std::size_t channels = std::min<std::size_t>(signal.channels, signal.markerUsage.size());
  for (std::size_t k = 0; k < channels; ++k) bits |= signal.markerUsage[k] & 3u;
  return bits;
}

// The marker of sample i; the Signal invariant gives every sample one, this only keeps a
// broken signal from reading past its markers.
uint8_t markerOf(const Signal& signal, std::size_t i) { return i < signal.markers.size() ? signal.markers[i] : 0; }

/// Which device word each sample becomes.
enum class WordFormat { kSample16, kSample15, kSample14 };

// Any format but 1 gives 14-bit words. Under format 1, no marker bits give 16-bit words, bit 0
// alone gives 15, and bit 1, alone or with bit 0, gives 14.
WordFormat formatOf(const Signal& signal, int32_t waveFormat) {
  if (waveFormat != 1) return WordFormat::kSample14;
  const uint32_t bits = markerBitsUsed(signal);
  if (bits == 0) return WordFormat::kSample16;
  return bits == 1 ? WordFormat::kSample15 : WordFormat::kSample14;
}

/// Calls store(i, word) for every sample in order, one loop per format so that the
/// format is not decided again for every sample of a large waveform.
template <class Store, class ValueAt>
void packEach(const Signal& signal, std::size_t first, std::size_t end, WordFormat format, ValueAt value,
              Store store) {
  switch (format) {
    case WordFormat::kSample16:
      for (std::size_t i = first; i < end; ++i) store(i, toAwgSample16(value(i)));
      return;
    case WordFormat::kSample15:
      for (std::size_t i = first; i < end; ++i) store(i, toAwgSample15(markerOf(signal, i), value(i)));
      return;
    case WordFormat::kSample14:
      for (std::size_t i = first; i < end; ++i) store(i, toAwgSample14(markerOf(signal, i), value(i)));
      return;
  }
}

/// Samples first to end (exclusive) as words; a compact signal's samples are packed from
/// the same values its doubles would hold.
template <class Store>
void packWords(const Signal& signal, WordFormat format, std::size_t first, std::size_t end, Store store) {
  if (signal.compact()) {
    const std::vector<int16_t>& levels = signal.levels;
    packEach(signal, first, end, format, [&levels](std::size_t i) { return levels[i] / Signal::kLevelScale; },
             store);
    return;
  }
  const std::vector<double>& samples = signal.samples;
  packEach(signal, first, end, format, [&samples](std::size_t i) { return samples[i]; }, store);
}

template <class Store>
void packWords(const Signal& signal, WordFormat format, Store store) {
  packWords(signal, format, 0, signal.sampleCount(), store);
}

}  // namespace elf_writer_detail

// Packs every sample into signal.words, resized to the sample count, always choosing the word
// format by the rules of format 1.
void packWaveformSamples(Signal& signal) {
  using namespace elf_writer_detail;
  signal.words.resize(signal.sampleCount());
  packWords(signal, formatOf(signal, 1), [&signal](std::size_t i, uint16_t word) { signal.words[i] = word; });
}

ElfWriter::ElfWriter(uint16_t fileType) : m_fileType(fileType) {}

// A waveform section keeps no bytes of its own: it is 2 bytes per sample, packed only while
// writing.
uint64_t ElfWriter::Section::size() const { return waveform ? 2 * waveform->signal.sampleCount() : data.size(); }

ElfWriter::~ElfWriter() = default;

// Only addresses that fit 32 bits are kept, so the later casts to uint32_t lose nothing.
void ElfWriter::setEntry(uint64_t address) {
  if (address > 0xFFFFFFFFu) {
    throw ElfException("program address " + elf_writer_detail::hex(address) + " does not fit 32 bits");
  }
  m_entry = address;
}

void ElfWriter::appendSection(Section section) {
  elf_writer_detail::requireValidName(section.name);
  m_sections.push_back(std::move(section));
}

// A section with no data and size 0 is empty. These sections are not loaded: no flags, address 0,
// no segment.
void ElfWriter::addSection(const void* data, uint32_t size, const std::string& name) {
  using namespace elf_writer_detail;
  if (data == nullptr && size != 0) throw ElfException("section '" + name + "' has no data for its " +
                                                       std::to_string(size) + " bytes");
  const auto* bytes = static_cast<const uint8_t*>(data);
  appendSection(Section{name, kSectionProgBits, 0, 0, kDataAlignment,
                     size == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(bytes, bytes + size), nullptr,
                     0});
}

void ElfWriter::addTextSection(const std::vector<uint32_t>& words) {
  using namespace elf_writer_detail;
  // At most 0x3FFFFFFF words, so the 4 bytes of each still fit a 32-bit section size.
  if (words.size() > 0xFFFFFFFFu / 4) {
    throw ElfException("program of " + std::to_string(words.size()) + " words does not fit a 32-bit section");
  }
  std::vector<uint8_t> data(words.size() * 4);
  for (std::size_t i = 0; i < words.size(); ++i) put32(data.data() + 4 * i, words[i]);
  // The entry is read now; a later setEntry changes the header's entry but not this section's
  // address.
  const auto address = static_cast<uint32_t>(m_entry);
  appendSection(Section{".text", kSectionProgBits, kSectionFlagAlloc | kSectionFlagExec, address, kLoadAlignment,
                     std::move(data), nullptr, 0});
  // The segment names its section by position in m_sections, which is the section index minus the
  // two fixed sections.
  m_segments.push_back(Segment{kSegmentFlagRead | kSegmentFlagExec, address, m_sections.size() - 1});
}

void ElfWriter::addWaveformSection(const std::shared_ptr<Waveform>& waveform, int32_t waveFormat) {
  using namespace elf_writer_detail;
  if (!waveform) throw ElfException("no waveform to write");
  const Signal& signal = waveform->signal;
  // Two bytes per sample must fit a 32-bit size, so at most 0x7FFFFFFF samples.
  if (signal.sampleCount() > 0xFFFFFFFFu / 2) {
    throw ElfException("waveform '" + waveform->name + "' of " + std::to_string(signal.sampleCount()) +
                       " samples does not fit a 32-bit section");
  }
  const std::string name = ".wf_" + waveform->name;
  requireValidName(name);
  // Packed piece by piece while the file is written, not held as a whole beside the
  // samples: the largest images would need two more bytes of memory per sample.
  appendSection(Section{name, kSectionProgBits, kSectionFlagAlloc, waveform->address, kLoadAlignment, {}, waveform,
                        static_cast<int>(formatOf(signal, waveFormat))});
  m_segments.push_back(Segment{kSegmentFlagRead, waveform->address, m_sections.size() - 1});
}

/// Where every part of the file goes: the program header table behind the header, the
/// segments' data in segment order, then ".shstrtab" and the other sections' data in
/// index order, then the section header table, each at the next multiple of its
/// alignment. Computed in 64 bits, so an image beyond the 32-bit offsets is found.
struct ElfWriter::Layout {
  std::vector<uint8_t> names;          // the data of ".shstrtab"
  std::vector<uint32_t> nameOffsets;   // per section index
  std::vector<uint64_t> dataOffsets;   // per section index; 0 for the null section
  std::vector<bool> inSegment;         // per entry of m_sections
  // Left 0 when there are no segments, which becomes a phoff of 0 in the header.
  uint64_t programHeaders = 0;
  uint64_t sectionHeaders = 0;
  uint64_t fileSize = 0;
};

// The counts are checked first; 0xFF00 sections or 0xFFFF segments would need extended numbering.
ElfWriter::Layout ElfWriter::layOut() const {
  using namespace elf_writer_detail;
  const std::size_t sectionCount = kFixedSections + m_sections.size();
  if (sectionCount >= kSectionIndexReserved || m_segments.size() >= kProgramCountExtended) {
    throw ElfException("image of " + std::to_string(sectionCount) + " sections and " +
                       std::to_string(m_segments.size()) + " segments exceeds the ELF32 header's counts");
  }
  Layout layout;
  // ".shstrtab": a 0 byte, then every name from index 1 on with its 0 byte, in index order.
  layout.names.assign(1, 0);
  layout.nameOffsets.assign(sectionCount, 0);
  const auto appendName = [&layout](std::size_t index, const std::string& name) {
    // Checked before the offset is cast, so no name offset wraps past 32 bits.
    if (layout.names.size() > 0xFFFFFFFFu) throw ElfException("section names exceed 4 GiB");
    layout.nameOffsets[index] = static_cast<uint32_t>(layout.names.size());
    layout.names.insert(layout.names.end(), name.begin(), name.end());
    layout.names.push_back(0);
  };
  appendName(1, ".shstrtab");
  for (std::size_t i = 0; i < m_sections.size(); ++i) appendName(kFixedSections + i, m_sections[i].name);

  layout.dataOffsets.assign(sectionCount, 0);
  layout.inSegment.assign(m_sections.size(), false);
  uint64_t offset = kFileHeaderSize;
  if (!m_segments.empty()) {
    layout.programHeaders = offset;
    offset += m_segments.size() * kProgramHeaderSize;
  }
  // One text section of 10 words: header 0 to 52, program header 52 to 84, text aligned to 64 runs
  // 64 to 104, ".shstrtab" of 17 bytes 104 to 121, section headers at 124, file size 124 + 3 × 40
  // = 244.
  for (const Segment& segment : m_segments) {
    const Section& section = m_sections[segment.section];
    offset = alignUp(offset, section.alignment);
    layout.dataOffsets[kFixedSections + segment.section] = offset;
    offset += section.size();
    layout.inSegment[segment.section] = true;
  }
  // The name table has alignment 1, so it follows the segments' data directly.
  layout.dataOffsets[1] = offset;
  offset += layout.names.size();
  for (std::size_t i = 0; i < m_sections.size(); ++i) {
    if (layout.inSegment[i]) continue;
    offset = alignUp(offset, m_sections[i].alignment);
    layout.dataOffsets[kFixedSections + i] = offset;
    offset += m_sections[i].size();
  }
  // The section header table starts at a multiple of 4.
  layout.sectionHeaders = alignUp(offset, 4);
  layout.fileSize = layout.sectionHeaders + sectionCount * kSectionHeaderSize;
  if (layout.fileSize > 0xFFFFFFFFu) {
    throw ElfException("image of " + std::to_string(layout.fileSize) + " bytes exceeds the 4 GiB of an ELF32 file");
  }
  return layout;
}

// Returns the count of bytes handed to the stream, which save compares with the layout's size.
// Parts must be written in exactly layOut's order, since pad only moves forward.
uint64_t ElfWriter::write(std::ostream& file, const Layout& layout) const {
  using namespace elf_writer_detail;
  uint64_t written = 0;
  // Writes zeros in runs of up to 64 bytes until the target offset; at or past it, it writes
  // nothing.
  const auto pad = [&file, &written](uint64_t to) {
    static const char zeros[64] = {};
    while (written < to) {
      const auto n = static_cast<std::streamsize>(std::min<uint64_t>(sizeof zeros, to - written));
      file.write(zeros, n);
      written += static_cast<uint64_t>(n);
    }
  };
  const auto put = [&file, &written](const uint8_t* bytes, std::size_t size) {
    if (size == 0) return;
    file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    written += size;
  };
  // Waveform words are packed into one 64 KiB buffer, 32768 samples at a time and reused for each
  // piece: 70000 samples become pieces of 32768, 32768 and 4464.
  const auto putSection = [&put](const Section& section) {
    if (!section.waveform) {
      put(section.data.data(), section.data.size());
      return;
    }
    const Signal& signal = section.waveform->signal;
    const auto format = static_cast<WordFormat>(section.wordFormat);
    constexpr std::size_t kPiece = 32768;
    std::vector<uint8_t> piece(2 * kPiece);
    uint8_t* bytes = piece.data();
    const std::size_t count = signal.sampleCount();
    for (std::size_t first = 0; first < count; first += kPiece) {
      const std::size_t end = std::min(count, first + kPiece);
      packWords(signal, format, first, end,
                [bytes, first](std::size_t i, uint16_t word) { put16(bytes + 2 * (i - first), word); });
      put(bytes, 2 * (end - first));
    }
  };
  // Takes a position in m_sections; the cast keeps the value because layOut refused files past 32
  // bits.
  const auto sectionOffset = [&layout](std::size_t position) {
    return static_cast<uint32_t>(layout.dataOffsets[kFixedSections + position]);
  };

  FileHeader header;
  std::copy(std::begin(kMagic), std::end(kMagic), header.ident);
  header.ident[kClassIndex] = kClass32;
  header.ident[kDataIndex] = kDataLittleEndian;
  header.ident[kIdentVersionIndex] = kCurrentVersion;
  header.ident[kOsAbiIndex] = 0;
  header.type = m_fileType;
  header.machine = kMachineNone;
  header.version = kCurrentVersion;
  header.entry = static_cast<uint32_t>(m_entry);
  header.phoff = static_cast<uint32_t>(layout.programHeaders);
  header.shoff = static_cast<uint32_t>(layout.sectionHeaders);
  header.ehsize = kFileHeaderSize;
  header.phentsize = kProgramHeaderSize;
  header.phnum = static_cast<uint16_t>(m_segments.size());
  header.shentsize = kSectionHeaderSize;
  // One header per section index, the two fixed sections included.
  header.shnum = static_cast<uint16_t>(layout.dataOffsets.size());
  // Section 1 is always ".shstrtab", the name table the reader checks.
  header.shstrndx = 1;
  uint8_t record[kFileHeaderSize];
  encode(header, record);
  put(record, kFileHeaderSize);

  for (const Segment& segment : m_segments) {
    ProgramHeader p;
    p.type = kSegmentLoad;
    p.offset = sectionOffset(segment.section);
    p.vaddr = segment.address;
    p.paddr = segment.address;
    p.filesz = static_cast<uint32_t>(m_sections[segment.section].size());
    // The whole segment comes from the file, so its size in memory equals its size in the file.
    p.memsz = p.filesz;
    p.flags = segment.flags;
    p.align = m_sections[segment.section].alignment;
    encode(p, record);
    put(record, kProgramHeaderSize);
  }

  for (const Segment& segment : m_segments) {
    pad(sectionOffset(segment.section));
    putSection(m_sections[segment.section]);
  }
  pad(layout.dataOffsets[1]);
  put(layout.names.data(), layout.names.size());
  for (std::size_t i = 0; i < m_sections.size(); ++i) {
    if (layout.inSegment[i]) continue;
    pad(sectionOffset(i));
    putSection(m_sections[i]);
  }
  pad(layout.sectionHeaders);

  // Section 0 is the null section: all fields 0.
  encode(SectionHeader{}, record);
  put(record, kSectionHeaderSize);
  SectionHeader names;
  names.name = layout.nameOffsets[1];
  names.type = kSectionStrTab;
  names.offset = static_cast<uint32_t>(layout.dataOffsets[1]);
  names.size = static_cast<uint32_t>(layout.names.size());
  names.addralign = 1;
  encode(names, record);
  put(record, kSectionHeaderSize);
  for (std::size_t i = 0; i < m_sections.size(); ++i) {
    SectionHeader s;
    s.name = layout.nameOffsets[kFixedSections + i];
    s.type = m_sections[i].type;
    s.flags = m_sections[i].flags;
    s.addr = m_sections[i].address;
    s.offset = sectionOffset(i);
    s.size = static_cast<uint32_t>(m_sections[i].size());
    s.addralign = m_sections[i].alignment;
    encode(s, record);
    put(record, kSectionHeaderSize);
  }
  return written;
}

// Runs the whole layout only to learn the size, and throws as layOut does.
uint64_t ElfWriter::imageSize() const { return layOut().fileSize; }

bool ElfWriter::save(const std::string& path) const {
  std::string reason;
  return save(path, reason);
}

bool ElfWriter::save(const std::string& path, std::string& reason) const {
  reason.clear();
  // Laid out before any file is opened: an image past the ELF32 limits throws from here to the
  // caller rather than becoming a reason.
  const Layout layout = layOut();
  // Written aside and renamed: a failed write leaves an earlier image of the name whole.
  // The image is made again from its source, so it is not forced to the disk.
  try {
    FileWriter file(path, FileWriter::Mode::Replace, false);
    const uint64_t written = write(file, layout);
    // Without commit nothing replaces the named file, so a short image leaves the earlier one as
    // it was.
    if (written != layout.fileSize) {
      reason = "the image came to " + std::to_string(written) + " bytes, not the " +
               std::to_string(layout.fileSize) + " of its layout";
      return false;
    }
    file.commit();
  } catch (const QMFileWriteException& e) {
    // A full disk, a read-only file system and a missing folder each say so.
    reason = e.reason();
    return false;
  } catch (const QMException& e) {
    // Other library errors, such as an ElfException if it derives from QMException, become the
    // reason too.
    reason = e.message();
    return false;
  }
  return true;
}

}  // namespace quelmar
