#pragma once
// Reads the samples of CSV and text waveform files, the three layouts a user may write:
// a plain table of numbers (integer tables are device sample words with marker bits), a
// table with a time column under a "% Time (s)" header, and time-value records, one
// record series per channel. Parsed files are kept in a cache folder on disk, one ELF file
// per file content, found through an index keyed by the SHA-1 digest of the file's bytes.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CsvException.h"
#include "Waveform.h"

namespace quelmar {

/// The reader of one waveform table with its cache of parsed files. Used by one thread at
/// a time, like its table; two tables (or processes) sharing one cache folder are not
/// guarded against each other: the index written last wins, and an entry whose file the
/// other one removed is a miss.
class CachedParser {
 public:
  /// A file's key: the five 32-bit words H0..H4 of the SHA-1 digest of its bytes.
  using Key = std::vector<uint32_t>;

  /// One parsed file in the cache.
  struct CacheEntry {
    CacheEntry() = default;
    /// lastUse becomes the current time.
    CacheEntry(std::string sourceFile, std::string cacheFile, uint64_t size, Key key, bool used);
    std::string sourceFile;
    /// The entry's ELF file: the folder joined with "csv" + keyToHex(key) + ".wave".
    std::string cacheFile;
    /// 2 bytes per sample entry: what the waveform takes once packed.
    uint64_t size = 0;
    /// Seconds since the epoch of the entry's creation or last hit.
    int64_t lastUse = 0;
    Key key;
    /// Made or hit since this parser was opened: never evicted by it. Not kept in the index.
    bool usedSinceOpen = false;
  };

  /// What lookup answers: no samples (and 0 channels) on a miss.
  struct ParsedWaveform {
    uint16_t channels = 0;
    std::vector<uint8_t> markerUsage;
    std::vector<double> samples;
    std::vector<uint8_t> markers;
  };

  /// A limit of 0 disables the cache: nothing on disk is touched. Otherwise the folder is
  /// made when missing and its index read; a folder that cannot be made disables the
  /// cache with the warning "Couldn't create waveform cache directory". A damaged index
  /// empties the cache (only its own files: the index and the csv*.wave files).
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

  /// The SHA-1 key of the file's bytes when the cache is enabled, else an empty key.
  Key fileKey(const Waveform::File& file) const;
  /// The parsed waveform stored under key, renewing its last use. A missing, foreign,
  /// damaged or outdated (source newer or gone) cache file is a miss: its entry is dropped
  /// and the file, when it is one of the cache's own, deleted.
  ParsedWaveform lookup(const Key& key);
  /// Stores a parsed waveform under key, evicting the least recently used entries not
  /// used since opening when the sizes pass the limit; when those cannot make room, or the
  /// cache file cannot be written, nothing is recorded.
  void store(const Waveform::File& file, const Key& key, int32_t channels, const std::vector<uint8_t>& markerUsage,
             const std::vector<double>& samples, const std::vector<uint8_t>& markers);

  /// Every word as 8 lowercase hex digits.
  static std::string keyToHex(const Key& key);
  /// The SHA-1 digest of the file's bytes; of no bytes when it cannot be opened.
  static Key sha1OfFile(const std::string& path);

  bool enabled() const { return m_enabled; }
  uint64_t limit() const { return m_limit; }
  /// The sizes of all entries together.
  uint64_t total() const { return m_total; }
  const std::string& folder() const { return m_folder; }
  const std::map<Key, CacheEntry>& index() const { return m_index; }

 private:
  void loadIndex();
  void saveIndex();
  /// True when it stopped at an entry used since opening without making room.
  bool prune();
  void clear();
  bool isOutdated(const std::string& cacheFile) const;
  bool isOwnCacheFile(const std::string& path) const;
  void removeOwnFile(const std::string& path) const;
  void drop(std::map<Key, CacheEntry>::iterator entry);

  std::map<Key, CacheEntry> m_index;
  bool m_enabled;
  uint64_t m_limit;
  uint64_t m_total = 0;
  std::string m_folder;
  /// Empty while the cache has no folder.
  std::string m_indexPath;
};

}  // namespace quelmar
