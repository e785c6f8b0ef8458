/*
 * Checks how CoreDefaultDeviceConnectivity::parseDeviceAddress splits an address text into flags,
 * family, serial number, host and port, and which texts it refuses. Three shapes are exercised: an
 * IPv4 address with a port, a dev-serial with an optional family prefix, domain suffix and port,
 * and a plain host name with an optional port. Badly formed texts throw QMAPIException with a
 * fixed message and code, while numbers too large for their field throw boost::bad_lexical_cast.
 * An embedded Python script restates the same rules with regular expressions; one test writes it
 * and a list of addresses to files, runs python3, and compares each output line with cppDecision.
 * Further tests cover the forced-port log line and deviceIdOf.
 */
#include "CoreDefaultDeviceConnectivity.h"

#include "LogCapture.h"
#include "QMClientException.h"
#include "QMLog.h"
#include "TestSupport.h"

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace quelmar {
namespace {

using Info = CoreDefaultDeviceConnectivity::DeviceRequestInfo;
// All bits set, so it serves as a marker in the tables; rows carrying it skip the family
// comparison.
constexpr uint64_t kNoFamily = ~uint64_t{0};  // marks rows whose family must not be read

// One expected parse result; the field order follows the order in which the test compares them.
struct AddressCase {
  const char* address;
  uint64_t flags;
  uint64_t family;  // kNoFamily: HAS_FAMILY is clear
  uint32_t serial;
  const char* host;
  uint16_t port;
};

// The flag bits, as the second test and the Python script use them, are 1 for family, 2 for
// serial, 4 for host text and 8 for port. For example, "lq-dev03000.lan:8010" gives 1+2+4+8=15
// with serial 3000 (the leading zero is dropped), and "dev2000:8004" gives 11 with no host.
// "1.2.3.4.5:80" fails the four-group IPv4 form and becomes a host with a port, so its flags are
// 4+8=12.
TEST(DeviceAddress, FormsGiveFlagsFamilySerialHostAndPort) {
  const AddressCase cases[] = {
      {"192.168.1.10:8004", 12, kNoFamily, 0, "192.168.1.10", 8004},
      {"10.0.0.1:0", 12, kNoFamily, 0, "10.0.0.1", 0},
      {"999.999.999.999:1", 12, kNoFamily, 0, "999.999.999.999", 1},
      {"dev2000", 3, VRZ, 2000, "", 0},
      {"DEV0123", 3, PX2, 123, "", 0},
      {"dev12000", 2, kNoFamily, 12000, "", 0},
      {"vrz-dev1234:8004", 11, VRZ, 1234, "", 8004},
      {"LQ-Dev3001.local", 7, LQ, 3001, "LQ-Dev3001.local", 0},
      {"vrz-dev2000.local", 7, VRZ, 2000, "vrz-dev2000.local", 0},
      {"lq-dev3000.", 7, LQ, 3000, "lq-dev3000.", 0},
      {"lq-dev03000.lan:8010", 15, LQ, 3000, "lq-dev03000.lan", 8010},
      {"px2-dev5000", 3, PX2, 5000, "", 0},
      {"TORVA-dev1", 3, TORVA, 1, "", 0},
      {"brm-dev1", 3, BRM, 1, "", 0},
      {"oxlt-dev1", 3, OXLT, 1, "", 0},
      {"OxLt-DEV99999", 3, OXLT, 99999, "", 0},
      {"dev2000:8004", 10 + 1, VRZ, 2000, "", 8004},
      {"myhost", 4, kNoFamily, 0, "myhost", 0},
      {"MyHost:8005", 12, kNoFamily, 0, "MyHost", 8005},
      {"1.2.3.4.5:80", 12, kNoFamily, 0, "1.2.3.4.5", 80},
      {"dev2000abc", 4, kNoFamily, 0, "dev2000abc", 0},
      {"10.0.0", 4, kNoFamily, 0, "10.0.0", 0},
  };
  const CoreDefaultDeviceConnectivity connectivity;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const Info info = connectivity.parseDeviceAddress(c.address);
    EXPECT_EQ(info.flags, c.flags);
    // Family is compared only for rows that set HAS_FAMILY; for the other rows the field is left
    // unchecked.
    if (c.family != kNoFamily) {
      EXPECT_EQ(info.deviceFamily, c.family);
    }
    EXPECT_EQ(info.serialNumber, c.serial);
    EXPECT_EQ(info.host, c.host);
    EXPECT_EQ(info.port, c.port);
    // No address form fills deviceType or interfaces; only discovery supplies them.
    EXPECT_TRUE(info.deviceType.empty());
    EXPECT_TRUE(info.interfaces.empty());
  }
}

// Without a prefix the serial range picks the family: 0-1999 PX2, 2000-2999 VRZ, 3000-7999 LQ,
// 8000-9999 TORVA, 10000-11999 BRM. From 12000 up only HAS_SERIAL is set and the family is 0.
// 4294967295, the largest uint32, still parses.
TEST(DeviceAddress, SerialRangesWithoutPrefixDecideTheFamily) {
  const std::pair<uint32_t, uint64_t> bounds[] = {
      {0, PX2},     {1999, PX2},    {2000, VRZ},    {2999, VRZ},    {3000, LQ}, {7999, LQ},
      {8000, TORVA}, {9999, TORVA}, {10000, BRM}, {11999, BRM}, {12000, kNoFamily}, {4294967295u, kNoFamily},
  };
  const CoreDefaultDeviceConnectivity connectivity;
  for (const auto& [number, family] : bounds) {
    SCOPED_TRACE(number);
    const Info info = connectivity.parseDeviceAddress("dev" + std::to_string(number));
    EXPECT_EQ(info.serialNumber, number);
    if (family == kNoFamily) {
      EXPECT_EQ(info.flags, Info::HAS_SERIAL);
      EXPECT_EQ(info.deviceFamily, 0u);
    } else {
      EXPECT_EQ(info.flags, Info::HAS_FAMILY | Info::HAS_SERIAL);
      EXPECT_EQ(info.deviceFamily, family);
    }
  }
}

TEST(DeviceAddress, MalformedAddressesAreRefusedWithDeviceNotFoundCode) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.1", "Plain IP should be provided with explicit port number."},
      {"dev2000.local", "Use prefixed device name (e.g. 'lq-devNNN') in hostname context."},
      {"dev2000:", "No valid device serial string."},
      {"myhost:", "No valid device serial string."},
      {"", "No valid device serial string."},
      {"a:1:2", "No valid device serial string."},
      {"myhost:80a", "No valid device serial string."},
  };
  const CoreDefaultDeviceConnectivity connectivity;
  for (const auto& [address, message] : cases) {
    SCOPED_TRACE(address);
    try {
      connectivity.parseDeviceAddress(address);
      ADD_FAILURE() << "accepted";
    } catch (const QMAPIException& e) {
      EXPECT_EQ(std::string(e.what()), message);
      EXPECT_EQ(e.code(), 0x801B);
    }
  }
  // These texts pass the shape checks but overflow uint32 (serial) or uint16 (port), so the
  // conversion exception escapes instead of QMAPIException.
  for (const char* tooLarge : {"dev4294967296", "myhost:65536", "10.0.0.1:70000", "dev1:99999"}) {
    SCOPED_TRACE(tooLarge);
    EXPECT_THROW(connectivity.parseDeviceAddress(tooLarge), boost::bad_lexical_cast);
  }
}

// The same patterns run through Python's regular expressions and the parsing steps
// written out again in Python: an independent judgement of every decision.
const char* const kPythonParser = R"(
import re, sys
ipv4 = re.compile(r"^((?:[0-9]{1,3}\.){3}[0-9]{1,3})(?::([0-9]+))?$")
serial = re.compile(r"^(px2-|vrz-|lq-|torva-|brm-|oxlt-)?(dev)([0-9]+)(\.[^:]*)?(?::([0-9]+))?$", re.I)
host = re.compile(r"^([^:]+)(?::([0-9]+))?$", re.I)
def port(text):
    value = int(text)
    if value > 65535: raise OverflowError
    return value
def parse(a):
    m = ipv4.fullmatch(a)
    if m:
        if m.group(2) is None: return "error"
        return "12|%s|%d|0" % (m.group(1), port(m.group(2)))
    m = serial.fullmatch(a)
    if m:
        number = int(m.group(3))
        if number > 4294967295: raise OverflowError
        flags = 3 if (m.group(1) or number < 12000) else 2
        text = ""
        if m.group(4) is not None:
            if m.group(1) is None: return "error"
            flags |= 4
            text = m.group(1) + m.group(2) + m.group(3) + m.group(4)
        p = 0
        if m.group(5) is not None:
            flags |= 8
            p = port(m.group(5))
        return "%d|%s|%d|%d" % (flags, text, p, number)
    m = host.fullmatch(a)
    if m:
        return "%d|%s|%d|0" % (12 if m.group(2) else 4, m.group(1), port(m.group(2)) if m.group(2) else 0)
    return "error"
for a in open(sys.argv[1], encoding="utf-8").read().split("\n")[:-1]:
    try:
        print(parse(a))
    except OverflowError:
        print("overflow")
)";

// Renders a parse result as flags|host|port|serial, the same order the Python script prints. The
// two exception kinds map to the script's "error" and "overflow" lines.
std::string cppDecision(const CoreDefaultDeviceConnectivity& connectivity, const std::string& address) {
  try {
    const Info info = connectivity.parseDeviceAddress(address);
    return std::to_string(info.flags) + "|" + info.host + "|" + std::to_string(info.port) + "|" +
           std::to_string(info.serialNumber);
  } catch (const QMAPIException&) {
    return "error";
  } catch (const boost::bad_lexical_cast&) {
    return "overflow";
  }
}

// The list mixes the accepted shapes with edge forms: surrounding spaces, IPv6-like text, an empty
// string, a missing port after the colon, and limit values for serial and port.
TEST(DeviceAddress, DecisionsAgreeWithPythonRegularExpressions) {
  const std::vector<std::string> addresses = {
      "192.168.1.10:8004", "10.0.0.1", "10.0.0.1:0", "999.999.999.999:1", "1.2.3.4.5:80", "01.02.03.004:5",
      "1.2.3.4:", "1.2.3:4", "dev2000", "DEV0123", "Dev1999", "dev12000", "dev12000:7", "vrz-dev1234:8004",
      "LQ-Dev3001.local", "lq-dev3000.", "lq-dev1.a.b:5", "lq-dev1.a:b", "dev2000.local", "Px2-DEV5000",
      "torva-dev0.x:0", "dev2000abc", "dev-2000", "px2-dev", "dev 2000", " dev2000", "dev2000 ", "myhost",
      "MyHost:8005", "host name:80", "::1", "[::1]:80", "a:1:2", "dev2000:", "", "myhost:65535", "myhost:65536",
      "dev4294967295", "dev4294967296", "xdev2000", "oxlt-dev12000.lab:1", "brm-dev7"};
  const std::string inputPath = test::tempHome() + "/addresses.txt";
  const std::string scriptPath = test::tempHome() + "/parse_addresses.py";
  {
    // The enclosing block closes both streams, so both files are flushed before python3 reads
    // them.
    std::ofstream input(inputPath);
    // One address per line, each ending in "\n"; the script's split leaves an empty last piece,
    // which it drops with [:-1].
    for (const auto& address : addresses) input << address << "\n";
    std::ofstream script(scriptPath);
    script << kPythonParser;
  }
  // -B keeps the interpreter from writing bytecode files next to the script.
  FILE* pipe = ::popen(("/usr/bin/python3 -B " + scriptPath + " " + inputPath).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  // Reads until EOF, so output of any length is gathered before the exit status is taken.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, n);
  // A nonzero exit, such as a Python traceback, fails here and shows the gathered output.
  ASSERT_EQ(::pclose(pipe), 0) << output;
  std::istringstream lines(output);
  const CoreDefaultDeviceConnectivity connectivity;
  for (const auto& address : addresses) {
    SCOPED_TRACE("'" + address + "'");
    std::string expected;
    // The script prints exactly one line per address, in input order, so the n-th line belongs to
    // the n-th address.
    ASSERT_TRUE(std::getline(lines, expected));
    EXPECT_EQ(cppDecision(connectivity, address), expected);
  }
}

// Log level 0 makes sure the message is emitted so the capture can see it; the previous level is
// restored at the end.
TEST(DeviceAddress, HostWithPortLogsThatThePortIsForced) {
  const auto previous = getLogLevel();
  setLogLevel(0);
  {
    test::LogCapture capture;
    // This address is taken as a host with an explicit port, which is the path that logs the
    // forced port.
    CoreDefaultDeviceConnectivity().parseDeviceAddress("1.2.3.4.5:80");
    EXPECT_TRUE(capture.contains("Port is specified. Will force port.")) << capture.text();
  }
  {
    test::LogCapture capture;
    CoreDefaultDeviceConnectivity().parseDeviceAddress("myhost");
    // Neither a host without a port nor a dev-serial with a port produces that message.
    CoreDefaultDeviceConnectivity().parseDeviceAddress("dev2000:8004");
    EXPECT_FALSE(capture.contains("Port is specified")) << capture.text();
  }
  setLogLevel(static_cast<uint64_t>(previous));
}

// deviceIdOf yields "DEV" plus the number without leading zeros (for example, "dev0123" gives
// "DEV123"), or else the host in upper case; digits and dots of an IP are left as they are.
TEST(DeviceAddress, DeviceIdIsDevAndNumberOrUpperCaseHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"dev0123", "DEV123"}, {"vrz-dev2000.local", "DEV2000"}, {"myhost:8005", "MYHOST"},
      {"10.1.2.3:8004", "10.1.2.3"}, {"dev12000:1", "DEV12000"},
  };
  const CoreDefaultDeviceConnectivity connectivity;
  for (const auto& [address, id] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(CoreDefaultDeviceConnectivity::deviceIdOf(connectivity.parseDeviceAddress(address)), id);
  }
}

}  // namespace
}  // namespace quelmar
