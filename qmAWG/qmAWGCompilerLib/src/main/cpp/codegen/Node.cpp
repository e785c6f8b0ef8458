#include "Node.h"

#include <algorithm>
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
    const auto arm = std::find(arms.begin(), arms.end(), target);
    if (arm != arms.end()) {
      if (substitute)
        *arm = substitute;
      else
        arms.erase(arm);
    }
  } else if (parent->loopBody == target) {
    parent->loopBody = substitute;
  }
  if (substitute) substitute->predecessor = parent;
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
