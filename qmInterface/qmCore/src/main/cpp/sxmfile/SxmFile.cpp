/*
 * Writes SXM image files for one node key. A filled text header, the data marker, then every
 * channel's image as big-endian floats. fillHeader fills the template's fields from a chunk header
 * and the local time; writeHeader adds the channel table for the record type. The order of calls
 * is openImageFile, writeHeader, writeDataMarker, and then either writeChannelData with buffered
 * images or beginChannelData and writeChannelWords for pixels written in place. finishImageFile
 * comes last. The channel number is taken once from the node path when the object is built.
 */
#include "SxmFile.h"

#include "QMException.h"
#include "QMLog.h"
#include "SaveHelpers.h"
#include "SxmChannels.h"
#include "TemplateFields.h"
#include "TextHelpers.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>

namespace quelmar {

namespace sxmfile {

/// The parts of a path between the "/", empty ones included (a leading "/" gives one).
std::vector<std::string> splitAtSlashes(const std::string& path) {
  // For example, "/a/b/3/x" gives "", "a", "b", "3" and "x"; a trailing "/" adds an empty last
  // part.
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

/// Decimal digits to a 64-bit number; false when empty, not all digits or too large.
bool parseUnsigned64(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    // result * 10 + digit fits exactly when result <= (max - digit) / 10, so this test runs before
    // the multiplication can wrap.
    if (result > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

// Number of NaN words written per stream write when channel buffers are padded.
constexpr std::size_t kPaddingBlock = 4096;

}  // namespace sxmfile

// Each "${...}" field is replaced by fillHeader, writeHeader or makeChannelRows; the last line
// serves as the row of the channel table rather than as header text.
const char* const SxmFile::kTemplate =
    ":NANONIS_VERSION:\n"
    "2\n"
    ":SCANIT_TYPE:\n"
    "FLOAT  MSBFIRST\n"
    ":REC_DATE:\n"
    "${day}.${month}.${year}\n"
    ":REC_TIME:\n"
    "${hours}:${minutes}:${seconds}\n"
    ":REC_TEMP:\n"
    "0.0\n"
    ":ACQ_TIME:\n"
    "0.0\n"
    ":SCAN_PIXELS:\n"
    "${grid_columns}\t${grid_rows}\n"
    ":SCAN_FILE:\n"
    "${filename}\n"
    ":SCAN_TIME:\n"
    "1.0E-3\t1.0E-3\n"
    ":SCAN_RANGE:\n"
    "1.0E-6\t1.0E-6\n"
    ":SCAN_OFFSET:\n"
    "0.0E+0\t0.0E+0\n"
    ":SCAN_ANGLE:\n"
    "0.0E+0\n"
    ":SCAN_DIR:\n"
    "up\n"
    ":BIAS:\n"
    "0.0E+0\n"
    ":Z-CONTROLLER:\n"
    "Name\ton\tSetpoint\tP-gain\tI-gain\tT-const\n"
    "${zname}\t${zenabled}\t${P}\t${I}\t${TC}\n"
    ":COMMENT:\n"
    ":Grid>Mode:\n"
    "${grid_mode}\n"
    ":Grid>Operation:\n"
    "${grid_operation}\n"
    ":Grid>Columns:\n"
    "${grid_columns}\n"
    ":Grid>Rows:\n"
    "${grid_rows}\n"
    ":Grid>Scan direction:\n"
    "${grid_scan_direction}\n"
    ":Grid>Repetitions:\n"
    "${grid_repetitions}\n"
    ":Grid>Delta:\n"
    "${grid_delta}\n"
    ":Grid>Delay:\n"
    "${grid_delay}\n"
    ":FFT>bandwidth:\n"
    "${fft_bandwidth}\n"
    ":FFT>Center:\n"
    "${fft_center}\n"
    ":FFT>Nenbw:\n"
    "${fft_nenbw}\n"
    "\n"
    ":DATA_INFO:\n"
    "Channel\tName\tUnit\tDirection\tCalibration\tOffset\n"
    "${data_info}\n"
    ":SCANIT_END:\n"
    "${channel}\t${name}\t${unit}\t${direction}\t0.0E+0\t0.0E+0\n";

uint64_t sxmChannelNumber(const std::string& nodePath) {
  const std::vector<std::string> parts = sxmfile::splitAtSlashes(nodePath);
  // The part after the number must also exist: "/a/b/3" has only four parts and gives 0.
  if (parts.size() < 5) return 0;
  const std::string& part = parts[3];
  uint64_t number = 0;
  if (sxmfile::parseUnsigned64(part, number)) return number;
  // Only a number too large for the channel field is worth a word; names are common.
  if (!part.empty() && part.find_first_not_of("0123456789") == std::string::npos) {
    QM_LOG(logging::warning) << "Channel number " << part << " of " << nodePath
                             << " exceeds 64 bits; the SXM files carry channel 0.";
  }
  return 0;
}

uint32_t sxmImageRows(const ChunkHeader& header) {
  // With griddirection 2 the rows hold forward and backward lines, so 101 grid rows give 50 image
  // rows.
  return header.griddirection == 2 ? header.gridrows >> 1 : header.gridrows;
}

uint32_t sxmFileWord(float value) {
  uint32_t word = 0;
  // memcpy copies the float's bits without breaking aliasing rules; the word is then put into
  // big-endian order for the file.
  std::memcpy(&word, &value, sizeof(word));
  return boost::endian::native_to_big(word);
}

SxmFile::SxmFile(const std::string& nodePath, const std::string& directory, const std::string& saveName)
    : SaveFileBase(nodePath, directory, saveName, "sxm"),
      m_fileTemplate(kTemplate),
      m_channelNumber(sxmChannelNumber(nodePath)) {
  setOverwrite(true);
}

std::string SxmFile::fillHeader(const ChunkHeader::Ptr_t& header) const {
  const ChunkHeader& h = *header;
  std::string text = m_fileTemplate.header;
  // Read once per header, so every date and time field comes from the same moment.
  const std::tm now = localCalendarTime(std::time(nullptr));
  fillTemplatePathAndDate(text, filePath(""), now);
  fillTemplateField(text, "${grid_columns}", "%d", h.gridcols);
  fillTemplateField(text, "${grid_rows}", "%d", sxmImageRows(h));
  fillTemplateField(text, "${zname}", "%s", "-");
  fillTemplateField(text, "${zenabled}", "%d", 0);
  fillTemplateField(text, "${P}", "%1.1E", 0.0);
  fillTemplateField(text, "${I}", "%1.1E", 0.0);
  fillTemplateField(text, "${TC}", "%1.1E", 0.0);
  fillTemplateField(text, "${grid_mode}", "%s", gridModeToString(static_cast<int32_t>(h.gridmode)));
  fillTemplateField(text, "${grid_operation}", "%s", gridOperationToString(static_cast<int32_t>(h.gridoperation)));
  fillTemplateField(text, "${grid_scan_direction}", "%s", gridDirectionToString(static_cast<int32_t>(h.griddirection)));
  fillTemplateField(text, "${grid_repetitions}", "%d", h.gridrepetitions);
  // The column step is the grid's only delta; a chunk header carries no delay.
  fillTemplateField(text, "${grid_delta}", "%E", h.gridcoldelta);
  fillTemplateField(text, "${grid_delay}", "%E", 0.0);
  fillTemplateField(text, "${fft_bandwidth}", "%E", h.bandwidth);
  fillTemplateField(text, "${fft_center}", "%E", h.center);
  fillTemplateField(text, "${fft_nenbw}", "%E", h.nenbw);
  return text;
}

std::string SxmFile::makeChannelRows(uint64_t channel, std::vector<ChannelLabel> labels) const {
  std::string rows;
  for (const auto& label : labels) {
    std::string row = m_fileTemplate.row;
    fillTemplateField(row, "${channel}", "%d", channel);
    fillTemplateField(row, "${name}", "%s", label.first);
    fillTemplateField(row, "${unit}", "%s", label.second);
    // Each quantity owns a forward and a backward image, so every row names both directions.
    replaceAllInPlace(row, "${direction}", "both");
    rows += row;
  }
  return rows;
}

template <class T>
void SxmFile::writeHeader(ChunkHeader::Ptr_t header) {
  std::string text = fillHeader(header);
  std::vector<ChannelLabel> labels;
  // Labels follow SxmChannels table order, the same order as the values and images.
  for (const auto& quantity : SxmChannels<T>::quantities) labels.emplace_back(quantity.name, quantity.unit);
  fillTemplateField(text, "${data_info}", "%s", makeChannelRows(m_channelNumber, std::move(labels)));
  m_stream << text;
}

template void SxmFile::writeHeader<qmDemodSample>(ChunkHeader::Ptr_t header);
template void SxmFile::writeHeader<CoreDouble>(ChunkHeader::Ptr_t header);
template void SxmFile::writeHeader<qmScopeWave>(ChunkHeader::Ptr_t header);
template void SxmFile::writeHeader<CoreImpedanceSample>(ChunkHeader::Ptr_t header);

void SxmFile::openImageFile() { openFile(true); }

void SxmFile::writeDataMarker() { m_stream.write(kDataMarker, sizeof(kDataMarker)); }

void SxmFile::writeChannelData(uint64_t pixels) {
  // Built once and shared by all files: a block of NaN words, already in file byte order.
  static const std::vector<uint32_t> nanBlock(sxmfile::kPaddingBlock,
                                              sxmFileWord(std::numeric_limits<float>::quiet_NaN()));
  for (const auto& buffer : m_channelData) {
    // A buffer longer than pixels would make pixels - buffer.size() wrap to a huge count.
    assert(buffer.size() <= pixels);
    m_stream.write(reinterpret_cast<const char*>(buffer.data()),
                   static_cast<std::streamsize>(buffer.size() * sizeof(uint32_t)));
    // Streamed rather than stored: a large grid with few samples costs no memory.
    for (uint64_t missing = pixels - buffer.size(); missing > 0;) {
      // For example, 10000 pixels with 1000 buffered leaves 9000 to pad, written as 4096, 4096 and
      // 808 words.
      const uint64_t words = std::min<uint64_t>(missing, nanBlock.size());
      m_stream.write(reinterpret_cast<const char*>(nanBlock.data()),
                     static_cast<std::streamsize>(words * sizeof(uint32_t)));
      missing -= words;
    }
  }
}

void SxmFile::beginChannelData(uint64_t pixels) {
  // Taken right after the data marker, so pixel offsets count from the first image word.
  m_dataStart = m_stream.tellp();
  m_channelPixels = pixels;
}

void SxmFile::writeChannelWords(std::size_t channel, uint64_t firstPixel, const uint32_t* words, std::size_t count) {
  // Channel c starts c * m_channelPixels words in: channel 2 of 100-pixel images at firstPixel 5
  // is word 205, byte 820 past m_dataStart.
  const uint64_t pixel = uint64_t{channel} * m_channelPixels + firstPixel;
  m_stream.seekp(m_dataStart + static_cast<std::streamoff>(pixel * sizeof(uint32_t)));
  m_stream.write(reinterpret_cast<const char*>(words), static_cast<std::streamsize>(count * sizeof(uint32_t)));
}

// Closing puts the file in place only when everything arrived; else it throws.
void SxmFile::finishImageFile() { finishFile(); }

}  // namespace quelmar
