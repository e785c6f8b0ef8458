// What reading a calibration document may cost: documents beyond the size or value
// limits are refused before they are parsed, and the largest documents within them are
// read within a small multiple of their size. Each case runs in a child process of its
// own, whose CPU time and peak resident memory the kernel reports.
#include "ImpedanceCalibration.h"

#include "ChildBounds.h"

#include <boost/property_tree/json_parser/error.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace quelmar {
namespace calib_boundstest {
namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kValues = kMaxCalibrationDocumentValues;

std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The largest compensation a device makes: 36 calibration ranges of 1500 points, every
// data list present.
CalibTraces largestCompensation() {
  CalibTraces record;
  record.mode = SOL;
  record.setDefaultFreqLimits();
  for (int r = 0; r < 36; ++r) {
    CalibTrace trace("", 0);
    trace.voltageRanges = {3.0f};
    trace.currentRanges = {1e-3f};
    for (int i = 0; i < 1500; ++i) {
      trace.frequency.push_back(1000.0 + 123.456789 * i);
      for (auto* list : {&trace.shortTrace, &trace.openTrace, &trace.loadTrace, &trace.commonModeTrace,
                         &trace.short2PTTrace, &trace.load2PTTrace}) {
        list->push_back({1.23456789e-5 * (i + 1), -9.87654321e3 / (i + 1)});
      }
    }
    record.traces.push_back(trace);
  }
  return record;
}

struct Case {
  const char* name;
  std::function<std::vector<uint8_t>()> document;
  /// The parser's message for a refused document; empty when it is read.
  std::string refusal;
  /// The number of traces read, when the document is read.
  std::size_t traces;
  /// User CPU seconds, some three times what the test build needs: its own copies of the
  /// reader's templates are unoptimised, which makes them several times slower than the
  /// library's (the largest compensation reads in about a second there).
  double userSeconds;
  /// Resident memory reading the document may add.
  uint64_t addedBytes;
  /// Work at a limit that only proves the bound: left out where nothing is measured.
  bool onlyMeasured;
};

std::vector<uint8_t> compDelayOf(uint64_t values) {
  // The document, the header and the list are three values; the list's items the rest.
  std::string text = "{\"HEADER\": {\"COMPDELAY\": [";
  for (uint64_t i = 0; i + 4 < values; ++i) text += "0,";
  return bytes(text + "0]}}");
}

TEST(ImpedanceCalibrationBounds, DocumentsAreBoundedBeforeTheyAreParsed) {
  const Case cases[] = {
      {"one byte above the size limit",
       [] { return std::vector<uint8_t>(kMaxCalibrationDocumentBytes + 1, ' '); },
       "<unspecified file>: " + std::to_string(kMaxCalibrationDocumentBytes + 1) + " bytes, above the limit of " +
           std::to_string(kMaxCalibrationDocumentBytes) + " bytes for calibration documents",
       0, 0.5, 4 * kMiB, false},
      {"one value more than the limit, two bytes each", [] { return compDelayOf(kValues + 1); },
       "<unspecified file>(1): more than " + std::to_string(kValues) + " values, the limit for calibration documents",
       0, 0.5, 4 * kMiB, false},
      {"a document followed by white space up to the size limit",
       [] {
         std::vector<uint8_t> out;
         largestCompensation().writeCalibTraceJSON(out);
         out.resize(kMaxCalibrationDocumentBytes, ' ');
         return out;
       },
       "", 36, 25.0, 500 * kMiB, true},
      {"the largest compensation a device makes",
       [] {
         std::vector<uint8_t> out;
         largestCompensation().writeCalibTraceJSON(out);
         return out;
       },
       "", 36, 15.0, 500 * kMiB, false},
      {"values up to the limit", [] { return compDelayOf(kValues); }, "", 0, 30.0, 1000 * kMiB, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.onlyMeasured && !test::measuresInChild()) continue;
    // Made before the child: its pages are the child's from the start and not counted.
    const std::vector<uint8_t> document = c.document();
    const test::ChildOutcome outcome = test::runInChild([&] {
      CalibTraces record;
      try {
        record.parseCalibTraceJSON(document, "dev1");
      } catch (const boost::property_tree::json_parser::json_parser_error& e) {
        return std::string("refused ") + e.what();
      }
      return "read " + std::to_string(record.traces.size());
    });
    EXPECT_EQ(outcome.text, c.refusal.empty() ? "read " + std::to_string(c.traces) : "refused " + c.refusal);
    test::expectWithinBounds(outcome, c.userSeconds, c.addedBytes);
    if (outcome.measured) {
      std::cout << "[ bounds   ] " << c.name << ": " << document.size() / kMiB << " MiB, " << outcome.userSeconds
                << " s user, " << outcome.kernelSeconds << " s kernel, " << outcome.pageFaults << " faults, "
                << outcome.addedBytes() / kMiB << " MiB added\n";
    }
  }
}

}  // namespace
}  // namespace calib_boundstest
}  // namespace quelmar
