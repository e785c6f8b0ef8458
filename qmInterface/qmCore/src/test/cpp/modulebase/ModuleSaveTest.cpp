// The save parameter group: its parameters, the save/save state machine against a
// recording saver and against the background saver, file-name cleaning, result saves
// by mode, user data folders, and the chunk sharing of saved results.
#include "LogCapture.h"
#include "ModuleParamRegistry.h"
#include "ModuleSave.h"
#include "QMException.h"
#include "ResultChunkSharing.h"
#include "SaveBackground.h"
#include "SaveHelpers.h"
#include "SaveTestSupport.h"
#include "TestSupport.h"
#include "ValueNodes.h"
#include "qmNodeNone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quelmar {
namespace {

// Records each queued job instead of writing a file, and counts outstanding saves in pending.
// Tests set pending to 0 to act as the saver having finished, because ModuleSave reads
// pendingCount to decide when save/save may fall back to 0.
class RecordingSaver : public ModuleSaveQueue {
 public:
  // One queued save as the queue received it: the result's node count, the file name, the format
  // properties, and the first text argument, which stays empty for queueSave.
  struct Job {
    std::size_t nodes;
    std::string fileName;
    FileFormatProperties properties;
    std::string first;
  };
  uint64_t queueSave(CoreNodeTree& result, const std::string& fileName,
                     const FileFormatProperties& properties) override {
    // queueSave takes no first argument, so its job records an empty one.
    jobs.push_back({result.size(), fileName, properties, ""});
    // Each queue call adds one outstanding save, and the new count doubles as the returned id: 1,
    // 2, and so on, until a test resets pending.
    return ++pending;
  }
  uint64_t queueResult(const CoreNodeTree& result, const std::string& fileName, const FileFormatProperties& properties,
                       const std::string& first, const std::string&) override {
    jobs.push_back({result.size(), fileName, properties, first});
    return ++pending;
  }
  // ModuleSave treats zero here as every queued save being done.
  uint64_t pendingCount() override { return pending; }

  std::vector<Job> jobs;
  // Written directly by tests; setting it to 0 marks all queued jobs as finished.
  uint64_t pending = 0;
};

// Builds a ModuleSave on registry "sweep" with the recording saver and base directory "/tmp/base".
// The reset callback counts only while running is true, so tests can tell which parameter changes
// reset a running module.
class ModuleSaveFixture : public ::testing::Test {
 protected:
  ModuleSaveFixture()
      : registry("sweep"),
        saver(std::make_shared<RecordingSaver>()),
        save(saver, registry, directory, "sweep", [this] {
          if (running) ++resets;
        }) {
    std::shared_ptr<ModuleParamInt> value;
    // One integer parameter of value 1 becomes the node "/value", so every job queued from result
    // reports exactly 1 node.
    registry.makeUnboundParam(value, "value", int64_t{1}, {}, 0);
    result["/value"] = value->makeNode();
  }

  ModuleParamRegistry registry;
  // ModuleSave writes directory changes back into this string (see the directory check near the
  // end of the file-name test). It is declared before save, so it already exists when save is
  // constructed with it.
  std::string directory = "/tmp/base";
  std::shared_ptr<RecordingSaver> saver;
  // Declared after registry, directory and saver, which its constructor takes, so those are
  // initialised first.
  ModuleSave save;
  bool running = false;
  int resets = 0;
  CoreNodeTree result;
};

// A fresh group has all seven /save parameters registered and writable, and reports idle.
TEST_F(ModuleSaveFixture, FreshGroupHasItsDefaults) {
  EXPECT_EQ(save.fileNameParam->value, "sweep");
  EXPECT_EQ(save.csvSeparatorParam->value, ";");
  EXPECT_EQ(save.csvLocaleParam->value, "C");
  EXPECT_EQ(save.fileFormatParam->value, 0);
  EXPECT_EQ(save.saveParam->value, 0);
  EXPECT_EQ(save.saveOnReadParam->value, 0);
  EXPECT_EQ(save.directoryParam->value, "/tmp/base");
  for (const char* key : {"/save/fileformat", "/save/directory", "/save/filename", "/save/csvseparator",
                          "/save/csvlocale", "/save/save", "/save/saveonread"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(registry.find(key));
    EXPECT_FALSE(registry.find(key)->isReadOnly());
  }
  EXPECT_TRUE(save.saveIdle());
}

// Two passes for one request give one job: the second pass finds the save still pending, queues
// nothing, and leaves save/save at 1.
TEST_F(ModuleSaveFixture, SaveRequestQueuesOneJobAndResetsWhenTheSaverIsDone) {
  save.fileFormatParam->set(int64_t{1});
  save.csvSeparatorParam->set(std::string(","));
  save.saveParam->set(int64_t{1});
  EXPECT_TRUE(save.saveRequested());
  save.saveIfRequested(result);
  save.saveIfRequested(result);
  ASSERT_EQ(saver->jobs.size(), 1u);
  const auto& job = saver->jobs[0];
  EXPECT_EQ(job.nodes, 1u);
  EXPECT_EQ(job.fileName, "sweep");
  EXPECT_EQ(job.properties.fileFormat, 1);
  EXPECT_EQ(job.properties.csvSeparator, ",");
  EXPECT_EQ(job.properties.csvLocale, "C");
  EXPECT_EQ(job.properties.saveDirectory, "/tmp/base");
  EXPECT_EQ(job.properties.saveMode, 0);
  EXPECT_EQ(save.saveParam->value, 1);  // still writing

  // Raising readCount acts as a client having read save/save after it became 1. The later drop to
  // 0 must then count as changed since that read, so a poller sees the save end.
  save.saveParam->readCount = 10;  // as if read since
  // With no save pending, the next pass finds the job finished and returns save/save to 0.
  saver->pending = 0;
  save.saveIfRequested(result);
  EXPECT_EQ(save.saveParam->value, 0);
  EXPECT_TRUE(save.saveParam->changedSinceRead());
  EXPECT_TRUE(save.saveIdle());
}

// A request set back to 0 before any pass queues nothing.
TEST_F(ModuleSaveFixture, SaveRequestWithdrawnBeforeThePassQueuesNothing) {
  save.saveParam->set(int64_t{1});
  save.saveParam->set(int64_t{0});
  save.saveIfRequested(result);
  EXPECT_TRUE(saver->jobs.empty());
  EXPECT_TRUE(save.saveIdle());
}

// While saveonread is 1, each saveOnRead call queues a job and sets save/save to 1 without
// counting as a request. checkSaveDone clears it only once pendingCount reaches 0.
TEST_F(ModuleSaveFixture, SaveOnReadQueuesEveryReadUntilTheSaverIsEmpty) {
  save.saveOnRead(result);
  EXPECT_TRUE(saver->jobs.empty());  // off by default
  save.saveOnReadParam->set(int64_t{1});
  save.saveOnRead(result);
  save.saveOnRead(result);
  EXPECT_EQ(saver->jobs.size(), 2u);
  EXPECT_EQ(save.saveParam->value, 1);
  EXPECT_FALSE(save.saveRequested());
  saver->pending = 0;
  save.checkSaveDone();
  EXPECT_EQ(save.saveParam->value, 0);
}

TEST_F(ModuleSaveFixture, ARequestSetBeforeTheLastJobEndedStaysAtOneUntilItsOwnSaveEnds) {
  // Format 3, separator ";", locale "C" and directory "/ignored"; with saveMode 2 the result save
  // is queued even while another save is outstanding (see the mode test below).
  FileFormatProperties autosave(3, ";", "C", "/ignored");
  autosave.saveMode = 2;
  save.saveResult(result, "auto", autosave, "", "");
  save.saveParam->set(int64_t{1});  // taken by the worker, not yet queued
  saver->pending = 0;               // the result save ends first
  save.checkSaveDone();             // as the saver's thread calls it then
  // The finished result save must not clear a request whose own job is not queued yet; save/save
  // stays 1 until the request's job ends.
  EXPECT_EQ(save.saveParam->value, 1);
  EXPECT_TRUE(save.saveRequested());
  save.saveIfRequested(result);
  EXPECT_EQ(saver->jobs.size(), 2u);
  EXPECT_EQ(save.saveParam->value, 1);
  saver->pending = 0;
  save.checkSaveDone();
  EXPECT_EQ(save.saveParam->value, 0);
}

/// save/save as another thread sees it, waited for until it reads 0 (up to 20 s).
bool saveReadsZero(ModuleParamRegistry& registry, ModuleSave& save) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      // The saver's thread writes save/save, so it is read under the registry mutex. The lock is
      // dropped before the 1 ms sleep so that thread can take it.
      std::lock_guard<std::recursive_mutex> lock(registry.mutex());
      if (save.saveParam->value == 0) return true;
    }
    // Returns false after 20 s, so a saver that never finishes fails the ASSERT instead of hanging
    // the test.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(ModuleSaveWithSaver, SaveReadsZeroOnceTheFileIsClosedWithoutAnotherPassAndAFailureKeptFirst) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing" : "written");
    test::LogCapture log;  // the failure is logged too
    ModuleParamRegistry registry("sweep");
    std::string directory = test::freshFolder("closed");
    const std::string written = directory + "/s";
    if (fails) {
      // A plain file in the way means the folder "plainfile/sub" can never be created, so the save
      // fails.
      test::writeFile(directory + "/plainfile", "x");
      directory += "/plainfile/sub";
    }
    // Files go under directory + "/s", as the path in written shows.
    auto saver = std::make_shared<SaveBackground>(kSaveThreadSweeper, nullptr, "s");
    saver->start();
    {
      ModuleSave save(saver, registry, directory, "run", [] {});
      save.fileFormatParam->set(int64_t{1});
      const CoreNodeTree result{{"/dev1/d", test::makeNode<CoreDouble>({{{1, 2.5}}})}};
      save.saveParam->set(int64_t{1});
      save.saveIfRequested(result, true);  // the one pass: the saver's thread does the rest
      ASSERT_TRUE(saveReadsZero(registry, save));
      // The failure is read after save/save is 0: the saver records it first.
      const std::string failure = registry.takeSaveFailure();
      if (fails) {
        EXPECT_FALSE(failure.empty());
      } else {
        EXPECT_EQ(failure, "");
        // One CSV per node, inside run_000, named after the node path with slashes turned into
        // underscores: chunk 0, timestamp 1, value 2.5.
        EXPECT_EQ(test::readFile(written + "/run_000/dev1_d_00000.csv"), "chunk;timestamp;value\n0;1;2.5\n");
      }
      EXPECT_TRUE(save.saveIdle());
    }
    // Stopped only after the ModuleSave scope has closed.
    saver->stop();
  }
}

TEST(ShareNodeTree, SharesTheChunksAndCopiesEachNewestOnlyWhenAsked) {
  for (const bool copyNewest : {false, true}) {
    SCOPED_TRACE(copyNewest);
    // Two chunks: (1, 1.0), then (2, 2.0) and (3, 3.0). The true argument gives chunked output, as
    // checked below.
    auto node = test::makeNode<CoreDouble>({{{1, 1.0}}, {{2, 2.0}, {3, 3.0}}}, true);
    node->setEquisampled(true);
    node->setTimeBase(1e-6);
    const CoreNodeTree source{{"/dev1/d", node}};
    CoreNodeTree shared;
    shareNodeTree(source, shared, copyNewest);
    ASSERT_EQ(shared.size(), 1u);
    auto target = std::dynamic_pointer_cast<qmData<CoreDouble>>(shared.at("/dev1/d"));
    ASSERT_TRUE(target);
    EXPECT_NE(target, node);
    ASSERT_EQ(target->chunkCount(), 2u);
    // Equal chunk pointers: the oldest chunk is shared, not copied.
    EXPECT_EQ(target->chunks().front(), node->chunks().front());
    // The newest chunk is a separate copy exactly when copyNewest is set; the lines after it show
    // the copy keeps both samples.
    EXPECT_EQ(target->chunks().back() == node->chunks().back(), !copyNewest);
    ASSERT_EQ(target->chunks().back()->samples.size(), 2u);
    EXPECT_EQ(target->chunks().back()->samples[1].value, 3.0);
    EXPECT_EQ(target->chunkedOutput(), 1);
    EXPECT_EQ(target->equisampled(), 1);
    EXPECT_EQ(target->timeBase(), 1e-6);
    EXPECT_EQ(node->chunkCount(), 2u);  // the source keeps its chunks
  }
}

TEST(ShareNodeTree, GivesEveryNodeItsOwnChunksHoweverManyItHolds) {
  // A recording whose second stream began later holds fewer chunks of it; a save of such
  // a result used to throw on the module's worker and end it.
  auto one = test::makeNode<CoreDouble>({{{1, 1.0}}});
  auto two = test::makeNode<CoreDouble>({{{1, 1.0}}, {{2, 2.0}}});
  // Node a has one chunk and node b two; the qmNodeNone entry must come through as well.
  const CoreNodeTree uneven{{"/dev1/a", one}, {"/dev1/b", two}, {"/dev1/n", std::make_shared<qmNodeNone>()}};
  CoreNodeTree shared;
  shareNodeTree(uneven, shared, false);
  ASSERT_EQ(shared.size(), 3u);
  EXPECT_EQ(std::dynamic_pointer_cast<qmData<CoreDouble>>(shared.at("/dev1/a"))->chunks(), one->chunks());
  EXPECT_EQ(std::dynamic_pointer_cast<qmData<CoreDouble>>(shared.at("/dev1/b"))->chunks(), two->chunks());
  EXPECT_TRUE(std::dynamic_pointer_cast<qmNodeNone>(shared.at("/dev1/n")));
}

// A real saver writes nodes a (one chunk) and b (two chunks) without throwing, each with all of
// its rows.
TEST(ModuleSaveWithSaver, AResultOfUnevenNodesIsSavedWhole) {
  ModuleParamRegistry registry("trigger");
  std::string directory = test::freshFolder("uneven");
  auto saver = std::make_shared<SaveBackground>(kSaveThreadSWTrigger, nullptr, "s");
  saver->start();
  {
    ModuleSave save(saver, registry, directory, "run", [] {});
    save.fileFormatParam->set(int64_t{1});
    const CoreNodeTree result{{"/dev1/a", test::makeNode<CoreDouble>({{{2, 2.5}}})},
                              {"/dev1/b", test::makeNode<CoreDouble>({{{1, 1.5}}, {{2, 3.5}}})}};
    save.saveParam->set(int64_t{1});
    ASSERT_NO_THROW(save.saveIfRequested(result, true));
    ASSERT_TRUE(saveReadsZero(registry, save));
    EXPECT_EQ(registry.takeSaveFailure(), "");
    EXPECT_EQ(test::readFile(directory + "/s/run_000/dev1_a_00000.csv"), "chunk;timestamp;value\n0;2;2.5\n");
    EXPECT_EQ(test::readFile(directory + "/s/run_000/dev1_b_00000.csv"),
              "chunk;timestamp;value\n0;1;1.5\n1;2;3.5\n");
  }
  saver->stop();
}

TEST(UnshareNewestChunks, CopiesOnlyANewestChunkHeldElsewhere) {
  auto held = test::makeNode<CoreDouble>({{{1, 1.0}}, {{2, 2.0}}});
  auto alone = test::makeNode<CoreDouble>({{{1, 1.0}}});
  // The empty node has no newest chunk, and the call must pass over it.
  CoreNodeTree tree{{"/dev1/held", held}, {"/dev1/alone", alone}, {"/dev1/empty", test::makeNode<CoreDouble>({})}};
  CoreNodeTree saved;
  // saved now holds held's chunks, so held's newest chunk is referenced outside tree; alone's is
  // not.
  shareNodeTree(CoreNodeTree{{"/dev1/held", held}}, saved, false);
  // Raw pointers: a shared one held here would count as held elsewhere.
  const auto* oldest = held->chunks().front().get();
  const auto* newest = held->chunks().back().get();
  const auto* aloneNewest = alone->chunks().back().get();
  unshareNewestChunks(tree);
  EXPECT_EQ(held->chunks().front().get(), oldest);  // never written into: still shared
  // held's newest chunk is replaced by a copy with the same sample, 2.0; alone's is left as it
  // was.
  EXPECT_NE(held->chunks().back().get(), newest);
  ASSERT_EQ(held->chunks().back()->samples.size(), 1u);
  EXPECT_EQ(held->chunks().back()->samples[0].value, 2.0);
  EXPECT_EQ(alone->chunks().back().get(), aloneNewest);
}

TEST_F(ModuleSaveFixture, FileNameIsCleanedAndChangesResetARunningModule) {
  struct Case {
    const char* input;
    const char* stored;
  };
  // "/", "\\" and ".." are removed. A bare "&" becomes "&amp;", while an existing "&amp;" is kept,
  // so cleaning a cleaned name changes nothing.
  const Case cases[] = {{"a/../b/c", "abc"}, {"x&y", "x&amp;y"}, {"a&amp;b", "a&amp;b"}, {"..\\up\\x", "upx"}};
  running = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const int before = resets;
    save.fileNameParam->set(std::string(c.input));
    EXPECT_EQ(save.fileNameParam->value, c.stored);
    EXPECT_EQ(save.fileName(), c.stored);
    EXPECT_GT(resets, before);
  }
  running = false;
  const int before = resets;
  // While not running, neither a file name nor a directory change resets. The directory setter
  // still writes through to the fixture's string.
  save.fileNameParam->set(std::string("other"));
  save.directoryParam->set(std::string("/tmp/elsewhere"));
  EXPECT_EQ(resets, before);
  EXPECT_EQ(directory, "/tmp/elsewhere");
  running = true;
  save.directoryParam->set(std::string("/tmp/third"));
  EXPECT_EQ(resets, before + 1);
}

TEST_F(ModuleSaveFixture, FileFormatIsClamped) {
  test::LogCapture log;
  save.fileFormatParam->set(int64_t{7});
  // 7 is above the top format and is clamped to 4, with a log line naming the parameter and both
  // values.
  EXPECT_EQ(save.fileFormatParam->value, 4);
  EXPECT_TRUE(log.contains("Module parameter /save/fileformat clamped from 7 to 4")) << log.text();
}

TEST_F(ModuleSaveFixture, ResultSavesDependOnModeAndOutstandingSaves) {
  FileFormatProperties regular(3, ";", "C", "/ignored");
  FileFormatProperties autosave = regular;
  autosave.saveMode = 2;
  // A regular result save is queued with the group's directory "/tmp/base" in place of "/ignored".
  // It keeps its own format 3 rather than fileformat's 0, and passes "kind" as first.
  save.saveResult(result, "first", regular, "kind", "");
  ASSERT_EQ(saver->jobs.size(), 1u);
  EXPECT_EQ(saver->jobs[0].properties.saveDirectory, "/tmp/base");
  EXPECT_EQ(saver->jobs[0].properties.fileFormat, 3);
  EXPECT_EQ(saver->jobs[0].first, "kind");
  // That job is still pending, so a second regular result save is dropped.
  save.saveResult(result, "dropped", regular, "", "");  // a save is outstanding
  EXPECT_EQ(saver->jobs.size(), 1u);
  // saveMode 2 is queued despite the outstanding save.
  save.saveResult(result, "auto", autosave, "", "");
  EXPECT_EQ(saver->jobs.size(), 2u);
  EXPECT_EQ(save.saveParam->value, 0);  // result saves leave save/save alone
}

TEST(MakeUserDataPath, ComposesThePerUserFolders) {
  struct Case {
    const char* base;
    const char* sub;
    const char* expected;
  };
  // The bases "/data" and "/settings" get no extra top folder, while other bases get one. "/data/"
  // with a trailing slash counts as another base. sub is appended as a folder, and a leading slash
  // in it is dropped.
  const Case cases[] = {
      {"/home/u", "", "/home/u/Quelmar/Solvane/DedUzazaz"},
      {"/data", "", "/data/Solvane/DedUzazaz"},
      {"/settings", "", "/settings/Solvane/DedUzazaz"},
      {"/data/", "", "/data/Quelmar/Solvane/DedUzazaz"},
      {"/home/u/", "webserver", "/home/u/Quelmar/Solvane/DedUzazaz/webserver"},
      {"/home/u", "/abs", "/home/u/Quelmar/Solvane/DedUzazaz/abs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(makeUserDataPath("DedUzazaz", c.base, c.sub), c.expected);
  }
  // The 10-character base holds a NUL, and only the text before it, "/data", is used.
  EXPECT_EQ(makeUserDataPath("DedUzazaz", std::string("/data\0junk", 10), ""), "/data/Solvane/DedUzazaz");
}

}  // namespace
}  // namespace quelmar
