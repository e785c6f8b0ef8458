// The device-setting guards of a compensation against the fake server's LQ impedance
// device; the server's request log is the oracle for what was written, and in which order.
#include "ImpedanceGuards.h"

#include "ConnectionTestSupport.h"
#include "DeviceFamily.h"
#include "LogCapture.h"
#include "QMException.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <gtest/gtest.h>

#include <complex>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace guards_test {
namespace {

using impl::openMeasurementFreqLimits;
using impl::SetManualInputRange;
using impl::SetOpenFreqLimits;
using impl::SetTwoTerminalMode;
using impl::SetVoltageInputOff;

struct Access {
  std::string request;  ///< "get" or "set"
  std::string path;     ///< lower case
  double value = 0;     ///< of a set
  bool operator==(const Access& o) const { return request == o.request && path == o.path && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const Access& a) {
  return os << a.request << " " << a.path << (a.request == "set" ? " = " + std::to_string(a.value) : "");
}

Access set(const std::string& path, double value) { return {"set", boost::algorithm::to_lower_copy(path), value}; }
Access get(const std::string& path) { return {"get", boost::algorithm::to_lower_copy(path), 0}; }

// A fake LQ device "dev1"; rules change the replies to chosen requests.
std::unique_ptr<test::ServerConnection> lqDevice(const std::string& rules = "") {
  test::FakeServerOptions options;
  options.script = R"({"sweepSim": {"devices": [{"id": "dev1", "personality": "LQ"}]}, "rules": [)" + rules + "]}";
  return std::make_unique<test::ServerConnection>(options);
}

// The n-th write of path fails with an error reply.
std::string failingWrite(const std::string& path, int nth) {
  return R"({"path": ")" + path + R"(", "set": true, "nth": )" + std::to_string(nth) +
         R"(, "action": "error", "status": 32768})";
}
std::string failingRead(const std::string& path, int nth) {
  return R"({"path": ")" + path + R"(", "read": true, "nth": )" + std::to_string(nth) +
         R"(, "action": "error", "status": 32768})";
}

// The node reads and writes the server received from frame `from` on.
std::vector<Access> accesses(const test::ServerConnection& s, size_t from = 0) {
  std::vector<Access> out;
  const auto frames = s.server->frames();
  for (size_t i = from; i < frames.size(); ++i) {
    const auto& decoded = frames[i].decoded;
    const std::string request = decoded.get<std::string>("request", "");
    const std::string path = boost::algorithm::to_lower_copy(decoded.get<std::string>("path", ""));
    if (request == "get") out.push_back({"get", path, 0});
    if (request == "setInteger" || request == "setIntegerApplied" || request == "setDouble" ||
        request == "setDoubleApplied") {
      out.push_back({"set", path, decoded.get<double>("value")});
    }
  }
  return out;
}

std::string limitPath(const char* root, const char* terminals, size_t row, const char* field) {
  return std::string("/dev1/") + root + "/freqlimit" + terminals + "/" + std::to_string(row) + "/" + field;
}
const char* const kSystem = "system/impedance";
const char* const kRaw = "raw/impedance/calib";

// Gives the device's own limit nodes values no other row or table has, so that a
// restore from the wrong node shows.
void markDeviceLimits(test::ServerConnection& s) {
  for (size_t k = 0; k < 8; ++k) {
    for (const char* terminals : {"4T", "2T"}) {
      const double tag = (terminals[0] == '4' ? 100 : 200) + static_cast<double>(k);
      s.connection->setDouble(limitPath(kSystem, terminals, k, "range"), tag * 1e-9);
      s.connection->setDouble(limitPath(kSystem, terminals, k, "freq"), tag * 1000);
    }
  }
}

// The open tables as the device must get them: the rows in use first (four-terminal
// rows 0..2, then two-terminal rows 0..3), then the cleared rows, frequency before range.
std::vector<Access> openLimitWrites() {
  std::vector<Access> out;
  auto row = [&](const char* terminals, size_t k) {
    const auto& table = openMeasurementFreqLimits(terminals[0] == '2');
    out.push_back(set(limitPath(kRaw, terminals, k, "freq"), table[k].imag()));
    out.push_back(set(limitPath(kRaw, terminals, k, "range"), table[k].real()));
  };
  for (size_t k = 0; k < 3; ++k) row("4T", k);
  for (size_t k = 0; k < 4; ++k) row("2T", k);
  for (size_t k = 3; k < 8; ++k) {
    row("4T", k);
    if (k >= 4) row("2T", k);
  }
  return out;
}

TEST(ImpedanceGuards, OpenMeasurementTables) {
  // Spot values: the two-terminal table reaches one range further.
  EXPECT_EQ(openMeasurementFreqLimits(false)[2], std::complex<double>(1e-5, 2000));
  EXPECT_EQ(openMeasurementFreqLimits(true)[2], std::complex<double>(1e-4, 5e4));
  EXPECT_EQ(openMeasurementFreqLimits(true)[3], std::complex<double>(1e-5, 2000));
  for (bool twoTerminal : {false, true}) {
    const auto& table = openMeasurementFreqLimits(twoTerminal);
    ASSERT_EQ(table.size(), 8u);
    EXPECT_EQ(table[0], std::complex<double>(0.01, 1e7));
    EXPECT_EQ(table[1], std::complex<double>(0.001, 3e5));
    for (size_t k = twoTerminal ? 4 : 3; k < 8; ++k) EXPECT_EQ(table[k], std::complex<double>(0, 0));
  }
}

TEST(ImpedanceGuards, OpenFreqLimitsSaveWriteAndRestore) {
  auto s = lqDevice();
  markDeviceLimits(*s);
  const size_t before = s->server->frames().size();
  test::LogCapture log;
  {
    SetOpenFreqLimits guard("dev1", *s->connection);
    std::vector<Access> expected;
    for (size_t k = 0; k < 8; ++k) {
      expected.push_back(get(limitPath(kSystem, "4T", k, "range")));
      expected.push_back(get(limitPath(kSystem, "4T", k, "freq")));
      expected.push_back(get(limitPath(kSystem, "2T", k, "range")));
      expected.push_back(get(limitPath(kSystem, "2T", k, "freq")));
    }
    for (const Access& write : openLimitWrites()) expected.push_back(write);
    EXPECT_EQ(accesses(*s, before), expected);
    EXPECT_TRUE(log.contains("SetOpenFreqLimits: Successfully set frequency limits for open measurement."));

    // While the guard lives the device's tables are the open ones, unused rows all zero.
    for (bool twoTerminal : {false, true}) {
      const char* terminals = twoTerminal ? "2T" : "4T";
      for (size_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(std::string(terminals) + " row " + std::to_string(k));
        const auto& open = openMeasurementFreqLimits(twoTerminal)[k];
        EXPECT_EQ(s->connection->getDouble(limitPath(kRaw, terminals, k, "range")), open.real());
        EXPECT_EQ(s->connection->getDouble(limitPath(kRaw, terminals, k, "freq")), open.imag());
      }
    }
  }
  // The restore: every row, four-terminal before two-terminal, frequency before range,
  // with what the device reported at construction.
  std::vector<Access> restore;
  for (size_t k = 0; k < 8; ++k) {
    for (const char* terminals : {"4T", "2T"}) {
      for (const char* field : {"freq", "range"}) {
        const double reported = s->connection->getDouble(limitPath(kSystem, terminals, k, field));
        restore.push_back(set(limitPath(kRaw, terminals, k, field), reported));
      }
    }
  }
  const auto all = accesses(*s, before);
  std::vector<Access> writesAfterOpen;
  const size_t constructionAccesses = 32 + openLimitWrites().size();
  for (size_t i = constructionAccesses; i < all.size(); ++i) {
    if (all[i].request == "set") writesAfterOpen.push_back(all[i]);
  }
  EXPECT_EQ(writesAfterOpen, restore);
  EXPECT_EQ(writesAfterOpen.size(), 32u);  // 8 rows x 2 tables x (frequency, range)
  for (size_t k = 0; k < 8; ++k) {
    for (const char* terminals : {"4T", "2T"}) {
      for (const char* field : {"range", "freq"}) {
        EXPECT_EQ(s->connection->getDouble(limitPath(kRaw, terminals, k, field)),
                  s->connection->getDouble(limitPath(kSystem, terminals, k, field)))
            << terminals << " row " << k << " " << field;
      }
    }
  }
  EXPECT_TRUE(log.contains("SetOpenFreqLimits: Restored original Frequency limits."));
  EXPECT_TRUE(log.messages("warning").empty());
}

// A failing restore write ends the restore there, with one warning, and nothing leaves
// the destructor: the rows not yet written keep the open values.
TEST(ImpedanceGuards, OpenFreqLimitsFailedRestoreIsSwallowed) {
  // The first write of this node opens the guard, the second is its restore.
  auto s = lqDevice(failingWrite(limitPath(kRaw, "2T", 2, "freq"), 2));
  markDeviceLimits(*s);
  const size_t before = s->server->frames().size();
  test::LogCapture log;
  EXPECT_NO_THROW({ SetOpenFreqLimits guard("dev1", *s->connection); });
  const auto all = accesses(*s, before);
  const size_t constructionAccesses = 32 + openLimitWrites().size();
  ASSERT_GE(all.size(), constructionAccesses);
  // Rows 0 and 1 (4 writes each), then row 2's four-terminal pair and the failing write.
  EXPECT_EQ(all.size() - constructionAccesses, 2 * 4 + 3u);
  EXPECT_EQ(log.messages("warning"),
            std::vector<std::string>{"SetOpenFreqLimits: Could not restore original Frequency Limits to nodes."});
  EXPECT_FALSE(log.contains("Restored original Frequency limits."));
  EXPECT_EQ(s->connection->getDouble(limitPath(kRaw, "4T", 2, "freq")), 102000);
  EXPECT_EQ(s->connection->getDouble(limitPath(kRaw, "2T", 2, "range")), 1e-4);
  EXPECT_EQ(s->connection->getDouble(limitPath(kRaw, "4T", 3, "freq")), 0);
}

// A failing read or write in the constructor leaves it with the error; no guard, no restore.
TEST(ImpedanceGuards, OpenFreqLimitsConstructionErrorsPropagate) {
  struct Case {
    const char* name;
    std::string rule;
    size_t accessesBeforeFailure;  ///< reads and writes up to and with the failing one
  };
  const Case cases[] = {
      {"read", failingRead(limitPath(kSystem, "4T", 3, "freq"), 1), 3 * 4 + 2},
      {"write", failingWrite(limitPath(kRaw, "2T", 1, "range"), 1), 32 + 6 + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = lqDevice(c.rule);
    const size_t before = s->server->frames().size();
    EXPECT_THROW(SetOpenFreqLimits("dev1", *s->connection), QMException);
    EXPECT_EQ(accesses(*s, before).size(), c.accessesBeforeFailure);
  }
}

TEST(ImpedanceGuards, SettingGuardsWriteAndRestore) {
  struct Case {
    const char* name;
    int family;
    std::vector<Access> construction;
    std::vector<Access> destruction;
  };
  const Access manualOff = set("/dev1/imps/0/auto/inputrange", 0);
  const Access manualOn = set("/dev1/imps/0/auto/inputrange", 1);
  const Case cases[] = {
      {"manual input range", LQ, {manualOff, set("/dev1/sigins/0/autorange", 1)}, {manualOn}},
      {"voltage input off, LQ", LQ, {set("/dev1/sigins/0/on", 0)}, {set("/dev1/sigins/0/on", 1)}},
      {"voltage input off, PX2", PX2, {}, {}},
      {"voltage input off, VRZ", VRZ, {}, {}},
      {"voltage input off, unknown family", 0, {}, {}},
      {"two-terminal mode", LQ, {set("/dev1/imps/0/mode", 1)}, {set("/dev1/imps/0/mode", 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = lqDevice();
    // Whatever the device held before, the guards leave normal operation behind.
    s->connection->setInt("/dev1/imps/0/auto/inputrange", 0);
    s->connection->setInt("/dev1/imps/0/mode", 1);
    const size_t before = s->server->frames().size();
    test::LogCapture log;
    {
      std::shared_ptr<void> guard;
      const std::string name = c.name;
      if (boost::algorithm::starts_with(name, "manual")) {
        guard = std::make_shared<SetManualInputRange>("dev1", *s->connection);
      } else if (boost::algorithm::starts_with(name, "voltage")) {
        guard = std::make_shared<SetVoltageInputOff>(c.family, "dev1", *s->connection);
      } else {
        guard = std::make_shared<SetTwoTerminalMode>("dev1", *s->connection);
      }
      EXPECT_EQ(accesses(*s, before), c.construction);
    }
    std::vector<Access> all = c.construction;
    all.insert(all.end(), c.destruction.begin(), c.destruction.end());
    EXPECT_EQ(accesses(*s, before), all);
    EXPECT_TRUE(log.messages("warning").empty());
  }
}

TEST(ImpedanceGuards, SettingGuardsSwallowFailedRestores) {
  struct Case {
    const char* name;
    const char* path;  ///< its second write, the restore, fails
    const char* warning;
  };
  const Case cases[] = {
      {"manual input range", "/dev1/imps/0/auto/inputrange", "Could not change back to auto mode after compensation."},
      {"voltage input off", "/dev1/sigins/0/on", "Could not turn voltage on after 2T compensation."},
      {"two-terminal mode", "/dev1/imps/0/mode", "Could not change impedance mode after compensation."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = lqDevice(failingWrite(c.path, 2));
    const std::string name = c.name;
    test::LogCapture log;
    EXPECT_NO_THROW({
      if (name == "manual input range") SetManualInputRange guard("dev1", *s->connection);
      if (name == "voltage input off") SetVoltageInputOff guard(LQ, "dev1", *s->connection);
      if (name == "two-terminal mode") SetTwoTerminalMode guard("dev1", *s->connection);
    });
    EXPECT_EQ(log.messages("warning"), std::vector<std::string>{c.warning});
  }
}

// A guard whose constructor failed does not exist and so restores nothing; the first
// write of the manual input range stays in force.
TEST(ImpedanceGuards, SettingGuardConstructionErrorsPropagate) {
  auto s = lqDevice(failingWrite("/dev1/sigins/0/autorange", 1));
  const size_t before = s->server->frames().size();
  EXPECT_THROW(SetManualInputRange("dev1", *s->connection), QMException);
  EXPECT_EQ(accesses(*s, before),
            (std::vector<Access>{set("/dev1/imps/0/auto/inputrange", 0), set("/dev1/sigins/0/autorange", 1)}));
  EXPECT_EQ(s->connection->getInt("/dev1/imps/0/auto/inputrange"), 0);

  auto t = lqDevice(failingWrite("/dev1/imps/0/mode", 1) + "," + failingWrite("/dev1/sigins/0/on", 1));
  EXPECT_THROW(SetTwoTerminalMode("dev1", *t->connection), QMException);
  EXPECT_THROW(SetVoltageInputOff(LQ, "dev1", *t->connection), QMException);
  EXPECT_EQ(accesses(*t).size(), 2u);
}

}  // namespace
}  // namespace guards_test
}  // namespace quelmar
