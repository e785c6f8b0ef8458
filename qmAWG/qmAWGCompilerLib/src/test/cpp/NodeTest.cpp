#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Node.h"

namespace quelmar {
namespace node_test {

using NodePtr = std::shared_ptr<Node>;

NodePtr makeNode(int32_t id, int32_t kind = kNodePlay) {
  auto node = std::make_shared<Node>();
  node->id = id;
  node->kind = kind;
  return node;
}

/// Links child below parent the way the planner does: the slot owns it, the child
/// points back.
void attachSuccessor(const NodePtr& parent, const NodePtr& child) {
  parent->successor = child;
  child->predecessor = parent;
}

void attachArm(const NodePtr& parent, const NodePtr& child) {
  parent->branchArms.push_back(child);
  if (child) child->predecessor = parent;
}

void attachBody(const NodePtr& parent, const NodePtr& child) {
  parent->loopBody = child;
  child->predecessor = parent;
}

}  // namespace node_test

using node_test::attachArm;
using node_test::attachBody;
using node_test::attachSuccessor;
using node_test::makeNode;
using node_test::NodePtr;

TEST(NodeReplaceChild, FillsTheSlotThatHoldsTheOldNode) {
  const NodePtr replacement = makeNode(9);
  const NodePtr parent = makeNode(1);
  const NodePtr old = makeNode(2);
  attachSuccessor(parent, old);
  Node::replaceChild(parent, old, replacement);
  EXPECT_EQ(parent->successor, replacement);
  EXPECT_EQ(replacement->predecessor.lock(), parent);

  const NodePtr loop = makeNode(3, kNodeLoop);
  const NodePtr body = makeNode(4);
  attachBody(loop, body);
  Node::replaceChild(loop, body, replacement);
  EXPECT_EQ(loop->loopBody, replacement);
  EXPECT_EQ(replacement->predecessor.lock(), loop);

  // An empty replacement clears the slot.
  Node::replaceChild(loop, replacement, nullptr);
  EXPECT_FALSE(loop->loopBody);
}

TEST(NodeReplaceChild, BranchReplacesOrErasesTheFirstMatchingArmOnly) {
  const NodePtr branch = makeNode(1, kNodeBranch);
  const NodePtr arm = makeNode(2);
  const NodePtr other = makeNode(3);
  attachArm(branch, arm);
  attachArm(branch, nullptr);
  attachArm(branch, other);
  attachArm(branch, arm);

  const NodePtr replacement = makeNode(9);
  Node::replaceChild(branch, arm, replacement);
  EXPECT_EQ(branch->branchArms, (std::vector<NodePtr>{replacement, nullptr, other, arm}));

  Node::replaceChild(branch, arm, nullptr);
  EXPECT_EQ(branch->branchArms, (std::vector<NodePtr>{replacement, nullptr, other}));

  // An empty old node finds the empty arm once the successor slot is taken.
  branch->successor = makeNode(8);
  Node::replaceChild(branch, nullptr, nullptr);
  EXPECT_EQ(branch->branchArms, (std::vector<NodePtr>{replacement, other}));
}

// Where an arm stands is noted (by the planner, and by each replacement) and looked at
// first; a note that no longer holds, as after an erase moved the arms behind it up, is
// searched past, and a node standing twice is found at its first arm.
TEST(NodeReplaceChild, NotedArmsAreCheckedBeforeTheyAreTaken) {
  const NodePtr branch = makeNode(1, kNodeBranch);
  const NodePtr a = makeNode(2), b = makeNode(3), c = makeNode(4), d = makeNode(5);
  for (const NodePtr& arm : {a, b, c, d}) attachArm(branch, arm);
  Node::noteArmPositions(*branch);
  const NodePtr x = makeNode(10), y = makeNode(11), z = makeNode(12);

  Node::replaceChild(branch, c, x);
  EXPECT_EQ(branch->branchArms, (std::vector<NodePtr>{a, b, x, d}));
  Node::replaceChild(branch, a, nullptr);
  EXPECT_EQ(branch->branchArms, (std::vector<NodePtr>{b, x, d}));
  // Every note is one place off now.
  Node::replaceChild(branch, d, y);
  Node::replaceChild(branch, x, z);
  Node::replaceChild(branch, b, d);
  EXPECT_EQ(branch->branchArms, (std::vector<NodePtr>{d, z, y}));
  EXPECT_EQ(d->predecessor.lock(), branch);

  // A node put into a second arm stays noted at its first.
  Node::replaceChild(branch, y, d);
  EXPECT_EQ(branch->branchArms, (std::vector<NodePtr>{d, z, d}));
  Node::replaceChild(branch, d, x);
  EXPECT_EQ(branch->branchArms, (std::vector<NodePtr>{x, z, d}));
  const NodePtr twice = makeNode(20, kNodeBranch);
  for (const NodePtr& arm : {a, b, a}) attachArm(twice, arm);
  Node::noteArmPositions(*twice);
  Node::replaceChild(twice, a, c);
  EXPECT_EQ(twice->branchArms, (std::vector<NodePtr>{c, b, a}));
}

TEST(NodeReplaceChild, SuccessorComesBeforeArmsAndLoopBody) {
  const NodePtr branch = makeNode(1, kNodeBranch);
  const NodePtr old = makeNode(2);
  branch->successor = old;
  branch->branchArms = {old};
  branch->loopBody = old;
  const NodePtr replacement = makeNode(9);
  Node::replaceChild(branch, old, replacement);
  EXPECT_EQ(branch->successor, replacement);
  EXPECT_EQ(branch->branchArms, std::vector<NodePtr>{old});
  EXPECT_EQ(branch->loopBody, old);
}

TEST(NodeReplaceChild, ArmsCountOnlyForBranchNodes) {
  // A loop node that happens to carry arms: only its loop body is looked at.
  const NodePtr loop = makeNode(1, kNodeLoop);
  const NodePtr old = makeNode(2);
  loop->branchArms = {old};
  loop->loopBody = old;
  const NodePtr replacement = makeNode(9);
  Node::replaceChild(loop, old, replacement);
  EXPECT_EQ(loop->branchArms, std::vector<NodePtr>{old});
  EXPECT_EQ(loop->loopBody, replacement);
}

TEST(NodeReplaceChild, NotFoundStillLinksTheReplacementBack) {
  const NodePtr parent = makeNode(1);
  const NodePtr child = makeNode(2);
  attachSuccessor(parent, child);
  const NodePtr stranger = makeNode(3);
  const NodePtr replacement = makeNode(9);
  Node::replaceChild(parent, stranger, replacement);
  EXPECT_EQ(parent->successor, child);
  EXPECT_EQ(replacement->predecessor.lock(), parent);
}

TEST(NodeReplaceChild, EmptyParentDoesNothing) {
  const NodePtr old = makeNode(2);
  const NodePtr replacement = makeNode(9);
  const NodePtr previous = makeNode(5);
  replacement->predecessor = previous;
  Node::replaceChild(nullptr, old, replacement);
  EXPECT_EQ(replacement->predecessor.lock(), previous);
}

TEST(NodeReplaceChild, ReplacementMayBeTheOldNodesOwnSuccessorSlot) {
  // The caller passes a reference into the node being replaced; the slot it names is
  // emptied when that node dies, which must not disturb the call.
  const NodePtr parent = makeNode(1);
  attachSuccessor(parent, makeNode(2));
  attachSuccessor(parent->successor, makeNode(3));
  Node::replaceChild(parent, parent->successor, parent->successor->successor);
  ASSERT_TRUE(parent->successor);
  EXPECT_EQ(parent->successor->id, 3);
  EXPECT_EQ(parent->successor->predecessor.lock(), parent);
}

TEST(NodeUnlink, SuccessorTakesTheNodesPlace) {
  struct Case {
    const char* name;
    int32_t parentKind;
    void (*attach)(const NodePtr&, const NodePtr&);
    NodePtr (*slot)(const Node&);
  };
  const Case cases[] = {
      {"successor", kNodePlay, attachSuccessor, [](const Node& p) { return p.successor; }},
      {"branch arm", kNodeBranch, attachArm, [](const Node& p) { return p.branchArms.at(0); }},
      {"loop body", kNodeLoop, attachBody, [](const Node& p) { return p.loopBody; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NodePtr parent = makeNode(1, c.parentKind);
    const NodePtr parentNext = makeNode(7);
    if (c.parentKind != kNodePlay) attachSuccessor(parent, parentNext);
    NodePtr node = makeNode(2);
    c.attach(parent, node);
    const NodePtr next = makeNode(3);
    attachSuccessor(node, next);
    const std::weak_ptr<Node> watched = node;

    Node::unlink(node);
    EXPECT_FALSE(node);
    EXPECT_EQ(c.slot(*parent), next);
    EXPECT_EQ(next->predecessor.lock(), parent);
    if (c.parentKind != kNodePlay) {
      EXPECT_EQ(parent->successor, parentNext);
    }
    if (c.parentKind == kNodeBranch) {
      EXPECT_EQ(parent->branchArms.size(), 1u);
    }
    // Nothing else held the node: it is gone with its link to the successor.
    EXPECT_TRUE(watched.expired());
  }
}

TEST(NodeUnlink, WithoutSuccessorTheSlotIsClearedOrTheArmErased) {
  const NodePtr branch = makeNode(1, kNodeBranch);
  NodePtr first = makeNode(2);
  const NodePtr second = makeNode(3);
  attachArm(branch, first);
  attachArm(branch, second);
  Node::unlink(first);
  EXPECT_EQ(branch->branchArms, std::vector<NodePtr>{second});

  const NodePtr loop = makeNode(4, kNodeLoop);
  NodePtr body = makeNode(5);
  attachBody(loop, body);
  Node::unlink(body);
  EXPECT_FALSE(loop->loopBody);

  const NodePtr parent = makeNode(6);
  NodePtr last = makeNode(7);
  attachSuccessor(parent, last);
  Node::unlink(last);
  EXPECT_FALSE(parent->successor);
}

TEST(NodeUnlink, PredecessorGoneReleasesTheSuccessor) {
  NodePtr node = makeNode(2);
  {
    const NodePtr parent = makeNode(1);
    attachSuccessor(parent, node);
  }
  const std::weak_ptr<Node> next = [&] {
    const NodePtr made = makeNode(3);
    attachSuccessor(node, made);
    return std::weak_ptr<Node>(made);
  }();
  const NodePtr keptNode = node;
  Node::unlink(node);
  EXPECT_FALSE(node);
  EXPECT_FALSE(keptNode->successor);
  EXPECT_TRUE(next.expired());
}

TEST(NodeUnlink, LoopBodyAndArmsAreUnlinkedBelowTheNode) {
  const NodePtr parent = makeNode(1);
  NodePtr loop = makeNode(2, kNodeLoop);
  attachSuccessor(parent, loop);

  // Loop body: a branch with two arms, then a play.
  const NodePtr branch = makeNode(3, kNodeBranch);
  attachBody(loop, branch);
  const NodePtr afterBranch = makeNode(4);
  attachSuccessor(branch, afterBranch);
  const NodePtr armWithNext = makeNode(5);
  const NodePtr armNext = makeNode(6);
  attachSuccessor(armWithNext, armNext);
  const NodePtr armAlone = makeNode(7);
  attachArm(branch, armWithNext);
  attachArm(branch, armAlone);

  const NodePtr keptLoop = loop;
  Node::unlink(loop);
  EXPECT_FALSE(parent->successor);
  // The body's first node left the loop and its successor moved up.
  EXPECT_EQ(keptLoop->loopBody, afterBranch);
  EXPECT_EQ(afterBranch->predecessor.lock(), keptLoop);
  EXPECT_FALSE(branch->successor);
  // The branch's arms were unlinked in turn: the first was replaced by its successor,
  // the second erased.
  EXPECT_EQ(branch->branchArms, std::vector<NodePtr>{armNext});
  EXPECT_FALSE(armWithNext->successor);
}

TEST(NodeUnlink, EmptyPointerIsANoOp) {
  NodePtr none;
  Node::unlink(none);
  EXPECT_FALSE(none);
}

TEST(NodeUnlink, ArgumentMayBeTheParentsOwnSlot) {
  const NodePtr parent = makeNode(1);
  attachSuccessor(parent, makeNode(2));
  attachSuccessor(parent->successor, makeNode(3));
  Node::unlink(parent->successor);
  // The slot was rewritten to the successor and then emptied as the argument.
  EXPECT_FALSE(parent->successor);
}

TEST(NodeUnlink, CycleOfLinksEnds) {
  // Malformed: the loop body holds the loop again and neither points back, so the slots
  // are never cleared; the walk must still end.
  NodePtr outer = makeNode(1, kNodeLoop);
  const NodePtr inner = makeNode(2, kNodeLoop);
  outer->loopBody = inner;
  inner->loopBody = outer;
  const NodePtr keptOuter = outer;
  Node::unlink(outer);
  EXPECT_FALSE(outer);
  // Break the cycle so the test leaks nothing.
  keptOuter->loopBody.reset();
  inner->loopBody.reset();
}

TEST(NodeLifetime, LongPathIsReleasedWithoutDeepRecursion) {
  constexpr int32_t kLength = 1000000;
  NodePtr head = makeNode(0);
  Node* tail = head.get();
  for (int32_t i = 1; i < kLength; ++i) {
    tail->successor = makeNode(i);
    tail = tail->successor.get();
  }
  // Arms and loop bodies on the way are released the same way.
  tail->kind = kNodeBranch;
  tail->branchArms = {makeNode(kLength), makeNode(kLength + 1, kNodeLoop)};
  tail->branchArms[1]->loopBody = makeNode(kLength + 2);
  const std::weak_ptr<Node> lastBody = tail->branchArms[1]->loopBody;
  head.reset();
  EXPECT_TRUE(lastBody.expired());
}

TEST(NodeLifetime, SharedNodesOnAReleasedPathSurvive) {
  NodePtr head = makeNode(0);
  const NodePtr middle = makeNode(1);
  head->successor = middle;
  middle->successor = makeNode(2);
  head.reset();
  ASSERT_TRUE(middle->successor);
  EXPECT_EQ(middle->successor->id, 2);
}

TEST(NodeUnlink, LongPathBehindAnOrphanIsReleased) {
  NodePtr node = makeNode(0);
  Node* tail = node.get();
  for (int32_t i = 1; i < 1000000; ++i) {
    tail->successor = makeNode(i);
    tail = tail->successor.get();
  }
  Node::unlink(node);
  EXPECT_FALSE(node);
}

}  // namespace quelmar
