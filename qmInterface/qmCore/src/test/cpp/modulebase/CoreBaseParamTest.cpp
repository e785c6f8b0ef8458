// Parameter traffic through a running module: clamping, refused sets, typed reads,
// listings of the module's parameters.
#include "CoreBaseTestSupport.h"
#include "CoreVectorData.h"
#include "LogCapture.h"
#include "QMClientException.h"
#include "TestSupport.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <sstream>

namespace quelmar {
namespace test {
namespace {

// Each case sets a value past a limit; the stored value becomes the nearest limit, and one warning
// gives both values, e.g. /passes -5 becomes 0, 2e6 becomes 1000000, /rate 0.25 becomes 0.5.
TEST(CoreBaseParam, ValuesOutsideTheLimitsAreClampedAndLogged) {
  ModuleRig rig;
  struct Case {
    std::function<void()> set;
    const char* path;
    double expected;
    const char* line;
  };
  const Case cases[] = {
      {[&] { rig.module->set("/passes", int64_t{-5}); }, "/passes", 0, "Module parameter /passes clamped from -5 to 0"},
      {[&] { rig.module->set("testModule/passes", 2e6); }, "/passes", 1000000,
       "Module parameter /passes clamped from 2000000 to 1000000"},
      {[&] { rig.module->set("/rate", 0.25); }, "/rate", 0.5, "Module parameter /rate clamped from 0.25 to 0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh capture per case, so each case compares only its own warning line.
    LogCapture log(logging::warning);
    c.set();
    // Reading back waits for the set, so the clamped value is what comes back.
    EXPECT_DOUBLE_EQ(rig.module->getDouble(c.path), c.expected);
    EXPECT_EQ(log.messages("warning"), (std::vector<std::string>{c.line}));
  }
}

// Each refused set throws QMAPIException straight from the call: unknown path, read-only
// parameter, or a value of the wrong kind.
TEST(CoreBaseParam, RefusedSetsQueueNothing) {
  ModuleRig rig;
  struct Case {
    std::function<void()> set;
    const char* message;
  };
  const Case cases[] = {
      {[&] { rig.module->set("/nothing", 1.0); }, "Path /nothing not found."},
      {[&] { rig.module->set("/status/resets", int64_t{3}); }, "Path /status/resets is read-only."},
      {[&] { rig.module->set("/wave", 1.0); }, "Path /wave is read-only."},
      {[&] { rig.module->set("/rate", std::complex<double>(1, 2)); }, "Path /rate does not accept complex values."},
      {[&] { rig.module->set("/rate", CoreVectorData(std::vector<double>{1, 2})); },
       "Path /rate is not a vector parameter."},
      {[&] { rig.module->set("/rate", std::string("fast")); }, "Path /rate is not a string parameter."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectThrowWith<QMAPIException>(c.set, c.message);
  }
  // Both values are still at their initial 0 and 10.0, so no refused set was applied.
  EXPECT_EQ(rig.module->getInt("/status/resets"), 0);
  EXPECT_DOUBLE_EQ(rig.module->getDouble("/rate"), 10.0);
}

TEST(CoreBaseParam, TypedReadsAndWildcardGet) {
  ModuleRig rig;
  rig.module->set("/label", int64_t{42});  // a number on a string parameter becomes its text
  EXPECT_EQ(rig.module->getString("/label"), "42");
  // A double on the integer parameter is truncated: 3.9 reads back as 3.
  rig.module->set("/passes", 3.9);
  EXPECT_EQ(rig.module->getInt("/passes"), 3);
  CoreNodeTree tree;
  rig.module->get("testModule/status/*", tree);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.begin()->first, "/status/resets");
  // A misspelt path throws the not-found exception, and its message holds the path.
  expectThrowWith<QMAPINotFoundException>([&] { rig.module->getInt("/rat"); }, "/rat");
  // Reading the string parameter as a double is refused with a type error.
  expectThrowWith<QMAPIException>([&] { rig.module->getDouble("/label"); },
                                  "Illegal data type during processsing of get command.");
}

TEST(CoreBaseParam, ListNodesGivesTheKeysInOrder) {
  ModuleRig rig;
  // "*" stands for one path level; the recursive flag widens it to everything below.
  EXPECT_EQ(rig.module->listNodes("*", 0), (std::vector<std::string>{"/label", "/passes", "/rate", "/wave"}));
  EXPECT_EQ(rig.module->listNodes("*", 1),
            (std::vector<std::string>{"/label", "/passes", "/rate", "/status/resets", "/wave"}));
  // A path that is given with the module prefix keeps that prefix in the result.
  EXPECT_EQ(rig.module->listNodes("testModule/status", 1), (std::vector<std::string>{"testModule/status/resets"}));
  // An unknown path gives an empty list, not an exception.
  EXPECT_TRUE(rig.module->listNodes("/nothing", 1).empty());
}

TEST(CoreBaseParam, ListNodesJsonDescribesEveryParameter) {
  ModuleRig rig;
  // The JSON text is parsed back with boost property_tree so each entry's fields can be checked.
  std::istringstream text(rig.module->listNodesJSON("*", 1));
  boost::property_tree::ptree json;
  boost::property_tree::read_json(text, json);
  struct Expected {
    const char* key;
    const char* type;
    const char* properties;
  };
  const Expected expected[] = {
      {"/label", "String", "Read, Write"},
      {"/passes", "Integer (64 bit)", "Read, Write"},
      {"/rate", "Double", "Read, Write"},
      {"/status/resets", "Integer (64 bit)", "Read"},
      {"/wave", "QMAdvisorWave", "Read"},
  };
  // Five top-level entries, one per parameter, the same set that listNodes("*", 1) gives.
  ASSERT_EQ(json.size(), 5u);
  for (const auto& e : expected) {
    SCOPED_TRACE(e.key);
    // The path is built with '|' as separator, so the whole key, slashes included, names one
    // child.
    const auto& node = json.get_child(boost::property_tree::ptree::path_type(e.key, '|'));
    EXPECT_EQ(node.get<std::string>("Node"), e.key);
    EXPECT_EQ(node.get<std::string>("Type"), e.type);
    EXPECT_EQ(node.get<std::string>("Properties"), e.properties);
    EXPECT_EQ(node.count("Description"), 1u);
    EXPECT_EQ(node.count("Unit"), 1u);
  }
}

// /status/resets has no document entry, so Description reads "[empty]" and Unit "None"; the whole
// text is compared, escaped slashes and key order included.
TEST(CoreBaseParam, ParameterWithoutDocumentEntryGetsTheDefaultDescription) {
  ModuleRig rig;
  const std::string expected =
      "{\n"
      "    \"testModule\\/status\\/resets\": {\n"
      "        \"Node\": \"testModule\\/status\\/resets\",\n"
      "        \"Description\": \"[empty]\",\n"
      "        \"Properties\": \"Read\",\n"
      "        \"Type\": \"Integer (64 bit)\",\n"
      "        \"Unit\": \"None\"\n"
      "    }\n"
      "}\n";
  EXPECT_EQ(rig.module->listNodesJSON("testModule/status/resets", 0), expected);
}

}  // namespace
}  // namespace test
}  // namespace quelmar
