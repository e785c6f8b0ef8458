/*
 * Tests expanding ${...} expressions in property texts against the groups of a rule match, through
 * expandProperties and through the ParserStateKeeper singleton directly. Each group becomes a
 * parameter pN. It is numeric when its whole text reads as an integer and is text otherwise. The
 * cases cover result texts, the [ERROR] text and its log line, and parameters that outlive a call.
 * They also cover the bound on self-reproducing replacements and separate parameters under
 * concurrent calls.
 */
#include "ParserStateKeeper.h"

#include "LogCapture.h"
#include "PropertyExpansion.h"
#include "TestSupport.h"

#include <string>
#include <thread>
#include <vector>

namespace quelmar {
namespace {

// Builds a match from literal texts. A null pointer stands for a group that took no part and is
// stored as an empty optional, so it differs from an empty string.
RuleMatch groups(std::initializer_list<const char*> texts) {
  RuleMatch match;
  for (const char* text : texts) {
    if (text != nullptr) match.emplace_back(text);
    else match.emplace_back(std::nullopt);
  }
  return match;
}

// Expands one property named text and returns its result, for tests that need a single expression.
std::string expandOne(const std::string& text, const RuleMatch& match) {
  return expandProperties({{"text", text}}, match).at("text");
}

TEST(ParserStateKeeper, TriggerIndexPlusOne) {
  // Group 0 is the whole key and group 1 the captured index, so ${p1+1} turns 3 into 4, while a
  // text without ${ passes through unchanged.
  const RuleMatch match = groups({"trigger/3/level", "3"});
  const PropertyMap result =
      expandProperties({{"label", "Trigger ${p1+1}"}, {"path", "${p0}"}, {"plain", "no expression"}}, match);
  EXPECT_EQ(result.at("label"), "Trigger 4");
  EXPECT_EQ(result.at("path"), "trigger/3/level");
  EXPECT_EQ(result.at("plain"), "no expression");
}

// One group text with its expected results for plain substitution and for doubling.
struct GroupCase {
  const char* group;
  const char* plain;    // ${p1}
  const char* doubled;  // ${p1*2}
};

// strtol with base 0 decides: octal and hexadecimal prefixes count, the whole text
// must be consumed.
const GroupCase kGroupCases[] = {
    {"010", "8", "16"},          {"0x1f", "31", "62"}, {"08", "08", "[ERROR]"}, {" 5", "5", "10"},
    {"5 ", "5 ", "[ERROR]"},     {"-7", "-7", "-14"},  {"", "0", "0"},          {"abc", "abc", "[ERROR]"},
    {"4294967297", "1", "2"},  // the low 32 bits
};

TEST(ParserStateKeeper, GroupKinds) {
  for (const auto& c : kGroupCases) {
    SCOPED_TRACE(c.group);
    // The key fills p0, so the case text lands in p1.
    const RuleMatch match = groups({"key", c.group});
    EXPECT_EQ(expandOne("${p1}", match), c.plain);
    // 08 is not valid octal and neither is text with a trailing space, so both stay text: they
    // print as given, and doubling them gives [ERROR].
    EXPECT_EQ(expandOne("${p1*2}", match), c.doubled);
  }
  // A group that took no part in the match is the number 0.
  EXPECT_EQ(expandOne("${p1+1}", groups({"key", nullptr})), "1");
}

TEST(ParserStateKeeper, ResultTexts) {
  const RuleMatch match = groups({"k", "3"});
  EXPECT_EQ(expandOne("${2*3}", match), "6");
  // Division is not integer division: 1/2 gives 0.5, and very small results print in exponent
  // form.
  EXPECT_EQ(expandOne("${1/2}", match), "0.5");
  EXPECT_EQ(expandOne("${1e-20}", match), "1e-20");
  EXPECT_EQ(expandOne("${p1>2}", match), "true");
  EXPECT_EQ(expandOne("${\"a\"}", match), "a");
}

TEST(ParserStateKeeper, EvaluationErrorGivesErrorTextAndLogLine) {
  test::LogCapture log;
  // Only the expression is replaced by the error text; the text around it stays, and one error
  // line names the expression.
  EXPECT_EQ(expandOne("x ${p1*2} y", groups({"k", "abc"})), "x [ERROR] y");
  EXPECT_EQ(log.count(logging::error, "Error evaluating 'p1*2': "), 1u);
}

TEST(ParserStateKeeper, SeveralAndUnclosedExpressions) {
  const RuleMatch match = groups({"k", "abc"});
  EXPECT_EQ(expandOne("${p1}-${p1}", match), "abc-abc");
  // Without a closing brace, or without the brace after $, the text is left exactly as written.
  EXPECT_EQ(expandOne("${p1", match), "${p1");
  EXPECT_EQ(expandOne("$p1}", match), "$p1}");
}

TEST(ParserStateKeeper, UnmatchedKeyKeepsEarlierParameters) {
  EXPECT_EQ(expandOne("${p1}", groups({"k", "41"})), "41");
  // An empty match binds nothing, so p1 still holds 41 from the previous call.
  EXPECT_EQ(expandOne("${p1+1}", RuleMatch{}), "42");
  // A higher parameter of an earlier key survives a match with fewer groups.
  EXPECT_EQ(expandOne("${p2}", groups({"k", "1", "twenty"})), "twenty");
  EXPECT_EQ(expandOne("${p1}${p2}", groups({"k", "7"})), "7twenty");
  // Kinds may change between keys.
  EXPECT_EQ(expandOne("${p1}", groups({"k", "text"})), "text");
  EXPECT_EQ(expandOne("${p1*3}", groups({"k", "2"})), "6");
}

TEST(ParserStateKeeper, SelfReproducingResultIsBounded) {
  test::LogCapture log;
  // The group text is itself an expression, so each replacement reproduces ${p1}; expansion stops
  // at the bound and keeps the last text.
  EXPECT_EQ(expandOne("<${p1}>", groups({"k", "${p1}"})), "<${p1}>");
  EXPECT_EQ(log.count(logging::warning, "Expansion of property 'text' stopped after 100 replacements."), 1u);
}

TEST(ParserStateKeeper, ConcurrentExpansionsKeepTheirOwnParameters) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  // Four threads each expand 200 indices that no other thread uses; any result showing another
  // index counts as wrong for that thread.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 200; ++i) {
        const std::string index = std::to_string(t * 1000 + i);
        const PropertyMap result =
            expandProperties({{"a", "${p1+1}"}, {"b", "${p1}"}}, groups({"key", index.c_str()}));
        if (result.at("a") != std::to_string(t * 1000 + i + 1) || result.at("b") != index) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(ParserStateKeeper, UnknownNameIsCreatedAndLaterBindingFailsWithLogLine) {
  test::LogCapture log;
  // An unbound name evaluates to the text void.
  EXPECT_EQ(expandOne("${p29}", groups({"k", "1"})), "void");
  RuleMatch many;
  for (int i = 0; i < 30; ++i) many.emplace_back(std::to_string(i));
  // p29 already names the variable the parser created: binding fails, the rest works.
  EXPECT_EQ(expandOne("${p28}/${p29}", many), "28/void");
  EXPECT_EQ(log.count(logging::error, "Error creating parameter p29: "), 1u);
}

TEST(ParserStateKeeper, DirectUse) {
  // instance() hands back the same object each time; setParameters must bind the groups before
  // evaluate reads p1.
  const auto keeper = ParserStateKeeper::instance();
  EXPECT_EQ(keeper, ParserStateKeeper::instance());
  keeper->setParameters(groups({"k", "5"}));
  EXPECT_EQ(keeper->evaluate("p1*p1"), "25");
  test::LogCapture log;
  EXPECT_EQ(keeper->evaluate("1+"), "[ERROR]");
  EXPECT_EQ(log.count(logging::error, "Error evaluating '1+': "), 1u);
}

}  // namespace
}  // namespace quelmar
