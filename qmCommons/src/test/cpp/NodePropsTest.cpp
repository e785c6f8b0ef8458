/*
 * Tests NodeProps, which loads an XML rule document through a context, builds a tree of branch and
 * leaf rules with one regular expression per path level, and resolves keys to cached items.
 * TestContext supplies the root element name, the document and the extras factories, and records
 * missing keys and item requests so the tests can count them. Lookup walks the rules in document
 * order, takes the first full match and backtracks to later rules. A key nothing matches gets the
 * last defaultNodeRule and is reported missing. Failures while building the rules are logged once,
 * and the rules built before the failure are kept.
 */
#include "NodeProps.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace quelmar {
namespace {

namespace pt = boost::property_tree;

// Keeps "label" and "desc" as plain (expanded) properties; stores every other element's
// text as an extra property, and options in the extras' own map, as the modules do.
class TestRuleExtras : public NodeRuleExtrasBase {
 public:
  // Plain properties get ${...} parameters expanded; any other element, such as unit, is kept
  // verbatim as an extra property.
  bool isPlainProperty(const std::string& name) override { return name == "label" || name == "desc"; }
  // Called for child elements of a rule that are not plain properties, including the attribute
  // node "<xmlattr>", which must be skipped here so the match attribute does not become a
  // property.
  void parseProperty(const std::string& name, const pt::ptree& element, PropertyMap& extraProperties) override {
    if (name == "option") {
      // As the modules read options: the text of the option's last child element.
      const int32_t value = std::stoi(element.get<std::string>("<xmlattr>.value"));
      for (const auto& child : element) options[value]["all"] = child.second.data();
    } else if (name != "<xmlattr>") {
      extraProperties[name] = element.data();
    }
  }
  // Filled while the rule is parsed and shared by every item built from that rule.
  OptionMap options;
};

class TestItemExtras : public NodePropsItemExtrasBase {
 public:
  explicit TestItemExtras(std::shared_ptr<TestRuleExtras> rule) : m_rule(std::move(rule)) {}
  // If the rule's extras are not TestRuleExtras, or there are none, the cast gives null and the
  // item reports no options.
  void getOptions(OptionMap& options) override { options = m_rule ? m_rule->options : OptionMap{}; }

 private:
  std::shared_ptr<TestRuleExtras> m_rule;
};

class TestContext : public NodePropsContextBase {
 public:
  explicit TestContext(std::string document) : m_document(std::move(document)) {}
  std::string rootElementName() override { return "nodeProps"; }
  // failOnRule lets ContextFailureIsCaught check that an exception thrown while building rules is
  // caught by NodeProps.
  std::shared_ptr<NodeRuleExtrasBase> makeRuleExtras() override {
    if (failOnRule) throw std::runtime_error("no extras");
    return std::make_shared<TestRuleExtras>();
  }
  // Logs each request with the key and its group count, so the cache test can see that a repeated
  // key builds no second item.
  std::shared_ptr<NodePropsItemExtrasBase> makeItemExtras(const NodeRule& rule, const std::string& key,
                                                          const RuleMatch& match) override {
    itemRequests.emplace_back(key, match.size());
    return std::make_shared<TestItemExtras>(std::dynamic_pointer_cast<TestRuleExtras>(rule.extras));
  }
  std::string lookupKey(const std::string& path) override { return path; }
  void reportMissing(const std::string& key) override { ++missing[key]; }
  // trim_whitespace lets desc texts be compared exactly; without it, the indentation of the raw
  // string would be part of the values.
  void load(pt::ptree& tree) override {
    std::istringstream text(m_document);
    pt::read_xml(text, tree, pt::xml_parser::trim_whitespace | pt::xml_parser::no_comments);
  }

  bool failOnRule = false;
  std::map<std::string, int> missing;
  std::vector<std::pair<std::string, std::size_t>> itemRequests;

 private:
  std::string m_document;
};

// Two defaultNodeRule elements appear, and the later one ("[empty]") is the default. "common" and
// "trigger" each have two top-level rules, to test backtracking and first-match order. ${p1+1}
// with group "3" gives "Trigger 4". The last top-level element is not a rule kind and must be
// ignored.
const char* const kDocument = R"xml(<nodeProps>
  <defaultNodeRule><desc>first default</desc></defaultNodeRule>
  <branchRule match="common">
    <desc>common branch</desc>
    <branchRule match="common/save">
      <desc>save branch</desc>
      <leafRule match="common/save/directory"><desc>save directory</desc><unit>none</unit></leafRule>
    </branchRule>
  </branchRule>
  <branchRule match="common"><leafRule match="common/([a-z]+)"><desc>other ${p1}</desc></leafRule></branchRule>
  <branchRule match="trigger"><branchRule match="trigger/([0-9]+)">
    <leafRule match="trigger/([0-9]+)/level">
      <label>Trigger ${p1+1}</label><unit>V</unit><desc>Level</desc>
      <option value="0"><desc>off</desc></option><option value="1"><desc>on</desc></option>
    </leafRule>
  </branchRule></branchRule>
  <branchRule match="trigger"><branchRule match="trigger/[0-9]+">
    <leafRule match="trigger/[0-9]+/level"><desc>later duplicate</desc></leafRule>
  </branchRule></branchRule>
  <branchRule match="alpha"><leafRule match="alpha/(x)?y"><desc>group ${p1}</desc>
    <leafRule match="alpha/y/deep"><desc>deep</desc></leafRule>
  </leafRule></branchRule>
  <leafRule><desc>no match attribute</desc></leafRule>
  <branchRule match="short"><desc>short branch</desc><leafRule match="short"><desc>too few levels</desc></leafRule></branchRule>
  <branchRule match="empty"><leafRule match="empty/()"><desc>empty level</desc></leafRule></branchRule>
  <ignored match="common/save/directory"><desc>not a rule</desc></ignored>
  <defaultNodeRule><desc>[empty]</desc></defaultNodeRule>
</nodeProps>)xml";

// Each test builds a fresh context and NodeProps, so missing counts and the item cache start
// empty.
struct Fixture {
  Fixture() : context(std::make_shared<TestContext>(kDocument)), props(std::make_shared<NodeProps>(context)) {}
  std::shared_ptr<TestContext> context;
  std::shared_ptr<NodeProps> props;
};

struct LookupCase {
  const char* key;
  const char* desc;
  bool missing;
};

// Each case gives a key, the desc it must resolve to and whether the key must be reported missing.
// "common/other" reads "other other" because ${p1} binds to the captured level.
const LookupCase kLookups[] = {
    {"common/save/directory", "save directory", false},
    {"common/save", "save branch", false},           // a branch that matches the last level is a result
    {"common", "common branch", false},
    {"common/other", "other other", false},          // backtracks to the later top-level rule
    {"common/other/x", "[empty]", true},             // nothing matches: the later default rule
    {"trigger/3/level", "Level", false},              // the earlier of two matching rules wins
    {"alpha/y/deep", "deep", false},                  // a leaf rule's children are tried
    {"", "[empty]", true},
    {"short", "short branch", false},
    {"short/x", "[empty]", true},                    // the child's pattern has too few levels
    {"empty/", "empty level", false},                 // a trailing "/" leaves an empty last level
    {"common//save", "save branch", false},           // runs of "/" merge
};

TEST(NodeProps, LookupFindsTheFirstMatchingRule) {
  Fixture f;
  for (const auto& c : kLookups) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(f.props->getProperty(c.key, "desc"), c.desc);
    EXPECT_EQ(f.context->missing.count(c.key), c.missing ? 1u : 0u);
  }
}

// Both calls return the same object, the missing report and makeItemExtras happen once, and the
// unmatched key still gets the default desc.
TEST(NodeProps, ItemsAreCachedAndMissingReportedOnce) {
  Fixture f;
  NodePropsItem& first = f.props->getItem("nothing/here");
  NodePropsItem& second = f.props->getItem("nothing/here");
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(f.context->missing.at("nothing/here"), 1);
  EXPECT_EQ(f.context->itemRequests.size(), 1u);
  EXPECT_EQ(first.properties.at("desc"), "[empty]");
}

// The match holds the whole match plus one group, the captured "3". A property no rule defines
// reads as an empty string rather than throwing.
TEST(NodeProps, PlainPropertiesExpandedExtraPropertiesKept) {
  Fixture f;
  const NodePropsItem& item = f.props->getItem("trigger/3/level");
  EXPECT_EQ(item.key, "trigger/3/level");
  ASSERT_EQ(item.match.size(), 2u);
  EXPECT_EQ(item.match[1], std::optional<std::string>("3"));
  EXPECT_EQ(item.properties.at("label"), "Trigger 4");
  EXPECT_EQ(item.properties.at("unit"), "V");
  EXPECT_EQ(f.props->getProperty("trigger/3/level", "absent"), "");
  OptionMap options;
  item.extras->getOptions(options);
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options.at(0).at("all"), "off");
  EXPECT_EQ(options.at(1).at("all"), "on");
  EXPECT_EQ(f.props->getProperty("common/abc", "desc"), "other abc");
}

TEST(NodeProps, GroupsThatTookNoPartAndLeadingSlash) {
  Fixture f;
  const NodePropsItem& item = f.props->getItem("alpha/y");
  ASSERT_EQ(item.match.size(), 2u);
  EXPECT_FALSE(item.match[1].has_value());
  EXPECT_EQ(item.properties.at("desc"), "group 0");
  // A leading "/" selects the same rule, but the whole key no longer matches its
  // full pattern: no groups, and the parameters keep the previous binding.
  const NodePropsItem& slashed = f.props->getItem("/common/save/directory");
  EXPECT_TRUE(slashed.match.empty());
  EXPECT_EQ(slashed.properties.at("desc"), "save directory");
}

// Depth counts from 0 at the top level, so the third-level directory rule has depth 2.
// levelPattern is its own level and fullPattern the whole match text. Counted from the end, the
// top-level rules are empty, short and then the rule without a match, which stores a placeholder
// pattern in both fields.
TEST(NodeProps, RulesKeepTheirDepthsAndPatterns) {
  Fixture f;
  const auto& rules = f.props->rules();
  ASSERT_GE(rules.size(), 2u);
  const NodeRule& directory = rules[0].children.at(0).children.at(0);
  EXPECT_EQ(directory.depth, 2u);
  EXPECT_EQ(directory.levelPattern.text(), "directory");
  EXPECT_EQ(directory.fullPattern.text(), "common/save/directory");
  EXPECT_EQ(f.props->defaultRule().plainProperties.at("desc"), "[empty]");
  EXPECT_EQ(f.props->defaultRule().depth, 0u);
  const NodeRule& withoutMatch = rules.at(rules.size() - 3);
  EXPECT_EQ(withoutMatch.plainProperties.at("desc"), "no match attribute");
  EXPECT_EQ(withoutMatch.levelPattern.text(), "$-NO-MATCH-");
  EXPECT_EQ(withoutMatch.fullPattern.text(), "$-NO-MATCH-");
}

// With the wrong root element, one warning is logged, and the default rule has no properties, so
// the item is empty and its key is reported missing.
TEST(NodeProps, MissingRootLogsOnceAndServesEmptyDefault) {
  test::LogCapture log;
  auto context = std::make_shared<TestContext>("<other><leafRule match=\"a\"/></other>");
  NodeProps props(context);
  EXPECT_EQ(log.count(logging::warning,
                      "Can't parse node properties data - node properties will not be available."),
            1u);
  EXPECT_TRUE(props.getItem("a").properties.empty());
  EXPECT_EQ(context->missing.at("a"), 1);
}

// The invalid pattern "bad(" stops building. "good", built before it, still resolves, while "late"
// was never added and falls back to the default desc "d".
TEST(NodeProps, BadPatternKeepsRulesBuiltBefore) {
  test::LogCapture log;
  auto context = std::make_shared<TestContext>(
      "<nodeProps><defaultNodeRule><desc>d</desc></defaultNodeRule>"
      "<leafRule match=\"good\"><desc>g</desc></leafRule>"
      "<leafRule match=\"bad(\"><desc>b</desc></leafRule>"
      "<leafRule match=\"late\"><desc>l</desc></leafRule></nodeProps>");
  NodeProps props(context);
  EXPECT_EQ(log.count(logging::warning, "Can't parse node properties data"), 1u);
  EXPECT_EQ(props.getProperty("good", "desc"), "g");
  EXPECT_EQ(props.getProperty("late", "desc"), "d");
}

// The context's exception is logged as a parse failure. No rules remain, and the default rule has
// no desc, so the lookup yields "".
TEST(NodeProps, ContextFailureIsCaught) {
  test::LogCapture log;
  auto context = std::make_shared<TestContext>(kDocument);
  context->failOnRule = true;
  NodeProps props(context);
  EXPECT_EQ(log.count(logging::warning, "Can't parse node properties data"), 1u);
  EXPECT_TRUE(props.rules().empty());
  EXPECT_EQ(props.getProperty("common", "desc"), "");
}

}  // namespace
}  // namespace quelmar
