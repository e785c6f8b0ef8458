// The on-disk cache of parsed CSV waveform files.
#include "CachedParser.h"

#include <boost/archive/archive_exception.hpp>
// Boost's definitions of the text reader's templates, for the index's own archive below.
#include <boost/archive/impl/basic_text_iarchive.ipp>
#include <boost/archive/impl/text_iarchive_impl.ipp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/uuid/detail/sha1.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "CachedParserDetail.h"
#include "ElfException.h"
#include "ElfReader.h"
#include "ElfWriter.h"
#include "FileWriter.h"
#include "InputFile.h"
#include "QMException.h"
#include "QMLog.h"

namespace boost {
namespace serialization {

template <class Archive>
void serialize(Archive& archive, quelmar::CachedParser::CacheEntry& entry, const unsigned int /*version*/) {
  archive& entry.sourceFile;
  archive& entry.cacheFile;
  archive& entry.size;
  archive& entry.lastUse;
  archive& entry.key;
}

}  // namespace serialization
}  // namespace boost

namespace quelmar {
namespace cached_parser_detail {

namespace fs = std::filesystem;

// The cache file format this reader writes and accepts.
const char kFormat[] = "3";
const uint16_t kCacheFileType = 3;
const char kIndexName[] = "index";
// The temporary name earlier versions wrote the index under; cleared with the cache.
const char kNewIndexName[] = "index.new";
const char kCachePrefix[] = "csv";
const char kCacheSuffix[] = ".wave";

// Boost's text archive reader, except that it takes a collection count or a string length
// only when the bytes left in the index could hold that many items: every item of a
// collection and every character of a string takes at least one byte of the file, so
// nothing a well-formed index holds is refused, while a damaged count (a crash mid-write,
// a full disk, an editor) can no longer make the reader reserve memory for items that are
// not there. The format is Boost's own; only the reading of these two kinds of numbers
// differs.
class IndexArchive : public boost::archive::text_iarchive_impl<IndexArchive> {
 public:
  IndexArchive(std::istream& stream, uint64_t streamSize)
      : boost::archive::text_iarchive_impl<IndexArchive>(stream, boost::archive::no_header), m_size(streamSize) {
    // The header holds a string: read only once the bound is set.
    init();
  }

 private:
  friend class boost::archive::detail::interface_iarchive<IndexArchive>;
  friend class boost::archive::basic_text_iarchive<IndexArchive>;
  friend class boost::archive::load_access;
  using boost::archive::text_iarchive_impl<IndexArchive>::load;

  void load(boost::serialization::collection_size_type& count) {
    boost::archive::text_iarchive_impl<IndexArchive>::load(count);
    requireBytes(count, "count");
  }

  void load(std::string& text) {
    std::size_t size = 0;
    *this >> size;
    is.get();  // the space between length and characters
    requireBytes(size, "string length");
    text.resize(size);
    if (size > 0 && !is.read(&text[0], static_cast<std::streamsize>(size))) {
      boost::serialization::throw_exception(
          boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error));
    }
  }

  void requireBytes(uint64_t items, const char* what) {
    const std::streamoff at = is.tellg();
    const uint64_t left = at < 0 || static_cast<uint64_t>(at) > m_size ? 0 : m_size - static_cast<uint64_t>(at);
    if (items > left) {
      QM_THROW(QMIOException(std::string(what) + " " + std::to_string(items) + " > " + std::to_string(left) +
                             " bytes left in the index"));
    }
  }

  const uint64_t m_size;
};

int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool writeIndexFile(const std::string& path, const Index& index) {
  // Written whole or not at all: a compile stopped half way never leaves half an index,
  // and a pipe in the index's place is refused rather than waited on. A cache is made
  // again from its sources, so it is not forced to the disk.
  try {
    writeWholeFile(path, [&index](std::ostream& file) {
      boost::archive::text_oarchive archive(file, 0);
      archive << index;
    }, false);
  } catch (const QMFileWriteException&) {
    return false;
  }
  return true;
}

// Every file of the cache folder is opened without waiting and only as a regular file: a
// pipe put there must not hold the compilation. One that cannot be read is a miss.
Index readIndexFile(const std::string& path) {
  InputFile file(path);
  if (!file.is_open()) return Index();
  Index index;
  IndexArchive archive(file, file.size());
  archive >> index;
  return index;
}

bool startsWithElfMagic(const std::string& path) {
  InputFile file(path);
  char magic[4] = {};
  return file.read(magic, sizeof magic) && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

std::string sectionText(const ElfReader& reader, const char* name) {
  const auto& data = reader.findSection(name).data();
  return std::string(data.begin(), data.end());
}

// The record of a cache file, or empty when the file does not hold a whole, consistent
// one: such a file is a miss like any other damage.
CachedParser::ParsedWaveform readCacheFile(const std::string& path) {
  ElfReader reader(path);
  CachedParser::ParsedWaveform parsed;
  const auto& channels = reader.findSection(".channels").data();
  const auto& usage = reader.findSection(".marker_bits").data();
  const auto& data = reader.findSection(".data").data();
  const auto& markers = reader.findSection(".marker").data();
  if (channels.size() < 4) return parsed;
  const uint32_t count = channels[0] | uint32_t{channels[1]} << 8 | uint32_t{channels[2]} << 16 |
                         uint32_t{channels[3]} << 24;
  const std::size_t samples = data.size() / 8;
  if (count == 0 || count > 0xFFFF || usage.size() != count || markers.size() != samples || samples == 0 ||
      samples % count != 0) {
    return parsed;
  }
  parsed.samples.resize(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    uint64_t bits = 0;
    for (int b = 7; b >= 0; --b) bits = bits << 8 | data[i * 8 + static_cast<std::size_t>(b)];
    std::memcpy(&parsed.samples[i], &bits, sizeof bits);
  }
  parsed.channels = static_cast<uint16_t>(count);
  parsed.markerUsage.assign(usage.begin(), usage.end());
  parsed.markers.assign(markers.begin(), markers.end());
  return parsed;
}

bool writeCacheFile(const std::string& path, const std::string& sourceFile, int32_t channels,
                    const std::vector<uint8_t>& markerUsage, const std::vector<double>& samples,
                    const std::vector<uint8_t>& markers) {
  if (samples.size() > UINT32_MAX / 8 || markers.size() > UINT32_MAX || markerUsage.size() > UINT32_MAX ||
      sourceFile.size() > UINT32_MAX) {
    return false;
  }
  ElfWriter writer(kCacheFileType);
  writer.addSection(kFormat, 1, ".format");
  writer.addSection(sourceFile.data(), static_cast<uint32_t>(sourceFile.size()), ".file_name");
  const auto count = static_cast<uint32_t>(channels);
  const uint8_t channelBytes[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                                   static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
  writer.addSection(channelBytes, 4, ".channels");
  writer.addSection(markerUsage.data(), static_cast<uint32_t>(markerUsage.size()), ".marker_bits");
  std::vector<uint8_t> data(samples.size() * 8);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    uint64_t bits;
    std::memcpy(&bits, &samples[i], sizeof bits);
    for (std::size_t b = 0; b < 8; ++b) data[i * 8 + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  writer.addSection(data.data(), static_cast<uint32_t>(data.size()), ".data");
  writer.addSection(markers.data(), static_cast<uint32_t>(markers.size()), ".marker");
  return writer.save(path);
}

}  // namespace cached_parser_detail

namespace fs = std::filesystem;

CachedParser::CacheEntry::CacheEntry(std::string sourceFile, std::string cacheFile, uint64_t size, Key key,
                                     bool used)
    : sourceFile(std::move(sourceFile)),
      cacheFile(std::move(cacheFile)),
      size(size),
      lastUse(cached_parser_detail::now()),
      key(std::move(key)),
      usedSinceOpen(used) {}

CachedParser::CachedParser(uint64_t limit, std::string folder)
    : m_enabled(limit != 0), m_limit(limit), m_folder(std::move(folder)) {
  if (!m_enabled) return;
  std::error_code error;
  const std::string indexPath = (fs::path(m_folder) / cached_parser_detail::kIndexName).string();
  if (fs::exists(fs::symlink_status(m_folder, error))) {
    m_indexPath = indexPath;
    if (fs::exists(m_indexPath, error)) loadIndex();
    return;
  }
  // A cache is only a shortcut: a folder that cannot be made leaves the compilation
  // without it rather than failing it.
  if (!m_folder.empty() && fs::create_directories(m_folder, error) && !error) {
    m_indexPath = indexPath;
    return;
  }
  QM_LOG(logging::warning) << "Couldn't create waveform cache directory";
  m_enabled = false;
}

CachedParser::Key CachedParser::fileKey(const Waveform::File& file) const {
  return m_enabled ? sha1OfFile(file.path) : Key();
}

CachedParser::Key CachedParser::sha1OfFile(const std::string& path) {
  boost::uuids::detail::sha1 sha1;
  // A file that cannot be opened (a pipe is refused, not waited on) has the key of no
  // bytes; its parse says why it cannot be read.
  InputFile file(path);
  char block[1024];
  while (file) {
    file.read(block, sizeof block);
    if (file.gcount() > 0) sha1.process_bytes(block, static_cast<std::size_t>(file.gcount()));
  }
  boost::uuids::detail::sha1::digest_type digest;
  sha1.get_digest(digest);
  return Key(std::begin(digest), std::end(digest));
}

std::string CachedParser::keyToHex(const Key& key) {
  std::string hex;
  char word[9];
  for (uint32_t value : key) {
    std::snprintf(word, sizeof word, "%08x", value);
    hex += word;
  }
  return hex;
}

void CachedParser::loadIndex() {
  if (!m_enabled) return;
  try {
    m_index = cached_parser_detail::readIndexFile(m_indexPath);
  } catch (const std::exception& e) {
    // A damaged or foreign index (or one larger than the memory there is) says nothing
    // about the files it names.
    QM_LOG(logging::warning) << "Waveform cache index '" << m_indexPath << "' unreadable, cache emptied: " << e.what();
    clear();
    return;
  }
  m_total = 0;
  for (auto& entry : m_index) {
    entry.second.usedSinceOpen = false;
    m_total += entry.second.size;
  }
  if (m_total > m_limit) prune();
}

void CachedParser::saveIndex() {
  // An index that became empty leaves the previous file: its entries miss and drop.
  if (!m_enabled || m_index.empty()) return;
  try {
    cached_parser_detail::writeIndexFile(m_indexPath, m_index);
  } catch (const std::bad_alloc&) {
    m_enabled = false;
  } catch (const std::exception& e) {
    QM_LOG(logging::warning) << "Waveform cache index '" << m_indexPath << "' not written: " << e.what();
  }
}

bool CachedParser::prune() {
  std::vector<CacheEntry> entries;
  for (const auto& entry : m_index) entries.push_back(entry.second);
  // Stable: entries of the same age go in key order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CacheEntry& a, const CacheEntry& b) { return a.lastUse < b.lastUse; });
  bool noRoom = false;
  for (const CacheEntry& entry : entries) {
    if (m_total <= m_limit) break;
    if (entry.usedSinceOpen) {
      noRoom = true;
      break;
    }
    drop(m_index.find(entry.key));
  }
  saveIndex();
  return noRoom;
}

void CachedParser::clear() {
  m_index.clear();
  m_total = 0;
  // Only the cache's own files: the folder is a setting, and a wrong one must not cost
  // the user what else it holds.
  std::error_code error;
  for (fs::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name == cached_parser_detail::kIndexName || name == cached_parser_detail::kNewIndexName ||
        isOwnCacheFile(it->path().string())) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  fs::create_directories(m_folder, error);
}

bool CachedParser::isOwnCacheFile(const std::string& path) const {
  const fs::path file(path);
  const std::string name = file.filename().string();
  const std::size_t prefix = std::strlen(cached_parser_detail::kCachePrefix);
  const std::size_t suffix = std::strlen(cached_parser_detail::kCacheSuffix);
  return name.size() > prefix + suffix && name.compare(0, prefix, cached_parser_detail::kCachePrefix) == 0 &&
         name.compare(name.size() - suffix, suffix, cached_parser_detail::kCacheSuffix) == 0 &&
         (fs::path(m_folder) / name).lexically_normal() == file.lexically_normal();
}

void CachedParser::removeOwnFile(const std::string& path) const {
  // An index entry may name any path (a foreign or damaged index): only the cache's own
  // files are ever deleted.
  if (!isOwnCacheFile(path)) return;
  std::error_code ignored;
  fs::remove(path, ignored);
}

void CachedParser::drop(std::map<Key, CacheEntry>::iterator entry) {
  if (entry == m_index.end()) return;
  removeOwnFile(entry->second.cacheFile);
  m_total -= std::min(m_total, entry->second.size);
  m_index.erase(entry);
}

bool CachedParser::isOutdated(const std::string& cacheFile) const {
  try {
    ElfReader reader(cacheFile);
    if (cached_parser_detail::sectionText(reader, ".format") != cached_parser_detail::kFormat) return true;
    const std::string source = cached_parser_detail::sectionText(reader, ".file_name");
    return fs::last_write_time(cacheFile) < fs::last_write_time(source);
  } catch (const std::exception&) {
    return true;
  }
}

CachedParser::ParsedWaveform CachedParser::lookup(const Key& key) {
  if (!m_enabled || m_index.empty()) return ParsedWaveform();
  const auto found = m_index.find(key);
  if (found == m_index.end()) return ParsedWaveform();
  CacheEntry& entry = found->second;
  try {
    if (isOwnCacheFile(entry.cacheFile) && cached_parser_detail::startsWithElfMagic(entry.cacheFile) &&
        !isOutdated(entry.cacheFile)) {
      ParsedWaveform parsed = cached_parser_detail::readCacheFile(entry.cacheFile);
      if (!parsed.samples.empty()) {
        entry.lastUse = cached_parser_detail::now();
        entry.usedSinceOpen = true;
        return parsed;
      }
    }
  } catch (const std::bad_alloc&) {
    clear();
    return ParsedWaveform();
  } catch (const ElfException&) {
    // A file that passed the checks above but lacks a section is damaged like any other.
  }
  drop(found);
  return ParsedWaveform();
}

void CachedParser::store(const Waveform::File& file, const Key& key, int32_t channels,
                         const std::vector<uint8_t>& markerUsage, const std::vector<double>& samples,
                         const std::vector<uint8_t>& markers) {
  if (!m_enabled || key.empty()) return;
  // A second store of one key replaces the entry: its size must not count twice.
  drop(m_index.find(key));
  const uint64_t size = 2 * static_cast<uint64_t>(samples.size());
  m_total += size;
  if (m_total > m_limit && prune()) {
    m_total -= size;
    return;
  }
  const std::string cacheFile = (fs::path(m_folder) / (cached_parser_detail::kCachePrefix + keyToHex(key) +
                                                       cached_parser_detail::kCacheSuffix))
                                    .string();
  bool written = false;
  try {
    written = cached_parser_detail::writeCacheFile(cacheFile, file.path, channels, markerUsage, samples, markers);
  } catch (const ElfException& e) {
    QM_LOG(logging::warning) << "Waveform cache file '" << cacheFile << "' not written: " << e.what();
  }
  // An entry is recorded only for a file that was written whole.
  if (!written) {
    removeOwnFile(cacheFile);
    m_total -= size;
    return;
  }
  m_index[key] = CacheEntry(file.path, cacheFile, size, key, true);
  saveIndex();
}

}  // namespace quelmar
