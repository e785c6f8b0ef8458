#pragma once
// Builds a program image or a waveform cache file (ELF32, little endian) in memory,
// section by section, and saves it.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

class Waveform;
struct Signal;

/// Fills signal.words with one 16-bit device word per sample in the format the marker
/// usage asks for: 16-bit samples when no channel uses marker bit 0 or 1, 15-bit samples
/// with one marker bit when only bit 0 is used, 14-bit samples with two marker bits when
/// bit 1 is used. Other usage bits are ignored.
void packWaveformSamples(Signal& signal);

/// One image under construction. Sections are laid out in the order they are added,
/// after the null section and ".shstrtab"; a waveform or text section also gets a load
/// segment of its own, in the same order. A plain object for one thread; the added data
/// is copied, so nothing handed in needs to outlive the call.
class ElfWriter {
 public:
  /// fileType is the header's e_type: 2 for a program image, 3 for a waveform cache file.
  explicit ElfWriter(uint16_t fileType);
  ~ElfWriter();
  ElfWriter(const ElfWriter&) = delete;
  ElfWriter& operator=(const ElfWriter&) = delete;

  /// The program address: e_entry of the saved file, and the address of a text segment
  /// added after this call. Throws ElfException when it does not fit the 32 bits of an
  /// ELF32 address.
  void setEntry(uint64_t address);
  uint64_t entry() const { return m_entry; }

  /// A data section (type 1, flags 0, alignment 4) holding a copy of size bytes from
  /// data, in no segment. Throws ElfException for a name holding a 0 byte (it could not
  /// be found under that name again) and for a null data pointer with a non-zero size.
  void addSection(const void* data, uint32_t size, const std::string& name);
  /// ".text" (flags allocated and executable, alignment 64) with the words in order, 4
  /// little-endian bytes each, and a read-execute load segment at entry() holding it.
  void addTextSection(const std::vector<uint32_t>& words);
  /// Adds ".wf_" + name (flags allocated, alignment 64) holding one device word per
  /// sample, 2 little-endian bytes each (the words packWaveformSamples makes when
  /// waveFormat is 1, else 14-bit samples with two marker bits whatever the usage), and a
  /// read-only load segment at the waveform's address holding it. The signal's words are
  /// left as they are.
  /// Throws ElfException for a null waveform or one too large for the file.
  void addWaveformSection(const std::shared_ptr<Waveform>& waveform, int32_t waveFormat);

  /// Bytes the saved image takes. Throws as save does for an image beyond ELF32.
  uint64_t imageSize() const;
  /// Writes the image to path, whole or not at all (an earlier file of the name stays as
  /// it was). True when it was written, false otherwise. Throws ElfException when the
  /// image would need file offsets or section counts beyond ELF32.
  bool save(const std::string& path) const;
  /// As above; on failure reason says why, in the system's words ("No such file or
  /// directory", "No space left on device", "Read-only file system").
  bool save(const std::string& path, std::string& reason) const;

 private:
  struct Section {
    std::string name;
    uint32_t type;
    uint32_t flags;
    uint32_t address;
    uint32_t alignment;
    std::vector<uint8_t> data;
    /// A waveform's section holds no data: its words are packed from the signal while
    /// the file is written.
    std::shared_ptr<const Waveform> waveform;
    int wordFormat = 0;
    uint64_t size() const;
  };
  struct Segment {
    uint32_t flags;
    uint32_t address;
    std::size_t section;  // position in m_sections
  };

  struct Layout;

  void appendSection(Section section);
  Layout layOut() const;
  /// Answers the bytes handed to file.
  uint64_t write(std::ostream& file, const Layout& layout) const;

  uint16_t m_fileType;
  uint64_t m_entry = 0;
  std::vector<Section> m_sections;  // from section index 2 on
  std::vector<Segment> m_segments;
};

}  // namespace quelmar
