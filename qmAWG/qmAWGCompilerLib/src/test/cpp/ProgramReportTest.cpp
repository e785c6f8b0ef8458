// The program report: its bookkeeping of elements and links, the merge of delays, the
// walks that place a measured delay, the time texts and the JSON document.
#include "ProgramReport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CompileContext.h"
#include "Constants.h"
#include "TestSupport.h"

namespace quelmar {
namespace programReportTest {

using test::expectThrowWith;

// A link reduced to its two ends, with the equality and stream output gtest needs. Lists of links
// can then be compared in order without their labels, delays or never flags.
struct Edge {
  int32_t source;
  int32_t target;
  bool operator==(const Edge& o) const { return source == o.source && target == o.target; }
};

std::ostream& operator<<(std::ostream& out, const Edge& e) { return out << e.source << "->" << e.target; }

// Keeps the links' order, so a comparison of two results also checks where each link sits.
std::vector<Edge> edges(const std::vector<ReportLink>& links) {
  std::vector<Edge> result;
  for (const auto& l : links) result.push_back({l.source, l.target});
  return result;
}

std::vector<int32_t> ids(const std::vector<Element>& elements) {
  std::vector<int32_t> result;
  for (const auto& e : elements) result.push_back(e.id);
  return result;
}

// Sets every field directly; max and count default to 0.
Delay delay(Delay::Kind kind, int64_t min, int64_t max = 0, int32_t count = 0) {
  Delay d;
  d.kind = kind;
  d.min = min;
  d.max = max;
  d.count = count;
  return d;
}

// Compares field by field, so a failure names the field that differs.
void expectDelay(const Delay& actual, const Delay& expected) {
  EXPECT_EQ(actual.kind, expected.kind);
  EXPECT_EQ(actual.min, expected.min);
  EXPECT_EQ(actual.max, expected.max);
  EXPECT_EQ(actual.count, expected.count);
}

// The fixture takes all its elements from one counter, so elements made by separate make calls, or
// by hand, within one test never share an id. The report works with the VRZ constants.
class ProgramReportTest : public ::testing::Test {
 protected:
  /// Numbers the elements as a compilation does.
  CompileContext elementIds;
  // Elements made in a row have ids that grow by one.
  std::vector<Element> make(int n, const std::string& scope = "global") {
    std::vector<Element> made;
    // Element i gets code "e<i>", the given scope and line i + 1.
    for (int i = 0; i < n; ++i) made.emplace_back(elementIds.newElementId(), Element::INST, "e" + std::to_string(i), scope, i + 1);
    return made;
  }
  // The pattern the tests use for one finished link. begin opens a link from `from`, and end
  // finishes the link opened last at `to`; never is given to the begin only.
  void link(const Element& from, const Element& to, const std::string& label = "", bool never = false) {
    report.beginElement(from, label, never);
    report.endElement(to, false);
  }

  // Declared before report, so it is built first and its address is in place when report is
  // constructed.
  DeviceConstants vrz = getDeviceConstants(DeviceType::VRZ);
  ProgramReport report{&vrz};
};

TEST(ProgramReportElement, DefaultsAndIdsFromOneCounter) {
  CompileContext elementIds;
  const Element a(elementIds.newElementId(), Element::JOIN);
  const Element b(elementIds.newElementId(), Element::COND, "switch (x)", "main", 12);
  EXPECT_EQ(b.id, a.id + 1);
  EXPECT_EQ(a.type, Element::JOIN);
  EXPECT_EQ(a.code, "");
  EXPECT_EQ(a.scope, "global");
  EXPECT_EQ(a.lineNr, 0);
  EXPECT_EQ(b.code, "switch (x)");
  EXPECT_EQ(b.scope, "main");
  EXPECT_EQ(b.lineNr, 12);
  const Element copy = b;
  EXPECT_EQ(copy.id, b.id) << "a copy is the same element";
}

// A null pointer is refused at construction with std::invalid_argument, whose message must mention
// the device constants.
TEST(ProgramReportConstruction, RefusesMissingDeviceConstants) {
  expectThrowWith<std::invalid_argument>([] { ProgramReport report(nullptr); }, "device constants");
}

// --- merge -------------------------------------------------------------------------------

TEST(DelayMerge, Table) {
  using K = Delay::Kind;
  // A link that a walk passed over holds exact 0 with count 0. Merging an unset delay into it
  // gives a range from -1 to 0 with count 1.
  struct Case {
    const char* name;
    Delay before;
    Delay other;
    Delay after;
    bool answer;
  };
  // An unset delay takes the other's kind and values with count 1, whatever the other's count.
  // Equal exact values only count up. Different exact values, or differing kinds such as
  // approximate and exact, become a range from the smaller min to the larger max. If either side
  // is at least, the result is at least with the smaller min, and max stays the one already there.
  // The answer is true while the count after the merge is at most 4. The count stops at the
  // largest int32_t instead of wrapping.
  const Case cases[] = {
      {"unset takes the other", Delay(), delay(K::RANGE, 3, 9), delay(K::RANGE, 3, 9, 1), true},
      {"unset takes at least", Delay(), delay(K::AT_LEAST, 7, 2, 5), delay(K::AT_LEAST, 7, 2, 1), true},
      {"equal only counts", delay(K::EXACT, 10, 0, 1), delay(K::EXACT, 10), delay(K::EXACT, 10, 0, 2), true},
      {"two exact make a range", delay(K::EXACT, 10, 0, 1), delay(K::EXACT, 12), delay(K::RANGE, 10, 12, 2), true},
      {"smaller second exact", delay(K::EXACT, 12, 0, 1), delay(K::EXACT, 10), delay(K::RANGE, 10, 12, 2), true},
      {"range widens down", delay(K::RANGE, 10, 12, 2), delay(K::EXACT, 5), delay(K::RANGE, 5, 12, 3), true},
      {"range widens up by max", delay(K::RANGE, 10, 12, 2), delay(K::RANGE, 11, 30), delay(K::RANGE, 10, 30, 3),
       true},
      {"approximate and exact differ in kind", delay(K::APPROXIMATE, 10, 0, 1), delay(K::EXACT, 10),
       delay(K::RANGE, 10, 10, 2), true},
      {"at least stays at least with smaller min", delay(K::AT_LEAST, 10, 4, 1), delay(K::EXACT, 3),
       delay(K::AT_LEAST, 3, 4, 2), true},
      {"at least of the other wins, max stays", delay(K::EXACT, 3, 0, 1), delay(K::AT_LEAST, 10, 99),
       delay(K::AT_LEAST, 3, 0, 2), true},
      {"unset merged into a passed-over link", delay(K::EXACT, 0, 0, 0), Delay(), delay(K::RANGE, -1, 0, 1), true},
      {"fourth recording still answers true", delay(K::EXACT, 10, 0, 3), delay(K::EXACT, 12),
       delay(K::RANGE, 10, 12, 4), true},
      {"fifth recording answers false", delay(K::EXACT, 10, 0, 4), delay(K::EXACT, 10), delay(K::EXACT, 10, 0, 5),
       false},
      {"the count saturates", delay(K::EXACT, 1, 0, std::numeric_limits<int32_t>::max()), delay(K::EXACT, 1),
       delay(K::EXACT, 1, 0, std::numeric_limits<int32_t>::max()), false},
  };
  // Each case merges into a copy of before, then checks the answer and all four fields of the
  // result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Delay d = c.before;
    EXPECT_EQ(d.merge(c.other), c.answer);
    expectDelay(d, c.after);
  }
}

// The answer follows the count: merges one to four answer true, and from the fifth on they answer
// false.
TEST(DelayMerge, FirstFourRecordingsOfALinkAnswerTrue) {
  Delay d;
  std::vector<bool> answers;
  for (int i = 0; i < 6; ++i) answers.push_back(d.merge(delay(Delay::EXACT, 10 + i % 2)));
  EXPECT_EQ(answers, (std::vector<bool>{true, true, true, true, false, false}));
}

// --- elements and links ------------------------------------------------------------------

TEST_F(ProgramReportTest, BeginAndEndPairLikeAStack) {
  // A begin returns a positive link id, each one higher by one than the last. Ends pair with
  // begins like a stack. The first end finishes "inner", the link opened last, at e[1]; the second
  // finishes "outer" at e[2]. A third end, with nothing open, is ignored.
  const auto e = make(3);
  const int32_t first = report.beginElement(e[0], "outer", false);
  const int32_t second = report.beginElement(e[0], "inner", true);
  EXPECT_GT(first, 0);
  EXPECT_EQ(second, first + 1);
  report.endElement(e[1], false);
  report.endElement(e[2], false);
  ASSERT_EQ(report.links().size(), 2u);
  EXPECT_EQ(report.links()[0].label, "inner");
  EXPECT_EQ(report.links()[0].target, e[1].id) << "the link opened last is finished first";
  EXPECT_TRUE(report.links()[0].never);
  EXPECT_EQ(report.links()[1].target, e[2].id);
  EXPECT_FALSE(report.links()[1].never);
  report.endElement(e[2], false);
  EXPECT_EQ(report.links().size(), 2u) << "end with nothing open does nothing";
}

// The finished link is never when either its begin or its end says so.
TEST_F(ProgramReportTest, EndOrsItsNeverFlagIn) {
  const auto e = make(2);
  report.beginElement(e[0], "", false);
  report.endElement(e[1], true);
  EXPECT_TRUE(report.links()[0].never);
}

// An id already present keeps its first element, so the second add, with other code, is ignored.
TEST_F(ProgramReportTest, AddKeepsTheFirstElementOfAnId) {
  Element e(elementIds.newElementId(), Element::INST, "first");
  report.addElement(e);
  e.code = "second";
  report.addElement(e);
  ASSERT_EQ(report.elements().size(), 1u);
  EXPECT_EQ(report.elements()[0].code, "first");
}

// Suspensions nest by count: two suspends and one resume leave the report suspended. While
// suspended, begin returns 0 and opens nothing, and end, add and remove change nothing. Only
// setLinkLabel still reaches a finished link, through its begin's id. The link opened before the
// suspension stays open.
TEST_F(ProgramReportTest, SuspensionNestsAndStopsAllBookkeepingButRelabels) {
  const auto e = make(3);
  report.addElement(e[0]);
  report.addElement(e[1]);
  const int32_t id = report.beginElement(e[0], "a", false);
  report.endElement(e[1], false);
  report.beginElement(e[1], "open", false);

  report.suspend();
  report.suspend();
  report.resume();
  EXPECT_TRUE(report.isSuspended());
  EXPECT_EQ(report.beginElement(e[1], "x", false), 0);
  report.endElement(e[2], false);
  report.addElement(e[2]);
  report.removeElement(e[1].id);
  report.setLinkLabel(id, "relabelled");
  EXPECT_EQ(ids(report.elements()), (std::vector<int32_t>{e[0].id, e[1].id}));
  EXPECT_EQ(edges(report.links()), (std::vector<Edge>{{e[0].id, e[1].id}}));
  EXPECT_EQ(report.links()[0].label, "relabelled");
  EXPECT_EQ(report.openLinks().size(), 1u);

  // The count stops at zero: after two extra resumes, a single suspend suspends again.
  report.resume();
  report.resume();
  EXPECT_FALSE(report.isSuspended()) << "resume below zero does not count";
  report.suspend();
  EXPECT_TRUE(report.isSuspended());
}

// The 0 returned while suspended names no link, so relabelling it leaves the link made afterwards
// as it was.
TEST_F(ProgramReportTest, RelabelOfASuspendedBeginReachesNoLink) {
  const auto e = make(2);
  report.suspend();
  const int32_t none = report.beginElement(e[0], "", false);
  report.resume();
  link(e[0], e[1], "kept");
  report.setLinkLabel(none, "default");
  EXPECT_EQ(report.links()[0].label, "kept");
}

// Removing e[1] does several things. It takes e[1] out of the elements and the finished link into
// it out of the links, then pushes that link back on the open stack with target 0. The link out of
// e[1] stays finished, while the link opened from e[1] is dropped from the open stack. The next
// end finishes the reopened link at e[3], behind the others.
TEST_F(ProgramReportTest, RemovedElementReopensTheLinksIntoIt) {
  const auto e = make(4);  // e[0] = 7, e[1] = 9, e[2] = 11, e[3] = the next element
  for (const auto& x : e) report.addElement(x);
  link(e[0], e[1], "in");
  link(e[1], e[2], "out");
  report.beginElement(e[1], "open from the removed", false);
  report.removeElement(e[1].id);
  EXPECT_EQ(ids(report.elements()), (std::vector<int32_t>{e[0].id, e[2].id, e[3].id}));
  EXPECT_EQ(edges(report.links()), (std::vector<Edge>{{e[1].id, e[2].id}}));
  ASSERT_EQ(report.openLinks().size(), 1u);
  EXPECT_EQ(report.openLinks()[0].label, "in");
  EXPECT_EQ(report.openLinks()[0].target, 0);
  report.endElement(e[3], false);
  EXPECT_EQ(edges(report.links()), (std::vector<Edge>{{e[1].id, e[2].id}, {e[0].id, e[3].id}}));
}

// Both links into e[2] are reopened, and the one finished earliest lands on top of the stack, so
// it is the one the next end finishes.
TEST_F(ProgramReportTest, RemovedElementReopensTheEarliestLinkOnTop) {
  const auto e = make(4);
  for (const auto& x : e) report.addElement(x);
  link(e[0], e[2], "earliest");
  link(e[1], e[2], "latest");
  report.removeElement(e[2].id);
  ASSERT_EQ(report.openLinks().size(), 2u);
  EXPECT_EQ(report.openLinks().back().label, "earliest");
}

// e[2] was never added and its id lies above every element held. Its removal therefore leaves the
// link into it finished and the elements as they are. On an empty report, a removal does nothing.
TEST_F(ProgramReportTest, RemoveBeyondTheLastElementDoesNothing) {
  const auto e = make(3);
  report.addElement(e[0]);
  link(e[0], e[2]);
  report.removeElement(e[2].id);
  EXPECT_EQ(report.links().size(), 1u);
  EXPECT_EQ(report.elements().size(), 1u);
  ProgramReport empty(&vrz);
  empty.removeElement(e[0].id);
  EXPECT_TRUE(empty.elements().empty());
}

// Ids set by hand, far below, far above or between the ones handed out, are kept apart as
// well as those: each removal drops its own element and reopens its own links, only those.
TEST_F(ProgramReportTest, RemovedElementReopensItsLinksWhateverItsId) {
  const auto e = make(2);
  // The ids cover several positions: the one the counter handed out, one far above it, a negative
  // one, one just below the first, one just above, and one between. The last element takes the
  // largest int32_t.
  const std::vector<int32_t> handSet = {e[1].id, e[1].id + 100000, -5, e[0].id - 1, e[1].id + 1, e[1].id + 5000};
  std::vector<Element> targets;
  for (int32_t id : handSet) {
    Element target = e[1];
    target.id = id;
    targets.push_back(target);
  }
  Element last = e[1];
  last.id = std::numeric_limits<int32_t>::max();
  report.addElement(e[0]);
  for (const auto& t : targets) report.addElement(t);
  report.addElement(last);
  // A second element of an id is not added, whatever the id.
  for (const auto& t : targets) report.addElement(t);
  ASSERT_EQ(report.elements().size(), targets.size() + 2);
  // Two rounds of links run from e[0] to each target, labelled with the target's index and the
  // round. Every target thus has a link "a" finished before its link "b".
  for (const char* round : {"a", "b"})
    for (std::size_t i = 0; i < targets.size(); ++i) link(e[0], targets[i], std::to_string(i) + round);
  // Walks the targets from last to first; the post-decrement test stops at 0 without the unsigned
  // index wrapping. Each removal must reopen exactly its own two links, "b" first and then "a",
  // finished earlier, on top. It must leave no link and no element with its id.
  for (std::size_t i = targets.size(); i-- > 0;) {
    SCOPED_TRACE(handSet[i]);
    const std::size_t open = report.openLinks().size();
    const std::size_t finished = report.links().size();
    report.removeElement(targets[i].id);
    ASSERT_EQ(report.openLinks().size(), open + 2);
    EXPECT_EQ(report.openLinks().back().label, std::to_string(i) + "a");
    EXPECT_EQ(report.openLinks()[open].label, std::to_string(i) + "b");
    EXPECT_EQ(report.links().size(), finished - 2);
    for (const auto& l : report.links()) EXPECT_NE(l.target, targets[i].id);
    for (const auto& element : report.elements()) EXPECT_NE(element.id, targets[i].id);
  }
  // By the end, every link has been reopened and only e[0] and the element with the largest id
  // remain.
  EXPECT_TRUE(report.links().empty());
  EXPECT_EQ(ids(report.elements()), (std::vector<int32_t>{e[0].id, last.id}));
}

// Bridging turns five -> six ("into") into five -> eight and drops six -> eight, so two links lead
// into eight. Removing eight reopens both; "into" stands first in the links, so it ends on top.
TEST_F(ProgramReportTest, RemovedElementReopensTheLinksBridgedIntoIt) {
  const Element five(elementIds.newElementId(), Element::INST, "a", "main");
  const Element six(elementIds.newElementId(), Element::FUNC, "f(x)", "f-args");
  const Element eight(elementIds.newElementId(), Element::INST, "b", "main");
  for (const auto& x : {five, six, eight}) report.addElement(x);
  link(five, six, "into");
  link(six, eight, "out");
  link(five, eight, "past");
  report.removeScopeElements("-args");
  ASSERT_EQ(edges(report.links()), (std::vector<Edge>{{five.id, eight.id}, {five.id, eight.id}}));
  report.removeElement(eight.id);
  EXPECT_TRUE(report.links().empty());
  ASSERT_EQ(report.openLinks().size(), 2u);
  EXPECT_EQ(report.openLinks().back().label, "into");
}

// --- scope removal ------------------------------------------------------------------------

TEST_F(ProgramReportTest, ArgumentScopeElementIsBridged) {
  // removeScopeElements drops every element whose scope matches the text, here six in "f-args".
  // Each link into six is redirected to the target of six's way out, keeping its label and place,
  // and the way out itself disappears. The two links into six become two links five -> eight.
  const Element five(elementIds.newElementId(), Element::INST, "a", "main");
  const Element six(elementIds.newElementId(), Element::FUNC, "f(x)", "f-args");
  const Element eight(elementIds.newElementId(), Element::INST, "b", "main");
  for (const auto& x : {five, six, eight}) report.addElement(x);
  link(five, six, "into");
  link(five, six, "also into");
  link(six, eight, "out");
  report.removeScopeElements("-args");
  EXPECT_EQ(ids(report.elements()), (std::vector<int32_t>{five.id, eight.id}));
  EXPECT_EQ(edges(report.links()), (std::vector<Edge>{{five.id, eight.id}, {five.id, eight.id}}));
  EXPECT_EQ(report.links()[0].label, "into");
  EXPECT_EQ(report.links()[1].label, "also into");
}

// Only the first way out of x is used: a -> x becomes a -> b and "then" goes. "else" is left as x
// -> c, although x is no longer an element.
TEST_F(ProgramReportTest, ScopeRemovalKeepsASecondWayOut) {
  const Element a(elementIds.newElementId(), Element::INST, "a", "main");
  const Element x(elementIds.newElementId(), Element::COND, "if", "g-args");
  const Element b(elementIds.newElementId(), Element::INST, "b", "main");
  const Element c(elementIds.newElementId(), Element::INST, "c", "main");
  for (const auto& e : {a, x, b, c}) report.addElement(e);
  link(a, x);
  link(x, b, "then");
  link(x, c, "else");
  report.removeScopeElements("-args");
  EXPECT_EQ(edges(report.links()), (std::vector<Edge>{{a.id, b.id}, {x.id, c.id}}));
}

// With nothing leading into x, there is nothing to bridge: x leaves the elements, but its link to
// b stays.
TEST_F(ProgramReportTest, ScopeRemovalWithoutAWayInKeepsTheWayOut) {
  const Element x(elementIds.newElementId(), Element::START, "", "h-args");
  const Element b(elementIds.newElementId(), Element::INST, "b", "main");
  report.addElement(x);
  report.addElement(b);
  link(x, b);
  report.removeScopeElements("-args");
  EXPECT_EQ(ids(report.elements()), (std::vector<int32_t>{b.id}));
  EXPECT_EQ(edges(report.links()), (std::vector<Edge>{{x.id, b.id}}));
}

// Traced as the definition below does it. The first way out of x is its self-loop, which is erased
// and redirects nothing. The next is x -> y, so a -> x becomes a -> y. Then y is bridged through y
// -> b, which leaves a -> b.
TEST_F(ProgramReportTest, ScopeRemovalEndsOnASelfLoopAndAChain) {
  // x loops on itself, then y: a chain of removed elements collapses into one link.
  const Element a(elementIds.newElementId(), Element::INST, "a", "main");
  const Element x(elementIds.newElementId(), Element::INST, "x", "f-args");
  const Element y(elementIds.newElementId(), Element::INST, "y", "f-args");
  const Element b(elementIds.newElementId(), Element::INST, "b", "main");
  for (const auto& e : {a, x, y, b}) report.addElement(e);
  link(a, x);
  link(x, x, "again");
  link(x, y);
  link(y, b);
  report.removeScopeElements("-args");
  EXPECT_EQ(ids(report.elements()), (std::vector<int32_t>{a.id, b.id}));
  EXPECT_EQ(edges(report.links()), (std::vector<Edge>{{a.id, b.id}}));
}

// With the empty text, every element goes. e[0] has no way in and is left as it is. Bridging e[1]
// makes e[0] -> e[2]. e[2] has no way out, so that link stays, though both its ends were removed.
TEST_F(ProgramReportTest, EmptyScopeTextRemovesEveryElement) {
  const auto e = make(3, "main");
  for (const auto& x : e) report.addElement(x);
  link(e[0], e[1]);
  link(e[1], e[2]);
  report.removeScopeElements("");
  EXPECT_TRUE(report.elements().empty());
  EXPECT_EQ(edges(report.links()), (std::vector<Edge>{{e[0].id, e[2].id}}));
}

/// The bridging of removed elements as it is defined, one search of every link per step:
/// the oracle of the report's own removal, which must leave the same links in the same order.
std::vector<ReportLink> bridgedByDefinition(std::vector<ReportLink> links, const std::vector<int32_t>& removed) {
  // Takes each removed id x in turn. As long as some link enters x and some link leaves it, the
  // first leaving link is erased and every link into x is redirected to that link's target. It
  // searches all links at every step.
  for (const int32_t x : removed) {
    for (;;) {
      const bool entered = std::any_of(links.begin(), links.end(), [&](const ReportLink& l) { return l.target == x; });
      const auto out = std::find_if(links.begin(), links.end(), [&](const ReportLink& l) { return l.source == x; });
      if (!entered || out == links.end()) break;
      const int32_t onward = out->target;
      links.erase(out);
      for (ReportLink& l : links)
        if (l.target == x) l.target = onward;
    }
  }
  return links;
}

// A fixed seed means every run builds the same 300 graphs. The expected links are computed from
// the links as they stand before the removal.
TEST_F(ProgramReportTest, ScopeRemovalOnRandomGraphsLeavesTheLinksTheDefinitionLeaves) {
  std::mt19937 random(20261216);
  for (int round = 0; round < 300; ++round) {
    ProgramReport graph{&vrz};
    // Between 2 and 13 elements, each placed at random in an argument scope or in main.
    const int count = 2 + static_cast<int>(random() % 12);
    std::vector<Element> elements;
    std::vector<int32_t> removed;
    for (int i = 0; i < count; ++i) {
      const bool argument = random() % 2 == 0;
      elements.emplace_back(elementIds.newElementId(), Element::INST, "e", argument ? "f-args" : "main", i + 1);
      graph.addElement(elements.back());
      if (argument) removed.push_back(elements.back().id);
    }
    // Up to three links per element, each between any two elements.
    const int linkCount = static_cast<int>(random() % (3 * count));
    for (int i = 0; i < linkCount; ++i) {
      // Self-loops, parallel links and cycles all occur.
      graph.beginElement(elements[random() % elements.size()], std::to_string(i), false);
      graph.endElement(elements[random() % elements.size()], false);
    }
    const std::vector<ReportLink> expected = bridgedByDefinition(graph.links(), removed);
    graph.removeScopeElements("-args");
    // Ends and labels must match in order, and only main elements may be left.
    ASSERT_EQ(edges(graph.links()), edges(expected)) << "round " << round;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(graph.links()[i].label, expected[i].label);
    for (const Element& e : graph.elements()) EXPECT_EQ(e.scope, "main");
  }
}

// 40,000 statements with 39,999 condition elements between them. After removal the 40,000
// statements remain, joined by 39,999 links, each running from one statement to the next, in
// order.
TEST_F(ProgramReportTest, ScopeRemovalOfALongProgramsArgumentScopes) {
  // A condition scope between every two statements of a long program: each is bridged, and
  // the statements end up linked one to the next.
  constexpr int kStatements = 40000;
  std::vector<Element> statements;
  for (int i = 0; i < kStatements; ++i) {
    statements.emplace_back(elementIds.newElementId(), Element::INST, "s", "main", i + 1);
    report.addElement(statements.back());
    if (i == 0) continue;
    const Element condition(elementIds.newElementId(), Element::COND, "c", "f-args", i + 1);
    report.addElement(condition);
    link(statements[static_cast<std::size_t>(i) - 1], condition);
    link(condition, statements.back());
  }
  report.removeScopeElements("-args");
  ASSERT_EQ(report.elements().size(), static_cast<std::size_t>(kStatements));
  ASSERT_EQ(report.links().size(), static_cast<std::size_t>(kStatements) - 1);
  for (int i = 1; i < kStatements; ++i) {
    const ReportLink& l = report.links()[static_cast<std::size_t>(i) - 1];
    ASSERT_EQ(l.source, statements[static_cast<std::size_t>(i) - 1].id);
    ASSERT_EQ(l.target, statements[static_cast<std::size_t>(i)].id);
  }
}

// Room taken ahead changes nothing the report does: the same additions, links and removals
// (ids handed out in a row, repeated, far ahead of the counted ones and set by hand) leave
// the same elements and links as in a report that took none, whether the room is too small,
// about right or far too large, and also once the ids have gone past it.
TEST_F(ProgramReportTest, RoomTakenAheadChangesNothing) {
  struct Room {
    const char* name;
    std::size_t elements;
    std::size_t ids;
  };
  // The room ranges from none to far more than the 3,000 steps can fill.
  const Room rooms[] = {
      {"none", 0, 0}, {"too small", 3, 5}, {"about right", 200, 400}, {"far too large", 50000, 90000}};
  for (const Room& room : rooms) {
    SCOPED_TRACE(room.name);
    // The same seed for each room, so every pair of reports goes through the same sequence of
    // steps.
    std::mt19937 random(1216);
    CompileContext counter;
    ProgramReport plain{&vrz};
    ProgramReport roomy{&vrz};
    roomy.expect(room.elements, room.ids);
    std::vector<Element> made;
    for (int step = 0; step < 3000; ++step) {
      // Out of ten picks, four add an element, four finish a link, one adds an element again and
      // one removes one. With nothing made yet, the step always adds.
      const unsigned pick = random() % 10;
      if (pick < 4 || made.empty()) {
        made.emplace_back(counter.newElementId(), Element::INST, "e", "main", step);
        // Ids skipped by the compilation (elements it made and dropped), and now and then one
        // set by hand far from them.
        for (unsigned skip = random() % 3; skip > 0; --skip) counter.newElementId();
        // One element in 50 jumps 4,000 to 6,999 ids ahead. One in 80 takes an id from 0 down to
        // -99, which may repeat an id already held.
        if (random() % 50 == 0) made.back().id = made.back().id + 4000 + static_cast<int32_t>(random() % 3000);
        if (random() % 80 == 0) made.back().id = -static_cast<int32_t>(random() % 100);
        plain.addElement(made.back());
        roomy.addElement(made.back());
      } else if (pick < 8) {
        const Element& from = made[random() % made.size()];
        const Element& to = made[random() % made.size()];
        const std::string label = std::to_string(step);
        plain.beginElement(from, label, false);
        roomy.beginElement(from, label, false);
        // Every seventh step's link is finished as never, so the flags differ between links and
        // are compared too.
        plain.endElement(to, step % 7 == 0);
        roomy.endElement(to, step % 7 == 0);
      } else if (pick < 9) {
        // Again, an element already there: kept once.
        const Element& again = made[random() % made.size()];
        plain.addElement(again);
        roomy.addElement(again);
      } else {
        const int32_t id = made[random() % made.size()].id;
        plain.removeElement(id);
        roomy.removeElement(id);
      }
      // Compared after every step, not just at the end, so the first step where the two reports
      // differ is named.
      ASSERT_EQ(ids(roomy.elements()), ids(plain.elements())) << "step " << step;
      ASSERT_EQ(edges(roomy.links()), edges(plain.links())) << "step " << step;
      ASSERT_EQ(edges(roomy.openLinks()), edges(plain.openLinks())) << "step " << step;
    }
    // Makes sure some link was finished, so the comparison of labels and flags below is not empty.
    ASSERT_FALSE(plain.links().empty());
    for (std::size_t i = 0; i < plain.links().size(); ++i) {
      EXPECT_EQ(roomy.links()[i].label, plain.links()[i].label);
      EXPECT_EQ(roomy.links()[i].never, plain.links()[i].never);
    }
  }
}

// --- placing delays --------------------------------------------------------------------------

TEST_F(ProgramReportTest, DelayOnTheFirstDirectLinkWhateverItsNeverFlag) {
  // Two parallel links run from e[0] to e[1]. The delay goes to the first with count 1, though
  // that link is never, and the second stays unset.
  const auto e = make(2);
  link(e[0], e[1], "first", true);
  link(e[0], e[1], "second");
  EXPECT_TRUE(report.addDelay(e[0].id, e[1].id, delay(Delay::EXACT, 10)));
  expectDelay(report.links()[0].delay, delay(Delay::EXACT, 10, 0, 1));
  expectDelay(report.links()[1].delay, Delay());
}

// No link runs straight from e[0] to e[2], so the forward walk follows the chain. The link it
// passes over is marked exact 0 with count 0, and the link that reaches e[2] takes the delay.
TEST_F(ProgramReportTest, ForwardWalkReachesTheTargetOverAChain) {
  const auto e = make(3);
  link(e[0], e[1]);
  link(e[1], e[2]);
  EXPECT_TRUE(report.addDelay(e[0].id, e[2].id, delay(Delay::EXACT, 10)));
  expectDelay(report.links()[0].delay, delay(Delay::EXACT, 0, 0, 0));
  expectDelay(report.links()[1].delay, delay(Delay::EXACT, 10, 0, 1));
}

// The only way to e[2] runs through the never link, and the other way out of e[0] leads back to
// e[0]. No walk reaches e[2], so the answer is false and e[1] -> e[2] keeps no delay.
TEST_F(ProgramReportTest, WalksPassNoNeverLinkAndNoVisitedElement) {
  const auto e = make(4);
  link(e[0], e[1], "", true);  // never taken
  link(e[1], e[2]);
  link(e[0], e[3]);
  link(e[3], e[0]);  // back to the start: already visited
  EXPECT_FALSE(report.addDelay(e[0].id, e[2].id, delay(Delay::EXACT, 10)));
  expectDelay(report.links()[1].delay, Delay());
  EXPECT_EQ(report.links()[3].delay.min, -1);
}

// The dead-end link ends as a range from -1 to 0 with count 1, the values the merge table gives
// for an unset delay merged into a passed-over link. Going back from e[3] reaches e[0]: e[0] ->
// e[2] is marked as passed over, and e[2] -> e[3] takes the delay.
TEST_F(ProgramReportTest, BackwardWalkFindsWhatTheForwardWalkMissed) {
  const auto e = make(5);  // a, dead end x, b, c, unused
  link(e[0], e[1], "to a dead end");
  link(e[0], e[2]);
  link(e[2], e[3]);
  EXPECT_TRUE(report.addDelay(e[0].id, e[3].id, delay(Delay::AT_LEAST, 8)));
  expectDelay(report.links()[0].delay, delay(Delay::RANGE, -1, 0, 1));
  expectDelay(report.links()[1].delay, delay(Delay::EXACT, 0, 0, 0));
  expectDelay(report.links()[2].delay, delay(Delay::AT_LEAST, 8, 0, 1));
}

// e[2] has no links at all, so no walk reaches it, in either direction.
TEST_F(ProgramReportTest, DelayThatReachesNoLinkAnswersFalse) {
  const auto e = make(3);
  link(e[0], e[1]);
  link(e[1], e[0]);
  EXPECT_FALSE(report.addDelay(e[0].id, e[2].id, delay(Delay::EXACT, 1)));
  EXPECT_FALSE(report.addDelay(e[2].id, e[0].id, delay(Delay::EXACT, 1)));
}

// The first delay looks the links up in tables it builds: a link finished, reopened or
// bridged afterwards must count for the next delay all the same.
TEST_F(ProgramReportTest, DelaysFollowTheLinksAsTheyChangeBetweenThem) {
  // Traced step by step. The first delay finds no way to e[2]; once e[1] -> e[2] is finished, the
  // second lands on it. Removing e[2] moves e[0] -> e[3] from index 2 to 1, where the next delay 3
  // must count twice. The now-open link e[1] -> e[2] can take no delay. Once finished at e[3], it
  // becomes e[1] -> e[3] at index 2 and merges 4 into its 2 as a range.
  const auto e = make(4);
  for (const Element& element : e) report.addElement(element);
  link(e[0], e[1]);
  EXPECT_FALSE(report.addDelay(e[0].id, e[2].id, delay(Delay::EXACT, 1)));
  link(e[1], e[2]);
  EXPECT_TRUE(report.addDelay(e[0].id, e[2].id, delay(Delay::EXACT, 2)));
  expectDelay(report.links()[1].delay, delay(Delay::EXACT, 2, 0, 1));

  // Dropping e[2] takes the link into it out of the list (the links behind move up) and
  // reopens it; finished at e[3], it leads there instead.
  link(e[0], e[3]);
  EXPECT_TRUE(report.addDelay(e[0].id, e[3].id, delay(Delay::EXACT, 3)));
  report.removeElement(e[2].id);
  ASSERT_EQ(edges(report.links()), (std::vector<Edge>{{e[0].id, e[1].id}, {e[0].id, e[3].id}}));
  EXPECT_TRUE(report.addDelay(e[0].id, e[3].id, delay(Delay::EXACT, 3)));
  expectDelay(report.links()[1].delay, delay(Delay::EXACT, 3, 0, 2));
  EXPECT_FALSE(report.addDelay(e[1].id, e[2].id, delay(Delay::EXACT, 4)));
  // The reopened link keeps the delay it had.
  report.endElement(e[3], false);
  EXPECT_TRUE(report.addDelay(e[1].id, e[3].id, delay(Delay::EXACT, 4)));
  expectDelay(report.links()[2].delay, delay(Delay::RANGE, 2, 4, 2));

  // Bridging an argument element leaves one link where there were two.
  const Element args(elementIds.newElementId(), Element::FUNC, "f(x)", "f-args", 9);
  const Element after(elementIds.newElementId(), Element::INST, "after", "global", 10);
  report.addElement(args);
  report.addElement(after);
  link(e[3], args);
  link(args, after);
  EXPECT_TRUE(report.addDelay(args.id, after.id, delay(Delay::EXACT, 5)));
  // Bridging drops args -> after together with its delay 5, so args is no longer a source. e[3] ->
  // after keeps the unset delay of e[3] -> args and takes 7 as its first recording.
  report.removeScopeElements("-args");
  ASSERT_EQ(edges(report.links()), (std::vector<Edge>{{e[0].id, e[1].id},
                                                      {e[0].id, e[3].id},
                                                      {e[1].id, e[3].id},
                                                      {e[3].id, after.id}}));
  EXPECT_FALSE(report.addDelay(args.id, after.id, delay(Delay::EXACT, 6)));
  EXPECT_TRUE(report.addDelay(e[3].id, after.id, delay(Delay::EXACT, 7)));
  expectDelay(report.links()[3].delay, delay(Delay::EXACT, 7, 0, 1));
}

// --- time texts and document ---------------------------------------------------------------

TEST_F(ProgramReportTest, TimeTexts) {
  // One cycle is 4.44 ns on VRZ and 3.33 ns on TORVA, and texts keep three significant digits. A
  // unit is kept up to 1000: 225 VRZ cycles give about 1000 ns, written "1e+03 ns", and 226 give
  // about 1004 ns, written "1 us". Zero and negative counts stay in whole picoseconds, so -1 cycle
  // is -4444 ps.
  const DeviceConstants torva = getDeviceConstants(DeviceType::TORVA);
  const ProgramReport other(&torva);
  struct Case {
    const ProgramReport* report;
    int64_t cycles;
    const char* text;
  };
  const int64_t most = std::numeric_limits<int64_t>::max();
  const int64_t least = std::numeric_limits<int64_t>::min();
  const Case cases[] = {
      {&report, 0, "0 ps"},
      {&report, -1, "-4444 ps"},
      {&report, 1, "4.44 ns"},
      {&report, 10, "44.4 ns"},
      {&report, 225, "1e+03 ns"},
      {&report, 226, "1 us"},
      {&report, 225'000, "1e+03 us"},
      {&report, 1'000'000, "4.44 ms"},
      {&report, 225'000'000, "1e+03 ms"},
      {&report, 226'000'000, "1 s"},
      {&other, 1, "3.33 ns"},
      {&other, 299, "997 ns"},
      {&other, 300, "1e+03 ns"},
      {&other, 301, "1 us"},
      // Products beyond 64 bits keep their true size and sign.
      {&report, most, "4.1e+10 s"},
      {&report, least, "-40988665331782623690752 ps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cycles);
    EXPECT_EQ(c.report->formatCycles(c.cycles), c.text);
  }
}

// With nothing recorded, elements and links are empty strings rather than arrays. The pretty form
// indents members by four spaces, and both forms end with a newline.
TEST_F(ProgramReportTest, EmptyReportDocument) {
  EXPECT_EQ(report.toCompactJson(), "{\"elements\":\"\",\"links\":\"\"}\n");
  EXPECT_EQ(report.toJson(), "{\n    \"elements\": \"\",\n    \"links\": \"\"\n}\n");
}

// Every value is written as a string, numbers and flags included. The slash and the quotes in b's
// code are escaped, and type 9 prints as "none". Links without a delay show -1 cycle as "-4444
// ps". The two exact delays on a -> c form the range from 44.4 ns to 53.3 ns, and the link still
// open is not written.
TEST_F(ProgramReportTest, CompactDocument) {
  const Element a(elementIds.newElementId(), Element::START, "while (x) {", "main", 3);
  const Element b(elementIds.newElementId(), static_cast<Element::Type>(9), "a/b \"q\"", "global", 4);
  const Element c(elementIds.newElementId(), Element::JOIN);
  for (const auto& e : {a, b, c}) report.addElement(e);
  link(a, b, "L");
  link(b, c, "never", true);
  link(a, c, "measured");
  report.addDelay(a.id, c.id, delay(Delay::EXACT, 10));
  report.addDelay(a.id, c.id, delay(Delay::EXACT, 12));
  report.beginElement(c, "still open", false);
  // The ids depend on the elements made before; {A}, {B} and {C} stand for them.
  std::string expected =
      R"({"elements":[)"
      R"({"id":"{A}","code":"while (x) {","lineNr":"3","type":"start","scope":"main"},)"
      R"({"id":"{B}","code":"a\/b \"q\"","lineNr":"4","type":"none","scope":"global"},)"
      R"({"id":"{C}","code":"","lineNr":"0","type":"join","scope":"global"}],)"
      R"("links":[)"
      R"({"source":"{A}","target":"{B}","delay":"-4444 ps","label":"L","never":"true"},)"
      R"({"source":"{B}","target":"{C}","delay":"-4444 ps","label":"never","never":"true"},)"
      R"({"source":"{A}","target":"{C}","delay":"44.4 ns..53.3 ns","label":"measured","never":"false"}]})"
      "\n";
  // Puts the real ids in place of the placeholders, at every occurrence of each.
  for (const auto& [name, element] : {std::pair<std::string, const Element*>{"{A}", &a}, {"{B}", &b}, {"{C}", &c}}) {
    for (std::size_t at = expected.find(name); at != std::string::npos; at = expected.find(name)) {
      expected.replace(at, name.size(), std::to_string(element->id));
    }
  }
  EXPECT_EQ(report.toCompactJson(), expected);
}

// Tries each kind on a one-link report: exact is plain, a range is "min..max", approximate gets
// "~" and at least gets ">=". A kind value outside these leaves the delay member out. The member
// must sit right before the label and never members.
TEST_F(ProgramReportTest, DelayTextsByKind) {
  const auto e = make(2);
  struct Case {
    Delay delay;
    const char* member;  // nullptr: no "delay" member
  };
  const Case cases[] = {
      {delay(Delay::EXACT, 1), "\"delay\":\"4.44 ns\""},
      {delay(Delay::RANGE, 1, 10), "\"delay\":\"4.44 ns..44.4 ns\""},
      {delay(Delay::APPROXIMATE, 1), "\"delay\":\"~4.44 ns\""},
      {delay(Delay::AT_LEAST, 0), "\"delay\":\">=0 ps\""},
      {delay(static_cast<Delay::Kind>(4), 1), nullptr},
  };
  for (const auto& c : cases) {
    ProgramReport one(&vrz);
    one.beginElement(e[0], "", false);
    one.endElement(e[1], false);
    one.addDelay(e[0].id, e[1].id, c.delay);
    const std::string json = one.toCompactJson();
    SCOPED_TRACE(json);
    if (c.member == nullptr) {
      EXPECT_EQ(json.find("\"delay\""), std::string::npos);
    } else {
      EXPECT_NE(json.find(std::string(c.member) + ",\"label\":\"\",\"never\":\"false\"}"), std::string::npos);
    }
  }
}

}  // namespace programReportTest
}  // namespace quelmar
