/*
 * Checks the discovery message layer. DiscoveryRequest::toJson builds the compact request text,
 * and DiscoveryAnswer reads a header and answer lists from a parsed property tree.
 * escapeNewlinesInStrings prepares raw datagram text whose strings contain line feeds, and
 * readDiscoveryDatagram combines escaping, parsing and the request-name check to accept only
 * answers. DiscoveryDeviceRecord and DiscoveryServerRecord turn scalar members into numbers and
 * booleans, falling back to defaults on bad input. checkDiscoveryAnswerVersion logs once when a
 * version differs from kDiscoveryVersion.
 */
#include "DiscoveryMessage.h"

#include "JsonTree.h"
#include "LogCapture.h"
#include "QMLog.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace quelmar {
namespace {

using Strings = std::vector<std::string>;

// One request to build: the flags choose which lists appear, and json is the exact expected text,
// including the final line feed.
struct RequestCase {
  const char* name;
  uint32_t flags;
  Strings devices;
  Strings servers;
  uint32_t minVersion;
  const char* json;
};

// Flag bit 1 adds devices and bit 2 adds servers; flags 0 gives the header only. Empty entries are
// dropped, and a list left empty is written as "" rather than []. Every scalar is a quoted string,
// and minDiscoveryVersion appears only when it is nonzero (12 here).
TEST(DiscoveryMessage, RequestsAreCompactJsonWithStringScalarsAndOneLineFeed) {
  const RequestCase cases[] = {
      {"flags 0: header only", 0, {"dev1"}, {"s1"}, 0,
       "{\"request\":\"qm-discovery-request\",\"version\":\"3\",\"id\":\"host-1\"}\n"},
      {"flags 1: non-empty devices", 1, {"", "dev123"}, {"s1"}, 0,
       "{\"request\":\"qm-discovery-request\",\"version\":\"3\",\"id\":\"host-1\",\"devices\":[\"dev123\"]}\n"},
      {"flags 2: empty servers as empty string", 2, {"DEV2000"}, {}, 0,
       "{\"request\":\"qm-discovery-request\",\"version\":\"3\",\"id\":\"host-1\",\"servers\":\"\"}\n"},
      {"flags 3 with minimum version", 3, {""}, {"a", "b"}, 12,
       "{\"request\":\"qm-discovery-request\",\"version\":\"3\",\"id\":\"host-1\",\"minDiscoveryVersion\":\"12\","
       "\"devices\":\"\",\"servers\":[\"a\",\"b\"]}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiscoveryRequest request(kDiscoveryVersion, "host-1", c.flags, c.devices, c.servers);
    request.minDiscoveryVersion = c.minVersion;
    EXPECT_EQ(request.requestName, "qm-discovery-request");
    EXPECT_EQ(request.toJson(), c.json);
  }
}

// These texts are compared byte for byte, because they travel on the wire.
TEST(DiscoveryMessage, ConstantsAreTheProtocolTexts) {
  EXPECT_EQ(kDiscoveryGroupAddress, "239.253.1.1");
  EXPECT_EQ(kDiscoveryAnswerName, "qm-discovery-answer");
  EXPECT_EQ(kDiscoveryIdentifyName, "qm-discovery-identify");
  EXPECT_EQ(kDiscoveryVersion, 3u);
}

// Only leading digits count: "7x" gives 7 and " 4" gives 4. A missing key, non-digits, a minus
// sign, a value too large for uint32 ("99999999999") or a nested object all give 0.
TEST(DiscoveryMessage, HeaderVersionsReadLeadingDigitsOrZero) {
  const std::pair<const char*, uint32_t> versions[] = {
      {R"({"request":"x"})", 0},         {R"({"version":"3"})", 3},     {R"({"version":3})", 3},
      {R"({"version":"abc"})", 0},       {R"({"version":"7x"})", 7},    {R"({"version":" 4"})", 4},
      {R"({"version":"-3"})", 0},        {R"({"version":"99999999999"})", 0}, {R"({"version":{"a":"1"}})", 0},
  };
  for (const auto& [json, version] : versions) {
    SCOPED_TRACE(json);
    DiscoveryAnswer answer;
    answer.readHeader(test::parseJson(json));
    EXPECT_EQ(answer.version, version);
  }
  DiscoveryAnswer answer;
  answer.readHeader(test::parseJson(R"({"request":"qm-discovery-answer","id":"abc","minDiscoveryVersion":"2"})"));
  EXPECT_EQ(answer.requestName, "qm-discovery-answer");
  EXPECT_EQ(answer.id, "abc");
  EXPECT_EQ(answer.minDiscoveryVersion, 2u);
}

// Devices nested in a server record are read into that server, and unknown keys such as "extra"
// are ignored.
TEST(DiscoveryMessage, AnswersReadDeviceAndServerArrays) {
  DiscoveryAnswer answer;
  answer.readAnswer(test::parseJson(R"({"request":"qm-discovery-answer","version":"3","id":"i",
      "devices":[{"serial":"DEV1"},{"serial":"DEV2","address":"10.0.0.9"}],
      "servers":[{"uid":"s","type":"dataserver","devices":[{"serial":"DEV3"}]}],
      "extra":"ignored"})"));
  ASSERT_EQ(answer.devices.size(), 2u);
  EXPECT_EQ(answer.devices[1].serial, "DEV2");
  EXPECT_EQ(answer.devices[1].address, "10.0.0.9");
  ASSERT_EQ(answer.servers.size(), 1u);
  ASSERT_EQ(answer.servers[0].devices.size(), 1u);
  EXPECT_EQ(answer.servers[0].devices[0].serial, "DEV3");

  // Reading into the same object again replaces its lists. A string where an array is expected
  // yields empty lists, not the earlier contents.
  answer.readAnswer(test::parseJson(R"({"request":"qm-discovery-answer","devices":"DEV1","servers":""})"));
  EXPECT_TRUE(answer.devices.empty());
  EXPECT_TRUE(answer.servers.empty());
}

// Only line feeds between quotes become \n; those outside strings stay raw. After an unmatched
// quote, the rest of the text is left unchanged.
TEST(DiscoveryMessage, LineFeedsInsideStringsAreEscapedForTheReader) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"options\":\"a\nb\"}", "{\"options\":\"a\\nb\"}"},
      {"{\n\"a\":\"x\n\ny\",\n\"b\":\"\n\"\n}", "{\n\"a\":\"x\\n\\ny\",\n\"b\":\"\\n\"\n}"},
      {"no quotes\nat all", "no quotes\nat all"},
      {"\"unterminated\n", "\"unterminated\n"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(escapeNewlinesInStrings(input), expected);
  }
  // After escaping and parsing, the value holds a real line feed again.
  const auto tree = test::parseJson(escapeNewlinesInStrings("{\"devices\":[{\"serial\":\"DEV1\",\"options\":\"MF\nPID\"}]}"));
  DiscoveryAnswer answer;
  answer.readAnswer(tree);
  ASSERT_EQ(answer.devices.size(), 1u);
  EXPECT_EQ(answer.devices[0].options, "MF\nPID");
}

// The result is true only if the text parses as JSON and its request name is the answer name. A
// raw line feed inside a string still parses, while truncated, non-JSON or empty text gives false.
TEST(DiscoveryMessage, DatagramsAreAnswersOnlyWhenNamedSo) {
  struct Case {
    const char* name;
    const char* text;
    bool answer;
  };
  const Case cases[] = {
      {"answer with a raw line feed", "{\"request\":\"qm-discovery-answer\",\"id\":\"i\",\"devices\":[{\"options\":\"a\nb\"}]}",
       true},
      {"request", "{\"request\":\"qm-discovery-request\",\"id\":\"i\"}", false},
      {"no name", "{\"id\":\"i\"}", false},
      {"cut at the buffer", "{\"request\":\"qm-discovery-answer\",\"id\":\"i", false},
      {"not JSON", "qm-discovery-answer", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiscoveryAnswer answer;
    EXPECT_EQ(readDiscoveryDatagram(c.text, answer), c.answer);
    if (c.answer) {
      EXPECT_EQ(answer.id, "i");
      ASSERT_EQ(answer.devices.size(), 1u);
      EXPECT_EQ(answer.devices[0].options, "a\nb");
    }
  }
}

// --- records -------------------------------------------------------------------------

TEST(DiscoveryRecords, ScalarMembersConvertOrTakeTheirDefaults) {
  // "true", true, "1" and 1 count as true. " false ", "yes", "truex", "2" and a missing key all
  // leave the default false.
  const std::pair<const char*, bool> available[] = {
      {R"({"available":"true"})", true}, {R"({"available":true})", true},  {R"({"available":"1"})", true},
      {R"({"available":1})", true},      {R"({"available":" false "})", false}, {R"({"available":"yes"})", false},
      {R"({"available":"truex"})", false}, {R"({"available":"2"})", false}, {R"({})", false},
  };
  for (const auto& [json, expected] : available) {
    SCOPED_TRACE(json);
    EXPECT_EQ(DiscoveryDeviceRecord(test::parseJson(json)).available, expected);
  }
  // Blanks around the digits are accepted. Other characters, a minus sign, or a value over 65535
  // give 0.
  const std::pair<const char*, uint16_t> ports[] = {
      {R"({"port":"8004"})", 8004}, {R"({"port":8004})", 8004}, {R"({"port":"8004 "})", 8004},
      {R"({"port":" 8004"})", 8004}, {R"({"port":"80a"})", 0},   {R"({"port":"-"})", 0},
      {R"({"port":70000})", 0},     {R"({"port":"-1"})", 0},    {R"({"port":"65535"})", 65535},
  };
  for (const auto& [json, expected] : ports) {
    SCOPED_TRACE(json);
    EXPECT_EQ(DiscoveryServerRecord(test::parseJson(json)).port, expected);
  }
  // lastRefresh holds values beyond 32 bits, while a firmwareRev that overflows uint32 falls back
  // to 0.
  EXPECT_EQ(DiscoveryDeviceRecord(test::parseJson(R"({"lastRefresh":"4294967296123"})")).lastRefresh, 4294967296123ull);
  EXPECT_EQ(DiscoveryDeviceRecord(test::parseJson(R"({"firmwareRev":"4294967296"})")).firmwareRev, 0u);
}

// interfaces is read only from an array; a single string leaves it empty, and an object where
// serial is expected yields "".
TEST(DiscoveryRecords, ListsNestedDevicesAndDefaults) {
  const DiscoveryDeviceRecord listed(test::parseJson(R"({"interfaces":["USB","1GbE"]})"));
  EXPECT_EQ(listed.interfaces, (Strings{"USB", "1GbE"}));
  EXPECT_TRUE(DiscoveryDeviceRecord(test::parseJson(R"({"interfaces":"USB"})")).interfaces.empty());

  const DiscoveryServerRecord server(test::parseJson(R"({"uid":"u","addresses":["a","b"],"apiVersion":"6",
      "serverVersion":"19.05","minClientRev":"123","devices":[{"serial":"DEV1"},{"serial":"DEV2"}]})"));
  EXPECT_EQ(server.addresses, (Strings{"a", "b"}));
  EXPECT_EQ(server.apiVersion, 6u);
  EXPECT_EQ(server.minClientRev, 123u);
  ASSERT_EQ(server.devices.size(), 2u);
  EXPECT_EQ(server.devices[1].serial, "DEV2");
  const DiscoveryDeviceRecord& plain = server.devices[0];
  EXPECT_TRUE(plain.type.empty() && plain.address.empty() && plain.interfaces.empty() && plain.owner.empty());
  EXPECT_EQ(plain.statusFlags, 0u);
  EXPECT_EQ(plain.lastRefresh, 0u);
  EXPECT_EQ(DiscoveryDeviceRecord(test::parseJson(R"({"serial":{"nested":"x"}})")).serial, "");
}

// The match is exact except for letter case: blanks, a space inside, or a trailing character all
// fail.
TEST(DiscoveryRecords, DataServerTypeIgnoresCaseOnly) {
  const std::pair<const char*, bool> types[] = {
      {"dataserver", true},   {"DataServer", true},   {"DATASERVER", true}, {"dataserver2", false},
      {" dataserver", false}, {"data server", false}, {"", false},
  };
  for (const auto& [type, expected] : types) {
    SCOPED_TRACE(type);
    DiscoveryServerRecord server;
    server.type = type;
    EXPECT_EQ(server.isDataServer(), expected);
  }
}

// Versions below 3 are logged as outdated, above 3 as newer, and 3 logs nothing. The level is
// lowered so that these messages reach the capture.
TEST(DiscoveryRecords, VersionCheckLogsOutdatedAndNewerServers) {
  const auto previous = getLogLevel();
  setLogLevel(0);
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "Discovery answer sent by an outdated server"},
      {2, "Discovery answer sent by an outdated server"},
      {3, nullptr},
      {4, "Discovery answer sent by a newer server. Please upgrade client."},
  };
  for (const auto& [version, message] : cases) {
    SCOPED_TRACE(version);
    test::LogCapture capture;
    checkDiscoveryAnswerVersion(version);
    if (message == nullptr) {
      EXPECT_EQ(capture.text().find("Discovery answer"), std::string::npos) << capture.text();
    } else {
      const std::string text = capture.text();
      const auto first = text.find(message);
      EXPECT_NE(first, std::string::npos) << text;
      // A second search starting after the first hit shows the message was logged only once.
      EXPECT_EQ(text.find(message, first + 1), std::string::npos) << "logged more than once: " << text;
    }
  }
  setLogLevel(static_cast<uint64_t>(previous));
}

}  // namespace
}  // namespace quelmar
