// Writes a fixed set of calibration records, each as <name>.json (the document),
// <name>.bin (the binary image) and <name>.txt (the record's fields in a plain form that
// a test in another language reads without knowing either format), into the directory
// given as the only argument. The records cover every mode, texts that JSON must
// escape, values that are not finite, lists shorter than their frequencies, and the
// shapes of the image (delays, range counts, point counts, several traces, none).
#include "ImpedanceCalibration.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

namespace quelmar {
namespace {

// Used to put non-finite values into the not_finite sample.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// %.17g keeps every double exactly; nan and inf read back as such in Python's float().
std::string num(double value) {
  // Non-finite values are spelled out before snprintf, whose text for a NaN may carry a sign.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // 40 bytes hold the longest %.17g text, such as -1.2345678901234567e-308 at 24 characters.
  char text[40];
  std::snprintf(text, sizeof(text), "%.17g", value);
  return text;
}

// Each byte becomes two lower-case hex digits, so texts with spaces, newlines or control bytes
// stay one token on a space-separated line.
std::string hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "x";  // never an empty token
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Writes the tag and then each value in num's form on one line; float lists are widened to double
// on the way.
template <class T>
void numbers(std::ostream& os, const char* tag, const std::vector<T>& list) {
  os << tag;
  for (T value : list) os << ' ' << num(value);
  os << '\n';
}

// Real and imaginary parts follow the tag as consecutive numbers, so a list of n values gives 2n
// numbers.
void complexes(std::ostream& os, const std::string& tag, const CalibComplexList& list) {
  os << tag;
  for (const auto& value : list) os << ' ' << num(value.real()) << ' ' << num(value.imag());
  os << '\n';
}

// The reader depends on this fixed order: a header line, a texts line, the delay and limit lists,
// then for each trace a scalar line starting with trace and its lists.
std::string describe(const CalibTraces& r) {
  std::ostringstream os;
  os << "header " << r.version << ' ' << r.mode << ' ' << num(r.start) << ' ' << num(r.stop) << ' ' << r.points
     << ' ' << r.currentInput << ' ' << r.voltageInput << '\n';
  os << "texts " << hex(r.device) << ' ' << hex(r.time) << ' ' << hex(r.comment) << ' ' << hex(r.preamp) << ' '
     << hex(r.lastInternalCalib) << '\n';
  numbers(os, "compdelay", r.compDelay);
  complexes(os, "limit4", r.freqLimit4T);
  complexes(os, "limit2", r.freqLimit2T);
  for (const CalibTrace& t : r.traces) {
    os << "trace " << t.flags << ' ' << t.voltageChannel << ' ' << t.currentChannel << ' ' << t.outputChannel << ' '
       << num(t.extVoltageGain) << ' ' << num(t.extCurrentGain) << ' ' << num(t.voltageOffset) << ' '
       << num(t.currentOffset) << '\n';
    numbers(os, "vranges", t.voltageRanges);
    numbers(os, "cranges", t.currentRanges);
    // The six pairs go out flattened in this order, first then second of each.
    numbers(os, "pairs",
            std::vector<double>{t.shortRL.first, t.shortRL.second, t.openRC.first, t.openRC.second, t.loadRC.first,
                                t.loadRC.second, t.short2TRL.first, t.short2TRL.second, t.open2TRC.first,
                                t.open2TRC.second, t.load2TRC.first, t.load2TRC.second});
    numbers(os, "frequency", t.frequency);
    complexes(os, "short", t.shortTrace);
    complexes(os, "open", t.openTrace);
    complexes(os, "load", t.loadTrace);
    complexes(os, "commonmode", t.commonModeTrace);
    complexes(os, "short2pt", t.short2PTTrace);
    complexes(os, "load2pt", t.load2PTTrace);
  }
  return os.str();
}

// A trace whose values follow from (seed, points, ranges) so that the records differ.
CalibTrace makeTrace(unsigned seed, std::size_t points, std::size_t voltageRanges, std::size_t currentRanges) {
  const double s = seed;
  // The loop below assigns by index up to points, so this constructor must give the frequency list
  // and each trace list that many entries.
  CalibTrace t("", points);
  // Seed 2 gives flags 0x207, voltage channel 2, current channel 3 and output 0.
  t.flags = 0x100u * seed + 7u;
  t.voltageChannel = seed % 4;
  t.currentChannel = (seed + 1) % 4;
  t.outputChannel = seed % 2;
  for (std::size_t i = 0; i < voltageRanges; ++i) t.voltageRanges.push_back(0.1f * static_cast<float>(i + 1));
  // For seed 1 the current ranges run 5e-4, then 1e-3/3, and so on.
  for (std::size_t i = 0; i < currentRanges; ++i) t.currentRanges.push_back(1e-3f / static_cast<float>(i + seed + 1));
  t.extVoltageGain = 1.0f + 0.1f * static_cast<float>(seed);
  t.extCurrentGain = 1.0f / 3.0f;
  t.voltageOffset = 1e-4 * s;
  t.currentOffset = -2.5e-7 * s;
  t.shortRL = {0.01 + s, 1e-9 * (s + 1)};
  t.openRC = {1e9, 1.0 / 3.0 * 1e-12};
  t.loadRC = {100 * (s + 1), 0};
  t.short2TRL = {0.02, 2e-9};
  t.open2TRC = {2e9, 2e-12};
  t.load2TRC = {1000, 1e-12 * s};
  for (std::size_t i = 0; i < points; ++i) {
    const double k = static_cast<double>(i);
    // Frequencies grow by 10^0.7 per point from 1000: 1000, about 5012, about 25119.
    t.frequency[i] = 1000 * std::pow(10.0, k * 0.7);
    t.shortTrace[i] = {0.01 + k / 7, -k * 1e-3};
    t.openTrace[i] = {1e9 / (k + 1), -1e6 * (k + s)};
    t.loadTrace[i] = {100 + k, std::sqrt(k + s)};
    t.commonModeTrace[i] = {1e-6 * k, 2e-6};
    t.short2PTTrace[i] = {0.02 + k, 1.0 / (k + 3)};
    t.load2PTTrace[i] = {1000 - k, -k};
  }
  return t;
}

// Device name and comment depend on the mode. The header has 21 points from 1e3 to 5e6 and
// compDelays delays in steps of 1.5e-9. Only SOL gets nonzero input numbers.
CalibTraces makeHeader(ImpedanceCalibMode_enum mode, std::size_t compDelays) {
  CalibTraces r;
  r.mode = mode;
  r.version = 1;
  r.device = "dev" + std::to_string(1000 + static_cast<int>(mode));
  r.time = "2026-12-14 05:00:00";
  r.comment = "sample " + std::to_string(static_cast<int>(mode));
  r.preamp = "none";
  r.lastInternalCalib = "2026-11-30 12:00:00";
  r.start = 1000;
  r.stop = 5e6;
  r.points = 21;
  for (std::size_t i = 0; i < compDelays; ++i) r.compDelay.push_back(1.5e-9 * static_cast<double>(i + 1));
  // The not_finite sample later writes index 7 of freqLimit2T, so the defaults set here must have
  // at least eight entries.
  r.setDefaultFreqLimits();
  r.currentInput = mode == SOL ? 8 : 0;
  r.voltageInput = mode == SOL ? 9 : 0;
  return r;
}

struct Sample {
  std::string name;
  CalibTraces record;
};

// The seed advances per mode and varies the delay count (seed % 4), the first trace's points (seed
// % 6) and its range counts. SOL at seed 5 thus gets one delay and a 5-point first trace with 3
// voltage and 2 current ranges.
std::vector<Sample> samples() {
  std::vector<Sample> out;
  const ImpedanceCalibMode_enum modes[] = {NONE, SO, L, SL, OL, SOL, LLL, INTERNAL};
  unsigned seed = 0;
  for (ImpedanceCalibMode_enum mode : modes) {
    CalibTraces r = makeHeader(mode, seed % 4);
    r.traces.push_back(makeTrace(seed, seed % 6, 1 + seed % 3, 1 + seed % 2));
    r.traces.push_back(makeTrace(seed + 1, 3, 2, 1));
    // The base name includes the mode's text form.
    out.push_back({"mode_" + impedanceCalibrationModeToString(mode), r});
    ++seed;
  }
  {
    CalibTraces r = makeHeader(SOL, 1);
    r.device = "device-with-long-name";
    r.preamp = "pre";
    // Quotes, a backslash, a newline, a tab, control bytes and a non-ASCII UTF-8 sequence exercise
    // JSON escaping.
    r.comment = "say \"hi\" \\ back\\slash\nnew line\ttab\x01\x1f ctrl, \xc2\xb5 and more text past 32 bytes";
    r.time = "\"quoted\"";
    r.lastInternalCalib = std::string(32, 'z');
    r.traces.push_back(makeTrace(3, 2, 1, 1));
    out.push_back({"escaped_texts", r});
  }
  {
    CalibTraces r = makeHeader(SO, 2);
    r.start = kInf;
    // makeHeader(SO, 2) gave two delays, so index 1 is the last one.
    r.compDelay[1] = kNaN;
    r.freqLimit2T[7] = {kNaN, -kInf};
    CalibTrace a = makeTrace(5, 4, 0, 4);  // no voltage ranges
    a.shortRL = {kNaN, 1};
    a.extCurrentGain = std::numeric_limits<float>::quiet_NaN();
    a.voltageOffset = -kInf;
    a.openTrace[2] = {kNaN, 0};          // a point not measured: list absent
    a.loadTrace[1] = {5, kNaN};          // present, imaginary part not finite
    a.frequency[3] = kNaN;
    a.short2PTTrace.resize(2);           // shorter than the frequencies
    a.commonModeTrace.clear();
    CalibTrace b = makeTrace(6, 5, 3, 0);  // no current ranges
    b.voltageRanges[1] = std::numeric_limits<float>::infinity();
    r.traces = {a, b};
    out.push_back({"not_finite", r});
  }
  {
    CalibTraces r = makeHeader(LLL, 3);
    // Trace k has k points, k voltage ranges and 3 - k current ranges, so the first trace is empty
    // and the last has no current ranges.
    for (unsigned k = 0; k < 4; ++k) r.traces.push_back(makeTrace(10 + k, k, k, 3 - k));
    out.push_back({"several_traces", r});
  }
  // A header with no traces at all.
  out.push_back({"no_traces", makeHeader(OL, 2)});
  return out;
}

// The stream state is checked only after writing, so a failed open and a failed write both end in
// the exception.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace
}  // namespace quelmar

// Returns 2 on wrong usage, 1 when a sample cannot be serialized or written, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <output directory>\n";
    return 2;
  }
  try {
    const std::string dir = argv[1];
    for (const quelmar::Sample& sample : quelmar::samples()) {
      // Both writers fill byte vectors, which are copied into strings for writeFile.
      std::vector<uint8_t> json;
      std::vector<uint8_t> image;
      sample.record.writeCalibTraceJSON(json);
      sample.record.writeCalibTraceBinary(image);
      const std::string base = dir + "/" + sample.name;
      quelmar::writeFile(base + ".json", std::string(json.begin(), json.end()));
      quelmar::writeFile(base + ".bin", std::string(image.begin(), image.end()));
      // The description comes from the in-memory record, not from reading back the files written
      // above.
      quelmar::writeFile(base + ".txt", quelmar::describe(sample.record));
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
