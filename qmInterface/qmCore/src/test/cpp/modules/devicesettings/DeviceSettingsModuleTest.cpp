// The device settings module against the fake server's settings devices: commands
// run on the worker thread, the saved file (read back with Python's XML parser), merging
// into existing files, loading as seen in the server's set log, the error modes and
// interruption at device boundaries.
#include "DeviceSettingsSave.h"

#include "ChildExceptionSlot.h"
#include "CoreBaseTestSupport.h"
#include "CoreConnection.h"
#include "FakeServer.h"
#include "FifoSupport.h"
#include "LogCapture.h"
#include "PythonOracle.h"
#include "Settings.h"
#include "QMException.h"
#include "TestModule.h"
#include "TestSupport.h"

#include <boost/exception_ptr.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quelmar {
namespace {

using test::LogCapture;

/// One set as the server received it: request name, path as sent, value as logged.
struct LoggedSet {
  // Request name as the server logged it, such as setDouble or setVectorChunk; setsSince keeps
  // only names starting with "set".
  std::string request;
  std::string path;
  std::string value;
};

// The fake server reads this JSON script. The rules text is inserted between the brackets as it
// stands, so callers pass comma-separated objects, and an empty string leaves the list empty; one
// test passes its own settingsDevices list instead of "default".
std::string scriptWith(const std::string& rules = "") {
  return R"({"settingsDevices": "default", "rules": [)" + rules + "]}";
}

class DeviceSettingsModuleTest : public ::testing::Test {
 protected:
  // Each test gets a folder named after itself under the temporary home, so one test does not read
  // files left by another; with ownFolder false the module keeps the path it starts with.
  void start(const std::string& script = scriptWith(), bool ownFolder = true) {
    test::FakeServerOptions options;
    options.script = script;
    server = std::make_unique<test::FakeServer>(options);
    folder = test::tempHome() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(folder);
    // The slot passed here is the one that slot.take reads later, when a test checks whether the
    // worker raised an exception.
    module = std::make_shared<DeviceSettingsSave>(&slot, "127.0.0.1", server->port(), 6, "", "session");
    if (ownFolder) module->set("deviceSettings/path", folder);
    // Errors as log lines: a test that wants the exception asks for it.
    module->set("deviceSettings/throwonerror", int64_t{0});
  }

  // The module is stopped and released first; server is declared before the other members, so it
  // is destroyed last and outlives the module's connection.
  void TearDown() override {
    if (module) {
      EXPECT_TRUE(test::stopAndWait(*module));
    }
    module.reset();
  }

  /// Runs one command to its end; the worker may have thrown (see slot).
  void run(const std::string& command, const std::string& devices) {
    module->set("deviceSettings/device", devices);
    module->set("deviceSettings/command", command);
    module->execute();
    // An ASSERT failing inside this helper returns only from the helper, so the calling test
    // carries on with whatever state the module reached; the 30 s bound keeps a stuck command from
    // hanging the run.
    ASSERT_TRUE(test::waitUntil([&] { return module->finished(); }, std::chrono::seconds(30)));
  }

  std::string file(const std::string& name = "settings.xml") const { return folder + "/" + name; }

  /// The sets logged since frame index from, of the module's requests.
  std::vector<LoggedSet> setsSince(std::size_t from) const {
    std::vector<LoggedSet> out;
    const auto frames = server->frames();
    // frames() is the server's whole log, so callers note its size before a command and pass that
    // here to see only that command's writes.
    for (std::size_t i = from; i < frames.size(); ++i) {
      const auto& decoded = frames[i].decoded;
      const std::string request = decoded.get<std::string>("request", "");
      // rfind("set", 0) can match only at position 0, which makes it a prefix test.
      if (request.rfind("set", 0) != 0) continue;
      // The value column depends on the request: the elements for a vector chunk, "real,imag" for
      // a complex, the value field otherwise; an absent field gives "".
      const std::string value = request == "setVectorChunk" ? decoded.get<std::string>("elements", "")
                                : request == "setComplex"     ? decoded.get<std::string>("real", "") + "," +
                                                                decoded.get<std::string>("imag", "")
                                                              : decoded.get<std::string>("value", "");
      out.push_back({request, decoded.get<std::string>("path", ""), value});
    }
    return out;
  }

  // Returns the first set to the path as a pointer into sets, valid only while that vector lives;
  // nullptr means the path was not written.
  const LoggedSet* findSet(const std::vector<LoggedSet>& sets, const std::string& path) const {
    for (const auto& s : sets) {
      if (s.path == path) return &s;
    }
    return nullptr;
  }

  /// Changes a value on the server through a connection of its own, as a user would.
  void changeOnServer(const std::string& path, double value) {
    // The change goes through a connection of its own, so the module sees it only by reading the
    // device again.
    CoreConnection connection("127.0.0.1", server->port(), QM_API_V6);
    connection.connect();
    connection.setDouble(path, value);
  }

  std::unique_ptr<test::FakeServer> server;
  ChildExceptionSlot slot;
  std::shared_ptr<DeviceSettingsSave> module;
  std::string folder;
};

// The file path is pasted inside single quotes in the script, and body then runs with root bound
// to the parsed root element; a non-zero status fails the check and shows the output, with any
// Python error, in the message.
std::string pythonOf(const std::string& path, const std::string& body) {
  const auto [output, status] = test::runPython("import xml.etree.ElementTree as ET\nroot = ET.parse('" + path +
                                                "').getroot()\n" + body);
  EXPECT_EQ(status, 0) << output;
  return output;
}

// The list "dev1, DEV2" comes out as the serials dev1 and dev2, so spaces and capitals in the list
// are accepted; each level that begins with a digit is written with "ch" in front, as in
// sigouts/ch0.
TEST_F(DeviceSettingsModuleTest, SaveWritesTheDevicesOfTheList) {
  start();
  LogCapture log;
  run("save", "dev1, DEV2");
  EXPECT_EQ(module->getString("deviceSettings/errortext"), "") << log.text();
  EXPECT_EQ(module->getInt("deviceSettings/finished"), 1);
  // 1/3 is written as 0.33333333333333331, 17 significant digits, enough for the double to read
  // back unchanged; the largest uint64 is kept exactly, and system/rawlabel, status and features
  // are not saved.
  EXPECT_EQ(pythonOf(file(),
                     "d = root.findall('deviceSettings')\n"
                     "print([(e.get('deviceType'), e.get('deviceSerial')) for e in d])\n"
                     "n = d[0].find('nodes')\n"
                     "for p in ['sigouts/ch0/range', 'awgs/ch0/bytes', 'awgs/ch0/huge', 'awgs/ch0/waveform',\n"
                     "          'system/label', 'system/broken', 'system/name']:\n"
                     "    print(p, repr(n.find(p).text), n.find(p).get('vectortype'))\n"
                     "print(n.find('system/rawlabel'), n.find('status'), n.find('features'))\n"
                     "print([o.text for o in d[0].find('options')], [o.text for o in d[1].find('options')])\n"),
            "[('PX2LI', 'dev1'), ('VRZLI', 'dev2')]\n"
            "sigouts/ch0/range '1.5' None\n"
            "awgs/ch0/bytes '1,200' uint8\n"
            "awgs/ch0/huge '18446744073709551615,0' uint64\n"
            "awgs/ch0/waveform '1,2.5,0.33333333333333331' double\n"
            "system/label 'abc' 6\n"
            "system/broken None uint8\n"
            "system/name 'nan' None\n"
            "None None None\n"
            "['BOX', 'IA'] ['PID']\n");
}

// One merge case: the file's text before the save, the errortext expected after it, and a Python
// body that prints what the file holds, with its expected output.
struct MergeCase {
  const char* name;
  const char* existing;
  const char* errortext;  // after the save, with "%" for the file path
  const char* python;     // prints what the file holds afterwards
  const char* expected;
};

// Only the first case is refused; the other two rewrite the file with dev1 and dev2, dev7's
// element gone and a head element added after the kept ui child.
const MergeCase kMergeCases[] = {
    {"an old-format file is refused and left unchanged", "<ui><window>1</window></ui>",
     "Settings file % is an old format file containing only ui settings.",
     "print(root.tag, root.find('window').text)\n", "ui 1\n"},
    {"a third device's element goes, other children stay",
     "<settings format=\"6\"><ui>x</ui><deviceSettings deviceSerial=\"dev7\"/></settings>", "",
     "print([c.tag for c in root], [d.get('deviceSerial') for d in root.findall('deviceSettings')])\n",
     "['ui', 'head', 'deviceSettings', 'deviceSettings'] ['dev1', 'dev2']\n"},
    {"a bare device element becomes a settings file", "<deviceSettings deviceSerial=\"dev7\"/>", "",
     "print(root.tag, [d.get('deviceSerial') for d in root.findall('deviceSettings')])\n",
     "settings ['dev1', 'dev2']\n"},
};

TEST_F(DeviceSettingsModuleTest, SaveMergesIntoAnExistingFile) {
  start();
  // Mode 2 keeps the error from throwing, while errortext still carries it for the comparison
  // below.
  module->set("deviceSettings/throwonerror", int64_t{2});
  for (const auto& c : kMergeCases) {
    SCOPED_TRACE(c.name);
    test::writeFile(file(), c.existing);
    run("save", "dev1,dev2");
    std::string expectedText = c.errortext;
    const auto mark = expectedText.find('%');
    // Only the first "%" is replaced with the full path, since each refusal names the file once.
    if (mark != std::string::npos) expectedText.replace(mark, 1, file());
    EXPECT_EQ(module->getString("deviceSettings/errortext"), expectedText);
    EXPECT_EQ(pythonOf(file(), c.python), c.expected);
  }
}

TEST_F(DeviceSettingsModuleTest, FileThatDoesNotParseIsNeverReplaced) {
  start();
  LogCapture log;
  module->set("deviceSettings/throwonerror", int64_t{0});
  // The text stops inside the nodes, so the parser cannot finish it, and the readFile check at the
  // end expects it back byte for byte.
  const std::string damaged = "<settings format=\"6\"><deviceSettings deviceSerial=\"dev7\"><nodes>";
  test::writeFile(file(), damaged);
  run("save", "dev1");
  const std::string errorText = module->getString("deviceSettings/errortext");
  const std::string head =
      "Error during saving of settings.\nSettings file " + file() + " could not be read, so it was left as it is: ";
  // Only the start is compared; the rest is the parser's own text.
  EXPECT_EQ(errorText.substr(0, head.size()), head);
  EXPECT_EQ(log.count(logging::error, "Error during saving of settings: Exception: Settings file " + file() +
                                          " could not be read, so it was left as it is: "),
            1u)
      << log.text();
  EXPECT_EQ(test::readFile(file()), damaged);
}

TEST_F(DeviceSettingsModuleTest, MissingFolderIsReportedWithThePath) {
  start();
  LogCapture log;
  module->set("deviceSettings/throwonerror", int64_t{0});
  // The subfolder is not created, so the save cannot open its file, and the error names the full
  // file path with the system's reason.
  module->set("deviceSettings/path", folder + "/missing");
  run("save", "dev1");
  const std::string reason = "Unable to write to file " + folder + "/missing/settings.xml: No such file or directory";
  EXPECT_EQ(module->getString("deviceSettings/errortext"), "Error during saving of settings.\n" + reason);
  EXPECT_EQ(log.count(logging::error, "Error during saving of settings: Exception: " + reason), 1u) << log.text();
}

TEST_F(DeviceSettingsModuleTest, DefaultFolderIsNotCreated) {
  // With ownFolder false the module writes to its default folder under the temporary home; that
  // folder does not exist, and the save reports the failure without creating it.
  start(scriptWith(), false);
  LogCapture log;
  run("save", "dev1");
  const std::string defaultFolder = test::tempHome() + "/Quelmar/Solvane/DedUzazaz/setting";
  EXPECT_EQ(log.count(logging::error, "Error during saving of settings: Exception: Unable to write to file " +
                                          defaultFolder + "/settings.xml: No such file or directory"),
            1u)
      << log.text();
  EXPECT_FALSE(std::filesystem::exists(defaultFolder));
}

TEST_F(DeviceSettingsModuleTest, FirstLevelWithADigitIsFoundAgain) {
  // Written with "ch" before every level that begins with a digit, the first included;
  // the loader must form the same path or the node is never restored.
  start(R"({"settingsDevices": [{"id": "dev8", "devtype": "VRZLI", "options": "", "nodes": [
      {"path": "2nd/value", "kind": "double", "value": 2.5},
      {"path": "x/0/y", "kind": "double", "value": 4.0}]}]})");
  run("save", "dev8");
  EXPECT_EQ(pythonOf(file(), "print(root.find('deviceSettings/nodes/ch2nd/value').text)\n"), "2.5\n");
  // The server value is moved off 2.5, so only a restoring write from the load can bring it back.
  changeOnServer("/dev8/2nd/value", 7.0);
  LogCapture log;
  const std::size_t from = server->frames().size();
  run("load", "dev8");
  EXPECT_EQ(log.count(logging::warning, "Path '"), 0u) << log.text();
  const auto sets = setsSince(from);
  // Paths in the set log are upper-case, and the saved "ch2nd" must come back as "2ND"; the
  // warning count above shows that no path went unmatched.
  ASSERT_NE(findSet(sets, "/DEV8/2ND/VALUE"), nullptr);
  EXPECT_EQ(std::stod(findSet(sets, "/DEV8/2ND/VALUE")->value), 2.5);
}

TEST_F(DeviceSettingsModuleTest, EncodedParentFolderStaysInTheFolder) {
  start();
  // The name holds XML character references for a parent-folder step, and the file must still land
  // inside the folder, as escaped.xml.
  module->set("deviceSettings/filename", "&#46;&#46;&#47;escaped");
  run("save", "dev1");
  EXPECT_EQ(module->getString("deviceSettings/errortext"), "");
  EXPECT_TRUE(std::filesystem::exists(file("escaped.xml")));
  EXPECT_FALSE(std::filesystem::exists(folder + "/../escaped.xml"));
}

// Two values are moved away from the saved ones, range from 1.5 to 3.0 and amplitude from 0.5 to
// 0.9, and the load must put both back.
TEST_F(DeviceSettingsModuleTest, RoundTripRestoresChangedValuesInListingOrder) {
  start();
  run("save", "dev1");
  changeOnServer("/dev1/sigouts/0/range", 3.0);
  changeOnServer("/dev1/sigouts/0/amplitude", 0.9);
  const std::size_t from = server->frames().size();
  LogCapture log;
  run("load", "dev1");
  EXPECT_EQ(module->getString("deviceSettings/errortext"), "");
  const auto sets = setsSince(from);
  // At least the four switch-off writes must be present before they are indexed below.
  ASSERT_GE(sets.size(), 4u);
  // Switch-off pass first: autorange, external reference, impedance (IA) and input
  // interlock (BOX) enables; dev1 has neither PID nor PLL.
  const std::vector<std::string> off = {"/DEV1/SIGOUTS/0/AUTORANGE", "/DEV1/EXTREFS/0/ENABLE", "/DEV1/IMPS/0/ENABLE",
                                        "/DEV1/INPUTPWAS/0/INPUTINTERLOCK"};
  for (std::size_t i = 0; i < off.size(); ++i) {
    EXPECT_EQ(sets[i].request, "setInteger");
    EXPECT_EQ(sets[i].path, off[i]);
    EXPECT_EQ(sets[i].value, "0");
  }
  std::vector<std::string> written;
  for (std::size_t i = off.size(); i < sets.size(); ++i) written.push_back(sets[i].path);
  const std::vector<std::string> expected = {
      "/DEV1/SIGOUTS/0/AUTORANGE", "/DEV1/SIGOUTS/0/ON",     "/DEV1/SIGOUTS/0/RANGE",   "/DEV1/EXTREFS/0/ENABLE",
      "/DEV1/IMPS/0/ENABLE",       "/DEV1/INPUTPWAS/0/INPUTINTERLOCK", "/DEV1/PIDS/0/ENABLE", "/DEV1/PLLS/0/ENABLE",
      "/DEV1/DEMODS/0/RATE",       "/DEV1/DEMODS/0/PHASESHIFT", "/DEV1/ZCTRLS/0/OFFSET", "/DEV1/AWGS/0/BYTES",
      "/DEV1/AWGS/0/WORDS",        "/DEV1/AWGS/0/LONGS",     "/DEV1/AWGS/0/HUGE",       "/DEV1/AWGS/0/FLOATS",
      "/DEV1/AWGS/0/WAVEFORM",     "/DEV1/SYSTEM/LABEL",     "/DEV1/SIGOUTS/0/AMPLITUDE"};
  EXPECT_EQ(written, expected);
  // Drops the four switch-off writes, so findSet meets the restoring write to a path and not the
  // one that turned it off.
  const std::vector<LoggedSet> writes(sets.begin() + 4, sets.end());
  const auto* range = findSet(writes, "/DEV1/SIGOUTS/0/RANGE");
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->request, "setDouble");
  EXPECT_EQ(std::stod(range->value), 1.5);
  // Amplitude comes last in the listing, so its write is the setDoubleApplied one, carrying the
  // saved 0.5, not the 0.9 set meanwhile.
  EXPECT_EQ(sets.back().request, "setDoubleApplied") << "only the last path is written synchronously";
  EXPECT_EQ(std::stod(sets.back().value), 0.5);
  // The saved bytes 1 and 200 travel as hex, 01 and c8.
  EXPECT_EQ(findSet(sets, "/DEV1/AWGS/0/BYTES")->value, "01c8");
  // "abc" travels as the hex bytes 61 62 63, followed by 00.
  EXPECT_EQ(findSet(sets, "/DEV1/SYSTEM/LABEL")->value, "61626300") << "the text with its zero byte";
  // The complex travels as its real part, then its imaginary part.
  EXPECT_EQ(findSet(sets, "/DEV1/ZCTRLS/0/OFFSET")->value, "1.5,-2.25");
  // The save does not write system/rawlabel, so the load warns once that it is missing and goes
  // on.
  EXPECT_EQ(log.count(logging::warning, "Path 'system.rawlabel' not found in settings file."), 1u);
  EXPECT_EQ(log.count(logging::warning, "Current device"), 0u) << log.text();
}

TEST_F(DeviceSettingsModuleTest, LoadWarnsAboutTheDeviceAndGoesOn) {
  start();
  module->set("deviceSettings/throwonerror", int64_t{0});
  // The file holds an element for dev9 and one for dev1, saved with the type OTHER; no element
  // carries dev2's serial.
  std::string text =
      "<settings format=\"6\"><deviceSettings deviceType=\"VRZLI\" deviceSerial=\"dev9\">"
      "<options><option>PX2TA</option><option>PX2CA</option><option>FOURDEMODS</option>"
      "<option>MYPLL</option><option>MF</option><option>IA</option></options>"
      "<nodes><sigouts><ch0><range>2.5</range></ch0></sigouts></nodes></deviceSettings>"
      "<deviceSettings deviceSerial=\"dev1\" deviceType=\"OTHER\">"
      "<options/><nodes><sigouts><ch0><range>4</range><autorange>0</autorange></ch0></sigouts>"
      "</nodes></deviceSettings></settings>";
  test::writeFile(file(), text);
  {
    LogCapture log;
    const std::size_t from = server->frames().size();
    // dev1's element is matched by its serial despite the type: a warning is logged and its values
    // are still written. dev2 finds no element, which ends up in errortext.
    run("load", "dev1,dev2");
    EXPECT_EQ(log.count(logging::warning, "Current device type 'PX2LI' does not match the one saved in the "
                                          "settings file: 'OTHER'"),
              1u)
        << log.text();
    // dev1's element lacks sigouts/ch0/on; the warning names the path with dots and the load goes
    // on.
    EXPECT_EQ(log.count(logging::warning, "Path 'sigouts.ch0.on' not found in settings file."), 1u);
    const auto sets = setsSince(from);
    ASSERT_NE(findSet(sets, "/DEV1/SIGOUTS/0/RANGE"), nullptr) << "another type's settings are still written";
    EXPECT_EQ(std::stod(findSet(sets, "/DEV1/SIGOUTS/0/RANGE")->value), 4.0);
    EXPECT_EQ(module->getString("deviceSettings/errortext"),
              "Settings file " + file() + " does not contain device settings for device dev2");
  }
  // Loaded alone, the element is found by the device's own type; options the device
  // lacks warn, except the family's own and those naming DEMOD or PLL.
  text.replace(text.find("dev9"), 4, "dev2");
  test::writeFile(file(), text);
  LogCapture log;
  // The element now carries dev2's serial; only two of its six options lead to a warning, and no
  // serial warning is logged.
  run("load", "dev2");
  EXPECT_EQ(log.count(logging::warning, "Current device does not have the option"), 2u) << log.text();
  EXPECT_EQ(log.count(logging::warning, "Current device does not have the option 'MF' which is present"), 1u);
  EXPECT_EQ(log.count(logging::warning, "Current device does not have the option 'IA' which is present"), 1u);
  EXPECT_EQ(log.count(logging::warning, "Current device serial"), 0u);
  EXPECT_EQ(module->getString("deviceSettings/errortext"), "");
}

// A saved file damaged afterwards (cut short, a markup character flipped) is refused as
// a whole with the XML reader's text, naming the file and the line; nothing of it
// reaches the device, not even the switch-off pass.
TEST_F(DeviceSettingsModuleTest, DamagedSavedFileIsReportedWithTheParserTextAndNothingIsWritten) {
  start();
  run("save", "dev1");
  const std::string saved = test::readFile(file());
  // The cut and the flip are placed relative to where the device's nodes begin.
  const std::size_t nodes = saved.find("<nodes>");
  ASSERT_NE(nodes, std::string::npos);
  std::string flipped = saved;
  // Searching from nodes + 1 skips the bracket of "<nodes>" itself and finds the next tag's.
  flipped[saved.find('<', nodes + 1)] ^= 0x01;  // '<' becomes '='
  struct Case {
    const char* name;
    std::string text;
  };
  // "<head>" + 3 keeps "<he"; the second cut falls halfway between "<nodes>" and the end; the
  // third keeps everything but the root's closing tag.
  const Case cases[] = {
      {"cut inside the head", saved.substr(0, saved.find("<head>") + 3)},
      {"cut inside the nodes", saved.substr(0, nodes + (saved.size() - nodes) / 2)},
      {"cut before the root's end", saved.substr(0, saved.rfind("</settings>"))},
      {"a tag's bracket flipped", flipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(file(), c.text);
    LogCapture log;
    const std::size_t from = server->frames().size();
    run("load", "dev1");
    // The parser's text begins with the file path and "(", followed by the line; only that start
    // is compared.
    const std::string head = "Error loading settings.\n" + file() + "(";
    EXPECT_EQ(module->getString("deviceSettings/errortext").substr(0, head.size()), head);
    EXPECT_EQ(log.count(logging::error, "Error loading settings: " + file() + "("), 1u) << log.text();
    // Not even the switch-off writes are sent, because the file is refused before any write.
    EXPECT_TRUE(setsSince(from).empty()) << "a refused file writes nothing";
  }
}

TEST_F(DeviceSettingsModuleTest, RejectedWritesAreIgnoredAndTheLoadGoesOn) {
  // The two rules make the server answer the writes to AWGS/0/BYTES and SIGOUTS/0/AMPLITUDE with
  // an error.
  start(scriptWith(R"({"code": 31, "path": "/DEV1/AWGS/0/BYTES", "action": "error", "status": 32787},
                      {"code": 20, "path": "/DEV1/SIGOUTS/0/AMPLITUDE", "action": "error", "status": 32787})"));
  run("save", "dev1");
  LogCapture log;
  const std::size_t from = server->frames().size();
  run("load", "dev1");
  EXPECT_EQ(log.count(logging::warning, "Error writing vector setting to the path '/DEV1/AWGS/0/BYTES' - ignored."),
            1u)
      << log.text();
  EXPECT_EQ(log.count(logging::warning,
                      "Error setting the value '0.5' to the path '/DEV1/SIGOUTS/0/AMPLITUDE' - ignored."),
            1u);
  const auto sets = setsSince(from);
  // WORDS follows BYTES in the listing, so its write shows that the load went on past the
  // rejection.
  EXPECT_NE(findSet(sets, "/DEV1/AWGS/0/WORDS"), nullptr) << "the vectors after the rejected one";
  EXPECT_EQ(module->getString("deviceSettings/errortext"), "");
  // take returns false: the rejections produced warnings only, no exception.
  boost::exception_ptr thrown;
  EXPECT_FALSE(slot.take(thrown));
}

TEST_F(DeviceSettingsModuleTest, UnconvertibleElementsAreSkippedAndEnablesStillRestored) {
  start();
  run("save", "dev1");
  std::string text = test::readFile(file());
  // An ASSERT inside the lambda returns only from the lambda, so a missing text fails the test
  // while the later edits still run.
  const auto swap = [&](const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  // Four elements are spoiled in four ways: a non-number in bytes, an unknown vectortype on words,
  // a complex without its imaginary part, and a float with a stray letter.
  swap("1,200</bytes>", "1,abc</bytes>");
  swap("vectortype=\"uint16\"", "vectortype=\"int7\"");
  swap("<imag>-2.25</imag>", "");
  swap("-1.25</floats>", "x1</floats>");
  test::writeFile(file(), text);
  LogCapture log;
  const std::size_t from = server->frames().size();
  run("load", "dev1");
  // Each spoiled element is named once in an error, with its path written in dots.
  for (const char* path : {"awgs.ch0.bytes", "awgs.ch0.words", "zctrls.ch0.offset", "awgs.ch0.floats"}) {
    EXPECT_EQ(log.count(logging::error, std::string("Unable to load the settings file element '") + path + "'"), 1u)
        << path << "\n" << log.text();
  }
  const auto sets = setsSince(from);
  for (const char* path : {"/DEV1/AWGS/0/BYTES", "/DEV1/AWGS/0/WORDS", "/DEV1/ZCTRLS/0/OFFSET", "/DEV1/AWGS/0/FLOATS"}) {
    EXPECT_EQ(findSet(sets, path), nullptr) << path;
  }
  // Switched off, then given their values again after the skipped elements.
  int restored = 0;
  for (const auto& s : sets) {
    // The setInteger 0 of the switch-off pass is not counted; only a setDouble of 1 counts, and it
    // must come exactly once.
    if (s.path == "/DEV1/IMPS/0/ENABLE" && s.request == "setDouble" && std::stod(s.value) == 1.0) ++restored;
  }
  EXPECT_EQ(restored, 1);
  // LONGS lies between the spoiled WORDS and FLOATS in the listing, so its write shows that the
  // load went past them.
  EXPECT_NE(findSet(sets, "/DEV1/AWGS/0/LONGS"), nullptr);
  EXPECT_EQ(module->getString("deviceSettings/errortext"), "");
}

// A value the element's type cannot hold would reach the device as another value (300
// as a uint8 became 44): it is refused with the element and the value, and the rest of
// the file still loads.
TEST_F(DeviceSettingsModuleTest, OutOfRangeValuesAreRefusedWithTheElementNeverWrapped) {
  start();
  run("save", "dev1");
  std::string text = test::readFile(file());
  struct Case {
    const char* saved;
    const char* changed;
    const char* element;
    const char* path;
    const char* reason;
  };
  // Each change puts a value one past its type's limit: 300 and 65536 exceed 255 and 65535,
  // 4294967296 is 2^32 and 18446744073709551616 is 2^64; -1e39 lies beyond a float's range of
  // about ±3.4e38, and 1e400 and 1e999 beyond a double's of about 1.8e308. The reason names 300,
  // the first bad value in bytes.
  const Case cases[] = {
      {">1,200</bytes>", ">300,257,65537</bytes>", "awgs.ch0.bytes", "/DEV1/AWGS/0/BYTES",
       "the value 300 is out of range for uint8 (0 to 255)"},
      {">1,65535,300</words>", ">1,65536,300</words>", "awgs.ch0.words", "/DEV1/AWGS/0/WORDS",
       "the value 65536 is out of range for uint16 (0 to 65535)"},
      {">4000000000,5</longs>", ">4294967296,5</longs>", "awgs.ch0.longs", "/DEV1/AWGS/0/LONGS",
       "the value 4294967296 is out of range for uint32 (0 to 4294967295)"},
      {">18446744073709551615,0</huge>", ">18446744073709551616,0</huge>", "awgs.ch0.huge", "/DEV1/AWGS/0/HUGE",
       "the value 18446744073709551616 is out of range for uint64 (0 to 18446744073709551615)"},
      {">0.5,-1.25</floats>", ">0.5, -1e39</floats>", "awgs.ch0.floats", "/DEV1/AWGS/0/FLOATS",
       "the value -1e39 is out of range for float"},
      {">1,2.5,0.33333333333333331</waveform>", ">1,1e400</waveform>", "awgs.ch0.waveform", "/DEV1/AWGS/0/WAVEFORM",
       "the value 1e400 is out of range for double"},
      {">1.5</range>", ">1e999</range>", "sigouts.ch0.range", "/DEV1/SIGOUTS/0/RANGE",
       "the value 1e999 is out of range for double"},
  };
  for (const auto& c : cases) {
    // Each saved text starts with ">" so it matches the element's text and not the same digits
    // elsewhere.
    const auto at = text.find(c.saved);
    ASSERT_NE(at, std::string::npos) << c.saved << "\n" << text;
    text.replace(at, std::strlen(c.saved), c.changed);
  }
  test::writeFile(file(), text);
  LogCapture log;
  const std::size_t from = server->frames().size();
  // All seven changes go into one file and one load, so the checks also show that a refused
  // element does not stop the others.
  run("load", "dev1");
  const auto sets = setsSince(from);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    EXPECT_EQ(log.count(logging::error, std::string("Unable to load the settings file element '") + c.element +
                                            "' into the path '" + c.path + "': " + c.reason + " - skipped."),
              1u)
        << log.text();
    EXPECT_EQ(findSet(sets, c.path), nullptr);
  }
  const LoggedSet* rate = findSet(sets, "/DEV1/DEMODS/0/RATE");
  ASSERT_NE(rate, nullptr) << "the elements within range still load";
  // The demod rate keeps its saved 1674, read back as a double.
  EXPECT_EQ(std::stod(rate->value), 1674.0);
  EXPECT_EQ(module->getString("deviceSettings/errortext"), "");
}

// A file above the size limit is refused before it is read, by a load and by a save
// that would merge into it; the save leaves it as it was.
TEST_F(DeviceSettingsModuleTest, FileAboveTheSizeLimitIsRefusedBeforeItIsRead) {
  start();
  // The refusal gives the real size and the limit, both in bytes; here the file is one byte over.
  const std::string refusal = "Settings file " + file() + " is " + std::to_string(kMaxSettingsFileBytes + 1) +
                              " bytes, above the limit of " + std::to_string(kMaxSettingsFileBytes) +
                              " bytes for settings files.";
  for (const char* command : {"load", "save"}) {
    SCOPED_TRACE(command);
    // "<settings>" gives the file its start, and resize_file then extends it to one byte over the
    // limit.
    test::writeFile(file(), "<settings>");
    std::filesystem::resize_file(file(), kMaxSettingsFileBytes + 1);  // holes: no disk, no time
    LogCapture log;
    const std::size_t from = server->frames().size();
    run(command, "dev1");
    const std::string general =
        std::string(command) == "load" ? "Error during loading of settings" : "Error during saving of settings";
    // A save reads the file to merge into it first, and says so before the refusal.
    const std::string reason = std::string(command) == "load"
                                   ? refusal
                                   : "Settings file " + file() + " could not be read, so it was left as it is: " + refusal;
    EXPECT_EQ(module->getString("deviceSettings/errortext"), general + ".\n" + reason);
    EXPECT_EQ(log.count(logging::error, general + ": "), 1u) << log.text();
    EXPECT_EQ(log.count(refusal), 1u) << log.text();
    // Neither command writes anything to the device.
    EXPECT_TRUE(setsSince(from).empty());
    // The save leaves the file at its size; it was neither read nor replaced.
    EXPECT_EQ(std::filesystem::file_size(file()), kMaxSettingsFileBytes + 1);
    std::filesystem::remove(file());
  }
}

TEST_F(DeviceSettingsModuleTest, ReadHandsOutTheNodesOnceAndASecondSaveUsesCurrentValues) {
  start();
  // Before any read command has run, read hands out no node.
  CoreNodeTree result;
  module->read(result);
  EXPECT_EQ(result.count("/dev1/sigouts/0/range"), 0u);
  // The read command reads both devices; read then hands the nodes out once, so the next call
  // finds none.
  run("read", "dev1,dev2");
  result.clear();
  module->read(result);
  EXPECT_EQ(result.count("/dev1/sigouts/0/range"), 1u);
  EXPECT_EQ(result.count("/dev2/demods/0/rate"), 1u);
  EXPECT_EQ(result.count("/dev1/status/time"), 0u) << "settings only";
  result.clear();
  module->read(result);
  EXPECT_EQ(result.count("/dev1/sigouts/0/range"), 0u);
  // No read in between: the second save must not keep the first read-out's value.
  run("save", "dev1");
  changeOnServer("/dev1/sigouts/0/range", 2.25);
  run("save", "dev1");
  EXPECT_EQ(pythonOf(file(), "print(root.find('deviceSettings/nodes/sigouts/ch0/range').text)\n"), "2.25\n");
}

TEST_F(DeviceSettingsModuleTest, ParameterSetDuringSaveStopsBeforeTheNextDevice) {
  // The read-out of dev1 is held back long enough to set a parameter meanwhile.
  start(scriptWith(R"({"code": 37, "path": "/dev1", "delayMs": 1500})"));
  LogCapture log;
  module->set("deviceSettings/device", "dev1,dev2,dev3");
  module->set("deviceSettings/command", "save");
  module->execute();
  // The first getNodes frame shows that the read-out of dev1 has begun.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        for (const auto& frame : server->frames()) {
          if (frame.decoded.get<std::string>("request", "") == "getNodes") return true;
        }
        return false;
      },
      std::chrono::seconds(10)));
  // A parameter set while the save runs stops it before the next device; throwonerror is the
  // parameter set here, and 2 is the mode that reports without throwing.
  module->set("deviceSettings/throwonerror", int64_t{2});
  ASSERT_TRUE(test::waitUntil([&] { return module->finished(); }, std::chrono::seconds(30)));
  EXPECT_EQ(log.count(logging::warning, "Saving of settings interrupted"), 1u);
  // Only dev1, whose read-out was under way, reaches the file; dev2 and dev3 are left out.
  EXPECT_EQ(pythonOf(file(), "print([d.get('deviceSerial') for d in root.findall('deviceSettings')])\n"),
            "['dev1']\n");
}

TEST_F(DeviceSettingsModuleTest, DeviceListAndCommandChecks) {
  start();
  // set accepts the ill-formed list; getString refuses it when the parameter is read back.
  module->set("deviceSettings/device", "dev1x");
  test::expectThrowWith<QMException>([&] { module->getString("deviceSettings/device"); },
                                     "One or more device serials in device list 'dev1x' is ill formed");
  module->set("deviceSettings/device", "");
  // An empty list is refused by execute itself, and progress stays at 0.
  test::expectThrowWith<QMException>([&] { module->execute(); },
                                     "Device has not been set. The parameter /device must be set to a device ID");
  EXPECT_EQ(module->progress(), 0.0);
}

// A misspelt command used to end like one that did its work; it is an error that names
// the command, and nothing reaches the file or the device. The empty command does nothing.
TEST_F(DeviceSettingsModuleTest, UnknownCommandIsReportedAndDoesNothing) {
  start();
  test::writeFile(file(), "<settings format=\"6\"/>");
  // Commands are matched exactly: capitals, a missing letter and a trailing space all make the
  // command unknown.
  for (const char* command : {"Save", "sav", "load ", "LOAD", ""}) {
    SCOPED_TRACE(std::string("'") + command + "'");
    LogCapture log;
    const std::size_t from = server->frames().size();
    // Noted before the run, so the empty command can be shown to leave errortext unchanged.
    const std::string before = module->getString("deviceSettings/errortext");
    run(command, "dev1");
    // The empty command does nothing at all, and leaves the text of the last one.
    const std::string text = *command == '\0'
                                 ? before
                                 : "Unknown device settings command '" + std::string(command) +
                                       "': the commands are \"read\", \"save\" and \"load\". Nothing was done.";
    EXPECT_EQ(module->getInt("deviceSettings/finished"), 1);
    EXPECT_EQ(module->getString("deviceSettings/errortext"), text);
    EXPECT_EQ(log.count(logging::error, "Unknown device settings command"), *command == '\0' ? 0u : 1u) << log.text();
    if (*command != '\0') {
      EXPECT_EQ(log.count(logging::error, text), 1u) << log.text();
    }
    // No request reaches the server for an unknown command.
    EXPECT_EQ(server->frames().size(), from) << "nothing sent to the server";
    EXPECT_EQ(test::readFile(file()), "<settings format=\"6\"/>");
  }
  // Mode 1 throws: the exception comes out of the progress call inside the wait, and the module
  // still counts as finished.
  module->set("deviceSettings/throwonerror", int64_t{1});
  module->set("deviceSettings/command", std::string("sav"));
  module->execute();
  test::expectThrowWith<QMException>(
      [&] { test::waitUntil([&] { return module->progress() < 0; }, std::chrono::seconds(30)); },
      "Unknown device settings command 'sav'");
  EXPECT_TRUE(module->finished());
}

// A FIFO in the settings file's place used to hold the module's thread for ever: the
// load and the save that merges into it end at once, naming the file.
TEST_F(DeviceSettingsModuleTest, FifoInPlaceOfTheFileIsRefusedAtOnce) {
  start();
  // Opening a FIFO for reading blocks until something opens it for writing, so the refusal comes
  // from the file's type, which the message names.
  test::makeFifo(file());
  const std::string refusal = "Failed to open file '" + file() + "' for reading. Is a FIFO, not a regular file.";
  const struct {
    const char* command;
    std::string errortext;
  } cases[] = {
      {"load", "Error during loading of settings.\n" + refusal},
      {"save", "Error during saving of settings.\nSettings file " + file() +
                   " could not be read, so it was left as it is: " + refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::size_t from = server->frames().size();
    test::expectNoWaitOn(file(), [&] { run(c.command, "dev1"); });
    EXPECT_EQ(module->getString("deviceSettings/errortext"), c.errortext);
    EXPECT_TRUE(setsSince(from).empty());
    // The failed save neither removes the FIFO nor replaces it.
    EXPECT_EQ(std::filesystem::status(file()).type(), std::filesystem::file_type::fifo) << "left as it was";
  }
}

TEST_F(DeviceSettingsModuleTest, MissingFileByErrorMode) {
  start();
  // Modes 0 and 2 both put the text in errortext; only mode 0 also logs it as an error.
  for (int64_t mode : {0, 2}) {
    SCOPED_TRACE(mode);
    LogCapture log;
    module->set("deviceSettings/throwonerror", mode);
    run("load", "dev1");
    const std::string text = "Settings file " + file() + " does not exist.";
    EXPECT_EQ(module->getString("deviceSettings/errortext"), text);
    EXPECT_EQ(log.count(logging::error, text), mode == 0 ? 1u : 0u);
  }
  module->set("deviceSettings/throwonerror", int64_t{1});
  module->set("deviceSettings/command", std::string("load"));
  // The same missing file under mode 1, where the error is thrown.
  module->execute();
  // The error ends the command; a call of the module once it has left the worker throws it, once.
  test::expectThrowWith<QMException>(
      [&] {
        test::waitUntil([&] { return module->progress() < 0; }, std::chrono::seconds(30));
      },
      "Error during loading of settings: Exception: Settings file ");
  EXPECT_TRUE(module->finished());
  // Reported twice: the file's text first, then the command's, which stays with the file's text as its reason.
  EXPECT_EQ(module->getString("deviceSettings/errortext"),
            "Error during loading of settings.\nSettings file " + file() + " does not exist.");
}

}  // namespace
}  // namespace quelmar
