#include "Node.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>

namespace quelmar {
namespace node_detail {

/// Moves the downward links of node onto pending.
void takeChildren(Node& node, std::vector<std::shared_ptr<Node>>& pending) {
  if (node.successor) pending.push_back(std::move(node.successor));
  if (node.loopBody) pending.push_back(std::move(node.loopBody));
  for (std::shared_ptr<Node>& arm : node.branchArms)
    if (arm) pending.push_back(std::move(arm));
  node.successor.reset();
  node.loopBody.reset();
  node.branchArms.clear();
}

void unlinkOnce(std::shared_ptr<Node>& node, std::unordered_set<const Node*>& visited) {
  // Work on an own reference: the argument may be the very slot that replaceChild
  // rewrites (a parent's successor, loop body or arm).
  const std::shared_ptr<Node> current = node;
  if (!current) return;
  if (!visited.insert(current.get()).second) {
    node.reset();
    return;
  }
  const std::shared_ptr<Node> parent = current->predecessor.lock();
  if (current->successor) {
    const std::shared_ptr<Node> next = current->successor;
    if (parent) {
      next->predecessor = parent;
      Node::replaceChild(parent, current, next);
    }
    current->successor.reset();
  } else if (parent) {
    Node::replaceChild(parent, current, nullptr);
  }
  if (current->loopBody) {
    std::shared_ptr<Node> body = current->loopBody;
    unlinkOnce(body, visited);
  }
  const std::vector<std::shared_ptr<Node>> arms = current->branchArms;
  for (std::shared_ptr<Node> arm : arms) unlinkOnce(arm, visited);
  node.reset();
}

using Arms = std::vector<std::shared_ptr<Node>>;

/// Whether node's hint names an arm that holds it.
bool hintHolds(const Arms& arms, const Node& node) {
  return node.armHint < arms.size() && arms[node.armHint].get() == &node;
}

/// The first arm that holds target. A node stands in one slot of one parent, so the arm
/// its hint names is its only one; an empty target, or one without a hint, is searched.
Arms::iterator firstArmHolding(Arms& arms, const std::shared_ptr<Node>& target) {
  if (target && hintHolds(arms, *target)) return arms.begin() + static_cast<std::ptrdiff_t>(target->armHint);
  return std::find(arms.begin(), arms.end(), target);
}

/// Notes that node stands in arm index, unless its hint names an earlier arm holding it.
void noteArm(const Arms& arms, Node& node, std::size_t index) {
  if (hintHolds(arms, node) && node.armHint < index) return;
  node.armHint = index;
}

}  // namespace node_detail

Node::~Node() {
  // Each node here is released only once nothing else owns it and its own children have
  // been moved out, so its destructor never descends further.
  std::vector<std::shared_ptr<Node>> pending;
  node_detail::takeChildren(*this, pending);
  while (!pending.empty()) {
    std::shared_ptr<Node> next = std::move(pending.back());
    pending.pop_back();
    if (next.use_count() == 1) node_detail::takeChildren(*next, pending);
  }
}

void Node::replaceChild(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& old,
                        const std::shared_ptr<Node>& replacement) {
  if (!parent) return;
  // Own references: old or replacement may alias the slot that is rewritten.
  const std::shared_ptr<Node> target = old;
  const std::shared_ptr<Node> substitute = replacement;
  if (parent->successor == target) {
    parent->successor = substitute;
  } else if (parent->kind == kNodeBranch) {
    auto& arms = parent->branchArms;
    const auto arm = node_detail::firstArmHolding(arms, target);
    if (arm != arms.end()) {
      if (substitute) {
        *arm = substitute;
        node_detail::noteArm(arms, *substitute, static_cast<std::size_t>(arm - arms.begin()));
      } else {
        arms.erase(arm);
      }
    }
  } else if (parent->loopBody == target) {
    parent->loopBody = substitute;
  }
  if (substitute) substitute->predecessor = parent;
}

void Node::noteArmPositions(Node& branch) {
  // From the last arm to the first, so that a node standing twice keeps its first place.
  for (std::size_t i = branch.branchArms.size(); i-- > 0;)
    if (branch.branchArms[i]) branch.branchArms[i]->armHint = i;
}

void Node::unlink(std::shared_ptr<Node>& node) {
  std::unordered_set<const Node*> visited;
  node_detail::unlinkOnce(node, visited);
}

std::string Node::toString() const {
  return "Node (asm id " + std::to_string(id) + ", type " + nodeTypeToString(kind) + ")";
}

std::string nodeTypeToString(int32_t kind) {
  switch (kind) {
    case kNodeLoad: return "load";
    case kNodePlay: return "play";
    case kNodeBranch: return "branch";
    case kNodeLoop: return "loop";
    case kNodeSetVar: return "setvar";
    case kNodeRate: return "rate";
    case kNodeLock: return "lock";
    case kNodeUnlock: return "unlock";
    case kNodeSync: return "sync";
    case kNodeTable: return "table";
    case kNodeWtrig: return "wtrig";
    case kNodeDummyPlay: return "dummyplay";
    case kNodeSetPrecomp: return "setprecomp";
    default: return "unknown";
  }
}

}  // namespace quelmar
