// The binary image of a calibration record, the form the device receives. Every field
// is written byte by byte in little-endian order, so the image does not depend on the
// host's byte order or on how the compiler lays out structures.
#include "ImpedanceCalibration.h"

#include "QMException.h"

#include <cstring>
#include <limits>
#include <string>

namespace quelmar {
namespace calib_image {
namespace {

constexpr uint32_t kPointSize = 104;
constexpr std::size_t kDeviceWidth = 8;
constexpr std::size_t kPreampWidth = 8;
constexpr std::size_t kLongTextWidth = 32;

class ImageWriter {
 public:
  explicit ImageWriter(std::vector<uint8_t>& out) : m_out(out) {}

  std::size_t size() const { return m_out.size(); }

  void u32(uint32_t value) { bytes(value, 4); }
  void i64(int64_t value) { bytes(static_cast<uint64_t>(value), 8); }
  void f64(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    bytes(bits, 8);
  }
  void f32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    bytes(bits, 4);
  }
  void zeros(std::size_t count) { m_out.insert(m_out.end(), count, 0); }
  // Fixed-width fields: a text that fills the field has no terminating zero.
  void text(const std::string& value, std::size_t width) {
    const std::size_t used = value.size() < width ? value.size() : width;
    m_out.insert(m_out.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(used));
    zeros(width - used);
  }
  void pair(double first, double second) {
    f64(first);
    f64(second);
  }
  void complexList(const CalibComplexList& list) {
    u32(count(list.size()));
    zeros(4);
    for (const auto& value : list) pair(value.real(), value.imag());
  }
  /// Fills in a field once the value is known (record ends, header length, total).
  void patchU32(std::size_t offset, std::size_t value) {
    const uint32_t v = count(value);
    for (std::size_t i = 0; i < 4; ++i) m_out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  // Offsets and counts are 32-bit fields; a record too large for them must not be cut.
  static uint32_t count(std::size_t value) {
    if (value > std::numeric_limits<uint32_t>::max()) {
      QM_THROW(QMException("Calibration image too large: " + std::to_string(value) + " > 4294967295"));
    }
    return static_cast<uint32_t>(value);
  }

 private:
  void bytes(uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) m_out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }

  std::vector<uint8_t>& m_out;
};

void writeHeader(ImageWriter& w, const CalibTracesHeader& h, std::size_t traceCount) {
  w.zeros(4);  // total length, known at the end
  w.u32(h.version);
  w.zeros(4);  // header length, known once the limit lists are written
  w.u32(h.mode);
  w.u32(ImageWriter::count(traceCount));
  w.u32(h.version);
  w.text(h.device, kDeviceWidth);
  w.text(h.preamp, kPreampWidth);
  w.text(h.time, kLongTextWidth);
  w.text(h.comment, kLongTextWidth);
  w.text(h.lastInternalCalib, kLongTextWidth);
  w.f64(h.start);
  w.f64(h.stop);
  w.i64(h.points);
  w.u32(ImageWriter::count(h.compDelay.size()));
  w.zeros(4);
  for (double delay : h.compDelay) w.f64(delay);
  w.complexList(h.freqLimit4T);
  w.complexList(h.freqLimit2T);
}

// A list shorter than the frequency grid lacks the point: it is written as not measured.
std::complex<double> pointOf(const CalibComplexList& list, std::size_t i) {
  if (i < list.size()) return list[i];
  return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
}

void writeRanges(ImageWriter& w, uint32_t channel, const std::vector<float>& ranges) {
  w.u32(channel);
  w.u32(ImageWriter::count(ranges.size()));
  for (float range : ranges) w.f32(range);
}

void writeTrace(ImageWriter& w, const CalibTrace& t) {
  const std::size_t start = w.size();
  w.zeros(8);  // next record and point block offsets, known below
  w.u32(t.flags);
  writeRanges(w, t.voltageChannel, t.voltageRanges);
  writeRanges(w, t.currentChannel, t.currentRanges);
  w.pair(t.shortRL.first, t.shortRL.second);
  w.pair(t.openRC.first, t.openRC.second);
  w.pair(t.loadRC.first, t.loadRC.second);
  w.u32(t.outputChannel);
  w.f32(t.extVoltageGain);
  w.f32(t.extCurrentGain);
  w.zeros(4);
  w.f64(t.voltageOffset);
  w.f64(t.currentOffset);
  w.pair(t.short2TRL.first, t.short2TRL.second);
  w.pair(t.open2TRC.first, t.open2TRC.second);
  w.pair(t.load2TRC.first, t.load2TRC.second);
  const std::size_t pointBlock = w.size();
  w.u32(ImageWriter::count(t.frequency.size()));
  w.u32(kPointSize);
  const CalibComplexList* lists[] = {&t.shortTrace,      &t.openTrace,     &t.loadTrace,
                                     &t.commonModeTrace, &t.short2PTTrace, &t.load2PTTrace};
  for (std::size_t i = 0; i < t.frequency.size(); ++i) {
    w.f64(t.frequency[i]);
    for (const CalibComplexList* list : lists) {
      const std::complex<double> value = pointOf(*list, i);
      w.pair(value.real(), value.imag());
    }
  }
  w.patchU32(start, w.size());
  w.patchU32(start + 4, pointBlock);
}

}  // namespace
}  // namespace calib_image

void CalibTraces::writeCalibTraceBinary(std::vector<uint8_t>& out) const {
  if (traces.empty()) return;
  // Built aside: an image too large for its offsets must not leave a partial one behind.
  std::vector<uint8_t> image;
  calib_image::ImageWriter w(image);
  calib_image::writeHeader(w, *this, traces.size());
  w.patchU32(8, w.size() - 8);
  for (const CalibTrace& trace : traces) calib_image::writeTrace(w, trace);
  w.patchU32(0, w.size());
  out.insert(out.end(), image.begin(), image.end());
}

}  // namespace quelmar
