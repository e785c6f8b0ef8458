#pragma once
// The files of one node key in an SXM save: "SXM scan file, version 2", a text header
// made of tagged sections, the bytes 0x1A 0x04, then every image channel as big-endian
// single-precision values.
#include "ChunkHeader.h"
#include "SaveFileBase.h"
#include "SaveTemplate.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

/// One object per node key within one save, used on the save thread only. Each written
/// chunk becomes its own numbered file, replaced when it exists already (a save that
/// reuses its series index must not append a second header behind an image).
class SxmFile : public SaveFileBase {
 public:
  /// (name, unit) of one quantity of the channel table.
  using ChannelLabel = std::pair<std::string, std::string>;

  /// The built-in template: 60 lines, the last one the row of the channel table.
  static const char* const kTemplate;
  /// What separates the header from the image data.
  static constexpr char kDataMarker[2] = {0x1A, 0x04};

  /// nodePath is the saver's key (the node path with "." as "_"). Its fourth "/"-part,
  /// when it is a decimal number that fits 64 bits, gives channelNumber; anything else
  /// gives 0. Throws only std::bad_alloc.
  SxmFile(const std::string& nodePath, const std::string& directory, const std::string& saveName);

  /// The header of one file for the chunk whose header is given (not null), with the
  /// local time of the call; "${data_info}" is left for the channel table. Throws
  /// std::runtime_error when the local time cannot be determined.
  std::string fillHeader(const ChunkHeader::Ptr_t& header) const;
  /// One row of the channel table per label, each carrying channel.
  std::string makeChannelRows(uint64_t channel, std::vector<ChannelLabel> labels) const;
  /// Writes the filled header with the channel table of record type T (one of the four
  /// written kinds) into the open file.
  template <class T>
  void writeHeader(ChunkHeader::Ptr_t header);

  /// Creates the series folder and starts the current file. Throws QMIOException "Could
  /// not write '<path>': <reason>" when the folder or the file cannot be made.
  void openImageFile();
  void writeDataMarker();
  /// Writes every buffer of channelData in channel order, each completed with NaN up to
  /// pixels values (the buffers hold at most that many).
  void writeChannelData(uint64_t pixels);
  /// Notes that the image data starts at the stream's position (after the marker), with
  /// pixels values per channel, for writeChannelWords.
  void beginChannelData(uint64_t pixels);
  /// Writes count words (in file byte order) at pixel firstPixel of channel: the images
  /// may be written in any order, each pixel once, so that a grid is written as its
  /// samples are read rather than after all of it has been held.
  void writeChannelWords(std::size_t channel, uint64_t firstPixel, const uint32_t* words, std::size_t count);
  /// Puts the file in place and moves on to the next number. Throws QMIOException as
  /// above when a write failed; the file is then dropped and an earlier one stays.
  void finishImageFile();

  const SaveTemplate& fileTemplate() const { return m_fileTemplate; }
  uint64_t channelNumber() const { return m_channelNumber; }
  /// One buffer of image words per channel, each word already in file byte order.
  std::vector<std::vector<uint32_t>>& channelData() { return m_channelData; }

 private:
  SaveTemplate m_fileTemplate;
  std::vector<std::vector<uint32_t>> m_channelData;
  uint64_t m_channelNumber = 0;
  std::streamoff m_dataStart = 0;
  uint64_t m_channelPixels = 0;
};

extern template void SxmFile::writeHeader<qmDemodSample>(ChunkHeader::Ptr_t header);
extern template void SxmFile::writeHeader<CoreDouble>(ChunkHeader::Ptr_t header);
extern template void SxmFile::writeHeader<qmScopeWave>(ChunkHeader::Ptr_t header);
extern template void SxmFile::writeHeader<CoreImpedanceSample>(ChunkHeader::Ptr_t header);

/// The channel number of a node path: its fourth "/"-part (after the third "/" of an
/// absolute path) as a decimal number; 0 when the path has fewer than five parts or the
/// part is empty, holds anything but digits or exceeds 64 bits.
uint64_t sxmChannelNumber(const std::string& nodePath);

/// Rows of a chunk's images as the header states them: half the grid rows (rounded
/// down) for a bidirectional grid, whose odd rows form the backward images.
uint32_t sxmImageRows(const ChunkHeader& header);

/// A value as it lies in an image buffer: single precision, most significant byte first.
uint32_t sxmFileWord(float value);

}  // namespace quelmar
