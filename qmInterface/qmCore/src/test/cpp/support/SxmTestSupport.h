#pragma once
// Helpers of the scan image tests: a fixed clock zone and home folder per test, chunks
// on a grid, the files split into header and big-endian floats, and gwyddion's
// thumbnailer as an independent reader of every file a test wrote.
#include "DataChunk.h"
#include "PythonOracle.h"
#include "SaveTestSupport.h"
#include "ValueNodes.h"
#include "qmData.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelmar {
namespace test {

/// Sets an environment variable for its life and restores the old value (or its
/// absence) afterwards; TZ changes reach the C library's local time at once.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = std::string(old);
    ::setenv(name, value.c_str(), 1);
    ::tzset();
  }
  ~ScopedEnv() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
    ::tzset();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

/// Runs gwyddion's thumbnailer on the file: it reads the whole header and checks that
/// the image data are exactly as long as the header says. Returns its exit status and
/// messages.
inline std::pair<int, std::string> gwyddionThumbnail(const std::string& path) {
  const std::string png = path + ".png";
  const std::string command = "gwyddion-thumbnailer gnome2 64 '" + path + "' '" + png + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  if (pipe == nullptr) return {-1, output};
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  const bool made = boost::filesystem::exists(png);
  boost::filesystem::remove(png);
  return {status == 0 && made ? 0 : (status == 0 ? -2 : status), output};
}

/// Every regular .sxm file below folder, sorted.
inline std::vector<std::string> sxmFilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  if (!boost::filesystem::exists(folder)) return files;
  for (const auto& entry : boost::filesystem::recursive_directory_iterator(folder)) {
    if (boost::filesystem::is_regular_file(entry.status()) && entry.path().extension() == ".sxm") {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

/// Base of the scan image tests: TZ=UTC and a fresh HOME for each test (both restored
/// after it), a fresh folder to save into, and every file the test wrote read back by
/// gwyddion's thumbnailer when the test ends.
class SxmTest : public ::testing::Test {
 protected:
  SxmTest()
      : m_home(freshFolder("sxmhome")),
        m_homeEnv("HOME", m_home),
        m_zone("TZ", "UTC"),
        m_folder(freshFolder("sxmsave")) {}

  void TearDown() override {
    for (const auto& file : sxmFilesBelow(m_folder)) {
      const auto read = gwyddionThumbnail(file);
      EXPECT_EQ(read.first, 0) << file << ": " << read.second;
    }
  }

  const std::string& folder() const { return m_folder; }

 private:
  std::string m_home;
  ScopedEnv m_homeEnv;
  ScopedEnv m_zone;
  std::string m_folder;
};

/// A file as the format lays it out: the text up to the marker and the values after it.
struct SxmContents {
  std::string header;
  bool marker = false;
  std::vector<float> values;
  std::string data;  ///< the raw bytes after the marker
};

inline SxmContents readSxm(const std::string& path) {
  SxmContents contents;
  const std::string bytes = readFile(path);
  const auto end = bytes.find(":SCANIT_END:\n");
  if (end == std::string::npos) return contents;
  const std::size_t headerSize = end + std::strlen(":SCANIT_END:\n");
  contents.header = bytes.substr(0, headerSize);
  contents.marker = bytes.compare(headerSize, 2, std::string("\x1a\x04", 2)) == 0;
  contents.data = bytes.substr(std::min(bytes.size(), headerSize + 2));
  for (std::size_t i = 0; i + 4 <= contents.data.size(); i += 4) {
    uint32_t word = 0;
    for (std::size_t b = 0; b < 4; ++b) word = (word << 8) | static_cast<unsigned char>(contents.data[i + b]);
    float value = 0;
    std::memcpy(&value, &word, sizeof(value));
    contents.values.push_back(value);
  }
  return contents;
}

/// The line after the tag line of a header section ("" when the tag is missing).
inline std::string sectionValue(const std::string& header, const std::string& tag) {
  const auto found = header.find("\n" + tag + "\n");
  if (found == std::string::npos) return std::string();
  const auto start = found + tag.size() + 2;
  return header.substr(start, header.find('\n', start) - start);
}

/// A chunk header of a grid.
inline ChunkHeader::Ptr_t gridHeader(uint32_t cols, uint32_t rows, uint32_t direction) {
  auto header = makeChunkHeader();
  header->gridcols = cols;
  header->gridrows = rows;
  header->griddirection = direction;
  return header;
}

/// Appends a chunk with the samples and a copy of the header to node.
template <class T>
void addChunk(qmData<T>& node, const std::vector<T>& samples, const ChunkHeader::Ptr_t& header) {
  auto chunk = makeDataChunk<T>();
  chunk->samples = samples;
  chunk->header = header->clone();
  node.chunks().push_back(chunk);
}

template <class T>
std::shared_ptr<qmData<T>> gridNode(const std::vector<T>& samples, uint32_t cols, uint32_t rows, uint32_t direction) {
  auto node = std::make_shared<qmData<T>>(true);
  addChunk(*node, samples, gridHeader(cols, rows, direction));
  return node;
}

inline std::vector<CoreDouble> doubles(const std::vector<double>& values) {
  std::vector<CoreDouble> samples;
  uint64_t tick = 0;
  for (const double v : values) samples.push_back(CoreDouble{++tick, v});
  return samples;
}

}  // namespace test
}  // namespace quelmar
