#pragma once
// Helpers of the ZView writer tests: a HOME of the test's own and TZ=UTC, both restored
// afterwards; chunk headers, sweeper waves and impedance samples; files read as lines.
#include "ChunkHeader.h"
#include "CoreSweeperWave.h"
#include "SampleRecords.h"
#include "SaveTestSupport.h"
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quelmar {
namespace test {

/// Every ZView test runs in UTC with a fresh HOME, so the user template is its own.
class ZViewTest : public ::testing::Test {
 protected:
  ZViewTest() : m_home("HOME", freshFolder("zviewhome")), m_zone("TZ", "UTC") {}

  std::string home() const { return std::getenv("HOME"); }
  std::string templatePath() const { return home() + "/Quelmar/Solvane/DedUzazaz/savefile_template.txt"; }
  /// Writes the user template (creating its folder), as a user editing it would.
  void writeTemplate(const std::string& text) const {
    boost::filesystem::create_directories(boost::filesystem::path(templatePath()).parent_path());
    writeFile(templatePath(), text);
  }

 private:
  ScopedEnvironment m_home;
  ScopedEnvironment m_zone;
};

inline ChunkHeader::Ptr_t chunkHeaderAt(uint64_t systemtimeMicroseconds) {
  auto header = makeChunkHeader();
  header->systemtime = systemtimeMicroseconds;
  return header;
}

/// One sweep point of an impedance sweep.
struct SweepPoint {
  double frequency, phase, realz, imagz, absz, phasez;
  uint64_t flags;
  double param0, param1, drive, bias;
  uint64_t nexttimestamp;
};

/// An impedance sweep result with the points' values in its signals. The sweeper's
/// impedance record has no "phase" signal; it is added here so every column is checked.
inline CoreSweeperWave impedanceWave(const std::vector<SweepPoint>& points) {
  CoreSweeperWave wave(QM_SWEEP_RESULT_IMPEDANCE, points.size(), 0, 0, 0);
  const auto doubles = [&](const char* name, double SweepPoint::*field) {
    auto& signal = wave.doubleSignals[name];
    signal.clear();
    for (const auto& p : points) signal.push_back(p.*field);
  };
  const auto integers = [&](const char* name, uint64_t SweepPoint::*field) {
    auto& signal = wave.integerSignals[name];
    signal.clear();
    for (const auto& p : points) signal.push_back(p.*field);
  };
  doubles("frequency", &SweepPoint::frequency);
  doubles("phase", &SweepPoint::phase);
  doubles("realz", &SweepPoint::realz);
  doubles("imagz", &SweepPoint::imagz);
  doubles("absz", &SweepPoint::absz);
  doubles("phasez", &SweepPoint::phasez);
  integers("flags", &SweepPoint::flags);
  doubles("param0", &SweepPoint::param0);
  doubles("param1", &SweepPoint::param1);
  doubles("drive", &SweepPoint::drive);
  doubles("bias", &SweepPoint::bias);
  integers("nexttimestamp", &SweepPoint::nexttimestamp);
  return wave;
}

inline CoreImpedanceSample impedanceSample(uint64_t timestamp, double frequency, double drive, double bias,
                                           double realz, double imagz) {
  CoreImpedanceSample sample;
  sample.timestamp = timestamp;
  sample.frequency = frequency;
  sample.drive = drive;
  sample.bias = bias;
  sample.realz = realz;
  sample.imagz = imagz;
  sample.phase = 0.0;
  sample.param0 = 0.0;
  sample.param1 = 0.0;
  return sample;
}

/// The lines of a text split after each line feed, each keeping its line end.
inline std::vector<std::string> linesWithEnds(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    result.push_back(text.substr(start, next - start));
    start = next;
  }
  return result;
}

/// The built-in ZView header filled by hand: date "MM-DD-YYYY", time "HH:MM:SS".
inline std::string builtInHeader(const std::string& date, const std::string& time, const std::string& points) {
  const std::vector<std::string> lines = {"ZPLOT2 ASCII",
                                          "  Saved Data, ZView:          3",
                                          "  Experiment Type:            Sweep Frequency, Control Voltage",
                                          "  Date:                       " + date,
                                          "  Time:                       " + time,
                                          "  Open Circuit Potential (V): 0",
                                          "  Begin User Comments:        0",
                                          "  End User Comments:          0",
                                          "  Begin Information:          Cell Information",
                                          "    Surface Area:             1",
                                          "    Density:                  0",
                                          "    Weight:                   0",
                                          "    Polarity:                 0",
                                          "    PolarityI:                0",
                                          "    Corrosion Unit Type:      0",
                                          "    Reference Type:           0",
                                          "    Reference Potential:      0",
                                          "    User-Defined Potential:   0",
                                          "    Stern-Geary:              26",
                                          "  End Information:            Cell Information",
                                          "  Null Configuration:         0,2,0,1,0.001,1000000",
                                          "  Data Points:                " + points,
                                          "  Freq(Hz)\tAmpl\tBias\tTime(Sec)\tZ'(a)\tZ''(b)\tAux\tErr\tRange",
                                          "End Comments"};
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

/// A row of the built-in template filled by hand from its six formatted values.
inline std::string builtInRow(const std::string& frequency, const std::string& drive, const std::string& bias,
                              const std::string& timeSec, const std::string& realz, const std::string& imagz) {
  return frequency + "\t" + drive + "\t" + bias + "\t" + timeSec + "\t" + realz + "\t" + imagz +
         "\t0.0000E+00\t0\t0\r\n";
}

}  // namespace test
}  // namespace quelmar
