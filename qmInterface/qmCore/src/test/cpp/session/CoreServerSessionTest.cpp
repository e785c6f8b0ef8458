// The session against the fake data server: construction, revision check, session
// names, usage records, help texts, reconnecting and disconnecting.
#include "CoreServerImpl.h"

#include "CoreServerHelp.h"
#include "CoreServerTestSupport.h"
#include "LogCapture.h"
#include "QMException.h"
#include "TestSupport.h"
#include "UsageRecord.h"

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>

namespace quelmar {
namespace {

using test::ServerSession;

// Scripts a fake server whose /qm/about/revision integer node holds the given value.
test::FakeServerOptions withRevision(int64_t revision) {
  test::FakeServerOptions options;
  options.script = R"({"nodes": [{"path": "/qm/about/revision", "kind": "integer", "valueType": 2, "value": )" +
                   std::to_string(revision) + "}]}";
  return options;
}

TEST(CoreServerSession, RevisionBelow15729IsRefused) {
  {
    // 15728 is one below the accepted minimum, and 15729 is accepted, so both sides of the
    // boundary are checked.
    test::FakeServer old(withRevision(15728));
    CoreServer server;
    test::expectThrowWith<QMException>(
        [&] { server.open("127.0.0.1", old.port(), QM_API_V6); },
        "The revision of qmServer is smaller than 15729. Please update the Quelmar qmServer.");
    EXPECT_FALSE(server.isOpen());
  }
  ServerSession accepted(withRevision(15729));
  EXPECT_TRUE(accepted.session.isOpen());
}

TEST(CoreServerSession, OpeningRecordNamesTheRecordedLevel) {
  struct Case {
    QMAPIVersion_enum requested;
    int32_t recorded;
    std::string record;
  };
  // Requesting V0 is recorded as level 1, while V5 and V6 are recorded as themselves.
  for (const Case& c : {Case{QM_API_V6, 6, R"({"apiLevel_6":"open"})"}, Case{QM_API_V0, 1, R"({"apiLevel_1":"open"})"},
                        Case{QM_API_V5, 5, R"({"apiLevel_5":"open"})"}}) {
    SCOPED_TRACE(c.record);
    ServerSession s({}, c.requested);
    EXPECT_EQ(s.impl().apiLevel(), c.recorded);
    EXPECT_EQ(s.usageRecords(), std::vector<std::string>{c.record});  // byte for byte, no spaces
    // Reformatted through pythonJson, the compact record gains a space after the colon.
    EXPECT_EQ(test::pythonJson(c.record), "{\"apiLevel_" + std::to_string(c.recorded) + "\": \"open\"}");
    EXPECT_EQ(s.impl().sessionName(), "");
    EXPECT_EQ(s.impl().host(), "127.0.0.1");
    EXPECT_EQ(s.impl().port(), s.server.port());
  }
}

TEST(CoreServerSession, SessionNameFromLocalTimeAndSuffix) {
  const std::regex form("session_([0-9]{8}_[0-9]{6})_(.*)");
  // The suffix is padded to at least two digits, so "7" becomes "07" and "123" stays as it is.
  for (const auto& c : std::vector<std::pair<std::string, std::string>>{{"00", "00"}, {"7", "07"}, {"123", "123"}}) {
    const std::time_t before = std::time(nullptr);
    const std::string name = makeSessionName(c.first);
    const std::time_t after = std::time(nullptr);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(name, match, form)) << name;
    EXPECT_EQ(match[2].str(), c.second);
    // The stamp is the local time of the call, to the second.
    std::tm local{};
    char text[32];
    bool seen = false;
    // The clock may tick during the call, so the stamp is accepted if it matches any second from
    // before to after.
    for (std::time_t t = before; t <= after; ++t) {
      localtime_r(&t, &local);
      std::strftime(text, sizeof(text), "%Y%m%d_%H%M%S", &local);
      seen = seen || match[1].str() == text;
    }
    EXPECT_TRUE(seen) << name;
  }
}

TEST(CoreServerSession, UsageRecordsNestDeviceClientKindAndFeature) {
  ServerSession s;
  impl::CoreServerImpl& session = s.impl();
  // Reported before any device is connected, this record is filed under "UnknownDevice".
  session.reportUsage(11);
  session.connectDevice("dev8", "1GbE", "");
  session.connectDevice("dev9", "USB", "");
  session.disconnectDevice("dev9");
  session.reportUsage(19);
  session.connectDevice("lq-dev3000.local", "1GbE", "");  // a dot must not add a level
  EXPECT_EQ(session.lastDevice(), "lq-dev3000.local");

  const auto records = s.usageRecords();
  // Six records: the opening one, usage 11, three device connects filed as 37, and usage 19.
  ASSERT_EQ(records.size(), 6u);
  const auto expected = [](const std::string& device, int32_t id) {
    return "{\"" + device + "\": {\"Python\": {\"" + usageName(id) + "\": \"open\"}}}";
  };
  EXPECT_EQ(test::pythonJson(records[1]), expected("UnknownDevice", 11));
  EXPECT_EQ(test::pythonJson(records[2]), expected("dev8", 37));
  EXPECT_EQ(test::pythonJson(records[3]), expected("dev9", 37));
  EXPECT_EQ(test::pythonJson(records[4]), expected("dev9", 19));  // disconnecting keeps the last device
  EXPECT_EQ(test::pythonJson(records[5]), expected("lq-dev3000.local", 37));
  // Usage records are written in an indented, multi-line form, unlike the compact opening record.
  EXPECT_NE(records[1].find('\n'), std::string::npos);  // the writer's indented form
}

TEST(CoreServerSession, FailedDeviceConnectReportsNothing) {
  ServerSession s(test::FakeServerOptions{
      "new", 64471, R"({"rules": [{"code": 22, "action": "error", "status": 32795}]})"});
  EXPECT_ANY_THROW(s.session.connectDevice("dev8", "1GbE", ""));
  EXPECT_EQ(s.impl().lastDevice(), "");
  EXPECT_EQ(s.usageRecords().size(), 1u);  // the opening record only
}

TEST(CoreServerSession, PassThroughsReachTheConnection) {
  ServerSession s;
  const std::size_t before = s.requests("sync").size();
  s.session.flush();
  s.session.sync();
  // flush and sync each send one "sync" request, so the count rises by 2.
  EXPECT_EQ(s.requests("sync").size(), before + 2);  // flush and sync are the same call
  s.session.update();
  EXPECT_EQ(s.requests("update").size(), 1u);
  const auto listed = s.session.listNodes("/dev1000/demods/0", 0);
  // Listed paths come back in capitals even though the query was lower case.
  EXPECT_NE(std::find(listed.begin(), listed.end(), "/DEV1000/DEMODS/0/RATE"), listed.end());
  EXPECT_EQ(s.session.get("/dev1000/demods/0/rate", 0).size(), 1u);
  const std::string log = test::tempHome() + "/session-log.py";
  // At log level 2 the getDouble call is written to the file with its path.
  s.session.logOn(0xFFFFFFFF, log, 2);
  double value = 0;
  s.session.getDouble("/qm/test/double", value);
  s.session.logOff();
  EXPECT_NE(test::readTextFile(log).find("/qm/test/double"), std::string::npos);
}

TEST(CoreServerSession, ServerHelpText) {
  ServerSession s;
  EXPECT_EQ(s.session.help("/dev1000/demods/0/rate"),
            "\n/DEV1000/DEMODS/0/RATE\n\nProperties: Read, Write, Setting\nType: Double\nUnit: \n");
  EXPECT_EQ(s.session.help("/dev1000/nothing"), "\nNo corresponding node has been found. \n");
  const auto listings = s.requests("listNodesJSON");
  ASSERT_FALSE(listings.empty());
  // The help text is built from a listNodesJSON request, sent with flags 7.
  EXPECT_EQ(listings.back().decoded.get<uint32_t>("flags"), 7u);
}

// words(n) has n nine-letter words joined by single spaces, 9n + n − 1 characters, so 20 words
// make 199.
std::string words(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? " " : "") + std::string("abcdefghi");
  return text;
}

// Splits at each '\n'. A trailing newline adds no empty entry, while text after the last newline
// is counted.
std::vector<std::size_t> lineLengths(const std::string& text) {
  std::vector<std::size_t> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) out.push_back(end - start);
  if (start < text.size()) out.push_back(text.size() - start);
  return out;
}

TEST(CoreServerHelp, WrapsAtTheLastSpaceBeforeColumn80) {
  // 8 words fill 79 columns and a ninth would pass 80, so 199 characters break into 79, 79 and 199
  // − 160 = 39.
  EXPECT_EQ(lineLengths(wrapHelpText(words(20), 0, "")), (std::vector<std::size_t>{79, 79, 39}));
  const std::string solid(200, 'x');
  // A 200-character run with no space has nowhere to break and is returned unchanged.
  EXPECT_EQ(wrapHelpText(solid, 0, ""), solid);

  // Label "1" with indent 2 gives a prefix "  1: " of five characters; 5 + 7 words = 74, and an
  // eighth word would reach 84.
  const std::string option = wrapHelpText(words(25) + "\n", 2, "1");
  const auto lengths = lineLengths(option);
  // 254 characters with the label: three full lines of 74, then the rest.
  EXPECT_EQ(lengths, (std::vector<std::size_t>{74, 74, 74, 44}));
  EXPECT_EQ(option.substr(0, 5), "  1: ");
  EXPECT_EQ(option.back(), '\n');
  std::size_t line = option.find('\n');
  while (line + 1 < option.size()) {
    EXPECT_EQ(option.substr(line + 1, 6), "     a");  // continuations: five spaces, then the word
    line = option.find('\n', line + 1);
  }
}

TEST(CoreServerHelp, WrapEndsWhenTheLabelIsLongerThanALine) {
  // From a label of about 67 characters on, the continuation and the next word passed
  // the last column, and the wrap broke at the continuation's own last space, inserting
  // a new continuation in front of the same word for ever.
  for (const std::size_t width : {66, 67, 77, 78, 80, 200, 100000}) {
    SCOPED_TRACE(width);
    const std::string label(width, 'k');
    const std::string option = wrapHelpText(words(25) + "\n", 2, label);
    // Continuations are indented to the text, but never wider than a line and a column.
    const std::size_t indent = std::min<std::size_t>(width + 4, 81);
    const std::string continuation = "\n" + std::string(indent, ' ');
    std::string joined = option;
    // Turning every break plus indent back into one space must rebuild the unwrapped line exactly.
    for (std::size_t at; (at = joined.find(continuation)) != std::string::npos;) {
      joined.replace(at, continuation.size(), " ");
    }
    EXPECT_EQ(joined, "  " + label + ": " + words(25) + "\n");  // only spaces became breaks
    if (width < 67) continue;
    // No room for two words: every continuation line but the last holds one.
    const auto lengths = lineLengths(option);
    ASSERT_GE(lengths.size(), 24u);
    // For these labels each middle continuation line is the indent plus one nine-letter word, e.g.
    // 81 + 9 = 90 for width 200.
    for (std::size_t line = 1; line + 1 < lengths.size(); ++line) EXPECT_EQ(lengths[line], indent + 9);
  }
  const std::string json = R"({"/a": {"Description": "", "Properties": "Read", "Type": "Integer", "Unit": "",
      "Options": {")" + std::string(100, 'k') + R"(": "first second"}}})";
  // With a 100-character key, the space after its colon becomes the break, and the text starts on
  // the next line after the 81-space cap.
  EXPECT_EQ(formatNodeHelp(json), "\n/a\n\nProperties: Read\nType: Integer\nUnit: \nOptions:\n  " +
                                      std::string(100, 'k') + ":\n" + std::string(81, ' ') + "first second\n");
}

TEST(CoreServerHelp, FormatsEveryNodeInTextOrder) {
  const std::string json = R"({"/b": {"Description": "second first", "Properties": "Read", "Type": "Double",
      "Unit": "V", "Options": {"0": "off", "1": "on"}},
    "/a": {"Description": "", "Properties": "Read, Write", "Type": "Integer", "Unit": ""}})";
  // Nodes come out in the order the JSON text lists them, /b before /a, and an empty description
  // leaves an empty line.
  EXPECT_EQ(formatNodeHelp(json),
            "\n/b\nsecond first\nProperties: Read\nType: Double\nUnit: V\nOptions:\n  0: off\n  1: on\n"
            "\n/a\n\nProperties: Read, Write\nType: Integer\nUnit: \n");
  EXPECT_EQ(formatNodeHelp("{}"), "\nNo corresponding node has been found. \n");
  EXPECT_THROW(formatNodeHelp("not json"), std::exception);
  // A node missing its Unit field makes formatting throw.
  EXPECT_THROW(formatNodeHelp(R"({"/a": {"Description": "", "Properties": "", "Type": ""}})"), std::exception);
}

TEST(CoreServerSession, DisconnectWithoutModulesAndReconnect) {
  ServerSession s;
  impl::CoreServerImpl& session = s.impl();
  {
    test::LogCapture log(logging::debug);
    const auto start = std::chrono::steady_clock::now();
    session.disconnect();
    // Disconnecting takes at least 100 ms even with no modules running, but no wait for child
    // threads is logged.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_FALSE(log.contains("Waiting for child threads"));
  }
  // The child exception slot is closed by disconnect and open again after connect.
  EXPECT_TRUE(session.childExceptionSlot().isClosed());
  session.connect();
  EXPECT_FALSE(session.childExceptionSlot().isClosed());
  // The fake server has seen two connections: the first at opening and the one made by connect.
  EXPECT_EQ(s.server.connections(), 2);
  double value = 0;
  s.session.getDouble("/qm/test/double", value);
  EXPECT_DOUBLE_EQ(value, 2.7);
}

}  // namespace
}  // namespace quelmar
