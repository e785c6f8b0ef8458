// User compensation files against the simulated device: the device's document saved
// byte for byte, a .cal file loaded into the device as a binary image, and the ways
// both can fail. The decoder of ImpedanceImageReader.h reads the uploaded image.
#include "ImpedanceImageReader.h"
#include "ImpedanceTestRig.h"
#include "SaveTestSupport.h"

#include "FifoSupport.h"
#include "ImpedanceCalibration.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {
namespace {

using test::ImpedanceRig;

// The node that holds the device's user compensation document; the save subscribes to it and
// unsubscribes again.
const char* const kUserData = "/dev1/system/impedance/calib/user/data";

// A document with line breaks, quotes, a tab and bytes above 127: whatever the device
// hands out must reach the file unchanged.
std::string deviceDocument() {
  // The mix of line breaks, escaped quotes, a tab and bytes above 127 makes any re-encoding or
  // reformatting visible in the byte comparison.
  std::string doc = "{\n    \"header\": {\"comment\": \"caf\xc3\xa9 \\\"bench\\\"\"},\n\t\"traces\": [";
  // 200 numbers i * 7919 % 1000 joined by " ,". The odd spacing would not survive a JSON round
  // trip.
  for (int i = 0; i < 200; ++i) doc += (i ? " ," : "") + std::to_string(i * 7919 % 1000);
  return doc + "]\n}\n";
}

// A rig whose device holds `document` (none when empty), served in `blocks` blocks.
std::unique_ptr<ImpedanceRig<>> deviceWithDocument(const std::string& folder, const std::string& document,
                                                   int blocks, const std::string& rules = "") {
  // With an empty document no option is written, so the simulated device holds no user
  // compensation.
  std::string options;
  if (!document.empty()) {
    // The simulated device serves the document from this file, split into userDataBlocks blocks.
    const std::string file = folder + "/device-document.bin";
    test::writeFile(file, document);
    options = R"(, "impedance": {"userDataFile": ")" + file + R"(", "userDataBlocks": )" + std::to_string(blocks) +
              "}";
  }
  auto rig = std::make_unique<ImpedanceRig<>>(test::impedanceScript("LQ", options, rules));
  // Messages from choosing the device are cleared, so a test sees only its own.
  rig->chooseDevice();
  rig->access->status().messages.clear();
  return rig;
}

// The requests of `request` for `path` among the frames from `from` on.
std::size_t requestsFor(const ImpedanceRig<>& rig, const std::string& request, const std::string& path,
                        std::size_t from = 0) {
  // Counts the frames from index from on whose request and path both match.
  std::size_t n = 0;
  const auto frames = rig.server->frames();
  for (std::size_t i = from; i < frames.size(); ++i) {
    const auto& d = frames[i].decoded;
    n += d.get<std::string>("request", "") == request && d.get<std::string>("path", "") == path ? 1 : 0;
  }
  return n;
}

// A failed ASSERT here returns only from this helper; the calling test goes on.
void expectOneMessage(ImpedanceTestAccess& a, int32_t level, const std::string& text) {
  ASSERT_EQ(a.status().messages.size(), 1u);
  EXPECT_EQ(a.status().messages[0].level, level);
  EXPECT_EQ(a.status().messages[0].text, text);
}

TEST(ImpedanceUserCompensationSave, DocumentServedInThreeBlocksIsWrittenByteForByte) {
  const std::string folder = test::freshFolder("impedance_save");
  const std::string document = deviceDocument();
  // One block and three blocks must yield the same file.
  for (int blocks : {1, 3}) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks");
    auto rig = deviceWithDocument(folder, document, blocks);
    auto& a = *rig->access;
    a.setText("path", folder);
    a.setText("filename", "comp" + std::to_string(blocks));
    const std::string name = "comp" + std::to_string(blocks) + ".cal";

    EXPECT_TRUE(a.saveUserCompensation());

    EXPECT_EQ(test::readFile(folder + "/" + name), document);
    expectOneMessage(a, kImpedanceInfo, "Successfully saved user compensation as '" + name + "'.");
    // Exactly one subscribe and one unsubscribe per save, even when the document arrives in three
    // blocks.
    EXPECT_EQ(requestsFor(*rig, "subscribe", kUserData), 1u);
    EXPECT_EQ(requestsFor(*rig, "unsubscribe", kUserData), 1u);
  }
}

// The file name is sanitised, not refused. Slashes and ".." are removed, and "<" becomes "&lt;".
TEST(ImpedanceUserCompensationSave, FileNameCannotLeaveTheFolder) {
  const std::string folder = test::freshFolder("impedance_save_names");
  boost::filesystem::create_directories(folder + "/inner");
  struct Case {
    const char* filename;
    const char* written;
  } cases[] = {
      {"a/b", "ab.cal"},
      {"a<b", "a&lt;b.cal"},
      {"../up", "up.cal"},
      {"..\\back", "back.cal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    auto rig = deviceWithDocument(folder, "{}", 1);
    auto& a = *rig->access;
    a.setText("path", folder + "/inner");
    a.setText("filename", c.filename);
    EXPECT_TRUE(a.saveUserCompensation());
    EXPECT_EQ(test::readFile(folder + "/inner/" + c.written), "{}");
    expectOneMessage(a, kImpedanceInfo, std::string("Successfully saved user compensation as '") + c.written + "'.");
  }
  // Nothing reaches the parent folder, and "a/b" creates no subfolder.
  EXPECT_FALSE(boost::filesystem::exists(folder + "/up.cal"));
  EXPECT_FALSE(boost::filesystem::exists(folder + "/a"));
}

TEST(ImpedanceUserCompensationSave, FailuresLeaveOneErrorAndNoFile) {
  const std::string folder = test::freshFolder("impedance_save_failures");
  struct Case {
    const char* name;
    bool document;
    const char* path;  // below folder
    const char* filename;
    const char* message;
    bool subscribes;
  } cases[] = {
      {"no valid compensation", false, "", "comp", "No valid user compensation found.", false},
      {"empty file name", true, "", "", "Filename cannot be empty. Will not save user compensation.", false},
      {"missing folder", true, "/missing", "comp",
       "Cannot open file comp.cal. Failed to save compensation data. No such file or directory.", true},
      {"a FIFO no program reads from", true, "/fifo", "comp",
       "Cannot open file comp.cal. Failed to save compensation data. Is a FIFO that no program reads from.", true},
  };
  // The FIFO is made once, before the loop. Only the "/fifo" case points at it.
  boost::filesystem::create_directories(folder + "/fifo");
  test::makeFifo(folder + "/fifo/comp.cal");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = deviceWithDocument(folder, c.document ? "{}" : "", 1);
    auto& a = *rig->access;
    a.setText("path", folder + c.path);
    a.setText("filename", c.filename);
    // The FIFO case has no reader; the save must report it rather than write there.
    test::expectNoWaitOn(folder + "/fifo/comp.cal", [&] { EXPECT_FALSE(a.saveUserCompensation()); });
    expectOneMessage(a, kImpedanceError, c.message);
    EXPECT_FALSE(boost::filesystem::exists(folder + "/comp.cal"));
    EXPECT_FALSE(boost::filesystem::exists(folder + "/missing"));
    // A missing document and an empty file name fail before the subscribe. A missing folder and
    // the FIFO fail after the document was read, and still unsubscribe.
    EXPECT_EQ(requestsFor(*rig, "subscribe", kUserData), c.subscribes ? 1u : 0u);
    EXPECT_EQ(requestsFor(*rig, "unsubscribe", kUserData), c.subscribes ? 1u : 0u);
  }
}

TEST(ImpedanceUserCompensationSave, FailedReadUnsubscribesAndEndsInSaveDone) {
  const std::string folder = test::freshFolder("impedance_save_read");
  // The first read of the user data node is answered with an error of status 32768.
  const std::string rules =
      R"([{"path": "/dev1/system/impedance/calib/user/data", "read": true, "nth": 1, "action": "error", )"
      R"("status": 32768}])";
  auto rig = deviceWithDocument(folder, deviceDocument(), 3, rules);
  auto& a = *rig->access;
  a.setText("path", folder);
  a.setText("filename", "comp");
  // The save runs as the worker would run it. With save = 1, run() in IDLE moves to SAVE, and the
  // next run() saves.
  a.setFinished(false);
  a.setInt("save", 1);
  a.run();  // IDLE: the trigger leads to SAVE
  ASSERT_EQ(a.runState(), SAVE);
  a.run();
  EXPECT_EQ(a.runState(), IDLE);
  // After the failure the trigger is reset to 0 and the state returns to IDLE.
  EXPECT_EQ(a.integer("save"), 0);
  ASSERT_FALSE(a.status().messages.empty());
  EXPECT_EQ(a.status().messages.back().level, kImpedanceError);
  EXPECT_EQ(a.status().messages.back().text, "QMAPIServerException with status code: 32768. Error (general).");
  EXPECT_FALSE(boost::filesystem::exists(folder + "/comp.cal"));
  EXPECT_EQ(requestsFor(*rig, "subscribe", kUserData), 1u);
  EXPECT_EQ(requestsFor(*rig, "unsubscribe", kUserData), 1u);
}

TEST(ImpedanceUserCompensationSave, DocumentThatNeverComesIsReportedAndUnsubscribed) {
  const std::string folder = test::freshFolder("impedance_save_silent");
  // The get as poll data is answered with a match count of 1 (message type 6) but no
  // value: the poll ends empty.
  const std::string rules =
      R"([{"path": "/dev1/system/impedance/calib/user/data", "read": true, "action": "frame", "type": 6, )"
      R"("hex": "01000000"}])";
  // The document is set up but never delivered; the rule answers each read with an empty frame.
  auto rig = deviceWithDocument(folder, deviceDocument(), 3, rules);
  auto& a = *rig->access;
  a.setText("path", folder);
  a.setText("filename", "comp");
  EXPECT_FALSE(a.saveUserCompensation());
  expectOneMessage(a, kImpedanceError, "Cannot read compensation data. Failed to save compensation data.");
  EXPECT_FALSE(boost::filesystem::exists(folder + "/comp.cal"));
  EXPECT_EQ(requestsFor(*rig, "subscribe", kUserData), 1u);
  EXPECT_EQ(requestsFor(*rig, "unsubscribe", kUserData), 1u);
}

// A calibration record of two traces with one range each, as a .cal file would hold it.
CalibTraces fileCalibration() {
  // Two traces that differ only in their current range, 0.01 A and 1e-4 A. Each holds three
  // frequencies, and all six lists carry the same values.
  CalibTraces calibration;
  calibration.mode = SOL;
  calibration.comment = "from file";
  calibration.setDefaultFreqLimits();
  for (int r = 0; r < 2; ++r) {
    CalibTrace trace("trace" + std::to_string(r), 0);
    trace.voltageRanges = {3.0f};
    trace.currentRanges = {r == 0 ? 0.01f : 1e-4f};
    trace.frequency = {1000.0, 2000.0, 3000.0};
    for (auto* list : {&trace.shortTrace, &trace.openTrace, &trace.loadTrace, &trace.commonModeTrace,
                       &trace.short2PTTrace, &trace.load2PTTrace}) {
      *list = {{1.0, 0.5}, {2.0, 0.25}, {3.0, 0.125}};
    }
    trace.loadRC = {1000.0, 0.0};
    calibration.traces.push_back(trace);
  }
  return calibration;
}

// Writes the record's JSON serialization, as a .cal file holds it.
void writeCalFile(const std::string& path, const CalibTraces& calibration) {
  std::vector<uint8_t> json;
  calibration.writeCalibTraceJSON(json);
  test::writeFile(path, std::string(json.begin(), json.end()));
}

TEST(ImpedanceUserCompensationLoad, WrittenFileReachesTheDeviceAsAnImage) {
  const std::string folder = test::freshFolder("impedance_load");
  // A file in a subfolder loads, unlike a save, whose slash is stripped from the name.
  boost::filesystem::create_directories(folder + "/sub");
  writeCalFile(folder + "/comp.cal", fileCalibration());
  writeCalFile(folder + "/sub/comp.cal", fileCalibration());
  for (const char* filename : {"comp", "sub/comp"}) {
    SCOPED_TRACE(filename);
    // An empty document: the device starts without a user compensation.
    auto rig = deviceWithDocument(folder, "", 1);
    auto& a = *rig->access;
    a.setText("path", folder);
    a.setText("filename", filename);
    // Frames before this mark belong to setup. Only the load's own frames are inspected.
    const std::size_t from = rig->frameCount();

    EXPECT_TRUE(a.loadUserCompensation());

    const auto uploads = test::receivedUploads(*rig->server, from);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].path, "/dev1/raw/impedance/calib/user/binarydata");
    // The upload is decoded back into mode, comment and traces to compare it with fileCalibration.
    const test::DecodedImage image = test::decodeCalibrationImage(uploads[0].bytes);
    EXPECT_EQ(image.mode, static_cast<uint32_t>(SOL));
    EXPECT_EQ(image.comment, "from file");
    ASSERT_EQ(image.traces.size(), 2u);
    EXPECT_EQ(image.traces[0].currentRanges, std::vector<float>{0.01f});
    EXPECT_EQ(image.traces[1].currentRanges, std::vector<float>{1e-4f});
    EXPECT_EQ(image.traces[1].points, 3u);
    const auto writes = rig->writes(from);
    ASSERT_FALSE(writes.empty());
    // The store write with value 1 is the last write of the load; it comes after the upload.
    EXPECT_EQ(writes.back().path, "/dev1/system/impedance/calib/internal/store");
    EXPECT_EQ(writes.back().value, "1");
    expectOneMessage(a, kImpedanceInfo,
                     "Successfully loaded user compensation '" + std::string(filename) + ".cal'.");
    // The module's own calibration is not the file's.
    EXPECT_EQ(a.transferCalibTraces().mode, NONE);
    EXPECT_TRUE(a.transferCalibTraces().traces.empty());
  }
}

TEST(ImpedanceUserCompensationLoad, FailuresLeaveOneErrorAndSendNothing) {
  const std::string folder = test::freshFolder("impedance_load_failures");
  boost::filesystem::create_directories(folder + "/inner");
  writeCalFile(folder + "/outside.cal", fileCalibration());
  // A record whose traces are all removed; loading it is reported as a failed load.
  CalibTraces empty = fileCalibration();
  empty.traces.clear();
  writeCalFile(folder + "/inner/empty.cal", empty);
  // Holes after a whole document: refused by its size before a byte is read.
  writeCalFile(folder + "/inner/huge.cal", fileCalibration());
  // Extends the file with zero bytes to one byte above kMaxCalibrationDocumentBytes. The message
  // shows the limit as 67108864 bytes.
  boost::filesystem::resize_file(folder + "/inner/huge.cal", kMaxCalibrationDocumentBytes + 1);
  struct Case {
    const char* filename;
    const char* message;
  } cases[] = {
      {"", "Please choose a file to load a user compensation."},
      {"nothere", "File 'nothere.cal' does not exist."},
      {"../outside", "File '../outside.cal' is not inside the folder '%'."},
      {"empty",
       "Failed to load user compensation 'empty.cal'. \nPlease make sure you are using an original compensation "
       "file."},
      {"huge", "File 'huge.cal' is 67108865 bytes, above the limit of 67108864 bytes for compensation files."},
      {"fifo", "Cannot open file 'fifo.cal'. Is a FIFO, not a regular file."},
      {"folder", "Cannot open file 'folder.cal'. Is a directory, not a regular file."},
  };
  // A FIFO and a directory, both with the .cal name, must be refused as non-regular files.
  test::makeFifo(folder + "/inner/fifo.cal");
  boost::filesystem::create_directories(folder + "/inner/folder.cal");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    auto rig = deviceWithDocument(folder, "", 1);
    auto& a = *rig->access;
    a.setText("path", folder + "/inner");
    a.setText("filename", c.filename);
    const std::size_t from = rig->frameCount();
    test::expectNoWaitOn(folder + "/inner/fifo.cal", [&] { EXPECT_FALSE(a.loadUserCompensation()); });
    // The folder path is known only at run time, so '%' in the expected text is replaced by it.
    std::string message = c.message;
    const auto mark = message.find('%');
    if (mark != std::string::npos) message.replace(mark, 1, folder + "/inner");
    expectOneMessage(a, kImpedanceError, message);
    // No failure writes to the device; not even the store flag is set.
    EXPECT_TRUE(rig->writes(from).empty());
  }
}

// The parser's text reaches the user with the file it is about. White space after the
// document is JSON's own and loads; anything else after it does not.
TEST(ImpedanceUserCompensationLoad, UnreadableFileEndsInLoadDoneWithTheParserTextAndTheFile) {
  const std::string folder = test::freshFolder("impedance_load_parse");
  std::vector<uint8_t> whole;
  fileCalibration().writeCalibTraceJSON(whole);
  const std::string document(whole.begin(), whole.end());
  // Cutting just before the "OPEN" key leaves the parser expecting a key string.
  const std::size_t cut = document.find("\"OPEN\"");
  ASSERT_NE(cut, std::string::npos);
  struct Case {
    const char* name;
    std::string text;
    /// The message after the file's path; empty for a file that loads.
    std::string message;
  };
  const Case cases[] = {
      {"cut after the header's key", "{\"header\": ", "(1): expected value"},
      {"cut before a key", document.substr(0, cut),
       "(" + std::to_string(1 + std::count(document.begin(), document.begin() + cut, '\n')) +
           "): expected key string"},
      {"something after the document", document + "\n]",
       "(" + std::to_string(2 + std::count(document.begin(), document.end(), '\n')) + "): garbage after data"},
      {"white space after the document", document + std::string(1 << 20, ' ') + "\n\t\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(folder + "/comp.cal", c.text);
    auto rig = deviceWithDocument(folder, "", 1);
    auto& a = *rig->access;
    a.setText("path", folder);
    a.setText("filename", "comp");
    // The load runs through the state machine: the first run() turns the trigger into LOAD, and
    // the second loads and returns to IDLE.
    a.setFinished(false);
    a.setInt("load", 1);
    a.run();  // IDLE: the trigger leads to LOAD
    ASSERT_EQ(a.runState(), LOAD);
    const std::size_t from = rig->frameCount();
    a.run();
    EXPECT_EQ(a.runState(), IDLE);
    EXPECT_EQ(a.integer("load"), 0);
    ASSERT_EQ(a.status().messages.size(), 1u);
    if (c.message.empty()) {
      EXPECT_EQ(a.status().messages[0].level, kImpedanceInfo);
      EXPECT_EQ(a.status().messages[0].text, "Successfully loaded user compensation 'comp.cal'.");
      EXPECT_EQ(test::receivedUploads(*rig->server, from).size(), 1u);
    } else {
      EXPECT_EQ(a.status().messages[0].level, kImpedanceError);
      // The parser's own text, as it reached the user, after the file it is about.
      EXPECT_EQ(a.status().messages[0].text, folder + "/comp.cal" + c.message);
      EXPECT_TRUE(test::receivedUploads(*rig->server, from).empty());
    }
  }
}

}  // namespace
}  // namespace impl
}  // namespace quelmar
