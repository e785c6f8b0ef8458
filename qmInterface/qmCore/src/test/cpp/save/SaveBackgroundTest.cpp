// The background saver: jobs written in order on its thread, failures logged with
// the pending count still lowered, the queue's move and copy and drop rules, the
// device filter, and no job lost when the saver stops.
#include "LogCapture.h"
#include "SaveBackground.h"
#include "SaveBackgroundImpl.h"
#include "SampleNodes.h"
#include "SaveTestSupport.h"
#include "ScopedEnvironment.h"
#include "SxmTestSupport.h"
#include "ValueNodes.h"
#include "qmNodeNone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>
#include <utility>

namespace quelmar {
namespace {

using Names = std::vector<std::string>;

CoreNodeTree doubleTree(const std::string& path, double value) {
  return {{path, test::makeNode<CoreDouble>({{{1, value}}})}};
}

// Format 1 is CSV, as kEveryFormat below also shows; fields are split by ';'.
FileFormatProperties csvInto(const std::string& directory, int32_t format = 1, const std::string& locale = "C") {
  return FileFormatProperties(format, ";", locale, directory);
}

/// Waits up to 5 s for the saver to report nothing pending.
bool waitIdle(SaveBackground& saver) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (saver.pendingCount() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string valueIn(const std::string& series) {
  return test::readFile(series + "/dev1_d_00000.csv");
}

TEST(SaveBackground, WritesJobsInOrderOnItsThread) {
  const std::string directory = test::freshFolder("order");
  // The third argument is the session folder, so series land in directory/session/run_NNN.
  SaveBackground saver(kSaveThreadSweeper, nullptr, "session");
  saver.start();
  for (int i = 0; i < 5; ++i) {
    CoreNodeTree tree = doubleTree("/dev1/d", i);
    saver.queueSave(tree, "run", csvInto(directory));
  }
  ASSERT_TRUE(waitIdle(saver));
  // Series folders are numbered in queue order, so value i in folder run_00i proves the order; the
  // "_00" prefix only fits i below 10.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(valueIn(directory + "/session/run_00" + std::to_string(i)),
              "chunk;timestamp;value\n0;1;" + std::to_string(i) + "\n");
  }
  saver.stop();
}

TEST(SaveBackground, FailedSavesAreLoggedAndStillCounted) {
  const std::string directory = test::freshFolder("failing");
  test::LogCapture log;
  SaveBackground saver(kSaveThreadScope, nullptr, "s");
  saver.start();
  CoreNodeTree bad = doubleTree("/dev1/d", 1);
  // Three failing jobs come before a good one: an unknown format 9, a locale that does not exist
  // and a folder below a plain file.
  saver.queueSave(bad, "bad", csvInto(directory, 9));
  CoreNodeTree locale = doubleTree("/dev1/d", 2);
  saver.queueSave(locale, "locale", csvInto(directory, 1, "xx_NOWHERE.none"));
  CoreNodeTree blocked = doubleTree("/dev1/d", 3);
  test::writeFile(directory + "/plainfile", "x");
  saver.queueSave(blocked, "blocked", csvInto(directory + "/plainfile/sub"));
  CoreNodeTree good = doubleTree("/dev1/d", 4);
  saver.queueSave(good, "good", csvInto(directory));
  ASSERT_TRUE(waitIdle(saver));
  EXPECT_TRUE(log.contains("Invalid file format: 9.")) << log.text();
  EXPECT_TRUE(log.contains("std::exception: ")) << log.text();
  EXPECT_TRUE(log.contains("Exception: Could not create directory")) << log.text();
  // The good job is still written after the failures, so a failure does not stop the thread.
  EXPECT_EQ(valueIn(directory + "/s/good_000"), "chunk;timestamp;value\n0;1;4\n");
  saver.stop();
}

TEST(SaveBackground, PendingCountIncludesTheJobBeingWritten) {
  const std::string directory = test::freshFolder("pending");
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  SaveFormatWriters writers = defaultSaveFormatWriters();
  // The MAT writer, format 0, blocks until released, holding the job in the middle of its write.
  writers.mat = [&entered, released](const SaveFormatRequest&) {
    entered.set_value();
    released.wait();
  };
  SaveBackground saver(kSaveThreadSWTrigger, nullptr, "s", writers);
  CoreNodeTree tree = doubleTree("/dev1/d", 1);
  // queueSave returns the queue length after adding; here the saver has not started yet.
  EXPECT_EQ(saver.queueSave(tree, "run", csvInto(directory, 0)), 1u);
  saver.start();
  entered.get_future().wait();
  // The job is being written, yet it still counts as pending.
  EXPECT_EQ(saver.pendingCount(), 1u);
  release.set_value();
  EXPECT_TRUE(waitIdle(saver));
  saver.stop();
}

TEST(SaveBackground, QueueSaveMovesAndQueueResultCopies) {
  test::LogCapture log;  // the jobs are never written: the saver reports them at its end
  SaveBackground saver(kSaveThreadSpectrum, nullptr, "s");
  CoreNodeTree tree = doubleTree("/dev1/d", 1);
  // queueResult copies: the caller's node still holds its chunk afterwards.
  EXPECT_EQ(saver.queueResult(tree, "r", csvInto("/tmp"), "sweeper", "VRZLI"), 1u);
  EXPECT_EQ(tree.at("/dev1/d")->chunkCount(), 1u);
  // queueSave moves the chunks out: the key stays in the tree but its node is left with none.
  EXPECT_EQ(saver.queueSave(tree, "r", csvInto("/tmp")), 2u);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.at("/dev1/d")->chunkCount(), 0u);
  // A node of qmNodeNone type is still queued as a job.
  CoreNodeTree none{{"/dev1/n", std::make_shared<qmNodeNone>()}};
  EXPECT_EQ(saver.queueSave(none, "r", csvInto("/tmp")), 3u);
  EXPECT_EQ(saver.pendingCount(), 3u);
}

TEST(SaveBackground, AutosaveResultsDropTheOldestBeyondTwentyWaiting) {
  struct Case {
    std::size_t waiting;
    int32_t mode;
    uint64_t length;
  };
  // With 21 waiting only mode 2 drops the oldest, so the length stays 21; modes 3 and 0 grow it to
  // 22, and with 20 waiting mode 2 drops nothing and gives 21.
  const Case cases[] = {{21, 2, 21}, {21, 3, 22}, {21, 0, 22}, {20, 2, 21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.waiting) + " waiting, mode " + std::to_string(c.mode));
    impl::SaveBackgroundImpl saver("t", nullptr, "s", defaultSaveFormatWriters());
    const std::string directory = test::freshFolder("drop");
    for (std::size_t i = 0; i < c.waiting; ++i) {
      // Waiting jobs hold the values 0 to waiting-1, so the first file written shows 1 only if job
      // 0 was dropped.
      saver.queueResult(doubleTree("/dev1/d", double(i)), "run", csvInto(directory), "", "");
    }
    FileFormatProperties properties = csvInto(directory);
    properties.saveMode = c.mode;
    EXPECT_EQ(saver.queueResult(doubleTree("/dev1/d", 99), "run", properties, "", ""), c.length);
    EXPECT_EQ(saver.pendingCount(), c.length);
    // The first job written tells whether the oldest was dropped.
    saver.saveNext();
    // For the case {21, 2, 21}: 21 waiting plus 1 new minus 1 dropped leaves 21, equal to waiting.
    const bool dropped = c.length == c.waiting;
    EXPECT_EQ(valueIn(directory + "/s/run_000"), std::string("chunk;timestamp;value\n0;1;") + (dropped ? "1" : "0") + "\n");
    // Drains the queue until saveNext reports nothing left.
    while (saver.saveNext() > 0) {
    }
    EXPECT_EQ(saver.pendingCount(), 0u);
  }
}

TEST(SaveBackground, OnlyDevicePathsAreSaved) {
  const std::string directory = test::freshFolder("filter");
  impl::SaveBackgroundImpl saver("t", nullptr, "s", defaultSaveFormatWriters());
  CoreNodeTree tree;
  // Only absolute paths whose first part is "dev" in any case followed by digits are saved;
  // "/dev/none", "/devices/x", the /qm and /sweep paths and the relative path are skipped.
  for (const char* path : {"/DEV8/upper", "/Dev8/mixed", "/dev12/plain", "/dev/none", "/devices/x", "/qm/about",
                           "/sweep/param", "dev1/relative"}) {
    tree[path] = test::makeNode<CoreDouble>({{{1, 2}}});
  }
  saver.queueSave(tree, "run", csvInto(directory));
  EXPECT_EQ(saver.saveNext(), 0u);
  EXPECT_EQ(test::listFolder(directory + "/s/run_000"),
            (Names{"DEV8_upper_00000.csv", "Dev8_mixed_00000.csv", "dev12_plain_00000.csv", "structure.xml"}));
  // Nothing of a device: the directory is created, no file written.
  CoreNodeTree server = {{"/qm/about", test::makeNode<CoreDouble>({{{1, 2}}})}};
  saver.queueSave(server, "server", csvInto(directory + "/other"));
  saver.saveNext();
  EXPECT_TRUE(boost::filesystem::is_directory(directory + "/other"));
  EXPECT_EQ(test::listFolder(directory + "/other"), Names{});
  EXPECT_EQ(saver.saveNext(), 0u);  // empty queue
}

// Jobs are queued before start and stop follows at once: the thread must still write all three
// before it reports being stopped.
TEST(SaveBackground, QueuedJobsAreWrittenWhenTheSaverStops) {
  const std::string directory = test::freshFolder("drain");
  SaveBackground saver(kSaveThreadSweeper, nullptr, "s");
  for (int i = 0; i < 3; ++i) {
    CoreNodeTree tree = doubleTree("/dev1/d", i);
    saver.queueSave(tree, "run", csvInto(directory));
  }
  saver.start();
  saver.stop();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!saver.isStopped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(saver.pendingCount(), 0u);
  EXPECT_EQ(test::listFolder(directory + "/s"), (Names{"run_000", "run_001", "run_002"}));
}

/// One tree each format can write (a scan image needs a gridded chunk, a ZView file an
/// impedance sample), with the data file name the format gives it.
struct FormatJob {
  int32_t format;
  const char* name;
  // Builds a fresh tree each call, since a queued save moves the chunks out of it.
  CoreNodeTree (*tree)();
  const char* file;
};

CoreNodeTree scanTree() {
  qmDemodSample sample;
  sample.x = 1.5;
  sample.y = 0;
  // Six equal samples with x 1.5 and y 0, handed to gridNode as a gridded chunk.
  return {{"/dev1/demods/0/sample", test::gridNode(std::vector<qmDemodSample>(6, sample), 3, 2, 0)}};
}

CoreNodeTree impedanceTree() {
  CoreImpedanceSample sample;
  sample.timestamp = 1000;
  sample.frequency = 1e3;
  sample.realz = 50;
  sample.imagz = -20;
  auto node = test::makeNode<CoreImpedanceSample>({{sample}});
  // A fixed system time in the chunk header, read with TZ set to UTC in the test that uses it.
  node->chunks().front()->header->systemtime = 1551776823000000ull;
  return {{"/dev1/imps/0/sample", node}};
}

CoreNodeTree plainTree() { return doubleTree("/dev1/d", 2.5); }

// MAT and HDF5 files are named by format; CSV, ZView and SXM files by node path.
const FormatJob kEveryFormat[] = {
    {0, "mat", plainTree, "mat_00000.mat"},
    {1, "csv", plainTree, "dev1_d_00000.csv"},
    {2, "zview", impedanceTree, "dev1_imps_0_sample_00000.txt"},
    {3, "sxm", scanTree, "dev1_demods_0_sample_00000.sxm"},
    {4, "hdf5", plainTree, "hdf5_00000.h5"},
};

// Two modules' savers write every format at once while their modules keep queueing: the
// writers share process-wide state (the HDF5 library, locales, the file numbering), so
// this is where the thread checker sees them side by side.
TEST(SaveBackground, TwoSaversWriteEveryFormatWhileTheirModulesQueueMore) {
  // HOME points to a fresh folder, so anything a writer keeps under the home folder stays out of
  // the real one.
  test::ScopedEnvironment home("HOME", test::freshFolder("everyhome"));
  test::ScopedEnvironment zone("TZ", "UTC");
  test::LogCapture log;
  const std::string directory = test::freshFolder("every");
  constexpr int kRounds = 3;
  SaveBackground first(kSaveThreadSweeper, nullptr, "first");
  SaveBackground second(kSaveThreadScope, nullptr, "second");
  first.start();
  second.start();
  // Each producer queues every format kRounds times while its saver is already writing.
  auto produce = [&directory](SaveBackground& saver) {
    for (int round = 0; round < kRounds; ++round) {
      for (const FormatJob& job : kEveryFormat) {
        CoreNodeTree tree = job.tree();
        saver.queueSave(tree, job.name, FileFormatProperties(job.format, ";", "C", directory));
      }
    }
  };
  // The second module queues from its own thread, so both queues fill at the same time.
  std::thread other([&] { produce(second); });
  produce(first);
  other.join();
  ASSERT_TRUE(waitIdle(first));
  ASSERT_TRUE(waitIdle(second));
  first.stop();
  second.stop();
  // Any error logged by either saver fails the test.
  EXPECT_FALSE(log.contains("Error")) << log.text();
  for (const char* session : {"first", "second"}) {
    for (const FormatJob& job : kEveryFormat) {
      for (int round = 0; round < kRounds; ++round) {
        // Each format name gets its own series numbering within a session; the "_00" prefix fits
        // fewer than ten rounds.
        const std::string folder =
            directory + "/" + session + "/" + job.name + "_00" + std::to_string(round);
        SCOPED_TRACE(folder);
        const std::vector<std::string> files = test::listFolder(folder);
        EXPECT_NE(std::find(files.begin(), files.end(), job.file), files.end());
        EXPECT_FALSE(test::readFile(folder + "/" + job.file).empty());
      }
    }
  }
}

TEST(SaveBackground, JobsOfASaverThatNeverRanAreReported) {
  test::LogCapture log;
  {
    // The saver is never started, so the job is still queued when it is destroyed, and the discard
    // is logged with the save name.
    SaveBackground saver(kSaveThreadScope, nullptr, "s");
    CoreNodeTree tree = doubleTree("/dev1/d", 1);
    saver.queueSave(tree, "lost name", csvInto("/tmp"));
  }
  EXPECT_TRUE(log.contains("Save of 'lost name' discarded")) << log.text();
}

}  // namespace
}  // namespace quelmar
