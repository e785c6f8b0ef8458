// Listing a module's parameters by path and describing them as JSON.
#include "LogCapture.h"
#include "ModuleNodeProps.h"
#include "ModuleParamListing.h"
#include "ModuleParamRegistry.h"
#include "ModuleSave.h"
#include "NodeProps.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

// A save queue that accepts nothing and reports nothing pending, so ModuleSave can be built
// without writing files.
class NoSaver : public ModuleSaveQueue {
 public:
  uint64_t queueSave(CoreNodeTree&, const std::string&, const FileFormatProperties&) override { return 0; }
  uint64_t queueResult(const CoreNodeTree&, const std::string&, const FileFormatProperties&, const std::string&,
                       const std::string&) override {
    return 0;
  }
  uint64_t pendingCount() override { return 0; }
};

/// A small sweeper-like parameter set: three own parameters and the save group.
class SweepListingFixture : public ::testing::Test {
 protected:
  // Members are built in declaration order: registry and directory come before save, which takes
  // both, and nodeProps before listing, which dereferences it. The seven save keys in the listing
  // come from save, in the same registry.
  SweepListingFixture()
      : registry("sweep"),
        save(std::make_shared<NoSaver>(), registry, directory, "sweep", [] {}),
        nodeProps(makeModuleNodeProps()),
        listing(registry, *nodeProps) {
    registry.makeUnboundParam(start, "start", 1000.0, ModuleParamLimits<double>{}, 0);
    registry.makeUnboundParam(scan, "scan", int64_t{0}, ModuleParamLimits<int64_t>{0, 3}, 0);
    registry.makeUnboundParam(remaining, "remainingtime", 0.0, ModuleParamLimits<double>{}, PARAM_READONLY);
  }

  // Returns the paths for a path or pattern and the listing flags.
  std::vector<std::string> list(const std::string& path, uint32_t flags) { return listing.listNodes(path, flags); }

  ModuleParamRegistry registry;
  std::string directory = "/tmp/sweep";
  ModuleSave save;
  std::shared_ptr<NodeProps> nodeProps;
  ModuleParamListing listing;
  std::shared_ptr<ModuleParamDouble> start;
  std::shared_ptr<ModuleParamInt> scan;
  std::shared_ptr<ModuleParamDouble> remaining;
};

using Paths = std::vector<std::string>;

TEST_F(SweepListingFixture, ListNodesFollowsThePathRules) {
  const Paths saveKeys{"/save/csvlocale", "/save/csvseparator", "/save/directory", "/save/fileformat",
                       "/save/filename",  "/save/save",         "/save/saveonread"};
  Paths all{"/remainingtime", "/save/csvlocale", "/save/csvseparator", "/save/directory", "/save/fileformat",
            "/save/filename", "/save/save",      "/save/saveonread",   "/scan",           "/start"};
  Paths allWithName;
  // When the path names the module, the results keep "sweep" in front of each key.
  for (const auto& key : all) allWithName.push_back("sweep" + key);
  struct Case {
    const char* path;
    uint32_t flags;
    Paths expected;
  };
  // A module name alone lists only with the recursive flag; "*" alone gives top-level parameters;
  // an exact key comes back as written, but pattern results are lowered keys. Empty text, "/" and
  // unknown names give nothing, and bits 2 and 8 beside recursion change nothing here.
  const Case cases[] = {
      {"sweep", 0, {}},
      {"sweep", kListRecursive, allWithName},
      {"sweep/*", 0, {"sweep/remainingtime", "sweep/scan", "sweep/start"}},
      {"*", 0, {"/remainingtime", "/scan", "/start"}},
      {"*", kListRecursive, all},
      {"save/directory", 0, {"save/directory"}},
      {"sweep/save/directory", 0, {"sweep/save/directory"}},
      {"save", 0, {}},
      {"save", kListRecursive | 2u | 8u, saveKeys},
      {"SAVE/*", 0, saveKeys},
      {"", 0, {}},
      {"", kListRecursive, {}},
      {"/", kListRecursive, {}},
      {"nothing", kListRecursive, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(c.flags));
    EXPECT_EQ(list(c.path, c.flags), c.expected);
  }
}

TEST_F(SweepListingFixture, InvalidExpressionsAreLoggedAndGiveNothing) {
  test::LogCapture log;
  // A path with a space is not a valid expression: the error is logged and the list is empty, and
  // the JSON form gives an empty object.
  EXPECT_TRUE(list("sav e*", 0).empty());
  EXPECT_TRUE(log.contains("Invalid path expression in listNodes(). Returning empty node list.")) << log.text();
  EXPECT_EQ(listing.listNodesJSON("sav e*", 0), "{\n}\n");
}

TEST_F(SweepListingFixture, JsonOfTheSaveFileFormatUsesTheCommonEntry) {
  // The sweep has no fileformat entry of its own, so the description and options come from the
  // common save entry; slashes in keys and values are escaped as "\/".
  const std::string expected =
      "{\n"
      "    \"sweep\\/save\\/fileformat\": {\n"
      "        \"Node\": \"sweep\\/save\\/fileformat\",\n"
      "        \"Description\": \"The format of the file for saving data.\",\n"
      "        \"Properties\": \"Read, Write\",\n"
      "        \"Type\": \"Integer (enumerated)\",\n"
      "        \"Unit\": \"None\",\n"
      "        \"Options\": {\n"
      "            \"0\": \"Matlab\",\n"
      "            \"1\": \"CSV\",\n"
      "            \"2\": \"ZView (Impedance data only)\",\n"
      "            \"3\": \"SXM (Image format)\",\n"
      "            \"4\": \"HDF5\"\n"
      "        }\n"
      "    }\n"
      "}\n";
  EXPECT_EQ(listing.listNodesJSON("sweep/save/fileformat", 0), expected);
  // An unknown path gives the empty object, not an error.
  EXPECT_EQ(listing.listNodesJSON("nothing", 0), "{\n}\n");
}

TEST_F(SweepListingFixture, JsonShowsUnitsTypesAndReadOnlyParameters) {
  const std::string json = listing.listNodesJSON("*", 0);
  const std::string start =
      "    \"\\/start\": {\n"
      "        \"Node\": \"\\/start\",\n"
      "        \"Description\": \"Start value of the swept node.\",\n"
      "        \"Properties\": \"Read, Write\",\n"
      "        \"Type\": \"Double\",\n"
      "        \"Unit\": \"Many\"\n"
      "    }";
  EXPECT_NE(json.find(start), std::string::npos) << json;
  // The read-only remaining time shows Properties "Read" with the unit Seconds.
  EXPECT_NE(json.find("\"Properties\": \"Read\",\n        \"Type\": \"Double\",\n        \"Unit\": \"Seconds\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"Type\": \"Integer (enumerated)\""), std::string::npos);
  // "*" with the added recursive bit lists the save group too, described by common/save.
  EXPECT_NE(json.find("\"Description\": \"The base directory where files are saved.\""), std::string::npos);
  EXPECT_NE(json.find("\"Type\": \"String\""), std::string::npos);
}

// An undescribed parameter is looked up under the module and then under common, with both misses
// logged; it gets "[empty]", unit None and no Options key.
TEST(ModuleParamListing, UndescribedParametersGetDefaultTextsAndNegativeOptionsSortFirst) {
  ModuleParamRegistry registry("multiDeviceSyncModule");
  std::shared_ptr<ModuleParamInt> status;
  std::shared_ptr<ModuleParamString> bogus;
  registry.makeUnboundParam(status, "status", int64_t{0}, ModuleParamLimits<int64_t>{}, PARAM_READONLY);
  registry.makeUnboundParam(bogus, "bogus", std::string("x"), 0);
  auto nodeProps = makeModuleNodeProps();
  ModuleParamListing listing(registry, *nodeProps);

  test::LogCapture log;
  const std::string bogusJson = listing.listNodesJSON("bogus", 0);
  EXPECT_NE(bogusJson.find("\"Description\": \"[empty]\""), std::string::npos) << bogusJson;
  EXPECT_NE(bogusJson.find("\"Unit\": \"None\""), std::string::npos);
  EXPECT_EQ(bogusJson.find("Options"), std::string::npos);
  EXPECT_TRUE(log.contains("No entry for 'multiDeviceSyncModule/bogus' in ModuleNodeProps.xml"));
  EXPECT_TRUE(log.contains("No entry for 'common/bogus' in ModuleNodeProps.xml"));

  const std::string statusJson = listing.listNodesJSON("status", 0);
  const std::size_t minusOne = statusJson.find("\"-1\": ");
  const std::size_t zero = statusJson.find("\"0\": ");
  ASSERT_NE(minusOne, std::string::npos) << statusJson;
  ASSERT_NE(zero, std::string::npos);
  // The first "-1" key in the status JSON appears before the first "0" key.
  EXPECT_LT(minusOne, zero);
  EXPECT_NE(statusJson.find("\"Properties\": \"Read\""), std::string::npos);
}

}  // namespace
}  // namespace quelmar
