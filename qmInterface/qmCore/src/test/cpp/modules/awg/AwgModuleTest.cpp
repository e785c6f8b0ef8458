// The AWG module against the fake data server: its parameter table, the data folders
// it prepares, when triggers run, and the compile step's outcomes as the user sees them
// (status parameters, the status text, the images in the ELF folder and log lines).
#include "AwgModule.h"

#include "ChildExceptionSlot.h"
#include "CoreBaseTestSupport.h"
#include "FakeServer.h"
#include "LogCapture.h"
#include "PythonOracle.h"
#include "QMException.h"
#include "TestModule.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quelmar {
namespace test {
namespace awg_module_test {

namespace fs = std::filesystem;

/// A device of the given type text with its channel grouping, its option list (no memory
/// option) and the enable nodes of four AWG cores, as the fake server's script.
std::string deviceScript(const std::string& device, const std::string& devtype, int64_t grouping) {
  std::ostringstream script;
  script << R"({"nodes": [)"
         << R"({"path": "/)" << device << R"(/features/devtype", "kind": "bytes", "valueType": 38, "value": ")"
         << devtype << R"(", "readOnly": true}, )"
         << R"({"path": "/)" << device << R"(/features/options", "kind": "bytes", "valueType": 38, "value": "", )"
         << R"("readOnly": true}, )"
         << R"({"path": "/)" << device
         << R"(/system/awg/channelgrouping", "kind": "integer", "valueType": 33, "value": )" << grouping;
  for (int core = 0; core < 4; ++core) {
    script << R"(}, {"path": "/)" << device << "/awgs/" << core
           << R"(/enable", "kind": "integer", "valueType": 33, "value": 0)";
  }
  script << "}]}";
  return script.str();
}

/// A device of the fake's simulated sequencers (four AWG cores, images taken at once).
std::string sequencerScript(const std::string& device, const std::string& devtype) {
  return R"({"syncSim": {"devices": [{"id": ")" + device + R"(", "devtype": ")" + devtype +
         R"(", "awg": {"progress": "immediate"}}]}})";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

/// A folder of the test's own below the temporary home.
std::string testFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string folder = tempHome() + "/awg-" + info->test_suite_name() + "-" + info->name();
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

class AwgModuleTest : public ::testing::Test {
 protected:
  void start(const std::string& script, const std::string& directory) {
    FakeServerOptions options;
    options.script = script;
    server = std::make_unique<FakeServer>(options);
    module = std::make_shared<AwgModule>(&slot, "127.0.0.1", server->port(), 6, directory, "session");
    folder = directory;
  }

  /// A module on device dev8 of the given type, uploads after compiling switched off.
  void startOnDevice(const std::string& devtype, int64_t grouping = 0, int64_t index = 0) {
    start(deviceScript("dev8", devtype, grouping), testFolder());
    module->set("awgModule/compiler/upload", int64_t{0});
    module->set("awgModule/device", std::string("dev8"));
    module->set("awgModule/index", index);
    module->execute();
  }

  void TearDown() override {
    if (module) {
      EXPECT_TRUE(stopAndWait(*module));
    }
    module.reset();
  }

  std::string text(const std::string& path) { return module->getString("awgModule/" + path); }
  int64_t number(const std::string& path) { return module->getInt("awgModule/" + path); }

  /// Waits until the action a trigger started has run: the triggers are cleared once it
  /// ended, and the compile status is no longer idle. The get that starts the wait
  /// applies the queued trigger first.
  void waitForCompile() {
    const auto ended = [&] {
      return number("compiler/status") != -1 && number("compiler/start") == 0 && text("compiler/sourcestring").empty();
    };
    ASSERT_TRUE(waitUntil(ended, std::chrono::seconds(60))) << text("compiler/statusstring");
  }

  void compileString(const std::string& source) {
    module->set("awgModule/compiler/sourcestring", source);
    waitForCompile();
  }

  void compileFile(const std::string& name, int64_t start = 1) {
    module->set("awgModule/compiler/sourcefile", name);
    module->set("awgModule/compiler/start", start);
    waitForCompile();
  }

  /// Blocks of ELF images the server received so far.
  std::size_t imageBlocks() const {
    std::size_t blocks = 0;
    for (const auto& frame : server->frames()) {
      const auto& decoded = frame.decoded;
      if (decoded.get<std::string>("request", "") == "setVectorChunk" &&
          decoded.get<std::string>("path", "").find("/elf/data") != std::string::npos) {
        ++blocks;
      }
    }
    return blocks;
  }

  std::string elf(const std::string& name) const { return folder + "/awg/elf/" + name; }
  std::string source(const std::string& name) const { return folder + "/awg/src/" + name; }

  std::unique_ptr<FakeServer> server;
  ChildExceptionSlot slot;
  std::shared_ptr<AwgModule> module;
  std::string folder;
};

// Programs with machine code and with a syntax error, and one without any code at all.
const char kProgram[] = "setDIO(1);\n";
const char kBrokenProgram[] = "setDIO(;\n";
const char kCommentOnly[] = "// nothing to do\n";

TEST_F(AwgModuleTest, ParametersStartWithTheirDefaults) {
  const std::string directory = testFolder();
  start(deviceScript("dev8", "VRZ", 0), directory);
  struct IntDefault {
    const char* path;
    int64_t value;
  };
  const IntDefault ints[] = {{"compiler/status", -1}, {"compiler/start", 0},  {"compiler/upload", 1},
                             {"index", 0},            {"elf/upload", 0},      {"elf/status", -1},
                             {"elf/checksum", 0},     {"mds/group", 0},       {"awg/enable", 0}};
  for (const auto& p : ints) {
    SCOPED_TRACE(p.path);
    EXPECT_EQ(number(p.path), p.value);
  }
  for (const char* path :
       {"compiler/sourcefile", "compiler/sourcestring", "compiler/waveforms", "compiler/statusstring", "device",
        "elf/file"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(text(path), "");
  }
  EXPECT_EQ(text("directory"), directory);
  EXPECT_DOUBLE_EQ(module->getDouble("awgModule/progress"), 0.0);
  EXPECT_DOUBLE_EQ(module->progress(), 0.0);
  // Exactly the seventeen parameters, recursively listed.
  std::vector<std::string> listed = module->listNodes("awgModule", 1);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected;
  for (const char* path : {"compiler/sourcefile", "compiler/sourcestring", "compiler/waveforms",
                           "compiler/statusstring", "compiler/status", "compiler/start", "compiler/upload", "device",
                           "index", "directory", "elf/file", "elf/upload", "elf/status", "elf/checksum", "progress",
                           "mds/group", "awg/enable"}) {
    expected.push_back(std::string("awgModule/") + path);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

TEST_F(AwgModuleTest, SetsTheFrameworkRefuses) {
  start(deviceScript("dev8", "VRZ", 0), testFolder());
  for (const char* path : {"compiler/statusstring", "directory"}) {
    SCOPED_TRACE(path);
    const std::string full = std::string("awgModule/") + path;
    expectThrowWith<QMException>([&] { module->set(full, std::string("x")); },
                                 "Path " + full + " is read-only.");
  }
  for (const char* path : {"compiler/status", "elf/status", "elf/checksum", "progress"}) {
    SCOPED_TRACE(path);
    const std::string full = std::string("awgModule/") + path;
    expectThrowWith<QMException>([&] { module->set(full, int64_t{3}); }, "Path " + full + " is read-only.");
  }
  // The node-property document describes mds/enable, but the module has no such parameter.
  expectThrowWith<QMException>([&] { module->set("awgModule/mds/enable", int64_t{1}); },
                               "Path awgModule/mds/enable not found.");
  expectThrowWith<QMException>([&] { module->set("awgModule/compiler/start", std::string("1")); },
                               "Path awgModule/compiler/start is not a string parameter.");
  EXPECT_EQ(number("compiler/status"), -1);
  EXPECT_EQ(number("compiler/start"), 0);
}

TEST_F(AwgModuleTest, DataFoldersArePreparedAndOnlyTheCachesOwnFilesGo) {
  const std::string directory = testFolder();
  const std::string cache = directory + "/awg/waves/.cache";
  for (const char* name : {"index", "index.new", "csv0123abcd.wave"}) writeFile(cache + "/" + name, "cache");
  writeFile(cache + "/notes.txt", "the user's");
  writeFile(cache + "/csv.wave", "too short a name for the cache");
  writeFile(cache + "/kept/csv0123abcd.wave", "inside a folder");
  writeFile(directory + "/awg/waves/wave1.csv", "0.5\n");
  start(deviceScript("dev8", "VRZ", 0), directory);
  for (const char* folder : {"/awg/src", "/awg/waves/.cache", "/awg/elf"}) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(fs::is_directory(directory + folder));
  }
  for (const char* name : {"index", "index.new", "csv0123abcd.wave"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::exists(cache + "/" + name));
  }
  EXPECT_EQ(readFile(cache + "/notes.txt"), "the user's");
  EXPECT_TRUE(fs::exists(cache + "/csv.wave"));
  EXPECT_TRUE(fs::exists(cache + "/kept/csv0123abcd.wave"));
  EXPECT_EQ(readFile(directory + "/awg/waves/wave1.csv"), "0.5\n");
}

TEST_F(AwgModuleTest, AFolderThatCannotBeMadeIsLoggedAndTheModuleWorks) {
  const std::string blocker = testFolder() + "/plain-file";
  writeFile(blocker, "not a folder");
  LogCapture log;
  start(deviceScript("dev8", "VRZ", 0), blocker);
  EXPECT_TRUE(log.contains("Failed to create directory structure in AWG module data path " + blocker + "/awg: "))
      << log.text();
  EXPECT_EQ(number("compiler/status"), -1);
  EXPECT_EQ(readFile(blocker), "not a folder");
}

TEST_F(AwgModuleTest, ATriggerSetBeforeExecuteRunsAfterIt) {
  start(deviceScript("dev8", "VRZ", 0), testFolder());
  module->set("awgModule/compiler/upload", int64_t{0});
  module->set("awgModule/device", std::string("dev8"));
  module->set("awgModule/compiler/sourcestring", std::string(kProgram));
  EXPECT_EQ(text("compiler/statusstring"), "Compilation started");
  // A second set is granted only at the start of a later loop turn: the turn that took
  // the trigger has ended by then, without compiling while the module is finished.
  module->set("awgModule/compiler/sourcefile", std::string("unused.src"));
  EXPECT_EQ(text("compiler/sourcefile"), "unused.src");
  EXPECT_EQ(text("compiler/statusstring"), "Compilation started");
  EXPECT_EQ(number("compiler/status"), -1);
  EXPECT_FALSE(fs::exists(elf("awg_default.elf")));

  module->execute();
  waitForCompile();
  EXPECT_EQ(number("compiler/status"), 0);
  EXPECT_TRUE(fs::exists(elf("awg_default.elf")));
}

TEST_F(AwgModuleTest, OnlyAChangedSourceStringStartsACompile) {
  start(deviceScript("dev8", "VRZ", 0), testFolder());
  module->set("awgModule/device", std::string("dev8"));
  // While finished: the same text again is no change, so the upload trigger set in
  // between stays the pending action and its empty status text stays.
  module->set("awgModule/compiler/sourcestring", std::string(kProgram));
  module->set("awgModule/elf/upload", int64_t{1});
  EXPECT_EQ(text("compiler/statusstring"), "");
  module->set("awgModule/compiler/sourcestring", std::string(kProgram));
  EXPECT_EQ(text("compiler/statusstring"), "");
  module->set("awgModule/compiler/sourcestring", std::string());
  EXPECT_EQ(text("compiler/statusstring"), "");

  // Once a compile cleared the text, the same text compiles again.
  LogCapture log;
  module->set("awgModule/compiler/upload", int64_t{0});
  module->set("awgModule/compiler/sourcestring", std::string(kProgram));
  module->execute();
  waitForCompile();
  compileString(kProgram);
  EXPECT_EQ(log.count("Sequence successfully compiled and written to " + elf("awg_default.elf")), 2u) << log.text();
  EXPECT_EQ(number("compiler/status"), 0);
}

TEST_F(AwgModuleTest, AStringSourceWritesTheDefaultImage) {
  startOnDevice("VRZ");
  compileString(kProgram);
  EXPECT_EQ(number("compiler/status"), 0);
  EXPECT_EQ(text("compiler/statusstring"),
            "Compilation started\nDetected 1 devices with a total of 1 AWG cores.\nCompiling source string\n"
            "Compilation successful");
  EXPECT_EQ(text("elf/file"), "awg_default.elf");
  EXPECT_TRUE(fs::is_regular_file(elf("awg_default.elf")));
  EXPECT_GT(fs::file_size(elf("awg_default.elf")), 0u);
  EXPECT_EQ(number("elf/status"), -1);
}

TEST_F(AwgModuleTest, AFileSourceNamesTheImageOnceAndTheNameSticks) {
  startOnDevice("VRZ");
  writeFile(source("prog.src"), kProgram);
  writeFile(source("sub/other.src"), kProgram);
  LogCapture log;
  // 5 is clamped to 1 and starts the compile.
  compileFile("prog.src", 5);
  EXPECT_EQ(number("compiler/status"), 0);
  EXPECT_EQ(text("elf/file"), "prog.elf");
  EXPECT_TRUE(fs::is_regular_file(elf("prog.elf")));
  EXPECT_NE(text("compiler/statusstring").find("\nCompiling file " + source("prog.src") + "\n"), std::string::npos)
      << text("compiler/statusstring");
  EXPECT_TRUE(log.contains("Compiling file " + source("prog.src")));

  fs::remove(elf("prog.elf"));
  compileFile("sub/other.src");
  EXPECT_EQ(number("compiler/status"), 0);
  EXPECT_EQ(text("elf/file"), "prog.elf");
  EXPECT_TRUE(fs::is_regular_file(elf("prog.elf")));
  EXPECT_FALSE(fs::exists(elf("other.elf")));
}

TEST_F(AwgModuleTest, TwoCoresGetAnImageEach) {
  startOnDevice("TORVA8", 1);
  writeFile(source("prog.src"), kProgram);
  compileFile("prog.src");
  EXPECT_EQ(number("compiler/status"), 0);
  const std::string status = text("compiler/statusstring");
  EXPECT_EQ(status, "Compilation started\nDetected 1 devices with a total of 2 AWG cores.\nCompiling file " +
                        source("prog.src") + " for core 1 of 2\nCompilation successful\nCompiling file " +
                        source("prog.src") + " for core 2 of 2\nCompilation successful");
  EXPECT_TRUE(fs::is_regular_file(elf("0prog.elf")));
  EXPECT_TRUE(fs::is_regular_file(elf("1prog.elf")));
  EXPECT_FALSE(fs::exists(elf("prog.elf")));
  EXPECT_EQ(text("elf/file"), "prog.elf");
}

TEST_F(AwgModuleTest, CompileFailuresAreReportedAndLeaveNoImage) {
  struct Case {
    const char* name;
    const char* devtype;
    const char* source;
    const char* lastLine;
    bool reachesTheCompiler;
  };
  const Case cases[] = {
      {"syntax error", "VRZ", kBrokenProgram, "\nCompilation failed", true},
      // No machine code is a failure too: a success here would upload an older image.
      {"no code", "TORVA8", kCommentOnly, "\nCompilation failed", true},
      // Refused before any image is touched.
      {"unsupported family", "LQ", kProgram, "\nTrying to compile for unsupported instrument", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOnDevice(c.devtype);
    // An image of an earlier compile must not be left for the upload to send.
    writeFile(elf("awg_default.elf"), "an older image");
    compileString(c.source);
    EXPECT_EQ(number("compiler/status"), 1);
    const std::string status = text("compiler/statusstring");
    const std::string last = c.lastLine;
    ASSERT_GE(status.size(), last.size()) << status;
    EXPECT_EQ(status.substr(status.size() - last.size()), last) << status;
    if (c.reachesTheCompiler) {
      EXPECT_FALSE(fs::exists(elf("awg_default.elf")));
    } else {
      EXPECT_EQ(readFile(elf("awg_default.elf")), "an older image");
    }
    TearDown();
  }
}

TEST_F(AwgModuleTest, MissingSourcesFailWithTheirReasonInTheLog) {
  startOnDevice("VRZ");
  LogCapture log;
  compileFile("");
  EXPECT_EQ(number("compiler/status"), 1);
  // The reason follows the failure on a line of its own.
  EXPECT_EQ(text("compiler/statusstring"),
            "Compilation started\nCompilation failed\nSequencer file to compile missing.");
  EXPECT_TRUE(log.contains("AWG module: compiler failed: Exception: Sequencer file to compile missing."))
      << log.text();

  compileFile("absent.src");
  EXPECT_EQ(number("compiler/status"), 1);
  const std::string status = text("compiler/statusstring");
  EXPECT_NE(status.find(source("absent.src")), std::string::npos) << status;
  EXPECT_EQ(status.substr(status.rfind('\n')), "\nCompilation failed");
  EXPECT_FALSE(fs::exists(elf("absent.elf")));
}

// An image that cannot be written says why after the catalog's text, also when the
// compilation had warnings to show first.
TEST_F(AwgModuleTest, AnImageThatCannotBeWrittenSaysWhyInTheStatus) {
  struct Case {
    const char* elfFile;
    const char* reason;
  };
  const Case cases[] = {{"missing/image.elf", "No such file or directory"}, {"folder.elf", "Is a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elfFile);
    startOnDevice("VRZ");
    fs::create_directories(elf("folder.elf"));
    module->set("awgModule/elf/file", std::string(c.elfFile));
    module->set("awgModule/compiler/waveforms", std::string("absent"));
    compileString(kProgram);
    EXPECT_EQ(number("compiler/status"), 1);
    const std::string status = text("compiler/statusstring");
    const std::string tail = "\nCompiling source string\nWarning: waveform '" + folder +
                             "/awg/waves/absent' does not exist\nCompiler Error: Could not write to file '" +
                             elf(c.elfFile) + "': invalid path or filename: " + c.reason + "\n\nCompilation failed";
    ASSERT_GE(status.size(), tail.size()) << status;
    EXPECT_EQ(status.substr(status.size() - tail.size()), tail) << status;
    EXPECT_TRUE(fs::is_directory(elf("folder.elf")));
    TearDown();
  }
}

TEST_F(AwgModuleTest, WarningsStillSucceedWithStatusTwo) {
  startOnDevice("VRZ");
  // The folders of the list lie inside the waves folder; one that is missing is a
  // warning, not a failure.
  fs::create_directories(folder + "/awg/waves/a");
  module->set("awgModule/compiler/waveforms", std::string("a;;absent;"));
  compileString(kProgram);
  EXPECT_EQ(number("compiler/status"), 2);
  const std::string status = text("compiler/statusstring");
  EXPECT_NE(status.find("\nCompiling source string\nWarning"), std::string::npos) << status;
  EXPECT_NE(status.find(folder + "/awg/waves/absent"), std::string::npos) << status;
  EXPECT_EQ(status.find(folder + "/awg/waves/a'"), std::string::npos) << status;
  ASSERT_TRUE(fs::is_regular_file(elf("awg_default.elf")));
  // The image names the folders the compiler was given: the pieces of the list, no
  // empty piece standing for the whole waves folder.
  const auto [waves, exitStatus] =
      runPython("import json\nfrom elftools.elf.elffile import ELFFile\n"
                "with open('" + elf("awg_default.elf") + "', 'rb') as f:\n"
                "    arguments = json.loads(ELFFile(f).get_section_by_name('.arguments').data().decode())\n"
                "print('\\n'.join(arguments['waves']))\n");
  ASSERT_EQ(exitStatus, 0) << waves;
  EXPECT_EQ(waves, folder + "/awg/waves/a\n" + folder + "/awg/waves/absent\n");
}

TEST_F(AwgModuleTest, ACompileIsFollowedByTheUploadOnlyWhenAskedFor) {
  start(sequencerScript("dev8", "VRZ"), testFolder());
  module->set("awgModule/device", std::string("dev8"));
  module->execute();
  compileString(kProgram);
  EXPECT_EQ(number("compiler/status"), 0);
  EXPECT_EQ(number("elf/status"), 0) << text("compiler/statusstring");
  const std::string image = elf("awg_default.elf");
  const auto [sum, exitStatus] =
      runPython("import binascii\nprint(binascii.crc_hqx(open('" + image + "', 'rb').read(), 0xFFFF))\n");
  ASSERT_EQ(exitStatus, 0) << sum;
  EXPECT_EQ(number("elf/checksum"), std::stoll(sum));
  EXPECT_GT(imageBlocks(), 0u);

  // Without compiler/upload the compile ends the action, and the upload status it reset
  // stays idle.
  const std::size_t blocks = imageBlocks();
  module->set("awgModule/compiler/upload", int64_t{0});
  compileString(kProgram);
  EXPECT_EQ(number("compiler/status"), 0);
  EXPECT_EQ(number("elf/status"), -1);
  EXPECT_EQ(imageBlocks(), blocks);

  // The upload alone sends the last image; its trigger reset the compile status and text.
  module->set("awgModule/elf/upload", int64_t{1});
  EXPECT_EQ(number("compiler/status"), -1);
  ASSERT_TRUE(waitUntil([&] { return number("elf/upload") == 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(number("elf/status"), 0) << text("compiler/statusstring");
  EXPECT_EQ(number("compiler/status"), -1);
  EXPECT_EQ(text("compiler/statusstring").find("Compil"), std::string::npos) << text("compiler/statusstring");
  EXPECT_GT(imageBlocks(), blocks);
  EXPECT_DOUBLE_EQ(module->progress(), module->getDouble("awgModule/progress"));
}

TEST_F(AwgModuleTest, TheUploadSendsTheImageTheCompileWrote) {
  start(sequencerScript("dev8", "TORVA8"), testFolder());
  module->set("awgModule/device", std::string("dev8"));
  // A name that starts with "/" still lies in the ELF folder, for the compile and the
  // upload alike.
  module->set("awgModule/elf/file", std::string("/rooted.elf"));
  module->execute();
  compileString(kProgram);
  EXPECT_EQ(number("compiler/status"), 0);
  EXPECT_EQ(number("elf/status"), 0) << text("compiler/statusstring");
  ASSERT_TRUE(fs::is_regular_file(elf("rooted.elf")));
  EXPECT_FALSE(fs::exists("/rooted.elf"));
  const auto [sum, exitStatus] = runPython("import binascii\nprint(binascii.crc_hqx(open('" + elf("rooted.elf") +
                                           "', 'rb').read(), 0xFFFF))\n");
  ASSERT_EQ(exitStatus, 0) << sum;
  EXPECT_EQ(number("elf/checksum"), std::stoll(sum));
}

TEST_F(AwgModuleTest, AFailedCompileUploadsNothing) {
  start(sequencerScript("dev8", "VRZ"), testFolder());
  module->set("awgModule/device", std::string("dev8"));
  module->execute();
  compileString(kProgram);
  ASSERT_EQ(number("elf/status"), 0) << text("compiler/statusstring");
  const std::size_t blocks = imageBlocks();
  // Neither a broken program nor one without code lets the upload send the image of
  // the compile before.
  for (const char* program : {kBrokenProgram, kCommentOnly}) {
    SCOPED_TRACE(program);
    compileString(program);
    EXPECT_EQ(number("compiler/status"), 1);
    EXPECT_EQ(number("elf/status"), -1);
    EXPECT_FALSE(fs::exists(elf("awg_default.elf")));
    EXPECT_EQ(imageBlocks(), blocks);
  }
  // An upload asked for by hand finds no image and says so.
  module->set("awgModule/elf/upload", int64_t{1});
  ASSERT_TRUE(waitUntil([&] { return number("elf/upload") == 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(number("elf/status"), 1) << text("compiler/statusstring");
  EXPECT_EQ(imageBlocks(), blocks);
}

TEST_F(AwgModuleTest, ASetWhileCompilingInterruptsTheCompile) {
  startOnDevice("TORVA8", 2);
  LogCapture log;
  module->set("awgModule/compiler/sourcestring", std::string(kProgram));
  // Every status line holds the worker for a moment: the set lands inside the compile.
  ASSERT_TRUE(waitUntil([&] { return text("compiler/statusstring").find("Detected") != std::string::npos; },
                        std::chrono::seconds(30)));
  module->set("awgModule/compiler/waveforms", std::string("elsewhere"));
  waitForCompile();
  EXPECT_EQ(number("compiler/status"), 1);
  const std::string status = text("compiler/statusstring");
  EXPECT_NE(status.find("\nCompilation failed\nCompiler interrupted."), std::string::npos) << status;
  EXPECT_TRUE(log.contains("AWG module: compiler failed: Exception: Compiler interrupted.")) << log.text();
  EXPECT_EQ(text("compiler/waveforms"), "elsewhere");
}

}  // namespace awg_module_test
}  // namespace test
}  // namespace quelmar
