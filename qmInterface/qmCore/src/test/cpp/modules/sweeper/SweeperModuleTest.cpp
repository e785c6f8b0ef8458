// Whole sweeps against the fake data server's simulated devices, whose samples follow
// a Lorentzian resonance of the demodulator frequency (x = A / (1 + u^2), y = -A u /
// (1 + u^2), u = 2 Q (f - f0) / f0) plus the signal-output offset on x.
#include "SweeperModule.h"

#include "ChildExceptionSlot.h"
#include "CoreConnection.h"
#include "CoreSweeperWave.h"
#include "DemodulatorFilter.h"
#include "ConnectionTestSupport.h"
#include "FakeServer.h"
#include "LogCapture.h"
#include "QMException.h"
#include "ResultWaveNodes.h"
#include "SweeperModuleImpl.h"
#include "TestSupport.h"
#include "WaitStopped.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quelmar {
namespace {

using test::FakeServer;
using test::FakeServerOptions;

// These must match the f0 and q in simScript's resonance; changing one without the other breaks
// every x and y comparison.
constexpr double kF0 = 5000;
constexpr double kQ = 10;

std::complex<double> model(double f) {
  const double u = 2.0 * kQ * (f - kF0) / kF0;
  return {1.0 / (1.0 + u * u), -u / (1.0 + u * u)};
}

// extraDeviceKeys is pasted right after the "id" of dev1, so it must begin with a comma, as in the
// bandwidth test.
std::string simScript(const std::string& extraDeviceKeys = "") {
  return R"({"sweepSim": {"speed": 5, "resonance": {"f0": 5000, "q": 10}, "devices": [{"id": "dev1")" +
         extraDeviceKeys + "}]}}";
}

// The module gets the address of slot, where exceptions raised in its worker land;
// rethrowWorkerError turns them into test failures.
class SweeperModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The worker must not run at real-time priority in tests.
    impl::SweeperModuleImpl::setWorkerPriorityForTest(impl::QMBaseImpl::PriorityNormal);
  }

  // Each test builds its own fake server from the script and a module connected to its port, with
  // results kept under a temporary home.
  void start(const std::string& script = simScript()) {
    FakeServerOptions options;
    options.script = script;
    server = std::make_unique<FakeServer>(options);
    module = std::make_shared<SweeperModule>(&slot, "127.0.0.1", server->port(), 6, test::tempHome() + "/sweeps",
                                             "session_test");
  }

  // Only tests that called start have a module to stop; waiting for it keeps the worker from
  // outliving the server it talks to.
  void TearDown() override {
    if (module) {
      module->stop();
      test::waitUntilStopped(*module);
    }
  }

  // Ten points from 1 to 10 kHz on the oscillator frequency make a grid step of 1000 Hz, so point
  // i lies at 1000 + 1000·i; tests override the count, scan or bandwidth mode as they need.
  void fastSweepSettings() {
    module->set("sweep/device", std::string("dev1"));
    module->set("sweep/gridnode", std::string("oscs/0/freq"));
    module->set("sweep/start", 1000.0);
    module->set("sweep/stop", 10000.0);
    module->set("sweep/samplecount", int64_t{10});
    module->set("sweep/bandwidthcontrol", int64_t{1});
    module->set("sweep/bandwidth", 1000.0);
    module->set("sweep/settling/inaccuracy", 0.1);
    module->set("sweep/averaging/sample", int64_t{10});
  }

  void rethrowWorkerError() {
    boost::exception_ptr error;
    // take() empties the slot, so each worker error is raised once, in the first call that finds
    // it.
    if (slot.take(error)) boost::rethrow_exception(error);
  }

  // Waits until the sweep finished; fails the test after the time-out.
  bool waitFinished(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // The worker's error is checked on every poll, so a failed worker ends the wait at once
      // instead of running into the time-out.
      rethrowWorkerError();
      if (module->finished()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The progress tells a stalled sweep from one that was merely slow.
    ADD_FAILURE() << "sweep did not finish, progress " << module->progress();
    return false;
  }

  // read() hands the results over and empties them (a second read finds nothing), so each call
  // sees only what came in since the previous read; it returns null if the path is missing or is
  // not a sweeper wave.
  std::shared_ptr<qmData<CoreSweeperWave>> readNode(const std::string& path) {
    CoreNodeTree tree;
    module->read(tree);
    const auto found = tree.find(path);
    if (found == tree.end()) {
      ADD_FAILURE() << "no result for " << path;
      return nullptr;
    }
    return std::dynamic_pointer_cast<qmData<CoreSweeperWave>>(found->second);
  }

  ChildExceptionSlot slot;
  std::unique_ptr<FakeServer> server;
  std::shared_ptr<SweeperModule> module;
};

TEST_F(SweeperModuleTest, FastSweepFollowsTheResonance) {
  start();
  fastSweepSettings();
  module->subscribe("/dev1/demods/0/sample");
  module->execute();
  ASSERT_TRUE(waitFinished());
  EXPECT_DOUBLE_EQ(module->progress(), 1.0);
  const auto node = readNode("/dev1/demods/0/sample");
  ASSERT_TRUE(node);
  ASSERT_EQ(node->chunkCount(), 1u);
  const auto& chunk = node->lastChunk();
  EXPECT_EQ(chunk.header->flags & 0x1u, 0x1u);  // a complete sweep
  ASSERT_EQ(chunk.samples.size(), 1u);
  CoreSweeperWave wave = chunk.samples.front();
  // The demodulator sample format is checked first, so the signals read below are the demodulator
  // ones.
  EXPECT_EQ(wave.sampleformat, QM_SWEEP_RESULT_DEMOD);
  ASSERT_EQ(wave.samplecount, 10u);
  const auto& grid = wave.getSignal("grid");
  const auto& x = wave.getSignal("x");
  const auto& y = wave.getSignal("y");
  const auto& r = wave.getSignal("r");
  const auto& frequency = wave.getSignal("frequency");
  const auto& count = wave.getIntSignal("count");
  const auto& set = wave.getIntSignal("settimestamp");
  const auto& next = wave.getIntSignal("nexttimestamp");
  // With a sequential scan, the point timestamps must grow strictly with i, and each point's set
  // timestamp must come before its next timestamp.
  for (std::size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const double f = 1000.0 + 1000.0 * static_cast<double>(i);
    EXPECT_DOUBLE_EQ(grid[i], f);
    EXPECT_NEAR(x[i], model(f).real(), 1e-9);
    EXPECT_NEAR(y[i], model(f).imag(), 1e-9);
    EXPECT_NEAR(r[i], std::abs(model(f)), 1e-9);
    EXPECT_NEAR(frequency[i], f, 1e-6);
    // averaging/sample is 10, so at least ten samples back each point.
    EXPECT_GE(count[i], 10u);
    EXPECT_LT(set[i], next[i]);
    if (i > 0) {
      EXPECT_GT(set[i], set[i - 1]);
      EXPECT_GT(next[i], next[i - 1]);
    }
  }
}

// Set timestamps of the points in measuring order.
std::vector<uint64_t> inOrder(const std::vector<uint64_t>& values, const std::vector<std::size_t>& order) {
  // order lists grid positions in measuring sequence, so for order {7, 3, 1, …} this returns
  // values[7], values[3], values[1], and so on.
  std::vector<uint64_t> out;
  for (std::size_t i : order) out.push_back(values[i]);
  return out;
}

TEST_F(SweeperModuleTest, BinaryAndBidirectionalScans) {
  start();
  fastSweepSettings();
  module->subscribe("/dev1/demods/0/sample");
  struct Case {
    const char* name;
    int64_t scan;
    int64_t sampleCount;
    std::vector<double> grid;
    std::vector<std::size_t> order;
  };
  // Binary keeps the grid ascending in the result but measures position 7 first, then 3, 1, 5, 9,
  // 0 and the evens; bidirectional with 4 points gives 8 entries, up and then back down; reverse
  // gives the grid descending.
  const Case cases[] = {
      {"binary", 1, 10, {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000},
       {7, 3, 1, 5, 9, 0, 2, 4, 6, 8}},
      {"bidirectional", 2, 4, {1000, 4000, 7000, 10000, 10000, 7000, 4000, 1000}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"reverse", 3, 4, {10000, 7000, 4000, 1000}, {0, 1, 2, 3}},
  };
  // The cases run one after the other on the same module; readNode empties the results each time,
  // and the last chunk is the one just swept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    module->set("sweep/scan", c.scan);
    module->set("sweep/samplecount", c.sampleCount);
    module->execute();
    ASSERT_TRUE(waitFinished());
    const auto node = readNode("/dev1/demods/0/sample");
    ASSERT_TRUE(node);
    ASSERT_GE(node->chunkCount(), 1u);
    CoreSweeperWave wave = node->lastChunk().samples.front();
    EXPECT_EQ(wave.sweepmode, c.scan);
    ASSERT_EQ(wave.samplecount, c.grid.size());
    const auto& grid = wave.getSignal("grid");
    const auto& x = wave.getSignal("x");
    for (std::size_t i = 0; i < c.grid.size(); ++i) {
      EXPECT_NEAR(grid[i], c.grid[i], 1e-9);
      EXPECT_NEAR(x[i], model(c.grid[i]).real(), 1e-9);
    }
    const auto set = inOrder(wave.getIntSignal("settimestamp"), c.order);
    // Sorted and without equal neighbours together mean the set timestamps rise strictly in
    // measuring order.
    EXPECT_TRUE(std::is_sorted(set.begin(), set.end()));
    EXPECT_EQ(std::adjacent_find(set.begin(), set.end()), set.end());
  }
}

TEST_F(SweeperModuleTest, SynchronousSweepOverANonFrequencyNode) {
  start();
  module->set("sweep/device", std::string("dev1"));
  // The grid node is the signal-output offset, so the grid runs from 0.1 to 1.0 in steps of 0.1
  // while the frequency stays put.
  module->set("sweep/gridnode", std::string("sigouts/0/offset"));
  module->set("sweep/start", 0.1);
  module->set("sweep/stop", 1.0);
  module->set("sweep/samplecount", int64_t{10});
  module->set("sweep/bandwidthcontrol", int64_t{1});
  module->set("sweep/bandwidth", 1000.0);
  module->set("sweep/averaging/sample", int64_t{5});
  module->subscribe("/dev1/demods/0/sample");
  module->execute();
  ASSERT_TRUE(waitFinished());
  const auto node = readNode("/dev1/demods/0/sample");
  ASSERT_TRUE(node);
  CoreSweeperWave wave = node->lastChunk().samples.front();
  const auto& grid = wave.getSignal("grid");
  const auto& x = wave.getSignal("x");
  const auto& y = wave.getSignal("y");
  const auto& count = wave.getIntSignal("count");
  const auto& set = wave.getIntSignal("settimestamp");
  const auto& next = wave.getIntSignal("nexttimestamp");
  // The oscillator stays at its 10 kHz; the offset adds to x.
  for (std::size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const double offset = 0.1 + 0.1 * static_cast<double>(i);
    EXPECT_NEAR(grid[i], offset, 1e-12);
    EXPECT_NEAR(x[i], model(10000).real() + offset, 1e-9);
    EXPECT_NEAR(y[i], model(10000).imag(), 1e-9);
    EXPECT_GE(count[i], 5u);
    EXPECT_LT(set[i], next[i]);
    if (i > 0) {
      // Each point's set timestamp must come after the previous point's next timestamp, so no two
      // points overlap in time.
      EXPECT_GT(set[i], next[i - 1]);
    }
  }
}

TEST_F(SweeperModuleTest, LoopsKeepAHistoryThatCanBeCleared) {
  start();
  fastSweepSettings();
  module->set("sweep/samplecount", int64_t{3});
  // Three loops leave three chunks in the history, one complete sweep each.
  module->set("sweep/loopcount", int64_t{3});
  module->subscribe("/dev1/demods/0/sample");
  module->execute();
  ASSERT_TRUE(waitFinished());
  const auto node = readNode("/dev1/demods/0/sample");
  ASSERT_TRUE(node);
  ASSERT_EQ(node->chunkCount(), 3u);
  for (const auto& chunk : node->chunks()) {
    EXPECT_EQ(chunk->header->flags & 0x1u, 0x1u);
    ASSERT_EQ(chunk->samples.size(), 1u);
    // With 3 points from 1 to 10 kHz, the grid is 1000, 5500 and 10000 Hz, so index 2 is compared
    // against model(10000).
    EXPECT_NEAR(chunk->samples.front().doubleSignals.at("x")[2], model(10000).real(), 1e-9);
  }
  // The read took everything: a second read finds nothing.
  CoreNodeTree again;
  module->read(again);
  EXPECT_EQ(again.count("/dev1/demods/0/sample"), 0u);

  // Clear-history set after a finished sweep: the reader gets the node without chunks.
  module->execute();
  ASSERT_TRUE(waitFinished());
  module->set("sweep/clearhistory", int64_t{1});
  const auto cleared = readNode("/dev1/demods/0/sample");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->chunkCount(), 0u);
  EXPECT_EQ(module->getInt("sweep/clearhistory"), 0);
}

TEST_F(SweeperModuleTest, ReadsWhileTheSweepRuns) {
  start();
  fastSweepSettings();
  module->set("sweep/samplecount", int64_t{50});
  // Endless mode never finishes on its own, so the sweep is still running at each read and
  // finish() has to end it.
  module->set("sweep/endless", int64_t{1});
  module->subscribe("/dev1/demods/0/sample");
  module->execute();
  std::vector<std::shared_ptr<qmData<CoreSweeperWave>>> reads;
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reads apart
    // A loaded machine may not have swept a point yet: a read that brings no chunk takes
    // none away, so read again until one comes.
    CoreNodeTree tree;
    // Reads that come back without a chunk are retried for up to 30 s; a worker error aborts the
    // wait.
    const bool holdsAChunk = test::waitUntil([&] {
      rethrowWorkerError();
      tree.clear();
      module->read(tree);
      const auto found = tree.find("/dev1/demods/0/sample");
      return found != tree.end() && found->second->chunkCount() >= 1;
    }, std::chrono::seconds(30));
    ASSERT_TRUE(holdsAChunk);
    EXPECT_FALSE(module->finished());
    reads.push_back(std::dynamic_pointer_cast<qmData<CoreSweeperWave>>(tree.at("/dev1/demods/0/sample")));
    ASSERT_TRUE(reads.back());
  }
  module->finish();
  // Each read starts with the chunk the previous read ended with, and never repeats older ones.
  for (std::size_t r = 1; r < reads.size(); ++r) {
    SCOPED_TRACE(r);
    const auto& before = reads[r - 1]->lastChunk();
    const auto& after = *reads[r]->chunks().front();
    // A chunk opened at the end of a loop is stamped at its first point, in the module's copy.
    if ((before.header->flags & 0x8u) == 0) continue;
    EXPECT_EQ(after.header->createdtimestamp, before.header->createdtimestamp);
    // Counts the x values that are not NaN, that is the points already measured; a chunk without
    // samples counts 0, so a later copy of the same chunk must hold at least as many.
    const auto countDone = [](const qmDataChunk<CoreSweeperWave>& chunk) -> long {
      if (chunk.samples.empty()) return 0;
      const auto& x = chunk.samples.front().doubleSignals.at("x");
      return std::count_if(x.begin(), x.end(), [](double v) { return !std::isnan(v); });
    };
    EXPECT_GE(countDone(after), countDone(before));
  }
}

TEST_F(SweeperModuleTest, StreamsThatNeverCompleteAPointDoNotStopTheSweep) {
  // A complex-valued stream (no statistics kind) and a DIO stream on subscribed paths,
  // both running through the whole sweep: 20 and 10 s of messages, as on a loaded machine
  // the set-up before the first point can outlast two seconds of them (the warning then
  // never came).
  std::string dioItems;
  // Builds 5000 raw items joined by commas into a JSON array, each one of count 1 with a hex
  // payload whose leading part steps by 100 per item.
  for (int i = 0; i < 5000; ++i) {
    dioItems += std::string(i ? "," : "") + R"({"valueType": 6, "count": 1, "hex": ")" +
                test::hexLittleEndian(1000 + 100 * i, 8) + "0500000000000000" + "\"}";
  }
  start(R"({"sweepSim": {"speed": 5, "resonance": {"f0": 5000, "q": 10}, "devices": ["dev1"]},
            "streams": [{"path": "/dev1/extra/complex", "kind": "complex", "messages": 10000, "periodMs": 2},
                        {"path": "/dev1/dios/0/input", "kind": "raw", "periodMs": 2, "items": [)" +
        dioItems + "]}]}");
  fastSweepSettings();
  module->subscribe("/dev1/demods/0/sample");
  module->subscribe("/dev1/extra/complex");
  module->subscribe("/dev1/dios/0/input");
  // Only warnings and above are captured from here on, so the count below sees the sweep's
  // warnings alone.
  test::LogCapture log(logging::warning);
  module->execute();
  ASSERT_TRUE(waitFinished());
  const auto node = readNode("/dev1/demods/0/sample");
  ASSERT_TRUE(node);
  // However many messages arrive, the unknown-event warning is logged exactly once, and the sweep
  // still finishes with a result.
  EXPECT_EQ(log.count("Unknown event type."), 1u);
}

TEST_F(SweeperModuleTest, SavesTheResultAsCsv) {
  start();
  fastSweepSettings();
  module->subscribe("/dev1/demods/0/sample");
  const std::string folder = test::tempHome() + "/csvsaves";
  // With file format 1 the save writes CSV files, which the search below looks for by name.
  module->set("sweep/save/fileformat", int64_t{1});
  module->set("sweep/save/directory", folder);
  module->execute();
  ASSERT_TRUE(waitFinished());
  module->save("sweepcsv");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // save/save stays nonzero while the save runs; the loop gives up after 20 s and lets the file
  // search fail instead.
  while (module->getInt("sweep/save/save") != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<std::string> files;
  // The search is recursive, because the save may put its files in subfolders of the directory.
  for (const auto& entry : boost::filesystem::recursive_directory_iterator(folder)) {
    files.push_back(entry.path().string());
  }
  const auto data = std::find_if(files.begin(), files.end(), [](const std::string& f) {
    return f.find("dev1_demods_0_sample_00000.csv") != std::string::npos;
  });
  ASSERT_NE(data, files.end());
  // One row per field: chunk;timestamp;size;fieldname;values...
  std::map<std::string, std::vector<double>> rows;
  std::istringstream text(test::readTextFile(*data));
  std::string line;
  while (std::getline(text, line)) {
    std::vector<std::string> cells;
    boost::algorithm::split(cells, line, boost::algorithm::is_any_of(";"));
    // Lines with fewer than five cells, and the header line starting with "chunk", are skipped.
    if (cells.size() < 5 || cells[0] == "chunk") continue;
    // The fourth cell names the field, and every cell from the fifth onward is one value of it, so
    // each field gathers its ten points in order.
    for (std::size_t i = 4; i < cells.size(); ++i) rows[cells[3]].push_back(std::stod(cells[i]));
  }
  ASSERT_EQ(rows["grid"].size(), 10u);
  ASSERT_EQ(rows["x"].size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const double f = 1000.0 + 1000.0 * static_cast<double>(i);
    EXPECT_DOUBLE_EQ(rows["grid"][i], f);
    // The text keeps six significant digits.
    EXPECT_NEAR(rows["x"][i], model(f).real(), 1e-5);
  }
}

TEST_F(SweeperModuleTest, BandwidthModesInTheResults) {
  // The device starts with a 2e-4 time constant and filter order 3, which the manual mode must
  // keep.
  start(simScript(R"(, "values": {"demods/0/timeconstant": 2e-4, "demods/0/order": 3})"));
  fastSweepSettings();
  module->subscribe("/dev1/demods/0/sample");
  // Manual: the demodulator's own filter, and settling/tc reports the settling factor.
  module->set("sweep/bandwidthcontrol", int64_t{0});
  module->execute();
  ASSERT_TRUE(waitFinished());
  auto node = readNode("/dev1/demods/0/sample");
  ASSERT_TRUE(node);
  {
    CoreSweeperWave wave = node->lastChunk().samples.front();
    const double nebw = DemodulatorFilter(3).timeConstantToNebw(2e-4);
    for (std::size_t i = 0; i < 10; ++i) {
      EXPECT_DOUBLE_EQ(wave.getSignal("tc")[i], 2e-4);
      EXPECT_DOUBLE_EQ(wave.getSignal("bandwidth")[i], nebw);
    }
    EXPECT_DOUBLE_EQ(node->lastChunk().header->bandwidth, nebw);
    // The settling factor follows from order 3 and the inaccuracy of 0.1 set in fastSweepSettings.
    EXPECT_DOUBLE_EQ(module->getDouble("sweep/settling/tc"), DemodulatorFilter(3).settlingTcMultiple(0.1));
  }
  // Automatic: a bandwidth per point, never above half the grid step; none in the header.
  module->set("sweep/bandwidthcontrol", int64_t{2});
  module->execute();
  ASSERT_TRUE(waitFinished());
  node = readNode("/dev1/demods/0/sample");
  ASSERT_TRUE(node);
  CoreSweeperWave wave = node->lastChunk().samples.front();
  EXPECT_TRUE(std::isnan(node->lastChunk().header->bandwidth));
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_LE(wave.getSignal("bandwidth")[i], 500 * 1.05);
    EXPECT_GT(wave.getSignal("bandwidth")[i], 0);
    EXPECT_NEAR(wave.getSignal("x")[i], model(1000.0 * static_cast<double>(i + 1)).real(), 1e-9);
  }
  // Every point done: nothing remains.
  const double remaining = module->getDouble("sweep/remainingtime");
  EXPECT_GE(remaining, 0);
  EXPECT_LT(remaining, 1e-6);
}

TEST_F(SweeperModuleTest, PreparationRefusesAMissingDevice) {
  start();
  // No sweep/device was set, so execute throws at once and the module is left finished.
  test::expectThrowWith<QMAPIException>([&] { module->execute(); },
                                        "Device has not been set. The parameter 'device' must be set to a device ID "
                                        "in order for the sweeper module to work.");
  EXPECT_TRUE(module->finished());
}

TEST_F(SweeperModuleTest, AwgControlWithoutAwgOnlyWarns) {
  start();
  fastSweepSettings();
  module->subscribe("/dev1/demods/0/sample");
  module->set("sweep/awgcontrol", int64_t{1});
  test::LogCapture log(logging::warning);
  // The warning is checked straight after execute returns, so it is logged during that call.
  module->execute();
  EXPECT_TRUE(log.contains("Could not restart AWG. Is the AWG available on the specified device?"));
  // No AWG raises triggers: the sweep waits, but the module keeps serving.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  rethrowWorkerError();
  EXPECT_FALSE(module->finished());
  // The sweep waits at zero progress without finishing and without a worker error; finish() still
  // ends it.
  EXPECT_DOUBLE_EQ(module->progress(), 0.0);
  module->finish();
  EXPECT_TRUE(module->finished());
}

TEST_F(SweeperModuleTest, AFilterOrderChangedElsewhereRestartsThePreparation) {
  start();
  fastSweepSettings();
  module->set("sweep/samplecount", int64_t{40});
  module->set("sweep/endless", int64_t{1});
  // The sweep asks for order 4, which the preparation writes to the device.
  module->set("sweep/order", int64_t{4});
  module->subscribe("/dev1/demods/0/sample");
  module->execute();
  // A point swept means the preparation has set the order the change below must upset.
  ASSERT_TRUE(test::waitUntil([&] {
    rethrowWorkerError();
    return module->progress() > 0;
  }, std::chrono::seconds(30)));
  test::LogCapture log(logging::status);
  // Another session changes the order the sweep relies on.
  CoreConnection other("127.0.0.1", server->port(), QM_API_V6);
  other.connect();
  // Setting 2 from outside must be noticed by the running sweep and logged as a status message.
  other.setInt("/dev1/demods/0/order", 2);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!log.contains("Detected a demodulator filter order change during the sweep.") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(log.contains("Detected a demodulator filter order change during the sweep."));
  // The preparation put the sweep's order back, and the sweep goes on.
  const auto back = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The order is polled for up to 10 s until the sweep has put its 4 back.
  while (other.getInt("/dev1/demods/0/order") != 4 && std::chrono::steady_clock::now() < back) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(other.getInt("/dev1/demods/0/order"), 4);
  rethrowWorkerError();
  // The restarted preparation leaves the endless sweep running, with no worker error.
  EXPECT_FALSE(module->finished());
}

}  // namespace
}  // namespace quelmar
