// The planner's driver and its last two passes: the play settings in force at every node,
// and the cache position of every load.
#include "PlayLoadPlanner.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "AWGCompilerConfig.h"
#include "Cache.h"
#include "Constants.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "Node.h"
#include "PlayLoadPlannerDetail.h"
#include "QMException.h"
#include "Waveform.h"

namespace quelmar {
namespace play_load_planner_detail {

/// One chain being walked by propagatePlaySettings, with the settings in force on it. While
/// an alternative or a loop body of `node` is walked, the frame waits on it.
struct SettingsFrame {
  NodePtr node;
  PlayConfigRecord settings;
  int32_t rate = -1;
  int32_t precomp = 0;
  /// The last node handled on this chain: its settings are what the chain leaves behind.
  NodePtr last;
  bool waiting = false;
  /// Branch: the next alternative to walk, and what the alternatives walked so far agree on.
  std::size_t arm = 0;
  PlayConfigRecord common;
  bool disagree = false;
};

/// The record alternatives start to agree from: no channel, everything else 0.
inline bool isUnsetSettings(const PlayConfigRecord& record) {
  return record.sameAs(PlayConfigRecord()) && record.now == 0;
}

/// One chain being walked by assignPositions. A frame with `branch` set walks that
/// branch's alternatives one after another, each with a copy of `cache` made when it starts.
struct PositionFrame {
  NodePtr node;
  std::shared_ptr<Cache> cache;
  NodePtr branch;
  std::size_t arm = 0;
};

}  // namespace play_load_planner_detail

void PlayLoadPlanner::plan() {
  attachLoads();
  computeBranchWidths();
  splitLargeWaveforms();
  if (m_config.cacheFlag || requiredMemory() <= m_cache->getSize()) {
    m_allFit = true;
    loadAllAtStart();
  }
  if (!m_allFit) {
    // The cores of a group load at different times now, so the emission syncs every play.
    if (m_config.coreCount > 1 && m_config.deviceType == DeviceType::TORVA && m_warningCallback) {
      m_warningCallback(ErrorMessages::format(msg::kWaveformsNotFittingIntoCacheMemory));
    }
    hoistLoads();
  }
  moveLoadsBeforeSync();
  propagatePlaySettings(m_root);
  assignPositions(m_root, m_cache);
}

void PlayLoadPlanner::propagatePlaySettings(const std::shared_ptr<Node>& first) {
  using play_load_planner_detail::isKind;
  using play_load_planner_detail::SettingsFrame;
  if (!first) return;
  // An explicit stack of chains rather than recursion into alternatives and loop bodies:
  // a deeply nested program must not exhaust the thread's stack.
  std::vector<SettingsFrame> frames;
  auto startChain = [&frames](const std::shared_ptr<Node>& head) {
    SettingsFrame frame;
    frame.node = head;
    frame.settings = PlayConfigRecord::of(*head);
    frame.rate = head->defaultRate;
    frame.precomp = head->precompValue;
    frames.push_back(std::move(frame));
  };
  // Starts the next non-empty alternative of the branch the top frame waits on; false
  // when none is left.
  auto startNextArm = [&frames, &startChain]() {
    SettingsFrame& frame = frames.back();
    const Node& branch = *frame.node;
    while (frame.arm < branch.branchArms.size() && !branch.branchArms[frame.arm]) ++frame.arm;
    if (frame.arm == branch.branchArms.size()) return false;
    const std::shared_ptr<Node> arm = branch.branchArms[frame.arm];
    // An alternative starts with what is in force at the branch, except what its own first
    // node sets; a play or table heading it keeps its own settings, they are what it plays with.
    if (!isKind(*arm, kNodePlay | kNodeTable)) PlayConfigRecord::of(branch).applyTo(*arm);
    if (arm->kind != kNodeRate) arm->defaultRate = frame.rate;
    if (arm->kind != kNodeSetPrecomp) arm->precompValue = frame.precomp;
    startChain(arm);
    return true;
  };

  startChain(first);
  while (!frames.empty()) {
    SettingsFrame& frame = frames.back();
    if (frame.waiting) {
      // The alternative or body just walked is done; its last node is what it leaves behind.
      const std::shared_ptr<Node> x = frame.node;
      const std::shared_ptr<Node> inner = frame.last;  // set by the popped frame
      if (x->kind == kNodeLoop) {
        frame.settings = PlayConfigRecord::of(*inner);
        frame.settings.applyTo(*x);
      } else {
        const PlayConfigRecord ending = PlayConfigRecord::of(*inner);
        // Playing now is no setting the alternatives must agree on: the last one's is kept.
        if (ending.sameAs(frame.common)) {
          frame.common.now = ending.now;
        } else if (play_load_planner_detail::isUnsetSettings(frame.common)) {
          frame.common = ending;
        } else {
          frame.disagree = true;
        }
        ++frame.arm;
        if (startNextArm()) continue;
        // After alternatives that disagree, nothing is known to be in force.
        const SettingsFrame& done = frames.back();  // startNextArm pushed nothing
        (done.disagree ? PlayConfigRecord() : done.common).applyTo(*x);
      }
      SettingsFrame& resumed = frames.back();
      resumed.waiting = false;
      resumed.last = x;
      resumed.node = x->successor;
      continue;
    }
    if (!frame.node) {
      const std::shared_ptr<Node> last = frame.last;
      frames.pop_back();
      if (!frames.empty()) frames.back().last = last;
      continue;
    }

    const std::shared_ptr<Node> x = frame.node;
    switch (x->kind) {
      case kNodePlay:
      case kNodeTable:
        x->defaultRate = frame.rate;
        if (x->rate == -1) x->rate = frame.rate;
        x->precompValue = frame.precomp;
        x->precompFlags = frame.precomp;
        frame.settings = PlayConfigRecord::of(*x);
        trackPlaySettings(x);
        break;
      case kNodeRate:
        frame.settings.applyTo(*x);
        frame.rate = x->defaultRate;
        x->precompValue = frame.precomp;
        break;
      case kNodeSetPrecomp:
        frame.settings.applyTo(*x);
        x->defaultRate = frame.rate;
        frame.precomp = x->precompValue;
        break;
      case kNodeLoop:
        frame.settings.applyTo(*x);
        x->defaultRate = frame.rate;
        x->precompValue = frame.precomp;
        if (x->loopBody) {
          // The body starts from its own first node's rate and precompensation: a pass
          // through it may follow the previous pass rather than what stood before the loop.
          if (!isKind(*x->loopBody, kNodePlay | kNodeTable)) frame.settings.applyTo(*x->loopBody);
          frame.waiting = true;
          startChain(x->loopBody);  // invalidates frame
          continue;
        }
        break;
      case kNodeBranch:
        frame.settings.applyTo(*x);
        x->defaultRate = frame.rate;
        x->precompValue = frame.precomp;
        frame.waiting = true;
        frame.arm = 0;
        frame.common = PlayConfigRecord();
        frame.disagree = false;
        if (startNextArm()) continue;  // invalidates frame
        // A branch without alternatives agrees on nothing and leaves the unset record.
        frames.back().waiting = false;
        PlayConfigRecord().applyTo(*x);
        break;
      default:
        frame.settings.applyTo(*x);
        x->defaultRate = frame.rate;
        x->precompValue = frame.precomp;
        break;
    }
    SettingsFrame& current = frames.back();
    current.last = x;
    current.node = x->successor;
  }
}

void PlayLoadPlanner::trackPlaySettings(const std::shared_ptr<Node>& play) {
  // Tables send their configuration with every entry; only plays can share one.
  if (!play || play->kind != kNodePlay) return;
  const PlayConfigRecord settings = PlayConfigRecord::of(*play);
  if (m_firstPlaySettings.channelMask == -1) {
    m_firstPlaySettings = settings;
    m_firstPlay = play;
    m_uniformPlays = true;
  } else if (!settings.sameAs(m_firstPlaySettings)) {
    m_uniformPlays = false;
  }
}

void PlayLoadPlanner::assignPositions(const std::shared_ptr<Node>& first, const std::shared_ptr<Cache>& cache) {
  using play_load_planner_detail::PositionFrame;
  if (!first || !cache) return;
  try {
    // Alternatives and loop bodies each get a copy of the cache: what they place is theirs,
    // while the state changes of shared blocks are seen by all. An explicit stack keeps a
    // deeply nested program off the thread's stack.
    std::vector<PositionFrame> frames{{first, cache, nullptr, 0}};
    while (!frames.empty()) {
      PositionFrame& frame = frames.back();
      if (frame.branch) {
        const auto& arms = frame.branch->branchArms;
        while (frame.arm < arms.size() && !arms[frame.arm]) ++frame.arm;
        if (frame.arm == arms.size()) {
          frames.pop_back();
          continue;
        }
        const std::shared_ptr<Node> arm = arms[frame.arm++];
        auto copy = std::make_shared<Cache>(*frame.cache);
        frames.push_back({arm, std::move(copy), nullptr, 0});
        continue;
      }
      if (!frame.node) {
        frames.pop_back();
        continue;
      }
      const std::shared_ptr<Node> x = frame.node;
      const std::shared_ptr<Cache> current = frame.cache;
      // Taken first: a dropped copy leaves the tree, and its successor takes its place.
      frame.node = x->successor;
      switch (x->kind) {
        case kNodeLoad:
          if (x->waveform) placeLoad(x, *current);
          break;
        case kNodePlay:
        case kNodeTable: {
          const std::shared_ptr<Node> load = x->load.lock();
          if (load && load->kind == kNodeLoad) {
            current->play(load->cacheSlot, x->planState);
          } else if (!x->empty && x->waveform) {
            QM_THROW(QMAWGCompilerException(ErrorMessages::format(msg::kPrefetchError, "play without load")));
          }
          break;
        }
        case kNodeBranch:
          frames.push_back({nullptr, current, x, 0});  // invalidates frame
          break;
        case kNodeLoop:
          if (x->loopBody) frames.push_back({x->loopBody, std::make_shared<Cache>(*current), nullptr, 0});
          break;
        case kNodeLock:
          if (x->waveform) x->waveform->pinned = true;
          break;
        case kNodeUnlock:
          if (x->waveform) x->waveform->pinned = false;
          break;
        default:
          break;
      }
    }
  } catch (const CacheException& error) {
    QM_THROW(QMAWGCompilerException(ErrorMessages::format(msg::kPrefetchError, error.what())));
  }
}

std::shared_ptr<Node> PlayLoadPlanner::findLoadOf(const CachePointer& pointer) const {
  std::vector<std::shared_ptr<Node>> stack;
  play_load_planner_detail::pushIfAny(stack, m_root);
  while (!stack.empty()) {
    std::shared_ptr<Node> node = std::move(stack.back());
    stack.pop_back();
    if (node->kind == kNodeLoad && node->waveform == pointer.waveform) return node;
    for (const std::shared_ptr<Node>& arm : node->branchArms) play_load_planner_detail::pushIfAny(stack, arm);
    play_load_planner_detail::pushIfAny(stack, node->loopBody);
    play_load_planner_detail::pushIfAny(stack, node->successor);
  }
  return nullptr;
}

void PlayLoadPlanner::placeLoad(const std::shared_ptr<Node>& load, Cache& cache) {
  const std::shared_ptr<Node> source = load->load.lock();
  if (source && source->kind == kNodeLoad) {
    // A copy refetches its source's waveform at the end of a loop body. A streamed
    // waveform goes through its source's block again; one still in the cache needs no fetch.
    const CachePointer::Ptr_t& slot = source->cacheSlot;
    if (slot && slot->pieceCount > 1) {
      load->cacheSlot = slot;
      return;
    }
    if (cache.contains(slot)) {
      cache.reuse(slot);
      if (const std::shared_ptr<Node> first = findLoadOf(*slot)) {
        mergeLoad(load, first);
        return;
      }
    }
  }
  const uint32_t size = allocationSize(*load);
  load->cacheSlot = cache.allocate(load->waveform, size, static_cast<uint32_t>(std::max<int32_t>(m_maxBranchWidth, 1)),
                                   m_allFit);
}

uint32_t PlayLoadPlanner::allocationSize(const Node& load) const {
  std::shared_ptr<Node> played;
  for (const std::weak_ptr<Node>& entry : load.plays) {
    played = entry.lock();
    if (played) break;
  }
  // Without a play to measure, the whole waveform is the safe size.
  if (m_allFit || !played || played->length == 0) return waveformSize(*load.waveform);
  // 64 bits: a wrapped product would reserve too little for what is played.
  const uint64_t bytes = uint64_t{load.waveform->signal.channels} * static_cast<uint32_t>(played->length) * 2;
  return static_cast<uint32_t>(std::min<uint64_t>(bytes, std::numeric_limits<uint32_t>::max()));
}

}  // namespace quelmar
