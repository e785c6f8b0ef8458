// The embedded module node-property document: its structure and element counts, and
// the descriptions, units and options the rule engine finds in it.
#include "LogCapture.h"
#include "ModuleNodeProps.h"
#include "ModuleNodePropsDocument.h"
#include "NodeProps.h"
#include "NodePropsTestSupport.h"
#include "NodePropsItem.h"
#include "QMException.h"
#include "TestSupport.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <boost/regex.hpp>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace quelmar {
namespace {

using boost::property_tree::ptree;

// Loads the embedded document through ModuleNodePropsContext into a fresh property tree, so each
// test parses and gets a tree of its own.
ptree parsedDocument() {
  ptree tree;
  ModuleNodePropsContext().load(tree);
  return tree;
}

// Occurrences per element name; trueUnits counts only unit elements whose unit attribute is
// "true", keyed by the unit's text.
struct Counts {
  std::map<std::string, int> elements;
  std::map<std::string, int> trueUnits;
};

// Walks the tree depth first and skips attribute nodes, so only elements are counted, including
// those nested inside rules at any depth.
void countElements(const ptree& tree, Counts& counts) {
  for (const auto& child : tree) {
    if (child.first == "<xmlattr>") continue;
    ++counts.elements[child.first];
    // A missing unit attribute reads as "", so such a unit is counted in elements but not in
    // trueUnits.
    if (child.first == "unit" && child.second.get<std::string>("<xmlattr>.unit", "") == "true") {
      ++counts.trueUnits[child.second.data()];
    }
    countElements(child.second, counts);
  }
}

TEST(ModuleNodePropsDocument, HasTheStatedStructureAndElementCounts) {
  const std::string_view text = moduleNodePropsDocument();
  // The first 38 characters must be exactly the XML declaration, and the text must hold no comment
  // anywhere.
  EXPECT_EQ(text.substr(0, 38), "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  EXPECT_EQ(text.find("<!--"), std::string_view::npos);

  const ptree document = parsedDocument();
  const ptree& root = document.get_child("nodeProps");
  EXPECT_EQ(root.get<std::string>("<xmlattr>.xsi:noNamespaceSchemaLocation"), "ModuleNodeProps.xsd");
  EXPECT_EQ(root.get<std::string>("defaultNodeRule.desc"), "[empty]");
  EXPECT_EQ(root.get<std::string>("defaultNodeRule.unit.<xmlattr>.unit"), "false");
  // count looks at direct children only: 12 top-level branch rules and no leaf rule at the top
  // level; the totals below include nested rules.
  EXPECT_EQ(root.count("branchRule"), 12u);
  EXPECT_EQ(root.count("leafRule"), 0u);

  Counts counts;
  countElements(root, counts);
  // These totals include every nested level because countElements recurses.
  EXPECT_EQ(counts.elements["branchRule"], 54);
  EXPECT_EQ(counts.elements["leafRule"], 267);
  EXPECT_EQ(counts.elements["option"], 96);
  EXPECT_EQ(counts.elements["desc"], 364);
  EXPECT_EQ(counts.elements["unit"], 268);
  // Sums unit="true" over all unit texts; the six units checked by name account for 21+16+6+4+4+3
  // = 54 of the 63.
  int trueUnits = 0;
  for (const auto& unit : counts.trueUnits) trueUnits += unit.second;
  EXPECT_EQ(trueUnits, 63);
  EXPECT_EQ(counts.trueUnits["Seconds"], 21);
  EXPECT_EQ(counts.trueUnits["Hz"], 16);
  EXPECT_EQ(counts.trueUnits["Many"], 6);
  EXPECT_EQ(counts.trueUnits["Ohm"], 4);
  EXPECT_EQ(counts.trueUnits["F"], 4);
  EXPECT_EQ(counts.trueUnits["TC"], 3);

  // Match texts of the top-level branch rules in document order; the vector comparison also checks
  // that order.
  std::vector<std::string> topLevel;
  for (const auto& child : root) {
    if (child.first == "branchRule") topLevel.push_back(child.second.get<std::string>("<xmlattr>.match"));
  }
  EXPECT_EQ(topLevel, (std::vector<std::string>{"common", "multiDeviceSyncModule", "awgModule", "deviceSettings",
                                                "impedanceModule", "pidAdvisor", "scopeModule", "sweep",
                                                "dataAcquisitionModule", "precompensationAdvisor", "trigger",
                                                "zoomFFT"}));
}

/// Every leaf of the document, with a number put in for its numbered levels.
void collectLeaves(const ptree& tree, std::vector<std::pair<std::string, std::string>>& leaves) {
  // A leaf rule is taken with its match text and description; a branch rule is searched
  // recursively, so nested leaves are collected too, and any other element is skipped.
  for (const auto& child : tree) {
    if (child.first == "leafRule") {
      std::string path = child.second.get<std::string>("<xmlattr>.match");
      // Each "([0-9]+)" group, 8 characters long, is replaced by "0"; the search restarts from the
      // beginning, which ends because "0" no longer holds the group, e.g. "a/([0-9]+)/b" becomes
      // "a/0/b".
      for (std::size_t at = path.find("([0-9]+)"); at != std::string::npos; at = path.find("([0-9]+)")) {
        path.replace(at, 8, "0");
      }
      leaves.emplace_back(path, child.second.get<std::string>("desc"));
    } else if (child.first == "branchRule") {
      collectLeaves(child.second, leaves);
    }
  }
}

TEST(ModuleNodeProps, EveryLeafIsFoundUnderItsOwnPath) {
  std::vector<std::pair<std::string, std::string>> leaves;
  collectLeaves(parsedDocument().get_child("nodeProps"), leaves);
  // 267 equals the leafRule total of the structure test, so every leaf was collected.
  ASSERT_EQ(leaves.size(), 267u);
  // A level is matched by its own pattern only, so the load leaves (whose match texts
  // name indices 0 to 3) all resolve to the first leaf of their last level.
  std::map<std::string, std::string> firstOfLevel;
  // emplace keeps the first entry for a key, so each normalized path maps to the description of
  // the first leaf that normalizes to it.
  for (const auto& leaf : leaves) {
    // A number between slashes becomes 0, so paths that differ only in an index fall on one key.
    firstOfLevel.emplace(boost::regex_replace(leaf.first, boost::regex("/[0-9]+/"), "/0/"), leaf.second);
  }
  auto props = makeModuleNodeProps();
  // Captures the log during the lookups, for the check after the loop.
  test::LogCapture log;
  for (const auto& leaf : leaves) {
    SCOPED_TRACE(leaf.first);
    // The description found for each leaf's own path must be the one stored for its normalized
    // path.
    EXPECT_EQ(props->getProperty(leaf.first, "desc"),
              firstOfLevel.at(boost::regex_replace(leaf.first, boost::regex("/[0-9]+/"), "/0/")));
  }
  // No lookup reached the missing-entry message, so every leaf path matched a rule.
  EXPECT_FALSE(log.contains("No entry for"));
}

TEST(ModuleNodeProps, LooksUpDescriptionsUnitsAndOptions) {
  struct Case {
    const char* path;
    const char* desc;  // null: only "not [empty]"
    // unit is the expected unit text; unitAttr is the expected text of its unit attribute.
    const char* unit;
    const char* unitAttr;
  };
  // Indexed paths such as "impedanceModule/loads/2/r" and "trigger/7/holdoff/time" check that
  // numbered levels match more than index 0.
  const Case cases[] = {
      {"sweep/start", nullptr, "Many", "true"},
      {"sweep/averaging/tc", nullptr, "TC", "true"},
      {"common/save/save",
       "Initiate the saving of data to file. The saving is done in the background. When the save has finished, the "
       "module resets this parameter to 0.",
       "", "false"},
      {"common/save/directory", "The base directory where files are saved.", "", "false"},
      {"common/save/filename",
       "Defines the sub-directory where files are saved. The actual sub-directory has this name with a sequence "
       "count (per save) appended, e.g. daq_000.",
       "", "false"},
      {"common/save/fileformat", "The format of the file for saving data.", "", "false"},
      {"common/save/csvseparator", "The character to use as CSV separator when saving files in this format.", "",
       "false"},
      {"impedanceModule/loads/2/r", "Resistance value of first compensation load (SHORT).", "Ohm", "true"},
      {"impedanceModule/loads/3/c", nullptr, "F", "true"},
      {"dataAcquisitionModule/spectrum/enable", nullptr, "", "false"},
      {"dataAcquisitionModule/spectrum/autobandwidth", nullptr, "", "false"},
      {"trigger/7/holdoff/time", nullptr, "Seconds", "true"},
      {"precompensationAdvisor/exponentials/2/timeconstant", nullptr, "Seconds", "true"},
      {"pidAdvisor/pid/i", nullptr, "Output Unit / (Input Unit . s)", "true"},
      {"zoomFFT/loopcount", "The number of FFTs to perform if not running in Endless mode.", "", "false"},
  };
  auto props = makeModuleNodeProps();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string desc = props->getProperty(c.path, "desc");
    if (c.desc != nullptr) {
      EXPECT_EQ(desc, c.desc);
    } else {
      // Without an exact text, the description must still be present and must not be the default
      // "[empty]".
      EXPECT_FALSE(desc.empty());
      EXPECT_NE(desc, "[empty]");
    }
    // Units and attributes come back as text: a leaf without a unit gives "" and "false".
    EXPECT_EQ(props->getProperty(c.path, "unit"), c.unit);
    EXPECT_EQ(props->getProperty(c.path, "unitattr"), c.unitAttr);
  }
}

TEST(ModuleNodeProps, EnumeratedLeavesCarryTheirOptions) {
  auto props = makeModuleNodeProps();
  // documentedOptions maps each option value to its description.
  EXPECT_EQ(test::documentedOptions(*props, "common/save/fileformat"),
            (std::map<int32_t, std::string>{{0, "Matlab"},
                                            {1, "CSV"},
                                            {2, "ZView (Impedance data only)"},
                                            {3, "SXM (Image format)"},
                                            {4, "HDF5"}}));
  // Expected values in ascending order, negative first; a leaf without options gives an empty
  // list.
  const std::pair<const char*, std::vector<int32_t>> cases[] = {
      {"multiDeviceSyncModule/status", {-1, 0, 1, 2}},
      {"impedanceModule/mode", {3, 4, 5, 6, 7, 8}},
      {"dataAcquisitionModule/fft/window", {0, 1, 2, 3, 16, 17, 18}},
      {"dataAcquisitionModule/grid/mode", {1, 2, 4}},
      {"dataAcquisitionModule/type", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"trigger/0/eventcount/mode", {0, 1}},
      {"zoomFFT/mode", {0, 1, 2, 3, 4}},
      {"sweep/start", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<int32_t> values;
    // The map iterates in ascending key order, which is why every expected vector is sorted.
    for (const auto& option : test::documentedOptions(*props, c.first)) values.push_back(option.first);
    EXPECT_EQ(values, c.second);
  }
}

TEST(ModuleNodeProps, MissingPathsGetTheDefaultTextsAndAreReportedOnce) {
  auto props = makeModuleNodeProps();
  test::LogCapture log;
  // An unknown path gives "[empty]" as description, "" as unit and no options.
  EXPECT_EQ(props->getProperty("sweep/nothing", "desc"), "[empty]");
  EXPECT_EQ(props->getProperty("sweep/nothing", "unit"), "");
  EXPECT_TRUE(test::documentedOptions(*props, "sweep/nothing").empty());
  const std::string text = log.text();
  const std::string line = "No entry for 'sweep/nothing' in ModuleNodeProps.xml";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  // Searching again from one past the first hit finds nothing, so three lookups of one path logged
  // a single line.
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
}

// parseProperty reads the option's value attribute as a number; text without digits and a number
// beyond the 32-bit range each throw a QMException containing the given text.
TEST(ModuleNodeRuleExtras, OptionValuesMustHoldDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"<option value=\"abc\"><desc>x</desc></option>", "holds no digits"},
      {"<option value=\"99999999999\"><desc>x</desc></option>", "outside the 32-bit range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    ptree tree;
    std::istringstream input(c.first);
    boost::property_tree::read_xml(input, tree);
    ModuleNodeRuleExtras extras;
    PropertyMap properties;
    test::expectThrowWith<QMException>([&] { extras.parseProperty("option", tree.get_child("option"), properties); },
                                       c.second);
  }
  ptree tree;
  // A leading space, a sign and trailing text are accepted: the digits with their sign give -3.
  std::istringstream input("<option value=\" -3 trailing\"><desc>minus three</desc></option>");
  boost::property_tree::read_xml(input, tree);
  ModuleNodeRuleExtras extras;
  PropertyMap properties;
  extras.parseProperty("option", tree.get_child("option"), properties);
  // The option is stored under its value -3, with its description under the key "all".
  EXPECT_EQ(extras.options.at(-3).at("all"), "minus three");
}

}  // namespace
}  // namespace quelmar
