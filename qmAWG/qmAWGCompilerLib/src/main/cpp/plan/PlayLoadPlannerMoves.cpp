// The load moves of the planner: merging loads, hoisting them earlier in the program and
// the tree edits they are made of.
#include "PlayLoadPlanner.h"

#include <algorithm>
#include <string>
#include <vector>

#include "AWGCompilerConfig.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "Node.h"
#include "PlayLoadPlannerDetail.h"
#include "QMException.h"
#include "Waveform.h"

namespace quelmar {

void PlayLoadPlanner::mergeLoad(const std::shared_ptr<Node>& from, const std::shared_ptr<Node>& into) {
  if (!from || !into || from->kind != kNodeLoad || into->kind != kNodeLoad) return;
  // A copy only fetches its source's waveform again at the end of a loop body, into the
  // source's register, and is dropped when the waveform is still in the cache: plays are
  // served by the source. Passing the plays over to nobody would leave them without a load.
  // Only when the source itself is merged away does the copy take them.
  std::shared_ptr<Node> target = into;
  const std::shared_ptr<Node> source = into->load.lock();
  if (source && source != from && source->kind == kNodeLoad) target = source;
  for (const std::weak_ptr<Node>& entry : from->plays) {
    const std::shared_ptr<Node> play = entry.lock();
    if (!play) continue;
    play->load = target;
    play->waveRegister = target->waveRegister;
    const bool known = std::any_of(target->plays.begin(), target->plays.end(),
                                   [&](const std::weak_ptr<Node>& served) { return served.lock() == play; });
    if (!known) target->plays.push_back(entry);
  }
  std::shared_ptr<Node> gone = from;
  Node::unlink(gone);
}

uint64_t PlayLoadPlanner::pieceSize(const Node& load) const {
  if (!load.waveform) return 0;
  return waveformSize(*load.waveform) / static_cast<uint32_t>(std::max<int32_t>(load.segments, 1));
}

void PlayLoadPlanner::hoistLoads() {
  if (!m_root) return;
  const uint64_t limit = 100 * play_load_planner_detail::countNodes(m_root) + 1000;
  uint64_t restarts = 0;
  std::vector<std::shared_ptr<Node>> stack{m_root};
  while (!stack.empty()) {
    std::shared_ptr<Node> node = std::move(stack.back());
    stack.pop_back();
    const std::shared_ptr<Node> parent = node->predecessor.lock();
    // Still on the stack from before a restart, but merged away since: moving it would put
    // it back into the tree.
    if (parent && !play_load_planner_detail::holds(*parent, *node)) continue;
    if (node->kind == kNodeLoop) {
      play_load_planner_detail::pushIfAny(stack, node->successor);
      play_load_planner_detail::pushIfAny(stack, node->loopBody);
      continue;
    }
    if (node->kind == kNodeBranch) {
      play_load_planner_detail::pushIfAny(stack, node->successor);
      for (const std::shared_ptr<Node>& arm : node->branchArms) play_load_planner_detail::pushIfAny(stack, arm);
      continue;
    }
    if (node->kind != kNodeLoad || !parent || !hoistLoad(node, parent)) {
      play_load_planner_detail::pushIfAny(stack, node->successor);
      continue;
    }
    if (++restarts > limit) {
      QM_THROW(QMAWGCompilerException(ErrorMessages::format(
          msg::kPrefetchError, "the loads did not settle after " + std::to_string(limit) + " moves")));
    }
    stack.push_back(m_root);
  }
}

bool PlayLoadPlanner::hoistLoad(const std::shared_ptr<Node>& load, const std::shared_ptr<Node>& parent) {
  using play_load_planner_detail::sameLoadContents;
  if (parent->kind == kNodeLoad) {
    load->id = parent->id;
    for (std::shared_ptr<Node> other = parent; other && other->kind == kNodeLoad && other->waveform;
         other = other->predecessor.lock()) {
      if (sameLoadContents(*other, *load)) {
        mergeLoad(load, other);
        return true;
      }
    }
    return false;
  }
  if (parent->kind == kNodePlay) {
    if (sameLoadContents(*parent, *load)) {
      if (load->segments >= 2) return false;
      // A play whose load is gone has nothing to merge into; merging nothing would only
      // restart the walk on the same tree again and again.
      const std::shared_ptr<Node> served = parent->load.lock();
      if (!served) return false;
      parent->planState = 0;  // the waveform stays for the load that follows
      mergeLoad(load, served);
      return true;
    }
    const std::shared_ptr<Node> above = parent->predecessor.lock();
    const uint64_t avail = above ? static_cast<uint32_t>(above->cacheSpace) : 0;
    if (avail < pieceSize(*load)) return false;
    swapWithParent(parent, load);
    load->id = parent->id;
    return true;
  }
  if (parent->kind == kNodeSetVar && parent->valueRegister == load->valueRegister) {
    // Never above the setting of its own offset register.
    const std::shared_ptr<Node> above = parent->predecessor.lock();
    if (above && above->kind != kNodeLoop) load->id = parent->id;
    return false;
  }
  if (static_cast<uint32_t>(parent->cacheSpace) < pieceSize(*load)) {
    if (parent->kind != kNodeWtrig) return false;
    swapWithParent(parent, load);  // a load always goes above a trigger wait
    return true;
  }
  if (parent->kind != kNodeLoop) {
    swapWithParent(parent, load);
    return true;
  }
  if (parent->loopBody == load && load->planCount < 1) {
    if (load->load.expired()) {
      // The copy fetches the waveform again at the end of every pass through the body.
      std::shared_ptr<Node> last = load;
      while (last->successor) last = last->successor;
      const std::shared_ptr<Node> copy = copyLoad(*load);
      copy->id = last->id;
      copy->load = load;
      last->successor = copy;
      copy->predecessor = last;
    }
    swapWithParent(parent, load);
    return true;
  }
  if (parent->successor == load) {
    // A loop without body has no end to move the load to.
    if (!parent->loopBody) return false;
    load->planCount += 1;
    std::shared_ptr<Node> last = parent->loopBody;
    while (last->successor) last = last->successor;
    load->id = last->id;
    Node::replaceChild(parent, load, load->successor);
    load->successor = nullptr;
    last->successor = load;
    load->predecessor = last;
    return true;
  }
  if (parent->loopBody == load) load->planCount -= 1;
  swapWithParent(parent, load);
  return true;
}

void PlayLoadPlanner::moveLoadsBeforeSync() {
  if (!m_root) return;
  std::vector<std::shared_ptr<Node>> stack{m_root};
  while (!stack.empty()) {
    std::shared_ptr<Node> node = std::move(stack.back());
    stack.pop_back();
    play_load_planner_detail::pushAllBelow(stack, *node);
    if (node->kind != kNodeLoad) continue;
    const std::shared_ptr<Node> parent = node->predecessor.lock();
    if (parent && parent->kind == kNodeSync) swapWithParent(parent, node);
  }
}

void PlayLoadPlanner::swapWithParent(const std::shared_ptr<Node>& parentRef, const std::shared_ptr<Node>& xRef) {
  // Own references: either argument may be a link that the swap rewrites.
  const std::shared_ptr<Node> parent = parentRef;
  const std::shared_ptr<Node> x = xRef;
  const std::shared_ptr<Node> above = parent ? parent->predecessor.lock() : nullptr;
  // Without a node above the parent there is no slot for x: the tree would lose its root.
  if (!parent || !x || x->predecessor.lock() != parent || !above) {
    QM_THROW(QMAWGCompilerException(ErrorMessages::format(msg::kPrefetchError, ErrorMessages::format(msg::kTriedSwapTwoNotConnectedNodes))));
  }
  std::shared_ptr<Node> anchor = parent;
  while (anchor && (anchor->kind == kNodeLoop || anchor->kind == kNodeBranch)) anchor = anchor->predecessor.lock();
  if (anchor && anchor->id > 0) x->id = anchor->id;
  const std::shared_ptr<Node> next = x->successor;
  Node::replaceChild(above, parent, x);
  Node::replaceChild(x, next, parent);
  Node::replaceChild(parent, x, next);
}

std::shared_ptr<Node> PlayLoadPlanner::copyLoad(const Node& load) {
  auto copy = std::make_shared<Node>();
  copy->kind = load.kind;
  copy->id = load.id;
  copy->waveform = load.waveform;
  copy->channelWaveforms = load.channelWaveforms;
  copy->segments = load.segments;
  copy->plays = load.plays;
  copy->waveRegister = load.waveRegister;
  copy->segmentRegister = load.segmentRegister;
  copy->valueRegister = load.valueRegister;
  copy->wtrigValue = load.wtrigValue;
  return copy;
}

}  // namespace quelmar
