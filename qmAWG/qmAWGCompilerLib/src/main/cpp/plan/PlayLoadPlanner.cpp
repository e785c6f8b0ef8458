#include "PlayLoadPlanner.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AWGCompilerConfig.h"
#include "Assembler.h"
#include "Cache.h"
#include "AsmCommands.h"
#include "CompileContext.h"
#include "Constants.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "Node.h"
#include "PlayLoadPlannerDetail.h"
#include "PointerSet.h"
#include "QMException.h"
#include "Waveform.h"

namespace quelmar {
namespace play_load_planner_detail {

std::unordered_map<const Node*, uint32_t> subtreeUsages(const NodePtr& start,
                                                        const std::function<uint32_t(const Node&)>& own) {
  std::unordered_map<const Node*, uint32_t> usages;
  // Post-order without recursion: a node is summed once everything below it is.
  std::vector<std::pair<const Node*, bool>> stack;
  if (start) stack.emplace_back(start.get(), false);
  while (!stack.empty()) {
    auto [node, below] = stack.back();
    stack.pop_back();
    if (below) {
      uint32_t sum = own(*node);  // wraps, as the usage of releasing plays is negative
      auto add = [&](const NodePtr& child) {
        if (child) sum += usages[child.get()];
      };
      add(node->successor);
      add(node->loopBody);
      for (const NodePtr& arm : node->branchArms) add(arm);
      usages[node] = sum;
      continue;
    }
    // A node reachable twice (only in a malformed structure) is summed once.
    if (usages.count(node) != 0) continue;
    usages[node] = 0;
    stack.emplace_back(node, true);
    if (node->successor) stack.emplace_back(node->successor.get(), false);
    if (node->loopBody) stack.emplace_back(node->loopBody.get(), false);
    for (const NodePtr& arm : node->branchArms)
      if (arm) stack.emplace_back(arm.get(), false);
  }
  return usages;
}

uint64_t countNodes(const NodePtr& start) {
  PointerSet<Node> seen;
  std::vector<const Node*> stack;
  if (start) stack.push_back(start.get());
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (!seen.insert(node)) continue;
    if (node->successor) stack.push_back(node->successor.get());
    if (node->loopBody) stack.push_back(node->loopBody.get());
    for (const NodePtr& arm : node->branchArms)
      if (arm) stack.push_back(arm.get());
  }
  return seen.size();
}

/// The loop around each node: the first loop above it, through the predecessor links,
/// that holds the way up in its body; empty when there is none. While loads are
/// attached the tree only changes in ways that keep every node in the loops it was in
/// (a node put in front of another, a branch replaced by its one arm or its successor,
/// a load taken out), so an answer stays true for the whole walk, and each link is
/// followed once instead of once for every setvar below it.
class EnclosingLoops {
 public:
  NodePtr of(const NodePtr& node) {
    std::vector<NodePtr> walked;
    NodePtr current = node;
    NodePtr loop;
    for (;;) {
      const auto known = m_known.find(current.get());
      if (known != m_known.end()) {
        loop = known->second.loop;
        break;
      }
      walked.push_back(current);
      NodePtr above = current->predecessor.lock();
      if (!above) break;
      if (above->kind == kNodeLoop && above->loopBody == current) {
        loop = std::move(above);
        break;
      }
      current = std::move(above);
    }
    for (NodePtr& step : walked) {
      const Node* key = step.get();
      m_known[key] = Known{std::move(step), loop};
    }
    return loop;
  }

 private:
  struct Known {
    /// Held so that no new node can take its address while the answer is kept.
    NodePtr node;
    NodePtr loop;
  };
  std::unordered_map<const Node*, Known> m_known;
};

uint32_t cacheBytes(const Waveform& waveform, const DeviceConstants& fallback) {
  const uint64_t channels = waveform.signal.channels;
  const uint64_t values = waveform.signal.sampleCount();
  uint64_t size = 0;
  if (channels < 3) {
    const DeviceConstants& constants = waveform.deviceConstants ? *waveform.deviceConstants : fallback;
    const uint64_t perChannel = channels == 2 ? values / 2 : values;
    const uint64_t granularity = constants.waveformGranularity > 0 ? constants.waveformGranularity : 1;
    const uint64_t padded = (perChannel + granularity - 1) / granularity * granularity;
    const uint64_t bits = constants.sampleBits > 0 ? constants.sampleBits : 16;
    size = (bits * padded * channels + 7) / 8;
  } else {
    size = values / channels * 2;
  }
  // 64-bit arithmetic: a wrapped size would make a huge waveform look small and unsplit.
  return static_cast<uint32_t>(std::min<uint64_t>(size, std::numeric_limits<uint32_t>::max()));
}

}  // namespace play_load_planner_detail

PlayLoadPlanner::PlayLoadPlanner(const AWGCompilerConfig& config, const DeviceConstants& constants,
                                 std::shared_ptr<AsmCommands> asmCommands, std::shared_ptr<Resources> resources,
                                 WarningCallback warningCallback)
    : m_config(config),
      m_constants(constants),
      m_asmCommands(std::move(asmCommands)),
      m_resources(std::move(resources)),
      m_warningCallback(std::move(warningCallback)) {
  // Refused here rather than at emission: planning already files waveforms under the core.
  if (config.coreCount == 0 || config.coreIndex >= config.coreCount) {
    QM_THROW(QMAWGCompilerException(ErrorMessages::format(msg::kInvalidDeviceNrDevicesActivated, config.coreIndex, config.coreCount)));
  }
  m_cache = std::make_shared<Cache>(constants.cacheMemorySize, static_cast<uint32_t>(constants.waveCacheParameter),
                                    config.cacheFlag);
}

PlayLoadPlanner::~PlayLoadPlanner() = default;

void PlayLoadPlanner::setRoot(const std::shared_ptr<Node>& first, AsmEntry& rootEntry) {
  auto root = std::make_shared<Node>();
  root->kind = kNodeLoad;
  root->id = rootEntry.id;
  root->successor = first;
  root->cacheSpace = static_cast<int32_t>(m_cache->getSize());
  rootEntry.node = root;
  m_root = root;

  PointerSet<Node> seen;
  std::vector<std::shared_ptr<Node>> stack{root};
  while (!stack.empty()) {
    std::shared_ptr<Node> node = std::move(stack.back());
    stack.pop_back();
    // The evaluation builds a tree; a node met twice would only make the walk loop.
    if (!seen.insert(node.get())) continue;
    auto adopt = [&](const std::shared_ptr<Node>& child) {
      if (!child) return;
      child->predecessor = node;
      stack.push_back(child);
    };
    adopt(node->successor);
    for (const std::shared_ptr<Node>& arm : node->branchArms) adopt(arm);
    adopt(node->loopBody);
  }
}

void PlayLoadPlanner::insertBefore(const std::shared_ptr<Node>& slot, const std::shared_ptr<Node>& node) {
  // Own reference: slot may be the very link of the predecessor that is rewritten below.
  const std::shared_ptr<Node> x = slot;
  const std::shared_ptr<Node> parent = x->predecessor.lock();
  node->successor = x;
  node->predecessor = parent;
  Node::replaceChild(parent, x, node);
  x->predecessor = node;
}

uint32_t PlayLoadPlanner::waveformSize(const Waveform& waveform) const {
  return play_load_planner_detail::cacheBytes(waveform, m_constants);
}

PlannedTree PlayLoadPlanner::planned() const {
  PlannedTree plan;
  plan.root = m_root;
  plan.allFit = m_allFit;
  plan.uniformPlays = m_uniformPlays;
  plan.firstPlay = m_firstPlay;
  plan.firstPlaySettings = m_firstPlaySettings;
  return plan;
}

uint32_t PlayLoadPlanner::ownUsage(const Node& node) const {
  if (!node.waveform) return 0;
  const bool releasingPlay = node.kind == kNodePlay && node.planState != 0;
  if (!releasingPlay && node.kind != kNodeLoad) return 0;
  const uint32_t played = node.length != 0
                              ? static_cast<uint32_t>(node.length) * static_cast<uint32_t>(node.waveform->signal.channels)
                              : waveformSize(*node.waveform);
  const uint32_t share = played / static_cast<uint32_t>(std::max<int32_t>(node.segments, 1));
  return releasingPlay ? 0u - share : share;
}

uint32_t PlayLoadPlanner::netUsage(const std::shared_ptr<Node>& node) const {
  if (!node) return 0;
  return play_load_planner_detail::subtreeUsages(node, [this](const Node& n) { return ownUsage(n); })[node.get()];
}

const PlayLoadPlanner::WaveformList& PlayLoadPlanner::playedWaveforms(uint64_t core) const {
  static const WaveformList kNone;
  const auto found = m_playedWaveforms.find(core);
  return found == m_playedWaveforms.end() ? kNone : found->second;
}

void PlayLoadPlanner::addPlayedWaveform(uint64_t core, const std::shared_ptr<Waveform>& waveform) {
  WaveformList& list = m_playedWaveforms[core];
  if (std::find(list.begin(), list.end(), waveform) == list.end()) list.push_back(waveform);
}

void PlayLoadPlanner::registerPlayedWaveforms(const Node& node) {
  if (node.channelWaveforms.size() == m_config.coreCount) {
    for (std::size_t core = 0; core < node.channelWaveforms.size(); ++core) {
      if (node.channelWaveforms[core]) addPlayedWaveform(core, node.channelWaveforms[core]);
    }
  } else if (node.waveform) {
    addPlayedWaveform(m_config.coreIndex, node.waveform);
  }
}

int32_t PlayLoadPlanner::registerOf(const Node& node) const {
  return m_config.cacheFlag ? node.segmentRegister : node.waveRegister;
}

void PlayLoadPlanner::setRegisterOf(Node& node, int32_t reg) const {
  // With the cache bypassed the register holds the waveform's memory address instead.
  (m_config.cacheFlag ? node.segmentRegister : node.waveRegister) = reg;
}

std::shared_ptr<Node> PlayLoadPlanner::makeLoad(const std::shared_ptr<Node>& play) {
  if (!play_load_planner_detail::isKind(*play, kNodePlay | kNodeTable)) return nullptr;
  // A play without waveform has nothing to load, whatever its flag says.
  if (!play->load.expired() || play->empty || !play->waveform) return nullptr;
  const int32_t reg = m_asmCommands->context().newRegister();
  auto load = std::make_shared<Node>();
  load->kind = kNodeLoad;
  load->id = play->id;
  load->waveform = play->waveform;
  load->valueRegister = play->valueRegister;
  setRegisterOf(*play, reg);
  setRegisterOf(*load, reg);
  play->load = load;
  load->plays = {play};
  registerPlayedWaveforms(*play);
  return load;
}

void PlayLoadPlanner::attachLoads() {
  if (!m_root) return;
  play_load_planner_detail::EnclosingLoops enclosing;
  std::vector<std::shared_ptr<Node>> stack{m_root};
  while (!stack.empty()) {
    std::shared_ptr<Node> node = std::move(stack.back());
    stack.pop_back();
    switch (node->kind) {
      case kNodePlay:
      case kNodeTable:
        if (std::shared_ptr<Node> load = makeLoad(node)) insertBefore(node, load);
        play_load_planner_detail::pushIfAny(stack, node->successor);
        break;
      case kNodeBranch:
        normalizeBranch(node, stack);
        break;
      case kNodeLoop:
        play_load_planner_detail::pushIfAny(stack, node->successor);
        play_load_planner_detail::pushIfAny(stack, node->loopBody);
        break;
      case kNodeSetVar:
        copySetvarToLoops(node, enclosing);
        play_load_planner_detail::pushIfAny(stack, node->successor);
        break;
      case kNodeDummyPlay:
        registerPlayedWaveforms(*node);
        play_load_planner_detail::pushIfAny(stack, node->successor);
        break;
      case kNodeLock:
        // With the cache bypassed nothing is ever evicted, so there is nothing to hold.
        if (!m_config.cacheFlag) lockLoad(node);
        play_load_planner_detail::pushIfAny(stack, node->successor);
        break;
      default:
        play_load_planner_detail::pushIfAny(stack, node->successor);
        break;
    }
  }
}

void PlayLoadPlanner::normalizeBranch(const std::shared_ptr<Node>& branch, std::vector<std::shared_ptr<Node>>& stack) {
  auto& arms = branch->branchArms;
  arms.erase(std::remove(arms.begin(), arms.end(), nullptr), arms.end());
  Node::noteArmPositions(*branch);
  if (arms.size() >= 2) {
    play_load_planner_detail::pushIfAny(stack, branch->successor);
    for (const std::shared_ptr<Node>& arm : arms) stack.push_back(arm);
    return;
  }
  const std::shared_ptr<Node> parent = branch->predecessor.lock();
  if (!parent) return;
  if (arms.size() == 1) {
    // A branch with one way is no branch: its chain takes the branch's place.
    const std::shared_ptr<Node> arm = arms.front();
    Node::replaceChild(parent, branch, arm);
    std::shared_ptr<Node> last = arm;
    while (last->successor) last = last->successor;
    Node::replaceChild(last, nullptr, branch->successor);
    stack.push_back(arm);
  } else {
    const std::shared_ptr<Node> next = branch->successor;
    Node::replaceChild(parent, branch, next);
    play_load_planner_detail::pushIfAny(stack, next);
  }
}

void PlayLoadPlanner::copySetvarToLoops(const std::shared_ptr<Node>& setvar,
                                         play_load_planner_detail::EnclosingLoops& enclosing) {
  // Every pass of a loop must see the register set, also when the loop is entered anew.
  for (std::shared_ptr<Node> loop = enclosing.of(setvar); loop; loop = enclosing.of(loop)) {
    auto copy = std::make_shared<Node>();
    copy->kind = kNodeSetVar;
    copy->id = setvar->id;
    copy->valueRegister = setvar->valueRegister;
    insertBefore(loop->loopBody, copy);
  }
}

void PlayLoadPlanner::lockLoad(const std::shared_ptr<Node>& lock) {
  std::shared_ptr<Node> current = lock;
  std::shared_ptr<Node> held;
  while (std::shared_ptr<Node> play = findNextPlay(current->successor, lock->waveform)) {
    current = play;
    // Kept alive past its unlinking, so that its plays can still be handed to the held load.
    std::shared_ptr<Node> own = play->load.lock();
    if (own) {
      std::shared_ptr<Node> unlinked = own;
      Node::unlink(unlinked);
    }
    if (!held) {
      held = makeLoad(play);
      if (!held) continue;
      held->id = lock->id;
      insertBefore(lock, held);
    } else {
      mergeLoad(own, held);
    }
  }
}

std::shared_ptr<Node> PlayLoadPlanner::findNextPlay(const std::shared_ptr<Node>& start,
                                                   const std::shared_ptr<Waveform>& waveform) {
  std::vector<std::shared_ptr<Node>> stack;
  play_load_planner_detail::pushIfAny(stack, start);
  while (!stack.empty()) {
    std::shared_ptr<Node> node = std::move(stack.back());
    stack.pop_back();
    if (node->kind == kNodePlay && node->waveform == waveform) return node;
    for (const std::shared_ptr<Node>& arm : node->branchArms) play_load_planner_detail::pushIfAny(stack, arm);
    play_load_planner_detail::pushIfAny(stack, node->loopBody);
    // Past the unlock the waveform may be evicted again: its plays need loads of their own.
    if (!(node->kind == kNodeUnlock && node->waveform == waveform)) {
      play_load_planner_detail::pushIfAny(stack, node->successor);
    }
  }
  return nullptr;
}

uint64_t PlayLoadPlanner::requiredMemory() const {
  const bool wholeGroup = m_config.coreCount >= 2 && m_config.deviceType == DeviceType::TORVA;
  uint64_t largest = 0;
  for (const auto& [core, waveforms] : m_playedWaveforms) {
    if (!wholeGroup && core != m_config.coreIndex) continue;
    // 64-bit sum: a wrapped one could pass a program that does not fit as fitting.
    uint64_t sum = 0;
    for (const auto& waveform : waveforms) sum += waveformSize(*waveform);
    largest = std::max(largest, sum);
  }
  return largest;
}

void PlayLoadPlanner::loadAllAtStart() {
  if (!m_root || !m_root->successor) return;
  // One load per played waveform at the start, in the order the waveforms were first
  // played; then one walk over the program hands each load the plays of the loads of its
  // waveform and drops those. A walk per waveform made programs with many waveforms take
  // quadratic time; the loads dropped are links the walk passes straight through, so it
  // meets the rest in the same order whichever loads went before.
  std::shared_ptr<Node> anchor = m_root;
  std::unordered_map<const Waveform*, std::shared_ptr<Node>> loadOf;
  for (const std::shared_ptr<Waveform>& waveform : playedWaveforms(m_config.coreIndex)) {
    auto load = std::make_shared<Node>();
    load->kind = kNodeLoad;
    load->id = anchor->id;
    load->waveform = waveform;
    setRegisterOf(*load, m_asmCommands->context().newRegister());
    insertAfter(anchor, load);
    anchor = load;
    loadOf.emplace(waveform.get(), load);
  }
  std::vector<std::shared_ptr<Node>> stack;
  play_load_planner_detail::pushIfAny(stack, anchor->successor);
  while (!stack.empty()) {
    std::shared_ptr<Node> node = std::move(stack.back());
    stack.pop_back();
    if (node->kind == kNodeLoad && node->waveform) {
      const auto found = loadOf.find(node->waveform.get());
      if (found != loadOf.end() && found->second != node) {
        const std::shared_ptr<Node>& load = found->second;
        for (const std::weak_ptr<Node>& entry : node->plays) {
          load->plays.push_back(entry);
          if (const std::shared_ptr<Node> play = entry.lock()) {
            play->load = load;
            setRegisterOf(*play, registerOf(*load));
          }
        }
        Node::replaceChild(node->predecessor.lock(), node, node->successor);
      }
    }
    play_load_planner_detail::pushAllBelow(stack, *node);
  }
  if (m_config.coreCount > 1 && m_config.deviceType == DeviceType::TORVA) {
    auto sync = std::make_shared<Node>();
    sync->kind = kNodePlainSync;
    sync->id = anchor->id;
    insertAfter(anchor, sync);
  }
}

void PlayLoadPlanner::insertAfter(const std::shared_ptr<Node>& anchor, const std::shared_ptr<Node>& node) {
  // The anchor's successor may be gone when the program was a lone load now merged away.
  if (anchor->successor) {
    insertBefore(anchor->successor, node);
  } else {
    anchor->successor = node;
    node->predecessor = anchor;
  }
}

void PlayLoadPlanner::computeBranchWidths() {
  if (!m_root) return;
  std::vector<std::shared_ptr<Node>> stack{m_root};
  while (!stack.empty()) {
    std::shared_ptr<Node> node = std::move(stack.back());
    stack.pop_back();
    const int32_t width = node->planDepth;
    if (play_load_planner_detail::isKind(*node, kNodePlay | kNodeTable)) {
      if (node->successor) {
        node->successor->planDepth = width == 0 ? 1 : width;
        stack.push_back(node->successor);
      }
    } else if (node->kind == kNodeBranch) {
      const int32_t armWidth = width - 1 + static_cast<int32_t>(node->branchArms.size());
      m_maxBranchWidth = std::max(m_maxBranchWidth, armWidth);
      if (node->successor) {
        node->successor->planDepth = width;
        stack.push_back(node->successor);
      }
      for (const std::shared_ptr<Node>& arm : node->branchArms) {
        // An arm already this wide was walked with it; walking again would change nothing.
        if (arm && arm->planDepth < armWidth) {
          arm->planDepth = armWidth;
          stack.push_back(arm);
        }
      }
    } else {
      if (node->successor) node->successor->planDepth = width;
      if (node->loopBody) node->loopBody->planDepth = width;
      play_load_planner_detail::pushIfAny(stack, node->successor);
      play_load_planner_detail::pushIfAny(stack, node->loopBody);
    }
  }
}

void PlayLoadPlanner::splitLargeWaveforms() {
  if (!m_root) return;
  const uint64_t memory = m_cache->getSize();
  const uint64_t width = static_cast<uint64_t>(std::max<int32_t>(m_maxBranchWidth, 1));
  const uint64_t share = memory / width;
  const uint64_t half = std::max<uint64_t>(memory / 2, 1);
  std::vector<std::shared_ptr<Node>> stack{m_root};
  while (!stack.empty()) {
    std::shared_ptr<Node> node = std::move(stack.back());
    stack.pop_back();
    play_load_planner_detail::pushAllBelow(stack, *node);
    if (node->kind != kNodePlay || node->empty || !node->waveform) continue;
    const uint64_t size = waveformSize(*node->waveform);
    // 64-bit products: a wrapped product would give too few parts.
    const uint64_t played = uint64_t{static_cast<uint32_t>(node->length)} * node->waveform->signal.channels;
    uint64_t parts = 1;
    if (size > share && node->length == 0) parts = size * width / half + 1;
    if (played > share) parts = played * width / half + 1;
    if (parts < 2) continue;
    node->segments = static_cast<int32_t>(std::min<uint64_t>(parts, std::numeric_limits<int32_t>::max()));
    node->segmentRegister = m_asmCommands->context().newRegister();
    if (std::shared_ptr<Node> load = node->load.lock()) {
      load->segmentRegister = node->segmentRegister;
      load->segments = node->segments;
    }
  }
}

}  // namespace quelmar
