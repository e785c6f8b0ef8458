#pragma once
// Reads the samples of CSV and text waveform files, the three layouts a user may write:
// a plain table of numbers (integer tables are device sample words with marker bits), a
// table with a time column under a "% Time (s)" header, and time-value records, one
// record series per channel.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CsvException.h"
#include "Wavetable.h"

namespace quelmar {

/// The reader of one waveform table. Used by one thread at a time, like its table.
class CachedParser {
 public:
  /// limit and folder configure the on-disk store of parsed files; a limit of 0 means
  /// there is none.
  CachedParser(uint64_t limit, std::string folder);
  CachedParser(const CachedParser&) = delete;
  CachedParser& operator=(const CachedParser&) = delete;

  /// Fills the waveform's signal (samples, markers, marker usage, channels) from its file
  /// and records the layout found in the file record (format, columnsAreChannels,
  /// integerWords). deviceType 0 reads integer tables as 14-bit words, any other as 18-bit
  /// values. Throws CsvException with message 194 for a null waveform or one without a
  /// file record, 35 for channels that do not line up (also a file without data, which
  /// includes a file that cannot be opened), 36 for a value that is no number and 37 for
  /// one out of range; on any error the signal is left as it was.
  void parseCsvFile(const std::shared_ptr<Waveform>& waveform, int32_t deviceType);

  /// Converts one field of a plain table and stores it as frame row, channel column of
  /// the waveform's signal, whose samples must already have room for it; answers the
  /// sample. While the file record's integerWords is set the field is a device word
  /// (decimal, 0x hexadecimal or 0 octal) giving sample and marker bits, else a number.
  /// Throws CsvException 36 or 37 naming the field's data line (0-based), and 35 for a
  /// place outside the samples.
  double parseCsvValue(const std::string& text, Waveform& waveform, int32_t deviceType, uint64_t row,
                       uint64_t column);

  uint64_t limit() const { return m_limit; }
  const std::string& folder() const { return m_folder; }

 private:
  uint64_t m_limit;
  std::string m_folder;
};

}  // namespace quelmar
