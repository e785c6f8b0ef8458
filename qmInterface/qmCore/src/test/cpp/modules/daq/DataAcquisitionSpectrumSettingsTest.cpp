// What spectra ask of the module and the devices: power-of-two columns, the demodulator
// rate forced to the span, the auto bandwidth, and refusals that end the forcing.
#include "DataAcquisitionSpectrumSettings.h"

#include "DataAcquisitionSignal.h"
#include "DemodulatorFilter.h"
#include "LogCapture.h"
#include "QMClientException.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace impl {
namespace {

using test::LogCapture;

// Builds a one-node table whose demodulator signal x has a hand-made record, with either fft on
// and the ABS selector or fft off and no selector, so no parsing is involved.
SubscribedNodeMap spectrumTableWith(bool fft) {
  SubscribedNodeMap table;
  SubscribedNodeEntry entry = initSubscribedNodeEntry("/dev1/demods/0/sample");
  AddSignalResult added = addSignalToNodeEntry(entry, "x", SUBSCRIBE_USER);
  added.signal->sigInfo = std::make_shared<DataAcquisitionModuleSigInfo>("x", fft, false, false, false, 0, 0,
                                                                        SIGKIND_PLAIN, fft ? SEL_ABS : SEL_NONE);
  // Emplacing the lvalue entry copies it, so the record must be set beforehand for the table's
  // copy to carry it.
  table.emplace(entry.path, entry);
  return table;
}

struct DaqWrites {
  std::vector<std::pair<std::string, double>> done;
  std::string refused;  // a path the server refuses
  DeviceDoubleWriter writer() {
    return [this](const std::string& path, double value) {
      // Throws before recording, so a refused write never appears in done.
      if (path == refused) QM_THROW(QMAPIException("refused"));
      done.emplace_back(path, value);
    };
  }
};

// Columns drop to the largest power of two not above the request, but never below 4: 1000 gives
// 512, while 3 and 2 give 4.
TEST(DataAcquisitionSpectrumSettings, ColumnsArePowersOfTwoForSpectra) {
  const std::pair<uint32_t, uint32_t> cases[] = {{1000, 512}, {1024, 1024}, {3, 4}, {2, 4}, {8388608, 8388608}};
  const SubscribedNodeMap spectra = spectrumTableWith(true);
  for (const auto& c : cases) EXPECT_EQ(columnsForSpectra(spectra, c.first), c.second) << c.first;
  EXPECT_EQ(columnsForSpectra(spectrumTableWith(false), 1000), 1000u) << "no fft signal, no change";
}

// Clearing the only signal's record makes the check throw the same message as get.
TEST(DataAcquisitionSpectrumSettings, ASignalWithoutRecordStopsTheCheck) {
  SubscribedNodeMap table = spectrumTableWith(true);
  table.begin()->second.signals.begin()->second.sigInfo.reset();
  test::expectThrowWith<QMException>([&] { columnsForSpectra(table, 1000); },
                                     "Signal info missing - check subscription.");
}

// Demodulators with settingsSubscribed or inUse get the rate; dev1 index 1 has neither flag and is
// skipped.
TEST(DataAcquisitionSpectrumSettings, RatesOfRecordedDemodulatorsAreForced) {
  DAQDemodSettingsMap demods;
  demods["dev1"].resize(3);
  demods["dev1"][0].settingsSubscribed = true;
  demods["dev1"][2].inUse = true;
  demods["dev2"].resize(1);
  demods["dev2"][0].settingsSubscribed = true;
  DaqWrites writes;
  forceDemodulatorRates(demods, 13000.0, writes.writer());
  const std::vector<std::pair<std::string, double>> expected = {
      {"/dev1/demods/0/rate", 13000.0}, {"/dev1/demods/2/rate", 13000.0}, {"/dev2/demods/0/rate", 13000.0}};
  EXPECT_EQ(writes.done, expected);
}

// The first write is refused, so the loop stops there: dev1 index 1, though recorded, is never
// written, and one warning is logged.
TEST(DataAcquisitionSpectrumSettings, ARefusalEndsTheForcingWithAWarning) {
  DAQDemodSettingsMap demods;
  demods["dev1"].resize(2);
  demods["dev1"][0].settingsSubscribed = true;
  demods["dev1"][1].settingsSubscribed = true;
  DaqWrites writes;
  writes.refused = "/dev1/demods/0/rate";
  LogCapture log;
  forceDemodulatorRates(demods, 13000.0, writes.writer());
  EXPECT_TRUE(writes.done.empty()) << "the remaining demodulators are skipped";
  EXPECT_EQ(log.count("Failed to force device nodes for spectrum operation."), 1u) << log.text();
}

TEST(DataAcquisitionSpectrumSettings, AutoBandwidthTimeConstants) {
  // 13000 / (4 x 2^(40/24)) by numpy: 1023.6858530395843 Hz for order 4.
  EXPECT_NEAR(autoBandwidthFor(13000.0, 4), 1023.6858530395843, 1e-9);
  // Only demodulator 0 gets a time constant, because index 1 has order 0 and index 2 is not
  // recorded. The value is the 3 dB bandwidth above, turned into a time constant by a filter of
  // the same order.
  DAQDemodSettingsMap demods;
  demods["dev1"].resize(3);
  demods["dev1"][0].settingsSubscribed = true;
  demods["dev1"][0].order = 4;
  demods["dev1"][1].settingsSubscribed = true;
  demods["dev1"][1].order = 0;  // skipped
  demods["dev1"][2].order = 4;  // not recorded
  DaqWrites writes;
  LogCapture log;
  applyAutoBandwidth(demods, 13000.0, writes.writer());
  ASSERT_EQ(writes.done.size(), 1u);
  EXPECT_EQ(writes.done[0].first, "/dev1/demods/0/timeconstant");
  EXPECT_DOUBLE_EQ(writes.done[0].second, DemodulatorFilter(4).bw3dBToTimeConstant(1023.6858530395843));
  // The log line carries the time constant, the order and the rate.
  EXPECT_TRUE(log.contains("Forcing tc ")) << log.text();
  EXPECT_TRUE(log.contains("s, order 4, rate 13000Hz.")) << log.text();
}

}  // namespace
}  // namespace impl
}  // namespace quelmar
