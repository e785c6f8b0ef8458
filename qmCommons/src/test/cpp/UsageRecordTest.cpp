/*
 * Tests the JSON usage record, which nests a first name, a second name and a usage name mapped to
 * an action text. It also tests the id-to-name tables behind it. Records are checked as exact
 * indented text and by loading them with Python's json module and with Boost's JSON reader.
 * Escaping and nesting must therefore hold for independent parsers. Unknown ids fall back to the
 * name unknown and log an error.
 */
#include "UsageRecord.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quelmar {
namespace {

// Loads the record with Python's json module and compares it with the expected object
// (given as a Python literal); true when they are equal.
bool pythonLoadsAs(const std::string& record, const std::string& expectedLiteral) {
  // The literal is pasted into the shell command inside single quotes, so it must not contain one.
  // The check needs /usr/bin/python3, and an exit status of 0 means equal.
  const std::string path = test::tempHome() + "/record.json";
  std::ofstream(path) << record;
  const std::string command = "/usr/bin/python3 -c 'import json,sys; sys.exit(0 if json.load(open(sys.argv[1])) == " +
                              expectedLiteral + " else 1)' " + path;
  return std::system(command.c_str()) == 0;
}

TEST(UsageRecord, NestsClientSessionAndUsage) {
  const std::string record = usageRecord("Python", "S", 11, 0);
  EXPECT_TRUE(pythonLoadsAs(record, "{\"Python\": {\"S\": {\"SweeperModule\": \"open\"}}}")) << record;
  // Indented, one member per line.
  EXPECT_EQ(record, "{\n    \"Python\": {\n        \"S\": {\n            \"SweeperModule\": \"open\"\n        }\n    }\n}\n");
  // makeUsageRecord must give the same text as usageRecord for the same arguments.
  EXPECT_EQ(makeUsageRecord("dev8", "Python", 37, 0), usageRecord("dev8", "Python", 37, 0));
}

TEST(UsageRecord, DotsAndQuotesInNamesStayOneLevel) {
  // dev.8 must stay a single key rather than two levels, and the quote inside the name must
  // survive escaping.
  const std::string record = makeUsageRecord("dev.8", "Py\"thon 3.9", 24, 0);
  EXPECT_TRUE(pythonLoadsAs(record, "{\"dev.8\": {\"Py\\\"thon 3.9\": {\"AWG\": \"open\"}}}")) << record;
}

TEST(UsageRecord, UnknownIdIsLoggedAndNamedUnknown) {
  for (const int32_t id : {41, -1}) {
    SCOPED_TRACE(id);
    test::LogCapture log;
    std::istringstream text(usageRecord("C", "S", id, 0));
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(text, tree);
    // Reading the record back with Boost checks that the usage level is named unknown.
    EXPECT_EQ(tree.get<std::string>("C.S.unknown"), "open");
    EXPECT_EQ(log.count(logging::error, "Usage count name for given id not implemented."), 1u);
  }
}

TEST(UsageRecord, Names) {
  const std::pair<int32_t, const char*> kNames[] = {
      {0, "Config"},           {6, "Scope"},     {7, "DataAcquisitionModule"}, {11, "SweeperModule"},
      {20, "PLLAdvisorModule"}, {27, "Threshold"}, {34, "FunctionGenerator"},   {37, "DeviceConnect"},
      {38, "PX2Pll"},           {39, "PX2Ta"},    {40, "PX2Ca"},                 {41, ""}};
  for (const auto& entry : kNames) EXPECT_EQ(usageName(entry.first), entry.second) << entry.first;
  // Every id from 0 to 40 has a name, and 41 is the first without one.
  for (int32_t id = 0; id <= 40; ++id) EXPECT_FALSE(usageName(id).empty()) << id;
  EXPECT_EQ(usageActionName(0), "open");
}

}  // namespace
}  // namespace quelmar
