#pragma once
// h5py as the independent reader of the files the layer writes, and small helpers the
// HDF5 layer's tests share.
#include "PythonOracle.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace quelmar {
namespace test {

struct H5pyResult {
  std::vector<std::string> lines;
  std::string output;  ///< everything the script printed, for failure messages
  int status = -1;
};

/// Runs body with h5py and numpy imported, `f` the file at path opened read-only and
/// show(p) printing one line for the object at p:
///   data set: "<p> <dtype> <shape> <maxshape> <chunks> <values>", numbers as numpy's
///   tolist() prints them, strings as "utf-8:" or "ascii:" followed by the hex of each
///   element's bytes;
///   group: "<p> group <sorted member names>".
/// File locking is off for the reader, so a file the test still holds open can be read:
/// what h5py sees then is what the layer flushed.
inline H5pyResult runH5py(const std::string& path, const std::string& body) {
  const std::string script =
      "import os\n"
      "os.environ['HDF5_USE_FILE_LOCKING'] = 'FALSE'\n"
      "import h5py, numpy as np\n"
      "f = h5py.File(" + pyString(path) + ", 'r')\n"
      "def show(p):\n"
      "    o = f[p]\n"
      "    if isinstance(o, h5py.Group):\n"
      "        print(p, 'group', sorted(o.keys()))\n"
      "        return\n"
      "    s = h5py.check_string_dtype(o.dtype)\n"
      "    if s is not None:\n"
      "        values = [s.encoding + ':' + v.hex() for v in np.asarray(o[()]).ravel().tolist()]\n"
      "        kind = 'vlen-str' if s.length is None else 'fixed-str'\n"
      "        print(p, kind, o.shape, o.maxshape, o.chunks, values)\n"
      "    else:\n"
      "        print(p, o.dtype.str, o.shape, o.maxshape, o.chunks, np.asarray(o[()]).tolist())\n" +
      body;
  H5pyResult result;
  const auto run = runPython(script);
  result.output = run.first;
  result.status = run.second;
  std::istringstream input(run.first);
  for (std::string line; std::getline(input, line);) result.lines.push_back(line);
  return result;
}

/// A fresh path under the test's temporary home; tests number their files by name.
inline std::string h5Path(const std::string& name) {
  const std::string path = tempHome() + "/" + name + ".h5";
  std::remove(path.c_str());
  return path;
}

/// Hex of the bytes, as show() prints string elements.
inline std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

/// Runs call and returns what it printed on stderr: the layer must print nothing there.
template <class Call>
std::string stderrOf(Call&& call) {
  testing::internal::CaptureStderr();
  try {
    call();
  } catch (...) {
    testing::internal::GetCapturedStderr();
    throw;
  }
  return testing::internal::GetCapturedStderr();
}

/// What a call that should fail with E did: its message and what it printed on stderr.
struct CapturedFailure {
  bool thrown = false;
  std::string message;
  std::string printed;
};

/// Runs call expecting E; other exceptions pass through.
template <class E, class Call>
CapturedFailure failureOf(Call&& call) {
  CapturedFailure failure;
  testing::internal::CaptureStderr();
  try {
    call();
  } catch (const E& e) {
    failure.thrown = true;
    failure.message = e.what();
  } catch (...) {
    testing::internal::GetCapturedStderr();
    throw;
  }
  failure.printed = testing::internal::GetCapturedStderr();
  return failure;
}

/// The whole file at path; empty when it cannot be read.
inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The bytes with every 32-bit little-endian word that reads as a time within a minute of
/// [from, to] (seconds) zeroed: HDF5 keeps the time each object was made in its header, and
/// two files made a second apart differ there alone. HDF5's clock and the caller's may read
/// a second apart, hence the minute either side.
inline std::string withoutTimes(std::string bytes, uint32_t from, uint32_t to) {
  from -= 60;
  to += 60;
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    uint32_t word = 0;
    for (std::size_t k = 4; k-- > 0;) word = (word << 8) | static_cast<unsigned char>(bytes[i + k]);
    if (word >= from && word <= to) bytes.replace(i, 4, 4, '\0');
  }
  return bytes;
}

}  // namespace test
}  // namespace quelmar
