/*
 * Tests how the AWG compiler facade loads waveform files: folder walks, choice by extension,
 * decoding of raw sample files, unusable paths turned into warnings, and the cancel callback. Each
 * test writes files into its own folder and builds an AWGCompilerImpl from a VRZ module config. It
 * then calls loadWaveforms and inspects three results: the wavetable, the collected message text
 * and the recorded wave paths. Registered flattens each wavetable entry so a whole registration
 * order can be compared in one expectation, and ScriptedCancel lets a test script the cancel
 * answers.
 */
#include "AWGCompilerImpl.h"

#include "CompileCancelCallback.h"
#include "Constants.h"
#include "FifoSupport.h"
#include "LogCapture.h"
#include "AWGCompilerConfig.h"
#include "QMException.h"
#include "TestFolders.h"
#include "TestSupport.h"
#include "Wavetable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace awgCompilerWaveFilesTest {

namespace fs = std::filesystem;
using test_folders::writeFile;

// Every folder of this suite lives under the shared "awg-wave-files" group, one per test name.
std::string freshFolder(const std::string& name) { return test_folders::freshFolder("awg-wave-files", name); }

/// Name, kind and file path of every registered waveform, in registration order.
struct Registered {
  std::string name;
  WaveformKind kind;
  std::string path;
  // Compares all three fields so EXPECT_EQ can match whole vectors; the operator<< below lets
  // gtest print a mismatch, with the kind shown as its integer value.
  bool operator==(const Registered& other) const {
    return name == other.name && kind == other.kind && path == other.path;
  }
};

std::ostream& operator<<(std::ostream& out, const Registered& r) {
  return out << r.name << "/" << static_cast<int>(r.kind) << "/" << r.path;
}

std::vector<Registered> registered(const AWGCompilerImpl& facade) {
  std::vector<Registered> result;
  for (const std::shared_ptr<Waveform>& waveform : facade.wavetable().waveforms()) {
    // A waveform with no backing file is recorded with an empty path.
    result.push_back({waveform->name, waveform->kind, waveform->file ? waveform->file->path : std::string()});
  }
  return result;
}

/// Answers each question with what the function says.
class ScriptedCancel : public CompileCancelCallback {
 public:
  explicit ScriptedCancel(std::function<bool()> answer) : m_answer(std::move(answer)) {}
  // The function is called anew on every question, so a test can count the calls or act on the
  // file system as a side effect.
  bool cancel() const override { return m_answer(); }

 private:
  std::function<bool()> m_answer;
};

// Lowercase .csv and .wave files are registered, and .txt counts as CSV; only the last extension
// is stripped, giving "ramp.long". Files named c.dat, WAVE.CSV and noext are ignored without a
// message, and d.wave16 only logs a warning.
TEST(AWGCompilerWaveFiles, AFolderWalkRegistersByExtensionAndSkipsTheCacheFolder) {
  const fs::path folder = freshFolder("walk");
  const std::string a = writeFile(folder / "a.csv", "0.5\n");
  const std::string b = writeFile(folder / "sub" / "b.wave", std::string("\x00\x40", 2));
  const std::string ramp = writeFile(folder / "sub" / "deeper" / "ramp.long.txt", "0.1\n");
  writeFile(folder / "c.dat", "1\n");
  writeFile(folder / "WAVE.CSV", "1\n");
  writeFile(folder / "noext", "1\n");
  writeFile(folder / "d.wave16", std::string("\x00\x40", 2));
  // The parsed-file cache keeps ELF files named like raw waveforms.
  writeFile(folder / ".cache" / "csv0123.wave", std::string("\x7f" "ELF", 4));

  // The same cache folder spelled three ways: plain, with a trailing slash, and through "sub/..".
  // It must be skipped in every spelling.
  for (const std::string& cache : {(folder / ".cache").string(), (folder / ".cache").string() + "/",
                                   (folder / "sub" / ".." / ".cache").string()}) {
    SCOPED_TRACE(cache);
    AWGCompilerConfig config = moduleCompilerConfig(DeviceType::VRZ);
    config.cacheDirectory = cache;
    AWGCompilerImpl facade(config);
    // Captures log output at warning level so the single "not yet implemented" warning for
    // d.wave16 can be counted.
    test::LogCapture log(logging::warning);
    facade.loadWaveforms({folder.string()});
    EXPECT_EQ(registered(facade), (std::vector<Registered>{{"a", WaveformKind::eCSVFILE, a},
                                                            {"b", WaveformKind::eRAWFILE, b},
                                                            {"ramp.long", WaveformKind::eCSVFILE, ramp}}));
    const std::string notLoaded = "Attempting to load waveform file in TORVA sample format. Not yet implemented!";
    EXPECT_EQ(log.count(logging::warning, notLoaded), 1u);
    EXPECT_EQ(facade.getMessageText(), "");
    // Only the folder as given is recorded, not the files found inside it.
    EXPECT_EQ(facade.wavePaths(), std::vector<std::string>{folder.string()});
  }
}

// Traced from the cases, raw files are little-endian 16-bit words whose low two bits are markers.
// For example, 0x7FFD gives marker 1 and sample 0x7FFC = 32764, divided by 32767, and 0x8002 gives
// marker 2 and sample -32768. markerUsage is the OR of all markers: 1|2 = 3. A trailing odd byte
// is dropped.
TEST(AWGCompilerWaveFiles, RawFilesDecodeSamplesAndMarkers) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<double> samples;
    std::vector<uint8_t> markers;
    uint8_t usage;
  };
  const Case cases[] = {
      {"two words", std::string("\xFD\x7F\x02\x80", 4), {32764 / 32767.0, -32768 / 32767.0}, {1, 2}, 3},
      {"odd trailing byte", std::string("\x00\x40\x01\x00\x07", 5), {16384 / 32767.0, 0.0}, {0, 1}, 1},
      {"one byte", std::string("\x07", 1), {}, {}, 0},
      {"empty", std::string(), {}, {}, 0},
  };
  const fs::path folder = freshFolder("raw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = writeFile(folder / "w.bin", c.bytes);
    const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
    AWGCompilerImpl facade(facadeConfig);
    facade.loadWaveforms({path});
    // The waveform is named after the file without its extension.
    const std::shared_ptr<Waveform> waveform = facade.wavetable().getWaveform("w");
    ASSERT_TRUE(waveform);
    EXPECT_EQ(waveform->kind, WaveformKind::eRAWFILE);
    EXPECT_EQ(waveform->signal.samples, c.samples);
    EXPECT_EQ(waveform->signal.markers, c.markers);
    EXPECT_EQ(waveform->signal.markerUsage, std::vector<uint8_t>{c.usage});
    EXPECT_EQ(waveform->signal.channels, 1u);
  }
}

// A missing path and a directly named pipe each give a "does not exist" warning, and the over-long
// name gives "no such file or directory". Loading still goes on and registers g.wave from the
// walked folder, while the pipe found during the walk adds no warning.
TEST(AWGCompilerWaveFiles, PathsThatAreNoWaveformFilesBecomeWarnings) {
  const fs::path folder = freshFolder("missing");
  const std::string missing = (folder / "nowhere").string();
  const std::string pipe = (folder / "pipe.wave").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A pipe in a walked folder is no regular file and is left alone; named directly, it
  // must not be opened (that would wait for a writer forever).
  const std::string good = writeFile(folder / "sub" / "g.wave", std::string("\x00\x40", 2));
  // A name the file system refuses to look up at all.
  const std::string unusable = (folder / std::string(300, 'n')).string();
  const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
  AWGCompilerImpl facade(facadeConfig);
  facade.loadWaveforms({missing, folder.string(), pipe, unusable});
  EXPECT_EQ(facade.getMessageText(), "Warning: waveform '" + missing + "' does not exist\nWarning: waveform '" +
                                         pipe + "' does not exist\nWarning: no such file or directory: '" +
                                         unusable + "'\n");
  EXPECT_EQ(registered(facade), (std::vector<Registered>{{"g", WaveformKind::eRAWFILE, good}}));
  // Every requested path is recorded as given, even those that produced warnings.
  EXPECT_EQ(facade.wavePaths(), (std::vector<std::string>{missing, folder.string(), pipe, unusable}));
}

// The expected order shows the walk lists a folder's own files before its subfolders, and x before
// y, whatever the creation order. Both files named "w" are registered; lookup by name returns the
// first, and notUnique marks the duplicate.
TEST(AWGCompilerWaveFiles, FoldersAreWalkedInPathOrder) {
  const fs::path folder = freshFolder("order");
  // Created in the reverse of the order they are expected in.
  const std::string second = writeFile(folder / "y" / "w.csv", "0.5\n");
  const std::string first = writeFile(folder / "x" / "w.csv", "0.5\n");
  const std::string single = writeFile(folder / "a.csv", "0.5\n");
  const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
  AWGCompilerImpl facade(facadeConfig);
  facade.loadWaveforms({folder.string()});
  EXPECT_EQ(registered(facade), (std::vector<Registered>{{"a", WaveformKind::eCSVFILE, single},
                                                          {"w", WaveformKind::eCSVFILE, first},
                                                          {"w", WaveformKind::eCSVFILE, second}}));
  EXPECT_EQ(facade.wavetable().getWaveform("w")->file->path, first);
  EXPECT_TRUE(facade.wavetable().getWaveform("w")->notUnique);
}

TEST(AWGCompilerWaveFiles, TheCancelCallbackIsAskedBeforeEachFile) {
  const fs::path folder = freshFolder("cancel");
  const std::string a = writeFile(folder / "a.csv", "0.5\n");
  const std::string b = writeFile(folder / "b.wave", std::string("\x00\x40", 2));
  {
    // Yes at once: nothing is loaded, but every path is recorded for the image.
    const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
    AWGCompilerImpl facade(facadeConfig);
    auto callback = std::make_shared<ScriptedCancel>([] { return true; });
    facade.setCallback(callback);
    facade.loadWaveforms({folder.string(), "other"});
    EXPECT_TRUE(registered(facade).empty());
    // The nonexistent "other" is recorded too, since recording does not depend on loading.
    EXPECT_EQ(facade.wavePaths(), (std::vector<std::string>{folder.string(), "other"}));
  }
  {
    // Held weakly: a callback its owner let go is not asked.
    const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
    AWGCompilerImpl facade(facadeConfig);
    int asked = 0;
    // The temporary shared_ptr is the only owner, so the callback is destroyed once this statement
    // ends.
    facade.setCallback(std::make_shared<ScriptedCancel>([&] { return ++asked > 0; }));
    facade.loadWaveforms({folder.string()});
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(registered(facade).size(), 2u);
  }
  // A raw file gone between the walk and its reading, or a FIFO put in its place (which
  // must not be waited on): the files before it stay, and the reason is given.
  const struct {
    bool fifo;
    const char* reason;
  } swaps[] = {{false, "No such file or directory"}, {true, "Is a FIFO, not a regular file"}};
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.reason);
    // The previous iteration removed or replaced b, so it is written again first.
    writeFile(b, std::string("\x00\x40", 2));
    const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
    AWGCompilerImpl facade(facadeConfig);
    // The callback is also asked before a.csv, so b is already gone by then; a.csv still loads and
    // b fails.
    auto callback = std::make_shared<ScriptedCancel>([&] {
      fs::remove(b);
      // The callback runs again before later files, so the FIFO is made only when nothing is at
      // the path yet; symlink_status checks the name itself without following it.
      if (swap.fifo && !fs::exists(fs::symlink_status(b))) test::makeFifo(b);
      return false;
    });
    facade.setCallback(callback);
    const std::string text = "waveform '" + b + "' does not exist: " + swap.reason;
    test::expectNoWaitOn(b, [&] {
      try {
        facade.loadWaveforms({folder.string()});
        // Reaching this line means loading returned normally, which the test treats as a failure.
        ADD_FAILURE() << "a raw file that cannot be opened must fail the loading";
      } catch (const QMAWGCompilerException& e) {
        EXPECT_EQ(std::string(e.what()), text);
      }
    });
    EXPECT_EQ(registered(facade), (std::vector<Registered>{{"a", WaveformKind::eCSVFILE, a}}));
    // The error thrown is also kept in the message text, with a "Compiler Error: " prefix.
    EXPECT_EQ(facade.getMessageText(), "Compiler Error: " + text + "\n");
  }
}

}  // namespace awgCompilerWaveFilesTest
}  // namespace quelmar
