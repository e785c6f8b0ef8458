/*
 * Tests the on-disk cache of parsed CSV waveforms. Entries are keyed by the SHA-1 of the source
 * file, stored as ELF files named from the key in one folder, and listed in an index file. A
 * running size total is kept under a limit. Tests call store and lookup on CachedParser directly,
 * write or damage the index through cached_parser_detail, and read files through parseCsvFile and
 * Wavetable so that a second parse can be a hit. Damaged, outdated, unwritable and FIFO files must
 * end as misses, pruning must evict by last use, and only the cache's own files may be deleted.
 */
#include "CachedParser.h"

#include "CachedParserDetail.h"
#include "Constants.h"
#include "ElfReader.h"
#include "FifoSupport.h"
#include "LogCapture.h"
#include "TestFolders.h"
#include "TestSupport.h"
#include "Wavetable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quelmar {
namespace cachedParserTest {

namespace fs = std::filesystem;
using test_folders::readFile;
using test_folders::writeFile;
using Key = CachedParser::Key;

// A fresh folder per test, inside the test process's own temporary home.
std::string freshFolder(const std::string& name) { return test_folders::freshFolder("cached-parser", name, false); }

Waveform::File fileRecord(const std::string& path) {
  Waveform::File file;
  file.path = path;
  return file;
}

std::shared_ptr<Waveform> fileWaveform(const std::string& path) {
  auto waveform = std::make_shared<Waveform>();
  waveform->kind = WaveformKind::eCSVFILE;
  waveform->file = std::make_shared<Waveform::File>(fileRecord(path));
  return waveform;
}

// The cache file name is "csv", the key in hex and ".wave", placed directly in the folder.
std::string cacheFileOf(const std::string& folder, const Key& key) {
  return (fs::path(folder) / ("csv" + CachedParser::keyToHex(key) + ".wave")).string();
}

// The digests are the published SHA-1 test vectors for the empty text, "abc" and a million 'a's.
TEST(CachedParser, Sha1KeysOfKnownTexts) {
  const std::string folder = freshFolder("sha1");
  const struct {
    std::string content;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // More than one 1024-byte block, the last one short.
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string path = writeFile(fs::path(folder) / std::to_string(index++), c.content);
    EXPECT_EQ(CachedParser::keyToHex(CachedParser::sha1OfFile(path)), c.digest);
  }
  // A missing file hashes like empty content.
  EXPECT_EQ(CachedParser::keyToHex(CachedParser::sha1OfFile(folder + "/missing")), cases[0].digest);
  // keyToHex writes each word as eight hex digits: 1 and 2748 (0xabc) give 00000001 and 00000abc.
  EXPECT_EQ(CachedParser::keyToHex({1, 2748}), "0000000100000abc");
}

// With a limit of 0 the parser creates no folder, gives empty keys, ignores store and finds
// nothing.
TEST(CachedParser, ALimitOfZeroTouchesNothing) {
  const std::string folder = freshFolder("disabled");
  CachedParser parser(0, folder);
  EXPECT_FALSE(parser.enabled());
  EXPECT_FALSE(fs::exists(folder));
  const std::string source = writeFile(fs::path(folder).parent_path() / "disabled.csv", "0.5\n");
  EXPECT_TRUE(parser.fileKey(fileRecord(source)).empty());
  parser.store(fileRecord(source), {1, 2, 3, 4, 5}, 1, {0}, {0.5}, {0});
  EXPECT_TRUE(parser.lookup({1, 2, 3, 4, 5}).samples.empty());
  EXPECT_EQ(parser.total(), 0u);
  EXPECT_FALSE(fs::exists(folder));
}

TEST(CachedParser, AStoredWaveformComesBackFromItsElfFile) {
  const std::string folder = freshFolder("roundtrip");
  const std::string source = writeFile(fs::path(folder).parent_path() / "roundtrip.csv", "made by hand\n");
  std::vector<double> samples(1000);
  std::vector<uint8_t> markers(1000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // 1000 samples running evenly from -0.5 to 0.5, with markers cycling through 0, 1 and 2, so a
    // mix-up of order or values shows.
    samples[i] = static_cast<double>(i) / 999.0 - 0.5;
    markers[i] = static_cast<uint8_t>(i % 3);
  }
  // The key is kept outside the block so it outlives the first parser, which is gone before the
  // file is read and a second parser is opened.
  Key key;
  {
    CachedParser parser(100000, folder);
    ASSERT_TRUE(parser.enabled());
    EXPECT_TRUE(fs::is_directory(folder));
    key = parser.fileKey(fileRecord(source));
    // A SHA-1 digest is 160 bits, five 32-bit words.
    ASSERT_EQ(key.size(), 5u);
    parser.store(fileRecord(source), key, 1, {3}, samples, markers);
    // Storing 1000 samples adds 2000 to the total.
    EXPECT_EQ(parser.total(), 2000u);
    ASSERT_EQ(parser.index().count(key), 1u);
    EXPECT_TRUE(parser.index().at(key).usedSinceOpen);
  }
  const std::string cacheFile = cacheFileOf(folder, key);
  ElfReader reader(cacheFile);
  const auto text = [&](const char* name) {
    const auto& data = reader.findSection(name).data();
    return std::string(data.begin(), data.end());
  };
  EXPECT_EQ(text(".format"), "3");
  EXPECT_EQ(text(".file_name"), source);
  // The channel count 1 as four bytes, least significant first.
  EXPECT_EQ(text(".channels"), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(text(".marker_bits"), "\x03");
  // 8000 bytes for the 1000 samples.
  EXPECT_EQ(reader.findSection(".data").size(), 8000u);

  // Reopened: the entry is old now, and a hit renews it.
  CachedParser parser(100000, folder);
  EXPECT_EQ(parser.total(), 2000u);
  ASSERT_EQ(parser.index().count(key), 1u);
  EXPECT_FALSE(parser.index().at(key).usedSinceOpen);
  const auto parsed = parser.lookup(key);
  EXPECT_EQ(parsed.channels, 1);
  EXPECT_EQ(parsed.markerUsage, std::vector<uint8_t>{3});
  EXPECT_EQ(parsed.samples, samples);
  EXPECT_EQ(parsed.markers, markers);
  EXPECT_TRUE(parser.index().at(key).usedSinceOpen);
  EXPECT_TRUE(parser.lookup({1, 2}).samples.empty());
}

TEST(CachedParser, PruningEvictsTheOldestUnlessUsedSinceOpening) {
  const std::string folder = freshFolder("prune");
  const std::string source = writeFile(fs::path(folder).parent_path() / "prune.csv", "0.5\n");
  const Key oldest{1}, older{2}, fresh{3};
  // The index is built by hand: two entries of 2000 each, with lastUse 10 and 20, each with a file
  // at its cache path.
  cached_parser_detail::Index index;
  for (const auto& old : {std::make_pair(oldest, 10), std::make_pair(older, 20)}) {
    CachedParser::CacheEntry entry(source, cacheFileOf(folder, old.first), 2000, old.first, false);
    entry.lastUse = old.second;
    index[old.first] = entry;
    writeFile(entry.cacheFile, "stands in for a cache file");
  }
  const std::string unrelated = writeFile(fs::path(folder) / "keep.txt", "not the cache's");
  ASSERT_TRUE(cached_parser_detail::writeIndexFile((fs::path(folder) / "index").string(), index));

  // Opening loads 4000. Storing 2000 more would pass 5000, so the entry with the smallest lastUse
  // is evicted with its file, and the total stays 4000.
  CachedParser parser(5000, folder);
  EXPECT_EQ(parser.total(), 4000u);
  parser.store(fileRecord(source), fresh, 1, {0}, std::vector<double>(1000, 0.25), std::vector<uint8_t>(1000, 0));
  EXPECT_EQ(parser.total(), 4000u);
  EXPECT_EQ(parser.index().count(oldest), 0u);
  EXPECT_FALSE(fs::exists(cacheFileOf(folder, oldest)));
  EXPECT_EQ(parser.index().count(older), 1u);
  EXPECT_EQ(parser.index().count(fresh), 1u);
  EXPECT_TRUE(fs::exists(unrelated));
  // The index on disk says the same.
  const auto saved = cached_parser_detail::readIndexFile((fs::path(folder) / "index").string());
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved.at(older).lastUse, 20);

  // Everything in the way was used since opening: no room, nothing stored.
  const std::string other = freshFolder("prune-used");
  // In a fresh parser each stored entry is used since opening. The third store, 2000 on top of
  // 4000 under 5000, finds nothing it may evict and is dropped.
  CachedParser busy(5000, other);
  for (uint32_t k = 1; k <= 3; ++k) {
    busy.store(fileRecord(source), {k}, 1, {0}, std::vector<double>(1000, 0.25), std::vector<uint8_t>(1000, 0));
  }
  EXPECT_EQ(busy.total(), 4000u);
  EXPECT_EQ(busy.index().count({3}), 0u);
  EXPECT_FALSE(fs::exists(cacheFileOf(other, {3})));
}

TEST(CachedParser, ADamagedIndexEmptiesOnlyTheCachesOwnFiles) {
  const std::string folder = freshFolder("damaged-index");
  writeFile(fs::path(folder) / "index", "this is no archive\n");
  const std::string entry = writeFile(cacheFileOf(folder, {7}), "old entry");
  const std::string keep = writeFile(fs::path(folder) / "notes.wave", "user data");
  const std::string keepToo = writeFile(fs::path(folder) / "sub" / "csv1.wave", "user data");
  // The index cannot be read, so it is removed along with a cache-named file directly in the
  // folder. A .wave of another name and one in a subfolder stay.
  CachedParser parser(5000, folder);
  EXPECT_TRUE(parser.enabled());
  EXPECT_TRUE(parser.index().empty());
  EXPECT_FALSE(fs::exists(fs::path(folder) / "index"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(fs::exists(keep));
  EXPECT_TRUE(fs::exists(keepToo));
}

std::string replaceFirst(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // The text comes back unchanged when from does not occur, so a case built with it must be
  // checked to differ from the real index.
  return at == std::string::npos ? text : text.substr(0, at) + to + text.substr(at + from.size());
}

// The file read through a cache on the folder: true when it was parsed (a miss), false
// when it came from the cache, whose hits leave the layout unknown (format 0). The file
// must be one of a known layout.
bool readThroughCache(const std::string& folder, const std::string& source, Signal& signal) {
  CachedParser parser(1000000, folder);
  const auto waveform = fileWaveform(source);
  parser.parseCsvFile(waveform, 0);
  signal = waveform->signal;
  return waveform->file->format != 0;
}

bool sameSignal(const Signal& a, const Signal& b) {
  return a.channels == b.channels && a.samples == b.samples && a.markers == b.markers &&
         a.markerUsage == b.markerUsage;
}

TEST(CachedParser, ADamagedEntryCountIsAMissNotAnAllocation) {
  const std::string folder = freshFolder("damaged-counts");
  const std::string source = writeFile(fs::path(folder).parent_path() / "counts.csv", "% Time (s), a, b\n0,0.5,0.25\n1,0.75,1\n");
  const std::string indexPath = (fs::path(folder) / "index").string();
  Signal plain;
  {
    // A parser with limit 0 and no folder parses without any cache, giving the reference signal
    // every damaged read must match.
    CachedParser disabled(0, "");
    const auto waveform = fileWaveform(source);
    disabled.parseCsvFile(waveform, 0);
    plain = waveform->signal;
  }
  Signal signal;
  ASSERT_TRUE(readThroughCache(folder, source, signal));
  const std::string real = readFile(indexPath);
  const Key key = CachedParser::sha1OfFile(source);
  // The archive's header, then the entry count 1 and its item version.
  std::istringstream header(real);
  std::string magic, signature, libraryVersion;
  header >> magic >> signature >> libraryVersion;
  const std::string head = magic + " " + signature + " " + libraryVersion + " 0 0 ";
  ASSERT_EQ(real.compare(0, head.size(), head), 0) << real;
  ASSERT_EQ(real.compare(head.size(), 4, "1 0 "), 0) << real;
  // In the archive the key appears as its length 5, an item version 0 and its first word. The path
  // appears as its length, a space and the text.
  const std::string keyStart = " 5 0 " + std::to_string(key[0]) + " ";
  const std::string path = std::to_string(source.size()) + " " + source;
  ASSERT_NE(real.find(keyStart), std::string::npos) << real;
  ASSERT_NE(real.find(path), std::string::npos) << real;
  // The bytes after the source path's length and its space.
  const std::size_t afterLength = real.size() - real.find(path) - std::to_string(source.size()).size() - 1;

  // sizeof minus 1 drops only the literal's terminator and keeps the NUL inside it.
  const char kGarbage[] = "\x7f" "ELF\0\xff\x01 22 serialization::archive 18 0 0 1 0";
  struct Case {
    const char* name;
    std::string index;
    bool countBeyondTheFile;  // refused before any room is made for the items
  };
  // countBeyondTheFile marks counts and lengths, negative ones included, that ask for more than
  // the remaining bytes. They must be refused before room is made and logged with "bytes left in
  // the index". The other damage must fail without that message.
  const Case cases[] = {
      {"empty file", "", false},
      {"cut after the header", real.substr(0, head.size()), false},
      // Its length now asks for more characters than the file holds.
      {"cut inside the source path", real.substr(0, real.find(source) + 3), true},
      {"cut before the last key word", real.substr(0, real.rfind(' ')), false},
      {"bit flipped in the signature", replaceFirst(real, "serialization", "serializatiom"), false},
      {"library version from the future", replaceFirst(real, head, magic + " " + signature + " 255 0 0 "), false},
      {"letter in a count", replaceFirst(real, keyStart, " 5 x " + std::to_string(key[0]) + " "), false},
      {"garbage", std::string(kGarbage, sizeof kGarbage - 1), false},
      {"entry count 10^12", head + "1000000000000" + real.substr(head.size() + 1), true},
      {"negative entry count", head + "-1" + real.substr(head.size() + 1), true},
      {"key length 10^12", replaceFirst(real, keyStart, " 1000000000000 0 " + std::to_string(key[0]) + " "), true},
      {"negative key length", replaceFirst(real, keyStart, " -5 0 " + std::to_string(key[0]) + " "), true},
      {"path length 10^12", replaceFirst(real, path, "1000000000000 " + source), true},
      {"negative path length", replaceFirst(real, path, "-1 " + source), true},
      {"path length one past the file's end",
       replaceFirst(real, path, std::to_string(afterLength + 1) + " " + source), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must really differ from the good index, or it would test nothing.
    EXPECT_NE(c.index, real);
    writeFile(indexPath, c.index);
    {
      test::LogCapture log;
      CachedParser parser(1000000, folder);
      EXPECT_TRUE(parser.index().empty());
      EXPECT_EQ(parser.total(), 0u);
      EXPECT_EQ(log.contains("bytes left in the index"), c.countBeyondTheFile) << log.text();
    }
    // After the index is refused the file is parsed again, a miss that must match the signal read
    // without a cache.
    EXPECT_TRUE(readThroughCache(folder, source, signal));
    EXPECT_TRUE(sameSignal(signal, plain));
    // The cache works again: the next read is a hit.
    EXPECT_FALSE(readThroughCache(folder, source, signal));
    EXPECT_TRUE(sameSignal(signal, plain));
  }

  // Every cut and every flipped low bit of the real index: read or refused, the file's
  // signal is the same, and the index the cache leaves behind serves the next read.
  for (std::size_t at = 0; at < real.size(); ++at) {
    std::string flipped = real;
    flipped[at] = static_cast<char>(flipped[at] ^ 1);
    for (const std::string& damaged : {real.substr(0, at), flipped}) {
      SCOPED_TRACE(damaged);
      writeFile(indexPath, damaged);
      // Whether this read hits is not checked: a cut or flipped byte may still leave a readable
      // index.
      readThroughCache(folder, source, signal);
      EXPECT_TRUE(sameSignal(signal, plain));
      EXPECT_FALSE(readThroughCache(folder, source, signal));
      EXPECT_TRUE(sameSignal(signal, plain));
    }
  }
}

TEST(CachedParser, UnusableCacheFilesAreMissesAndOnlyOwnFilesAreDeleted) {
  const std::string folder = freshFolder("damaged-files");
  const std::string source = writeFile(fs::path(folder).parent_path() / "damaged.csv", "0.5\n");
  const std::string foreign = writeFile(fs::path(folder).parent_path() / "foreign.wave", "\x7f" "ELF user data");
  struct Case {
    const char* name;
    Key key;
    std::string content;  // written over the stored cache file; empty: the file is removed
  };
  const Case cases[] = {
      {"missing file", {1}, ""},
      {"no ELF file", {2}, "plain text"},
      {"truncated ELF file", {3}, std::string("\x7f" "ELF\x01\x01\x01", 7)},
  };
  CachedParser parser(1000000, folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each entry holds one sample, so it adds 2 to the total and dropping it takes 2 off.
    parser.store(fileRecord(source), c.key, 1, {0}, {0.5}, {0});
    ASSERT_EQ(parser.index().count(c.key), 1u);
    const std::string cacheFile = cacheFileOf(folder, c.key);
    if (c.content.empty()) {
      fs::remove(cacheFile);
    } else {
      writeFile(cacheFile, c.content);
    }
    const uint64_t total = parser.total();
    EXPECT_TRUE(parser.lookup(c.key).samples.empty());
    EXPECT_EQ(parser.index().count(c.key), 0u);
    EXPECT_EQ(parser.total(), total - 2);
    // Unusable files of the cache's own naming are deleted along with their entries.
    EXPECT_FALSE(fs::exists(cacheFile));
  }

  // The source changed after the entry was made: outdated, dropped.
  parser.store(fileRecord(source), {4}, 1, {0}, {0.5}, {0});
  // The source's write time is moved 10 seconds past the cache file's, making the entry older than
  // its source.
  fs::last_write_time(source, fs::last_write_time(cacheFileOf(folder, {4})) + std::chrono::seconds(10));
  EXPECT_TRUE(parser.lookup({4}).samples.empty());
  EXPECT_FALSE(fs::exists(cacheFileOf(folder, {4})));

  // An index naming a file outside the cache: a miss, and the file stays.
  cached_parser_detail::Index index;
  // The entry names a file outside the cache folder, which is a miss whose file must not be
  // deleted.
  index[{5}] = CachedParser::CacheEntry(source, foreign, 2, {5}, false);
  ASSERT_TRUE(cached_parser_detail::writeIndexFile((fs::path(folder) / "index").string(), index));
  CachedParser reopened(1000000, folder);
  EXPECT_TRUE(reopened.lookup({5}).samples.empty());
  EXPECT_EQ(reopened.index().count({5}), 0u);
  EXPECT_TRUE(fs::exists(foreign));
}

// A FIFO in the place of the index or of a cache file holds no compilation: the index
// reads as empty and is not written into it, the cache file is a miss.
TEST(CachedParser, FifosInTheCacheFolderAreMissesNeverWaitedOn) {
  const std::string folder = freshFolder("fifos");
  fs::create_directories(folder);
  const std::string index = (fs::path(folder) / "index").string();
  test::makeFifo(index);
  const std::string source = writeFile(fs::path(folder).parent_path() / "fifos.csv", "0.5\n");
  test::expectNoWaitOn(index, [&] {
    CachedParser parser(1000000, folder);
    EXPECT_TRUE(parser.index().empty());
    parser.store(fileRecord(source), {1}, 1, {0}, {0.5}, {0});
    // The stored sample still comes back although no index could be written.
    EXPECT_EQ(parser.lookup({1}).samples, std::vector<double>{0.5});
    EXPECT_EQ(fs::status(index).type(), fs::file_type::fifo) << "no index written into it, none in its place";
  });
  fs::remove(index);
  CachedParser parser(1000000, folder);
  parser.store(fileRecord(source), {2}, 1, {0}, {0.5}, {0});
  const std::string cacheFile = cacheFileOf(folder, {2});
  fs::remove(cacheFile);
  test::makeFifo(cacheFile);
  // The FIFO at the cache file's path is a miss, and its entry is dropped.
  test::expectNoWaitOn(cacheFile, [&] { EXPECT_TRUE(parser.lookup({2}).samples.empty()); });
  EXPECT_EQ(parser.index().count({2}), 0u);
}

TEST(CachedParser, AFileThatCannotBeWrittenIsNotRecorded) {
  const std::string folder = freshFolder("unwritable");
  CachedParser parser(1000000, folder);
  // A folder where the cache file would go: the write fails.
  writeFile(fs::path(cacheFileOf(folder, {9})) / "inside", "blocks the file");
  parser.store(fileRecord(folder + "/w.csv"), {9}, 1, {0}, {0.5}, {0});
  EXPECT_EQ(parser.index().count({9}), 0u);
  EXPECT_EQ(parser.total(), 0u);
}

TEST(CachedParser, AFolderThatCannotBeMadeDisablesTheCache) {
  const std::string blocker = writeFile(fs::path(freshFolder("blocked")) / "file", "a file, no folder");
  test::LogCapture log;
  // The folder would go beneath a regular file and cannot be created, so the cache is disabled and
  // says so in the log.
  CachedParser parser(1000, blocker + "/cache");
  EXPECT_FALSE(parser.enabled());
  EXPECT_TRUE(log.contains("Couldn't create waveform cache directory"));
  EXPECT_TRUE(parser.fileKey(fileRecord(blocker)).empty());
}

TEST(CachedParser, TheReaderTakesASecondParseFromTheCache) {
  const std::string folder = freshFolder("reader");
  const std::string source =
      writeFile(fs::path(folder).parent_path() / "reader.csv", "% Time (s), a, b\n0,0.5,0.25\n1,0.75,1\n");
  const auto first = fileWaveform(source);
  {
    CachedParser parser(1000000, folder);
    parser.parseCsvFile(first, 0);
    // The first parse is a miss: the text is read and its layout recorded. The key is the SHA-1 of
    // the source, and the total is 8 for two rows of two channels.
    EXPECT_EQ(first->file->format, 2);
    EXPECT_EQ(first->file->cacheKey, CachedParser::sha1OfFile(source));
    EXPECT_EQ(parser.total(), 8u);
  }
  CachedParser parser(1000000, folder);
  const auto second = fileWaveform(source);
  parser.parseCsvFile(second, 0);
  // A hit reads no text: the layout of the new record stays unknown.
  EXPECT_EQ(second->file->format, 0);
  EXPECT_EQ(second->signal.samples, first->signal.samples);
  EXPECT_EQ(second->signal.markers, first->signal.markers);
  EXPECT_EQ(second->signal.markerUsage, first->signal.markerUsage);
  EXPECT_EQ(second->signal.channels, 2);
  EXPECT_TRUE(parser.index().at(second->file->cacheKey).usedSinceOpen);

  // Through the table: the cache folder and limit come from its construction.
  const DeviceConstants constants = getDeviceConstants(DeviceType::VRZ);
  // The Wavetable is built with this folder and limit, so its load of the same file is served from
  // the entries stored above.
  Wavetable table(&constants, 0, 1000000, folder);
  const auto third = table.newFileWaveform("reader", source, WaveformKind::eCSVFILE);
  // Warnings are discarded here, so none reach the test's output during the load.
  table.setWarningCallback([](const std::string&) {});
  table.loadWaveformFile(third);
  EXPECT_EQ(third->file->format, 0);
  EXPECT_EQ(third->signal.channels, 2);
}

}  // namespace cachedParserTest
}  // namespace quelmar
