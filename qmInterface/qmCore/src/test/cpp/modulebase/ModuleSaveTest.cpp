// The save parameter group: its parameters, the save/save state machine against a
// recording saver, file-name cleaning, result saves by mode, and user data folders.
#include "LogCapture.h"
#include "ModuleParamRegistry.h"
#include "ModuleSave.h"
#include "SaveHelpers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

class RecordingSaver : public ModuleSaveQueue {
 public:
  struct Job {
    std::size_t nodes;
    std::string fileName;
    FileFormatProperties properties;
    std::string first;
  };
  uint64_t queueSave(CoreNodeTree& result, const std::string& fileName,
                     const FileFormatProperties& properties) override {
    jobs.push_back({result.size(), fileName, properties, ""});
    return ++pending;
  }
  uint64_t queueResult(const CoreNodeTree& result, const std::string& fileName, const FileFormatProperties& properties,
                       const std::string& first, const std::string&) override {
    jobs.push_back({result.size(), fileName, properties, first});
    return ++pending;
  }
  uint64_t pendingCount() override { return pending; }

  std::vector<Job> jobs;
  uint64_t pending = 0;
};

class ModuleSaveFixture : public ::testing::Test {
 protected:
  ModuleSaveFixture()
      : registry("sweep"),
        saver(std::make_shared<RecordingSaver>()),
        save(saver, registry, errorMutex, directory, "sweep", [this] {
          if (running) ++resets;
        }) {
    std::shared_ptr<ModuleParamInt> value;
    registry.makeUnboundParam(value, "value", int64_t{1}, {}, 0);
    result["/value"] = value->makeNode();
  }

  ModuleParamRegistry registry;
  std::mutex errorMutex;
  std::string directory = "/tmp/base";
  std::shared_ptr<RecordingSaver> saver;
  ModuleSave save;
  bool running = false;
  int resets = 0;
  CoreNodeTree result;
};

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

  save.saveParam->readCount = 10;  // as if read since
  saver->pending = 0;
  save.saveIfRequested(result);
  EXPECT_EQ(save.saveParam->value, 0);
  EXPECT_TRUE(save.saveParam->changedSinceRead());
  EXPECT_TRUE(save.saveIdle());
}

TEST_F(ModuleSaveFixture, SaveRequestWithdrawnBeforeThePassQueuesNothing) {
  save.saveParam->set(int64_t{1});
  save.saveParam->set(int64_t{0});
  save.saveIfRequested(result);
  EXPECT_TRUE(saver->jobs.empty());
  EXPECT_TRUE(save.saveIdle());
}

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

TEST_F(ModuleSaveFixture, FileNameIsCleanedAndChangesResetARunningModule) {
  struct Case {
    const char* input;
    const char* stored;
  };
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
  EXPECT_EQ(save.fileFormatParam->value, 4);
  EXPECT_TRUE(log.contains("Module parameter /save/fileformat clamped from 7 to 4")) << log.text();
}

TEST_F(ModuleSaveFixture, ResultSavesDependOnModeAndOutstandingSaves) {
  FileFormatProperties regular(3, ";", "C", "/ignored");
  FileFormatProperties autosave = regular;
  autosave.saveMode = 2;
  save.saveResult(result, "first", regular, "kind", "");
  ASSERT_EQ(saver->jobs.size(), 1u);
  EXPECT_EQ(saver->jobs[0].properties.saveDirectory, "/tmp/base");
  EXPECT_EQ(saver->jobs[0].properties.fileFormat, 3);
  EXPECT_EQ(saver->jobs[0].first, "kind");
  save.saveResult(result, "dropped", regular, "", "");  // a save is outstanding
  EXPECT_EQ(saver->jobs.size(), 1u);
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
  EXPECT_EQ(makeUserDataPath("DedUzazaz", std::string("/data\0junk", 10), ""), "/data/Solvane/DedUzazaz");
}

}  // namespace
}  // namespace quelmar
