/*
 * Checks the binary image that writeCalibTraceBinary makes of a CalibTraces record, byte by byte,
 * through little-endian readers kept apart from the writer's own helpers. A small fixed record is
 * decoded field by field. Other shapes show that the header grows by 8 bytes per compensation
 * delay and each trace block by 4 bytes per range and 104 per point. They also show that each
 * block starts with its own end offset and the offset of its point block. Further cases cover an
 * empty record, data lists shorter or longer than the frequency grid, and zero padding of
 * fixed-width texts.
 */
#include "ImpedanceCalibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace quelmar {
namespace calib_imagetest {
namespace {


// Readers of the image written here independently of the writer's helpers.
uint64_t littleEndian(const std::vector<uint8_t>& image, std::size_t offset, std::size_t width) {
  // Reading past the end is reported as a failure, and the loop stops at the buffer end, so
  // missing bytes count as zero instead of being read out of bounds.
  EXPECT_LE(offset + width, image.size());
  uint64_t value = 0;
  for (std::size_t i = 0; i < width && offset + i < image.size(); ++i) {
    // Byte i supplies bits 8i to 8i+7, so the value is little-endian whatever the host's byte
    // order.
    value |= static_cast<uint64_t>(image[offset + i]) << (8 * i);
  }
  return value;
}
uint32_t u32At(const std::vector<uint8_t>& image, std::size_t offset) {
  return static_cast<uint32_t>(littleEndian(image, offset, 4));
}
double f64At(const std::vector<uint8_t>& image, std::size_t offset) {
  const uint64_t bits = littleEndian(image, offset, 8);
  double value;
  // memcpy reinterprets the 64 bits as a double without breaking aliasing rules; the float reader
  // below does the same with 32 bits.
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}
float f32At(const std::vector<uint8_t>& image, std::size_t offset) {
  const uint32_t bits = u32At(image, offset);
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}
std::string bytesAt(const std::vector<uint8_t>& image, std::size_t offset, std::size_t width) {
  // Returns the raw bytes, zeros included, so padding and cut texts compare exactly.
  return std::string(image.begin() + static_cast<std::ptrdiff_t>(offset),
                     image.begin() + static_cast<std::ptrdiff_t>(offset + width));
}

std::vector<uint8_t> imageOf(const CalibTraces& record) {
  std::vector<uint8_t> out;
  record.writeCalibTraceBinary(out);
  return out;
}

// One trace, no compensation delays, eight limit rows each, one voltage and one current
// range, three points.
CalibTraces smallRecord() {
  CalibTraces record;
  record.mode = SOL;
  record.version = 2;
  // Eleven characters, three more than the 8-byte device field holds, so the image must cut it.
  record.device = "dev12345678";
  record.preamp = "amp";
  record.time = "2026-12-14 05:10:00";
  // Comment and last-internal-calibration texts are longer than their 32-byte fields.
  record.comment = std::string(40, 'c');
  record.lastInternalCalib = std::string(32, 'l');
  record.start = 1000;
  record.stop = 1e6;
  record.points = 3;
  record.setDefaultFreqLimits();
  // Constructed with three points, so every data list starts as three not-measured NaN entries;
  // openTrace and commonModeTrace are never filled and stay so.
  CalibTrace trace("", 3);
  trace.flags = 0x15;
  trace.voltageChannel = 1;
  trace.currentChannel = 2;
  trace.outputChannel = 3;
  trace.voltageRanges = {0.25f};
  trace.currentRanges = {1e-3f};
  trace.extVoltageGain = 2.0f;
  trace.extCurrentGain = 0.5f;
  trace.shortRL = {0.01, 1e-9};
  trace.openRC = {1e9, 1e-12};
  trace.loadRC = {100, 2e-12};
  trace.short2TRL = {0.02, 2e-9};
  trace.open2TRC = {2e9, 2e-12};
  trace.load2TRC = {200, 4e-12};
  trace.voltageOffset = -0.5;
  trace.currentOffset = 0.125;
  trace.frequency = {1000, 1e5, 1e6};
  for (std::size_t i = 0; i < 3; ++i) {
    const double k = static_cast<double>(i);
    trace.shortTrace[i] = {1 + k, -1 - k};
    trace.loadTrace[i] = {100 + k, k / 4};
    trace.short2PTTrace[i] = {0.5 * k, 8};
  }
  record.traces.push_back(trace);
  return record;
}

TEST(ImpedanceCalibrationImage, WorkedExampleFieldByField) {
  const CalibTraces record = smallRecord();
  const std::vector<uint8_t> image = imageOf(record);
  // A header of 440 bytes with no delays, plus one trace of 164 + 4·2 ranges + 104·3 points = 484
  // bytes, gives 924.
  ASSERT_EQ(image.size(), 924u);
  // The first word is the total image size; the word at 8 is the header length after the first 8
  // bytes, 440 − 8 = 432.
  EXPECT_EQ(u32At(image, 0), 924u);
  EXPECT_EQ(u32At(image, 4), 2u);
  EXPECT_EQ(u32At(image, 8), 432u);
  // Offset 4 holds the version, 12 the mode value (SOL is 7) and 16 the number of traces.
  EXPECT_EQ(u32At(image, 12), 7u);
  EXPECT_EQ(u32At(image, 16), 1u);
  EXPECT_EQ(u32At(image, 20), 2u);
  EXPECT_EQ(bytesAt(image, 24, 8), "dev12345");  // cut, no terminating zero
  EXPECT_EQ(bytesAt(image, 32, 8), std::string("amp\0\0\0\0\0", 8));
  EXPECT_EQ(bytesAt(image, 40, 32), std::string("2026-12-14 05:10:00") + std::string(13, '\0'));
  EXPECT_EQ(bytesAt(image, 72, 32), std::string(32, 'c'));
  EXPECT_EQ(bytesAt(image, 104, 32), std::string(32, 'l'));
  // Start and stop are doubles; the point count that follows takes 8 bytes.
  EXPECT_EQ(f64At(image, 136), 1000);
  EXPECT_EQ(f64At(image, 144), 1e6);
  EXPECT_EQ(littleEndian(image, 152, 8), 3u);
  // The word at 160 is the number of compensation delays, whose doubles would start at 168 and
  // shift everything after them.
  EXPECT_EQ(u32At(image, 160), 0u);
  EXPECT_EQ(u32At(image, 164), 0u);
  EXPECT_EQ(u32At(image, 168), 8u);  // P = 168
  EXPECT_EQ(u32At(image, 172), 0u);
  // Each limit row is two doubles, real then imaginary, 16 bytes, eight rows after a count word.
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(f64At(image, 176 + 16 * i), record.freqLimit4T[i].real());
    EXPECT_EQ(f64At(image, 184 + 16 * i), record.freqLimit4T[i].imag());
  }
  EXPECT_EQ(u32At(image, 304), 8u);  // Q = P + 8 + 128
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(f64At(image, 312 + 16 * i), record.freqLimit2T[i].real());
    EXPECT_EQ(f64At(image, 320 + 16 * i), record.freqLimit2T[i].imag());
  }
  // The trace block starts right after the second table: 304 + 8 + 128 = 440.
  const std::size_t t = 440;
  // A trace begins with its end offset, counted from the image start (here the image end), then
  // the offset of its point block.
  EXPECT_EQ(u32At(image, t), 924u);
  EXPECT_EQ(u32At(image, t + 4), 604u);
  EXPECT_EQ(u32At(image, t + 8), 0x15u);
  // Voltage channel, then the count of voltage ranges and their float values; the current channel,
  // count and values follow at u.
  EXPECT_EQ(u32At(image, t + 12), 1u);
  EXPECT_EQ(u32At(image, t + 16), 1u);
  EXPECT_EQ(f32At(image, t + 20), 0.25f);
  const std::size_t u = t + 24;
  EXPECT_EQ(u32At(image, u), 2u);
  EXPECT_EQ(u32At(image, u + 4), 1u);
  EXPECT_EQ(f32At(image, u + 8), 1e-3f);
  const std::size_t v = u + 12;
  // Six doubles: the short, open and load pairs of the four-terminal condition.
  const double pairs[] = {0.01, 1e-9, 1e9, 1e-12, 100, 2e-12};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(f64At(image, v + 8 * i), pairs[i]);
  // Output channel, then the two external gains as floats.
  EXPECT_EQ(u32At(image, v + 48), 3u);
  EXPECT_EQ(f32At(image, v + 52), 2.0f);
  EXPECT_EQ(f32At(image, v + 56), 0.5f);
  EXPECT_EQ(u32At(image, v + 60), 0u);
  EXPECT_EQ(f64At(image, v + 64), -0.5);
  EXPECT_EQ(f64At(image, v + 72), 0.125);
  const double twoTerminal[] = {0.02, 2e-9, 2e9, 2e-12, 200, 4e-12};
  // The three two-terminal pairs fill the last 48 bytes of the 128-byte settings from v.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(f64At(image, v + 80 + 8 * i), twoTerminal[i]);
  // The settings end at v + 128, which is the point-block offset the trace header gave.
  EXPECT_EQ(v + 128, 604u);
  EXPECT_EQ(u32At(image, v + 128), 3u);
  // The point block holds a point count, then the size of one point: 104 bytes, a frequency double
  // plus six complex values of 16 bytes.
  EXPECT_EQ(u32At(image, v + 132), 104u);
  const CalibTrace& trace = record.traces[0];
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::size_t p = v + 136 + 104 * i;
    EXPECT_EQ(f64At(image, p), trace.frequency[i]);
    const CalibComplexList* lists[] = {&trace.shortTrace,      &trace.openTrace,     &trace.loadTrace,
                                       &trace.commonModeTrace, &trace.short2PTTrace, &trace.load2PTTrace};
    for (std::size_t l = 0; l < 6; ++l) {
      const double re = f64At(image, p + 8 + 16 * l);
      const double im = f64At(image, p + 16 + 16 * l);
      if (std::isnan((*lists[l])[i].real())) {
        EXPECT_TRUE(std::isnan(re) && std::isnan(im)) << l;  // not measured, stored as it is
      } else {
        EXPECT_EQ(re, (*lists[l])[i].real()) << l;
        EXPECT_EQ(im, (*lists[l])[i].imag()) << l;
      }
    }
  }
}

// A record with no traces writes nothing at all, not even a header.
TEST(ImpedanceCalibrationImage, NoTracesNoBytes) {
  CalibTraces record;
  record.setDefaultFreqLimits();
  record.device = "dev1";
  EXPECT_TRUE(imageOf(record).empty());
}

// Record and image sizes for several shapes: T + 164 + 4 (k1 + k2) + 104 p per trace,
// after a header of 440 + 8 c bytes.
TEST(ImpedanceCalibrationImage, ShapesAndOffsets) {
  struct Shape {
    std::size_t compDelays;
    std::vector<std::size_t> voltageRanges, currentRanges, points;
  };
  // Shapes include traces with zero ranges, zero points and lists of unequal range counts.
  const Shape shapes[] = {
      {0, {1}, {1}, {3}},
      {3, {0}, {0}, {0}},
      {1, {2, 0, 5}, {3, 1, 0}, {1, 5, 2}},
      {2, {4, 4}, {2, 2}, {0, 4}},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.compDelays);
    CalibTraces record = smallRecord();
    // Each compensation delay adds 8 bytes after the fixed header part, shifting both limit tables
    // and every trace.
    record.compDelay.assign(s.compDelays, 1.5e-9);
    record.traces.clear();
    for (std::size_t k = 0; k < s.points.size(); ++k) {
      CalibTrace trace("", s.points[k]);
      trace.voltageRanges.assign(s.voltageRanges[k], 0.5f);
      trace.currentRanges.assign(s.currentRanges[k], 2.0f);
      for (std::size_t i = 0; i < s.points[k]; ++i) trace.frequency[i] = 10.0 * static_cast<double>(i + 1);
      record.traces.push_back(trace);
    }
    const std::vector<uint8_t> image = imageOf(record);
    // t follows the running start of each trace block, and each block's end becomes the next one's
    // start.
    std::size_t t = 440 + 8 * s.compDelays;
    EXPECT_EQ(u32At(image, 8), t - 8);
    EXPECT_EQ(u32At(image, 16), s.points.size());
    EXPECT_EQ(u32At(image, 160), s.compDelays);
    for (std::size_t i = 0; i < s.compDelays; ++i) EXPECT_EQ(f64At(image, 168 + 8 * i), 1.5e-9);
    for (std::size_t k = 0; k < s.points.size(); ++k) {
      SCOPED_TRACE(k);
      const std::size_t ranges = s.voltageRanges[k] + s.currentRanges[k];
      const std::size_t end = t + 164 + 4 * ranges + 104 * s.points[k];
      // The point block follows 28 fixed bytes around the two range lists, 4 bytes per range value
      // and 128 bytes of settings.
      const std::size_t pointBlock = t + 28 + 4 * ranges + 128;
      EXPECT_EQ(u32At(image, t), end);
      EXPECT_EQ(u32At(image, t + 4), pointBlock);
      EXPECT_EQ(u32At(image, t + 16), s.voltageRanges[k]);
      // The current-range count sits after the voltage values, so its offset moves with the number
      // of voltage ranges.
      EXPECT_EQ(u32At(image, t + 24 + 4 * s.voltageRanges[k]), s.currentRanges[k]);
      EXPECT_EQ(u32At(image, pointBlock), s.points[k]);
      EXPECT_EQ(u32At(image, pointBlock + 4), 104u);
      if (s.points[k] > 0) {
        // The last point's frequency is 10 times the point count, which confirms the 104-byte
        // stride up to the final point.
        EXPECT_EQ(f64At(image, pointBlock + 8 + 104 * (s.points[k] - 1)), 10.0 * s.points[k]);
      }
      t = end;
    }
    // After all traces the image ends exactly where the last block ends, and the first word says
    // so.
    EXPECT_EQ(image.size(), t);
    EXPECT_EQ(u32At(image, 0), t);
  }
}

// A data list shorter than the frequency grid is read only where it has values; the
// missing points are written as not measured.
TEST(ImpedanceCalibrationImage, ShortListsGiveNotMeasuredPoints) {
  CalibTraces record = smallRecord();
  CalibTrace& trace = record.traces[0];
  // shortTrace keeps only point 0, openTrace is emptied and load2PTTrace has four values for three
  // frequencies.
  trace.shortTrace.resize(1);
  trace.openTrace.clear();
  trace.load2PTTrace = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};  // longer: extra values not written
  const std::vector<uint8_t> image = imageOf(record);
  ASSERT_EQ(image.size(), 924u);
  // The points start 8 bytes into the point block at 604, after its count and point-size words.
  const std::size_t points = 604 + 8;
  EXPECT_EQ(f64At(image, points + 8), 1);  // short[0]
  for (std::size_t i = 1; i < 3; ++i) {
    // In a point, offsets 8 and 16 are the short list's real and imaginary parts, 24 the open
    // list's real part and 88 the two-terminal load list's real part.
    EXPECT_TRUE(std::isnan(f64At(image, points + 104 * i + 8)));
    EXPECT_TRUE(std::isnan(f64At(image, points + 104 * i + 16)));
  }
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isnan(f64At(image, points + 104 * i + 24)));
    // Only the first three load values, 1, 3 and 5, are written; the fourth is dropped.
    EXPECT_EQ(f64At(image, points + 104 * i + 88), 1 + 2.0 * static_cast<double>(i));
  }
}

TEST(ImpedanceCalibrationImage, ShortTextsPaddedWithZeros) {
  CalibTraces record = smallRecord();
  record.device = "";
  record.preamp = "12345678";
  record.time = "t";
  record.comment = std::string("a\0b", 3);
  record.lastInternalCalib = std::string(31, 'x');
  const std::vector<uint8_t> image = imageOf(record);
  // An empty device leaves its field all zeros, and a text that fills its field exactly gets no
  // terminator.
  EXPECT_EQ(bytesAt(image, 24, 8), std::string(8, '\0'));
  EXPECT_EQ(bytesAt(image, 32, 8), "12345678");
  EXPECT_EQ(bytesAt(image, 40, 32), "t" + std::string(31, '\0'));
  // Embedded zero bytes are copied like any other character, then the rest is padded.
  EXPECT_EQ(bytesAt(image, 72, 32), std::string("a\0b", 3) + std::string(29, '\0'));
  EXPECT_EQ(bytesAt(image, 104, 32), std::string(31, 'x') + std::string(1, '\0'));
}

}  // namespace
}  // namespace calib_imagetest
}  // namespace quelmar
