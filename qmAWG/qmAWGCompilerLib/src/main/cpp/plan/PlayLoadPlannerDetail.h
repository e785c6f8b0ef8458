#pragma once
// Helpers shared by the planner's source files.
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Node.h"

namespace quelmar {

class Waveform;
struct DeviceConstants;
namespace play_load_planner_detail {

using NodePtr = std::shared_ptr<Node>;
using NodeStack = std::vector<NodePtr>;

inline bool isKind(const Node& node, int32_t kind) { return (node.kind & kind) != 0; }

/// Walks must never hold an empty pointer: popping one would be the end of a chain.
inline void pushIfAny(NodeStack& stack, const NodePtr& node) {
  if (node) stack.push_back(node);
}

/// Pushes the successor, every alternative and the loop body.
inline void pushAllBelow(NodeStack& stack, const Node& node) {
  pushIfAny(stack, node.successor);
  for (const NodePtr& arm : node.branchArms) pushIfAny(stack, arm);
  pushIfAny(stack, node.loopBody);
}

/// Same waveform (the same object), same pieces and same offset register.
inline bool sameLoadContents(const Node& a, const Node& b) {
  return a.waveform == b.waveform && a.segments == b.segments && a.valueRegister == b.valueRegister;
}

/// Whether parent's successor, one of its alternatives or its loop body is node.
inline bool holds(const Node& parent, const Node& node) {
  if (parent.successor.get() == &node || parent.loopBody.get() == &node) return true;
  for (const NodePtr& arm : parent.branchArms)
    if (arm.get() == &node) return true;
  return false;
}

/// Bytes the waveform takes in the cache: samples rounded up to the sample granularity for
/// one and two channels, two bytes per frame for more; saturates at 2^32 - 1. fallback
/// stands in for a waveform made without device constants.
uint32_t cacheBytes(const Waveform& waveform, const DeviceConstants& fallback);

/// Nodes reachable from start, each counted once.
uint64_t countNodes(const NodePtr& start);

/// The net usage of every node reachable from start, computed without recursion; own
/// gives what a node adds by itself.
std::unordered_map<const Node*, uint32_t> subtreeUsages(const NodePtr& start,
                                                        const std::function<uint32_t(const Node&)>& own);

}  // namespace play_load_planner_detail
}  // namespace quelmar
