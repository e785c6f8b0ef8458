// The checks and sums of the ELF upload: checksum, version record, device memory and
// revision, and the wait for the device.
#include "AwgElfUpload.h"

#include "DeviceFamily.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace quelmar;
using namespace quelmar::impl::awg_upload;

namespace awg_elf_upload_test {

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

/// Answers getInt from a table and records the paths asked.
struct RevisionNodes {
  std::map<std::string, int64_t> values;
  std::vector<std::string> asked;
  int64_t getInt(const std::string& path) {
    asked.push_back(path);
    return values.at(path);
  }
};

/// A device progress that follows a script of reads, then stays at the last value.
struct ScriptedDevice {
  std::vector<double> reads;
  std::size_t next = 0;
  double read() {
    const double value = reads[std::min(next, reads.size() - 1)];
    ++next;
    return value;
  }
};

}  // namespace awg_elf_upload_test

using namespace awg_elf_upload_test;

TEST(AwgElfUpload, Crc16CcittFalse) {
  // Expected values from Python's binascii.crc_hqx(data, 0xFFFF), the same sum.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t crc;
  };
  std::vector<uint8_t> ramp;
  for (int n = 0; n < 3; ++n) {
    for (int b = 0; b < 256; ++b) ramp.push_back(static_cast<uint8_t>(b));
  }
  const Case cases[] = {
      {"check string", bytesOf("123456789"), 0x29B1},
      {"no bytes", {}, 0xFFFF},
      {"every byte value, three times", ramp, 0xD51A},
      {"ELF magic", {0x7F, 'E', 'L', 'F'}, 0x84A5},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(crc16(0xFFFF, k.bytes.data(), k.bytes.size()), k.crc);
  }
  // A sum continued over the second part of a split equals the sum of the whole.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{255}, ramp.size()}) {
    SCOPED_TRACE(cut);
    const uint16_t first = crc16(0xFFFF, ramp.data(), cut);
    EXPECT_EQ(crc16(first, ramp.data() + cut, ramp.size() - cut), 0xD51A);
  }
}

TEST(AwgElfUpload, Crc16OfEveryLengthAndStartAgreesWithTheBitwiseSum) {
  // Sixteen bytes are summed at a time: lengths around that step, from every start
  // within a word, and continued sums must all give the bit-by-bit result.
  std::vector<uint8_t> bytes(64);
  uint32_t state = 0x9E3779B9u;
  for (uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  const auto bitwise = [](uint16_t remainder, const uint8_t* data, std::size_t size) {
    for (std::size_t n = 0; n < size; ++n) {
      remainder = static_cast<uint16_t>(remainder ^ (data[n] << 8));
      for (int bit = 0; bit < 8; ++bit) {
        remainder = (remainder & 0x8000) != 0 ? static_cast<uint16_t>((remainder << 1) ^ 0x1021)
                                              : static_cast<uint16_t>(remainder << 1);
      }
    }
    return remainder;
  };
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t size = 0; start + size <= 41; ++size) {
      SCOPED_TRACE("start " + std::to_string(start) + ", " + std::to_string(size) + " bytes");
      const uint8_t* first = bytes.data() + start;
      ASSERT_EQ(crc16(0xFFFF, first, size), bitwise(0xFFFF, first, size));
      ASSERT_EQ(crc16(0x1D0F, first, size), bitwise(0x1D0F, first, size));
    }
  }
}

TEST(AwgElfUpload, VersionRecordNamesAMinimumRevisionOnlyInItsOneForm) {
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    uint32_t minimum;  // 0: none
  };
  // Words are little-endian: word 2 = 65000 is e8 fd 00 00.
  const Case cases[] = {
      {"four words, word 2 set, word 3 zero", {1, 0, 0, 0, 2, 0, 0, 0, 0xE8, 0xFD, 0, 0, 0, 0, 0, 0}, 65000},
      {"words 0 and 1 not examined", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0},
       0x04030201},
      {"three words", {1, 0, 0, 0, 2, 0, 0, 0, 0xE8, 0xFD, 0, 0}, 0},
      {"word 3 set", {1, 0, 0, 0, 2, 0, 0, 0, 0xE8, 0xFD, 0, 0, 1, 0, 0, 0}, 0},
      {"word 2 zero", {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"five words", std::vector<uint8_t>(20, 1), 0},
      {"empty", {}, 0},
      // A tail of 1 to 3 bytes is no word: 19 bytes read as four words.
      {"four words and three bytes", {1, 0, 0, 0, 2, 0, 0, 0, 0xE8, 0xFD, 0, 0, 0, 0, 0, 0, 9, 9, 9}, 65000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(minimumRevision(littleEndianWords(k.record)), k.minimum);
  }
}

TEST(AwgElfUpload, DeviceMemoryLimit) {
  struct Case {
    const char* name;
    int32_t family;
    const char* options;
    uint64_t limit;
  };
  const Case cases[] = {
      {"VRZ", VRZ, "", uint64_t{1} << 28},
      {"VRZ ignores options", VRZ, "ME\n", uint64_t{1} << 28},
      {"TORVA without options", TORVA, "", uint64_t{1} << 28},
      {"TORVA with the memory option", TORVA, "ME\n", uint64_t{1} << 31},
      {"TORVA with the memory option among others", TORVA, "CNT\nME\nPC\n", uint64_t{1} << 31},
      {"TORVA with ME but no line feed", TORVA, "ME", uint64_t{1} << 28},
      {"TORVA with another option", TORVA, "MF\n", uint64_t{1} << 28},
      {"other family", LQ, "ME\n", 0},
      {"no family", 0, "", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(deviceMemoryLimit(k.family, k.options), k.limit);
  }
}

TEST(AwgElfUpload, DeviceRevisionByFamily) {
  RevisionNodes nodes;
  nodes.values["/dev8/system/fpgarevision"] = 64000;
  nodes.values["/dev8/system/slaverevision"] = (int64_t{7} << 32) + 65000;
  EXPECT_EQ(readDeviceRevision(nodes, "dev8", VRZ), 64000u);
  EXPECT_EQ(readDeviceRevision(nodes, "dev8", TORVA), 65000u) << "the low 32 bits";
  EXPECT_EQ(readDeviceRevision(nodes, "dev8", LQ), 0u);
  EXPECT_EQ(nodes.asked, (std::vector<std::string>{"/dev8/system/fpgarevision", "/dev8/system/slaverevision"}))
      << "a device of another family is not asked";
}

TEST(AwgElfUpload, DeviceWaitProgress) {
  struct Case {
    const char* name;
    double current;
    uint64_t target;
    uint64_t targets;
    double percent;
    double expected;
  };
  const Case cases[] = {
      {"half of the only target", 0.0, 0, 1, 50.0, 0.5},
      {"second of two, device at 50 percent", 0.0, 1, 2, 50.0, 0.75},
      {"capped below completion", 0.0, 0, 1, 100.0, 0.98},
      {"never below the transfer's share", 0.6, 1, 2, 0.0, 0.6},
      {"no targets counts as one", 0.0, 0, 0, 40.0, 0.4},
      {"negative device value", 0.0, 0, 1, -20.0, 0.0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_DOUBLE_EQ(deviceWaitProgress(k.current, k.target, k.targets, k.percent), k.expected);
  }
}

TEST(AwgElfUpload, WaitForDevice) {
  struct Case {
    const char* name;
    std::vector<double> reads;
    std::size_t expectedReads;  // reads made before the wait ends
    bool timesOut;
  };
  std::vector<double> stuckAfterChange = {10, 37};
  const Case cases[] = {
      {"done at once: no second read", {100}, 1, false},
      {"above 100 at once", {120}, 1, false},
      {"ramp", {0, 25, 50, 75, 100}, 5, false},
      // The first read and 101 unchanged ones.
      {"stuck", {37}, 102, true},
      // A change restarts the count: 10, then 37 read 102 times (the first a change).
      {"stuck after a change", stuckAfterChange, 103, true},
      {"100 unchanged reads, then done", [] {
         std::vector<double> v(101, 37.0);
         v.push_back(100.0);
         return v;
       }(),
       102, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedDevice device{k.reads};
    std::vector<double> seen;
    const auto wait = [&] {
      waitForDevice([&] { return device.read(); }, [&](double percent) { seen.push_back(percent); });
    };
    if (k.timesOut) {
      test::expectThrowWith<QMException>(wait, "Timeout during ELF file download to device.");
    } else {
      wait();
    }
    EXPECT_EQ(device.next, k.expectedReads);
    // Every read but the first is reported, except the one that ends the wait stuck.
    EXPECT_EQ(seen.size(), k.expectedReads - (k.timesOut ? 2 : 1));
  }
}

TEST(AwgElfUpload, WaitForDeviceEndsWhenTheStepThrows) {
  ScriptedDevice device{{0, 10, 20, 30}};
  test::expectThrowWith<QMInterruptException>(
      [&] {
        waitForDevice([&] { return device.read(); },
                      [&](double percent) {
                        if (percent >= 20) QM_THROW(QMInterruptException("File upload interrupted."));
                      });
      },
      "File upload interrupted.");
  EXPECT_EQ(device.next, 3u);
}
