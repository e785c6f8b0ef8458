// The transfer of a compensation to the simulated device: the image it uploads, read
// back by an independent decoder (ImpedanceImageReader.h), with each row's ranges,
// channels and gains; the enables after it, in order; the failures of the transfer.
#include "ImpedanceImageReader.h"
#include "ImpedanceTestRig.h"

#include "CalibRange.h"
#include "DeviceFamily.h"
#include "ImpedanceCalibration.h"
#include "QMException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <complex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace quelmar {
namespace impl {
namespace {

using test::ImpedanceRig;

// Five frequency points per trace; prepare also writes this count to freq/samplecount, so both the
// image header and each decoded trace can be checked against it.
constexpr std::size_t kPoints = 5;

// One trace per row of `table`, every list and value pair filled with numbers that
// differ between rows, so that a copied or scaled trace is a real change.
CalibTraces measuredCalibration(ImpedanceCalibMode_enum mode, std::size_t rows) {
  CalibTraces calibration;
  calibration.mode = mode;
  calibration.setDefaultFreqLimits();
  // Row r gets the impedance (r + 1) + (k + 1)i at point k at the frequency 1000 (k + 1) Hz. For
  // example, row 0 point 0 is 1 + 1i at 1 kHz and row 2 point 4 is 3 + 5i at 5 kHz.
  for (std::size_t r = 0; r < rows; ++r) {
    CalibTrace trace("row" + std::to_string(r), 0);
    for (std::size_t k = 0; k < kPoints; ++k) {
      const double f = 1000.0 * static_cast<double>(k + 1);
      const std::complex<double> z(static_cast<double>(r + 1), static_cast<double>(k + 1));
      trace.frequency.push_back(f);
      // All six lists of a point receive the same z, so a trace the transfer copies from another
      // list of the same row looks unchanged; only differences between rows show.
      for (auto* list : {&trace.shortTrace, &trace.openTrace, &trace.loadTrace, &trace.commonModeTrace,
                         &trace.short2PTTrace, &trace.load2PTTrace}) {
        list->push_back(z);
      }
    }
    trace.shortRL = {0.01 * static_cast<double>(r + 1), 0.0};
    trace.openRC = {1e9, 1e-12};
    // The load's R is 1000 + r, so row 0 has 1000 Ohm; the internal-open test divides by this
    // value.
    trace.loadRC = {1000.0 + static_cast<double>(r), 0.0};
    calibration.traces.push_back(trace);
  }
  return calibration;
}

// The writes from `from` on as "path=value", with the chunks of one upload as
// "upload path".
std::vector<std::string> writeSequence(const ImpedanceRig<>& rig, std::size_t from) {
  std::vector<std::string> out;
  for (const auto& w : rig.writes(from)) {
    // Consecutive chunks to one path collapse into a single "upload path" entry, so a multi-chunk
    // upload counts once. A later upload to the same path after some other write would appear
    // again.
    if (w.request == "setVectorChunk") {
      const std::string entry = "upload " + w.path;
      if (out.empty() || out.back() != entry) out.push_back(entry);
    } else {
      out.push_back(w.path + "=" + w.value);
    }
  }
  return out;
}

// The fixture's helpers build the state a transfer starts from and give the row table it must
// fill.
class ImpedanceCalibrationTransferTest : public ::testing::Test {
 protected:
  // Chooses dev1 and puts the calibration of `mode` in place, one trace per row of the
  // table the transfer completes.
  void prepare(ImpedanceRig<>& rig, ImpedanceCalibMode_enum mode, uint32_t voltageSelect, uint32_t currentSelect) {
    auto& a = *rig.access;
    rig.chooseDevice();
    // Mode and input selects are set before the traces are built, because table() depends on them
    // and sizes the calibration.
    a.setInt("mode", mode);
    a.setInt("freq/samplecount", static_cast<int64_t>(kPoints));
    a.setText("comment", "bench 3");
    a.setInputSelects(voltageSelect, currentSelect);
    // The calibration gets exactly one trace per row of the table selected now; TooFewTraces
    // removes one to break that.
    a.transferCalibTraces() = measuredCalibration(mode, table(a).size());
    // What the device change reported is not the transfer's business.
    a.status().messages.clear();
  }
  // Picks the rows from the stored tables by mode, high-impedance load flag and whether the
  // current input is the auxiliary one. It returns a reference into the access's ranges, so
  // callers that keep it across a transfer copy it.
  static const std::vector<CalibRange>& table(ImpedanceTestAccess& a) {
    return selectCalibRanges(a.transferRanges(), static_cast<int>(a.mode()), a.highImpedanceLoad(),
                             a.currentInputIsAux());
  }
};

TEST_F(ImpedanceCalibrationTransferTest, ImageCarriesEachRowsRangesAndGainsThenTheEnablesInOrder) {
  const std::string dev = "/dev1/imps/0/";
  const std::string user = "upload /dev1/raw/impedance/calib/user/binarydata";
  const std::string internal = "upload /dev1/raw/impedance/calib/internal/binarydata";
  // Each case names the fake analyser, mode and input selects, and gives the exact writes expected
  // after the transfer. There is one upload first, then the enables in order; the internal enable
  // is absent for the LQ cases with current input 8 or voltage input 9. INTERNAL mode uploads to
  // the internal path and has no user enable.
  struct Case {
    const char* personality;
    ImpedanceCalibMode_enum mode;
    uint32_t voltageSelect;
    uint32_t currentSelect;
    bool allRows;  // false: only row 0 is completed
    std::vector<std::string> writes;
  } cases[] = {
      {"LQ", SOL, 0, 0, true,
       {user, dev + "enable=1", dev + "calib/internal/enable=1", dev + "calib/user/enable=1",
        dev + "auto/inputrange=1", dev + "auto/bw=1"}},
      {"LQ", LLL, 0, 0, false,
       {user, dev + "enable=1", dev + "calib/internal/enable=1", dev + "calib/user/enable=1",
        dev + "auto/inputrange=1", dev + "auto/bw=1"}},
      {"LQ", SOL, 0, 8, false,
       {user, dev + "enable=1", dev + "calib/user/enable=1", dev + "auto/inputrange=1", dev + "auto/bw=1"}},
      {"LQ", SOL, 9, 0, true,
       {user, dev + "enable=1", dev + "calib/user/enable=1", dev + "auto/inputrange=1", dev + "auto/bw=1"}},
      {"LQ", INTERNAL, 0, 0, true,
       {internal, dev + "enable=1", dev + "calib/internal/enable=1", dev + "auto/inputrange=1",
        dev + "auto/bw=1"}},
      {"PX2", SOL, 1, 0, true,
       {user, dev + "enable=1", dev + "calib/internal/enable=1", dev + "calib/user/enable=1",
        dev + "auto/inputrange=1", dev + "auto/bw=1"}},
      {"PX2", SO, 1, 0, false,
       {user, dev + "enable=1", dev + "calib/internal/enable=1", dev + "calib/user/enable=1",
        dev + "auto/inputrange=1", dev + "auto/bw=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.personality) + " mode " + std::to_string(c.mode) + " inputs " +
                 std::to_string(c.voltageSelect) + "/" + std::to_string(c.currentSelect));
    // A fresh rig per case keeps frames and status of one case out of the next.
    ImpedanceRig<> rig(test::impedanceScript(c.personality));
    auto& a = *rig.access;
    prepare(rig, c.mode, c.voltageSelect, c.currentSelect);
    const std::vector<CalibRange> rows = table(a);
    ASSERT_FALSE(rows.empty());
    // Frames are counted from here, so the writes and uploads of prepare are excluded.
    const std::size_t from = rig.frameCount();

    ASSERT_TRUE(a.transferToDevice());

    EXPECT_EQ(writeSequence(rig, from), c.writes);
    // A transfer must produce exactly one image upload, whatever its chunking.
    const auto uploads = test::receivedUploads(*rig.server, from);
    ASSERT_EQ(uploads.size(), 1u);
    const test::DecodedImage image = test::decodeCalibrationImage(uploads[0].bytes);
    // The length field written in the image must equal the number of bytes actually uploaded.
    EXPECT_EQ(image.length, uploads[0].bytes.size());
    EXPECT_EQ(image.mode, static_cast<uint32_t>(c.mode));
    EXPECT_EQ(image.comment, "bench 3");
    // The time stamp is checked only for its shape: four-digit year, two-digit fields, slashes, a
    // space and colons.
    EXPECT_TRUE(std::regex_match(image.time, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)"))) << image.time;
    EXPECT_EQ(image.start, a.freqStart());
    EXPECT_EQ(image.stop, a.freqStop());
    EXPECT_EQ(image.points, static_cast<int64_t>(kPoints));
    ASSERT_EQ(image.traces.size(), rows.size());
    // Rows from completed on were never filled, so their range lists must stay empty rather than
    // be padded.
    const std::size_t completed = c.allRows ? rows.size() : 1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      const test::DecodedTrace& t = image.traces[i];
      EXPECT_EQ(t.points, kPoints);
      // Each point must occupy 104 bytes as the decoder reads them.
      EXPECT_EQ(t.pointSize, 104u);
      if (i >= completed) {
        EXPECT_TRUE(t.voltageRanges.empty());
        EXPECT_TRUE(t.currentRanges.empty());
        continue;
      }
      ASSERT_EQ(t.voltageRanges.size(), 1u);
      ASSERT_EQ(t.currentRanges.size(), 1u);
      EXPECT_EQ(t.voltageRanges[0], rows[i].voltageRange);
      EXPECT_EQ(t.currentRanges[0], rows[i].currentRange);
      // The channels are the input selects passed to prepare, identical in every completed row.
      EXPECT_EQ(t.voltageChannel, c.voltageSelect);
      EXPECT_EQ(t.currentChannel, c.currentSelect);
      EXPECT_EQ(t.outputChannel, 0u);
      EXPECT_EQ(t.extVoltageGain, 1.0f);
      // The current gain is the product of the row's two amplifier gains, narrowed to float. For
      // example, gains 2 and 5 give 10.0f; the voltage gain stays 1.
      EXPECT_EQ(t.extCurrentGain, static_cast<float>(rows[i].taVoltageGain * rows[i].taCurrentGain));
      EXPECT_EQ(t.voltageOffset, 0.0);
      EXPECT_EQ(t.currentOffset, rows[i].taOffset);
    }
    // The status list is cleared in prepare, so these messages come from the transfer alone: the
    // start notice first, then the success notice at info level last.
    ASSERT_FALSE(a.status().messages.empty());
    EXPECT_EQ(a.status().messages.front().text, "Transfer to device ...");
    EXPECT_EQ(a.status().messages.back().text, "Transfer to device succeeded.");
    EXPECT_EQ(a.status().messages.back().level, kImpedanceInfo);
  }
}

// Guards the product check above, which passes trivially if every row's gains multiply to 1.
TEST_F(ImpedanceCalibrationTransferTest, PX2AmplifierGainsMultiplyIntoTheCurrentGain) {
  // Some PX2 row must carry gains other than 1, or the product is not tested above.
  ImpedanceRig<> rig(test::impedanceScript("PX2"));
  prepare(rig, SOL, 1, 0);
  bool found = false;
  // A row counts when the product of its two gains differs from exactly 1.
  for (const CalibRange& row : table(*rig.access)) found = found || row.taCurrentGain * row.taVoltageGain != 1;
  EXPECT_TRUE(found);
}

// A second transfer of the same calibration must add one more range entry per row, so each list
// holds the same range twice.
TEST_F(ImpedanceCalibrationTransferTest, SecondTransferAppendsOneMoreRangeEntry) {
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  prepare(rig, SOL, 0, 0);
  auto& a = *rig.access;
  ASSERT_TRUE(a.transferToDevice());
  // Counting starts after the first transfer, so only the second upload is decoded.
  const std::size_t from = rig.frameCount();
  ASSERT_TRUE(a.transferToDevice());
  const auto uploads = test::receivedUploads(*rig.server, from);
  ASSERT_EQ(uploads.size(), 1u);
  const test::DecodedImage image = test::decodeCalibrationImage(uploads[0].bytes);
  const std::vector<CalibRange> rows = table(a);
  ASSERT_EQ(image.traces.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(image.traces[i].currentRanges, (std::vector<float>{rows[i].currentRange, rows[i].currentRange}));
    EXPECT_EQ(image.traces[i].voltageRanges, (std::vector<float>{rows[i].voltageRange, rows[i].voltageRange}));
  }
}

TEST_F(ImpedanceCalibrationTransferTest, InternalOpenFollowsFromTheLoadWhenTheReferenceFits) {
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  prepare(rig, INTERNAL, 0, 0);
  auto& a = *rig.access;
  // Reference i + 2i; load trace of row r at point k: (r + 1) + (k + 1) i; R = 1000 + r.
  a.transferRanges().internalOpenTrace.clear();
  for (std::size_t k = 0; k < kPoints; ++k) {
    a.transferRanges().internalOpenTrace.emplace_back(1.0, 2.0);
  }
  const std::size_t from = rig.frameCount();
  ASSERT_TRUE(a.transferToDevice());
  const auto uploads = test::receivedUploads(*rig.server, from);
  ASSERT_EQ(uploads.size(), 1u);
  const test::DecodedImage image = test::decodeCalibrationImage(uploads[0].bytes);
  // The expected value uses the loads as the transfer left them, since the row rules may replace a
  // row's load with another row's.
  const CalibTraces& after = a.transferCalibTraces();
  for (std::size_t r = 0; r < image.traces.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    const test::DecodedTrace& t = image.traces[r];
    ASSERT_EQ(t.openTrace.size(), kPoints);
    for (std::size_t k = 0; k < kPoints; ++k) {
      // The load the rules left in this row, times the reference, over the load's R.
      const std::complex<double> expected =
          std::complex<double>(1.0, 2.0) * after.traces[r].loadTrace[k] / t.loadRC.first;
      EXPECT_DOUBLE_EQ(t.openTrace[k].first, expected.real());
      EXPECT_DOUBLE_EQ(t.openTrace[k].second, expected.imag());
    }
  }
  // A row that measures its own load: (1 + 1i)(1 + 2i) / 1000 at k = 0.
  const CalibRule& ownLoad = table(a)[0].load4T;
  // The fixed numbers below hold only if row 0 keeps its own load, that is, if its load4T rule is
  // empty or {0}; otherwise the test ends after the general check. Worked out: (1 + 1i)(1 + 2i) =
  // -1 + 3i, divided by 1000.
  if (!(ownLoad.empty() || ownLoad == CalibRule{0})) return;
  EXPECT_DOUBLE_EQ(image.traces[0].openTrace[0].first, -1.0 / 1000.0);
  EXPECT_DOUBLE_EQ(image.traces[0].openTrace[0].second, 3.0 / 1000.0);
}

// Both a calibration of mode NONE and a calibration without any range rows must end in the same
// single warning, with no write at all.
TEST_F(ImpedanceCalibrationTransferTest, NothingIsSentWithoutCalibrationOrRanges) {
  struct Case {
    const char* name;
    bool clearMode;
    bool clearTable;
  } cases[] = {{"no calibration", true, false}, {"empty range table", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImpedanceRig<> rig(test::impedanceScript("LQ"));
    auto& a = *rig.access;
    prepare(rig, LLL, 0, 0);
    if (c.clearMode) a.transferCalibTraces().mode = NONE;
    if (c.clearTable) {
      // All three tables are emptied, so no mode or flag can select a row.
      a.transferRanges().internalRanges.clear();
      a.transferRanges().userRanges.clear();
      a.transferRanges().highImpedanceRanges.clear();
    }
    const std::size_t from = rig.frameCount();
    EXPECT_FALSE(a.transferToDevice());
    EXPECT_TRUE(rig.writes(from).empty());
    ASSERT_EQ(a.status().messages.size(), 1u);
    EXPECT_EQ(a.status().messages[0].text, "No calibration data available. Perform calibration first.");
    EXPECT_EQ(a.status().messages[0].level, kImpedanceWarning);
  }
}

// One trace fewer than the table has rows must raise QMException before the first write reaches
// the device.
TEST_F(ImpedanceCalibrationTransferTest, TooFewTracesForTheTableThrowBeforeAnythingIsSent) {
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  auto& a = *rig.access;
  prepare(rig, SOL, 0, 0);
  // Ensures that pop_back below removes a trace from a non-empty list.
  ASSERT_GT(table(a).size(), 0u);
  a.transferCalibTraces().traces.pop_back();
  const std::size_t from = rig.frameCount();
  EXPECT_THROW(a.transferToDevice(), QMException);
  EXPECT_TRUE(rig.writes(from).empty());
}

// An empty image makes writeCalibrationToServer return false and write nothing to the device.
TEST_F(ImpedanceCalibrationTransferTest, EmptyImageIsNotUploaded) {
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  rig.chooseDevice();
  const std::size_t from = rig.frameCount();
  EXPECT_FALSE(rig.access->writeCalibrationToServer({}));
  EXPECT_TRUE(rig.writes(from).empty());
}

// The run loop: todevice after the expected steps, failing transfers and an API set
// during a slow upload.
class ImpedanceTransferRunLoopTest : public ImpedanceCalibrationTransferTest {
 protected:
  // Readies the loop for a transfer: the worker is marked unfinished, and the completed steps are
  // set to the expected status so the compensation counts as complete. Then todevice is raised and
  // one pass moves IDLE to TRANSFER; the test's next run performs the transfer.
  void requestTransfer(ImpedanceRig<>& rig) {
    auto& a = *rig.access;
    a.setFinished(false);
    a.completedSteps() = static_cast<uint64_t>(a.integer("expectedstatus"));
    a.setInt("todevice", 1);
    a.run();  // IDLE: the trigger leads to TRANSFER
    ASSERT_EQ(a.runState(), TRANSFER);
  }
};

// The run after the trigger must upload once, return to IDLE and reset todevice to 0, with the
// success text appearing in the message node.
TEST_F(ImpedanceTransferRunLoopTest, TodeviceTransfersAndClearsTheTrigger) {
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  prepare(rig, SOL, 0, 0);
  auto& a = *rig.access;
  requestTransfer(rig);
  const std::size_t from = rig.frameCount();
  a.run();
  EXPECT_EQ(a.runState(), IDLE);
  EXPECT_EQ(a.integer("todevice"), 0);
  EXPECT_EQ(test::receivedUploads(*rig.server, from).size(), 1u);
  EXPECT_NE(a.text("message").find("Transfer to device succeeded."), std::string::npos);
}

TEST_F(ImpedanceTransferRunLoopTest, EmptyRangeTableFailsWithAWarningAndSendsNothing) {
  ImpedanceRig<> rig(test::impedanceScript("LQ"));
  prepare(rig, SOL, 0, 0);
  auto& a = *rig.access;
  // Only the user and high-impedance tables are cleared, with the internal one left; that must
  // already make the SOL transfer fail with the no-data warning.
  a.transferRanges().userRanges.clear();
  a.transferRanges().highImpedanceRanges.clear();
  requestTransfer(rig);
  const std::size_t from = rig.frameCount();
  a.run();
  EXPECT_EQ(a.runState(), IDLE);
  EXPECT_EQ(a.integer("todevice"), 0);
  EXPECT_TRUE(rig.writes(from).empty());
  ASSERT_EQ(a.status().messages.size(), 1u);
  EXPECT_EQ(a.status().messages[0].level, kImpedanceWarning);
  EXPECT_EQ(a.text("message"), "No calibration data available. Perform calibration first.");
}

TEST_F(ImpedanceTransferRunLoopTest, ApiSetDuringASlowUploadInterruptsIt) {
  // Each block of an upload is acknowledged only after a while, so the set arrives
  // while the upload runs; the image spans several blocks.
  ImpedanceRig<> rig(test::impedanceScript("LQ", R"(, "impedance": {"uploadDelayMs": 400})"));
  prepare(rig, SOL, 0, 0);
  auto& a = *rig.access;
  requestTransfer(rig);
  const std::size_t from = rig.frameCount();
  // Shared between the API thread and the test thread, so it is atomic.
  std::atomic<bool> sawUpload{false};
  std::thread api([&] {
    // The thread polls every 5 ms, up to 2000 times, until the first chunk appears; after that it
    // sets the comment anyway, so the join below cannot wait forever.
    for (int i = 0; i < 2000 && !sawUpload; ++i) {
      for (const auto& w : rig.writes(from)) sawUpload = sawUpload || w.request == "setVectorChunk";
      if (!sawUpload) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The set goes through the module's public API, not the test access, as a client set during
    // the upload would.
    rig.module->set("impedanceModule/comment", std::string("changed"));
  });
  // run blocks in the slow upload on this thread while the API thread sets the comment.
  a.run();
  api.join();
  EXPECT_TRUE(sawUpload);
  EXPECT_EQ(a.runState(), IDLE);
  EXPECT_EQ(a.integer("todevice"), 0);
  ASSERT_FALSE(a.status().messages.empty());
  // The interruption ends the transfer as an error, yet the loop still returns to IDLE and clears
  // todevice.
  EXPECT_EQ(a.status().messages.back().text, "File download interrupted.");
  EXPECT_EQ(a.status().messages.back().level, kImpedanceError);
  // The blocks may all be on their way when the set comes; what must not follow is
  // the switch-over to the new calibration.
  for (const auto& w : rig.writes(from)) EXPECT_EQ(w.request, "setVectorChunk") << w.path;
}

}  // namespace
}  // namespace impl
}  // namespace quelmar
