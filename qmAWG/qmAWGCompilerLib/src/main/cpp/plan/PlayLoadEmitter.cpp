// The emission of the plan: every node of the play/load tree becomes the instructions that
// fetch, configure and play its waveform, placed right before the pseudo-entry carrying it.
#include "CompileContext.h"
#include "PlayLoadEmitter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "Assembler.h"
#include "Cache.h"
#include "CompileCancelCallback.h"
#include "CompilerExceptions.h"
#include "Constants.h"
#include "ErrorMessages.h"
#include "LargePages.h"
#include "MessageIds.h"
#include "Node.h"
#include "PlayLoadPlannerDetail.h"
#include "QMException.h"
#include "Waveform.h"

namespace quelmar {
namespace play_load_planner_detail {

// The play configuration word sent before the first play when the plays differ: every
// output enabled, no rate, channel bits 0.
constexpr int32_t kDefaultPlayConfig = 0x4FFFC0;
// CWVF carries 24 bits; larger words go through a register.
constexpr uint32_t kConfigImmediateLimit = 0x1000000;
// Longest play length one WVF immediate carries; longer ones go through a register.
constexpr int32_t kPlayImmediateLimit = 0x100000;
constexpr uint32_t kPrefetchLimit = 0xFFFFF;
// Blocks shorter than this are prefetched and played in one piece even when indexed.
constexpr uint32_t kSplitPrefetchLength = 0x1000;
// The DIO waveform table keeps three words per entry: start, configuration, length.
constexpr int32_t kTableConfigOffset = 0x400;
constexpr int32_t kTableLengthOffset = 0x800;

}  // namespace play_load_planner_detail

/// Records are not inserted node by node: each insertion would move the whole tail of a
/// long program. They are gathered per carrying entry and merged once, in emission order.
struct PlayLoadEmitter::EmitContext {
  explicit EmitContext(std::vector<AsmEntry>& list) : records(list) {
    // Sorted pairs rather than a hash map: a long program has hundreds of thousands of
    // records, and a map node for each was a good part of the emission's time.
    reserveLarge(positionOfId, records.size());
    for (std::size_t i = 0; i < records.size(); ++i) positionOfId.emplace_back(records[i].id, i);
    // By id alone, keeping list order among equal ids; the list is nearly in id order
    // already, which a merge sort takes in its stride.
    std::stable_sort(positionOfId.begin(), positionOfId.end(),
                     [](const std::pair<int32_t, std::size_t>& a, const std::pair<int32_t, std::size_t>& b) {
                       return a.first < b.first;
                     });
  }

  /// The position of the first entry with node's id.
  std::size_t position(const Node& node) const {
    const auto found = std::lower_bound(positionOfId.begin(), positionOfId.end(),
                                        std::pair<int32_t, std::size_t>(node.id, 0));
    if (found == positionOfId.end() || found->first != node.id)
      QM_THROW(QMAWGCompilerException(ErrorMessages::format(msg::kInvalidIdentifierWhilePlacingFetchPlay)));
    return found->second;
  }

  void file(std::size_t position, std::vector<AsmEntry>&& built) {
    if (built.empty()) return;
    pending += built.size();
    appendRecords(before[position], std::move(built));
  }

  /// Puts every gathered record in place; the context is empty afterwards. The list grows
  /// in its own storage and is filled from the back, each record moving once: a merged
  /// copy of a long program's list cost the page faults of tens of megabytes.
  void flush() {
    if (atStart.empty() && before.empty()) return;
    const std::size_t count = records.size();
    reserveRoom(records, atStart.size() + pending);
    records.resize(count + atStart.size() + pending);
    std::size_t to = records.size();
    // Once everything gathered is placed, the records before stay where they are.
    for (std::size_t i = count; i-- > 0 && to != i + 1;) {
      records[--to] = std::move(records[i]);
      const auto found = before.find(i);
      if (found != before.end()) moveBackward(found->second, to);
    }
    moveBackward(atStart, to);
    atStart.clear();
    before.clear();
    pending = 0;
  }

  /// Moves gathered to the places just before `to`, keeping their order.
  void moveBackward(std::vector<AsmEntry>& gathered, std::size_t& to) {
    for (auto entry = gathered.rbegin(); entry != gathered.rend(); ++entry) records[--to] = std::move(*entry);
  }

  std::vector<AsmEntry>& records;
  /// (id, position) of every record, by id and then position.
  std::vector<std::pair<int32_t, std::size_t>> positionOfId;
  /// Records that go before everything, latest first.
  std::vector<AsmEntry> atStart;
  std::unordered_map<std::size_t, std::vector<AsmEntry>> before;
  std::size_t pending = 0;
};

PlayLoadEmitter::PlayLoadEmitter(const AWGCompilerConfig& config, const DeviceConstants& constants,
                                 std::shared_ptr<AsmCommands> asmCommands, PlannedTree plan)
    : m_config(config), m_constants(constants), m_asmCommands(std::move(asmCommands)), m_plan(std::move(plan)) {}

uint32_t PlayLoadEmitter::waveformSize(const Waveform& waveform) const {
  return play_load_planner_detail::cacheBytes(waveform, m_constants);
}

void PlayLoadEmitter::appendRecords(std::vector<AsmEntry>& records, std::vector<AsmEntry>&& more) {
  // The vector grows its own way, by doubling: a reservation of the exact size moved the
  // whole list at every append, and the loads of a program with many waveforms all go to
  // one place.
  records.insert(records.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

std::vector<AsmEntry> PlayLoadEmitter::emit(std::vector<AsmEntry> records) {
  emitChain(records, m_plan.root);
  return records;
}

void PlayLoadEmitter::emitChain(std::vector<AsmEntry>& records, const std::shared_ptr<Node>& first) {
  if (!first) return;
  EmitContext context(records);
  try {
    emitChains(context, first);
  } catch (...) {
    // What was emitted before the failure stays, as if it had been inserted at once.
    context.flush();
    throw;
  }
  context.flush();
}

void PlayLoadEmitter::emitNode(std::vector<AsmEntry>& records, const std::shared_ptr<Node>& node) {
  if (!node) return;
  EmitContext context(records);
  try {
    emitOwnRecords(context, node);
    if (node->kind == kNodeBranch) {
      for (const std::shared_ptr<Node>& arm : node->branchArms) emitChains(context, arm);
    } else if (node->kind == kNodeLoop) {
      emitChains(context, node->loopBody);
    }
  } catch (...) {
    context.flush();
    throw;
  }
  context.flush();
}

void PlayLoadEmitter::emitChains(EmitContext& context, const std::shared_ptr<Node>& first) {
  if (!first) return;
  if (m_config.coreIndex >= m_config.coreCount)
    QM_THROW(QMAWGCompilerException(ErrorMessages::format(msg::kInvalidDeviceNrDevicesActivated, m_config.coreIndex, m_config.coreCount)));
  if (first == m_plan.root && !m_plan.uniformPlays) {
    context.atStart.insert(context.atStart.begin(),
                           m_asmCommands->cwvf(play_load_planner_detail::kDefaultPlayConfig));
  }
  const std::shared_ptr<CompileCancelCallback> cancel = m_cancelCallback.lock();
  auto cancelled = [&cancel] { return cancel && cancel->cancel(); };

  // One frame per chain being emitted; a branch or loop stays open in its chain's frame
  // while its alternatives or its body are emitted above it. Nesting of any depth costs
  // heap, not call stack.
  struct Frame {
    std::shared_ptr<Node> next;
    std::shared_ptr<Node> open;
    std::size_t arm = 0;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{first, nullptr, 0});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.open) {
      const Node& holder = *frame.open;
      std::shared_ptr<Node> chain;
      if (holder.kind == kNodeBranch) {
        while (!chain && frame.arm < holder.branchArms.size()) chain = holder.branchArms[frame.arm++];
      } else if (frame.arm == 0) {
        frame.arm = 1;
        chain = holder.loopBody;
      }
      if (chain) {
        stack.push_back(Frame{std::move(chain), nullptr, 0});  // frame is not used past this
        continue;
      }
      const std::shared_ptr<Node> done = std::move(frame.open);
      frame.open = nullptr;
      if (cancelled()) {
        stack.pop_back();
      } else {
        frame.next = done->successor;
      }
      continue;
    }
    if (!frame.next) {
      stack.pop_back();
      continue;
    }
    const std::shared_ptr<Node> node = frame.next;
    emitOwnRecords(context, node);
    if (node->kind == kNodeBranch || node->kind == kNodeLoop) {
      frame.open = node;
      frame.arm = 0;
      continue;
    }
    if (cancelled()) {
      stack.pop_back();
    } else {
      frame.next = node->successor;
    }
  }
}

void PlayLoadEmitter::emitOwnRecords(EmitContext& context, const std::shared_ptr<Node>& node) {
  const std::size_t position = context.position(*node);
  const AsmEntry& carrier = context.records[position];
  m_asmCommands->line = carrier.line;
  std::vector<PlayConfigRecord> configs;
  std::vector<AsmEntry> built;
  try {
    built = nodeRecords(node, configs);
  } catch (const ResourcesException& e) {
    // The compiler reports compiler exceptions only; a builder's refusal must reach the user.
    QM_THROW(QMAWGCompilerException(e.what()));
  }
  for (AsmEntry& entry : built) entry.elementId = carrier.elementId;
  m_playConfigs.insert(m_playConfigs.end(), configs.begin(), configs.end());
  context.file(position, std::move(built));
}

std::vector<AsmEntry> PlayLoadEmitter::nodeRecords(const std::shared_ptr<Node>& node,
                                                   std::vector<PlayConfigRecord>& configs) {
  switch (node->kind) {
    case kNodeLoad:
      return loadRecords(*node, configs);
    case kNodePlainLoad:
      return plainLoadRecords(*node);
    case kNodePlay:
      return playNodeRecords(node, configs);
    case kNodeTable:
      return tableRecords(node, configs);
    case kNodeWtrig:
      if (m_config.coreCount == 0) return {};
      return {m_asmCommands->wtrigi(node->wtrigValue)};
    case kNodeSync: {
      if (m_config.coreCount < 2) return {};
      const int32_t b = m_asmCommands->context().newRegister();
      const int32_t c = m_asmCommands->context().newRegister();
      return m_asmCommands->nodeWrite(b, c, m_config.coreIndex == 0);
    }
    case kNodeDummyPlay:
      if (!coreSync()) return {};
      return {m_asmCommands->sync()};
    case kNodePlainSync:
      if (m_config.coreCount < 2 || m_config.deviceType != DeviceType::TORVA) return {};
      return {m_asmCommands->sync()};
    default:
      // Rate, precompensation, setvar, lock and unlock have done their work in planning.
      return {};
  }
}

bool PlayLoadEmitter::coreSync() const {
  return !m_config.cacheFlag && !m_plan.allFit && m_config.coreCount >= 2 && m_config.deviceType == DeviceType::TORVA;
}

uint32_t PlayLoadEmitter::prefetchCap() const {
  if (!m_config.cacheFlag) return play_load_planner_detail::kPrefetchLimit;
  const uint64_t unit = static_cast<uint64_t>(std::max<int32_t>(m_constants.loadLengthUnit, 0));
  return static_cast<uint32_t>(std::min<uint64_t>(4 * unit, play_load_planner_detail::kPrefetchLimit));
}

int32_t PlayLoadEmitter::byteOffset(int32_t offsetRegister, uint32_t channels, std::vector<AsmEntry>& records) {
  const int32_t t = m_asmCommands->context().newRegister();
  appendRecords(records, m_asmCommands->addi(t, offsetRegister, 0));
  for (uint32_t i = 0; i < channels; ++i) records.push_back(m_asmCommands->ssl(t));
  return t;
}

std::vector<AsmEntry> PlayLoadEmitter::loadRecords(Node& load, std::vector<PlayConfigRecord>& configs) {
  std::vector<AsmEntry> records;
  if (!load.waveform || !load.cacheSlot) {
    // With uniform plays the one configuration rides on the empty loads, the root first.
    if (!m_plan.uniformPlays) return records;
    if (m_plan.firstPlay) m_plan.firstPlaySettings = PlayConfigRecord::of(*m_plan.firstPlay);
    configs.push_back(m_plan.firstPlaySettings);
    return configRecords(m_plan.firstPlaySettings, load.defaultRate);
  }
  const CachePointer& slot = *load.cacheSlot;
  const uint32_t length = slot.length;
  if (length == 0) return records;
  const uint32_t half = length / 2;
  const uint32_t cap = prefetchCap();
  const bool direct = m_config.cacheFlag;
  AsmCommands& commands = *m_asmCommands;

  if (load.segmentRegister < 0) load.segmentRegister = m_asmCommands->context().newRegister();
  const int32_t a = load.segmentRegister;
  appendRecords(records, commands.addi(a, 0, load.waveform->address));
  if (!direct && load.successor) appendRecords(records, commands.addi(load.waveRegister, 0, slot.position));
  const int32_t p = load.waveRegister;
  if (load.valueRegister <= 0) {
    if (direct) {
      records.push_back(commands.prf(a, 0, static_cast<int32_t>(std::min(length, cap))));
    } else if (slot.pieceCount >= 2) {
      // The streaming loop at the play fetches the other halves.
      records.push_back(commands.prf(a, p, static_cast<int32_t>(half)));
    } else if (length == m_constants.cacheMemorySize) {
      // One prefetch cannot cover the whole cache.
      records.push_back(commands.prf(a, p, static_cast<int32_t>(half)));
      const int32_t r1 = m_asmCommands->context().newRegister();
      const int32_t r2 = m_asmCommands->context().newRegister();
      appendRecords(records, commands.addi(r1, p, half));
      appendRecords(records, commands.addi(r2, a, half));
      records.push_back(commands.wprf());
      records.push_back(commands.prf(r2, r1, static_cast<int32_t>(half)));
    } else {
      records.push_back(commands.prf(a, p, static_cast<int32_t>(length)));
    }
  } else {
    if (slot.pieceCount >= 2) records.push_back(commands.wwvf());
    const int32_t t = byteOffset(load.valueRegister, load.waveform->signal.channels, records);
    records.push_back(commands.addr(a, t));
    // Direct playback keeps no cache position register: its prefetches all go to R0.
    const int32_t target = direct ? 0 : p;
    if (length > play_load_planner_detail::kSplitPrefetchLength - 1) {
      records.push_back(commands.prf(a, target, static_cast<int32_t>(std::min(half, cap))));
    } else {
      // A short block may be the one still playing: wait before overwriting it.
      records.push_back(commands.wwvf());
      records.push_back(commands.prf(a, target, static_cast<int32_t>(std::min(length, cap))));
    }
  }
  if (!direct) records.push_back(commands.wprf());
  return records;
}

std::vector<AsmEntry> PlayLoadEmitter::plainLoadRecords(Node& load) {
  std::vector<AsmEntry> records;
  if (!load.waveform) return records;
  AsmCommands& commands = *m_asmCommands;
  if (load.segmentRegister < 0) load.segmentRegister = m_asmCommands->context().newRegister();
  const int32_t a = load.segmentRegister;
  appendRecords(records, commands.addi(a, 0, load.waveform->address));
  uint64_t bytes = 0;
  const uint32_t channels = load.waveform->signal.channels;
  if (load.valueRegister <= 0) {
    bytes = waveformSize(*load.waveform);
  } else {
    const int32_t t = byteOffset(load.valueRegister, channels, records);
    records.push_back(commands.addr(a, t));
    bytes = uint64_t{channels} * static_cast<uint32_t>(load.length) * 2;
  }
  records.push_back(commands.prf(a, 0, static_cast<int32_t>(std::min<uint64_t>(bytes, prefetchCap()))));
  return records;
}

int32_t PlayLoadEmitter::playedSpan(const Node& node, uint32_t blockLength, uint32_t& length,
                                    std::vector<AsmEntry>& records) {
  const bool direct = m_config.cacheFlag;
  const uint32_t channels = node.waveform ? node.waveform->signal.channels : 0;
  const uint32_t samples = static_cast<uint32_t>(node.length);
  if (node.valueRegister <= 0) {
    length = node.waveform ? waveformSize(*node.waveform) : 0;
    if (!direct) length /= static_cast<uint32_t>(std::max<int32_t>(node.segments, 1));
    return direct ? node.segmentRegister : node.waveRegister;
  }
  if (!m_plan.allFit) {
    length = channels * samples;
    if (blockLength < play_load_planner_detail::kSplitPrefetchLength) length *= 2;
    return node.waveRegister;
  }
  const int32_t t = byteOffset(node.valueRegister, channels, records);
  records.push_back(m_asmCommands->addr(t, direct ? node.segmentRegister : node.waveRegister));
  length = channels * samples * 2;
  return t;
}

std::vector<AsmEntry> PlayLoadEmitter::playNodeRecords(const std::shared_ptr<Node>& play,
                                                       std::vector<PlayConfigRecord>& configs) {
  const Node& node = *play;
  const std::shared_ptr<Node> load = node.load.lock();
  const CachePointer* slot = load && load->cacheSlot ? load->cacheSlot.get() : nullptr;
  std::vector<AsmEntry> records;
  if (!slot && !node.empty) return records;
  AsmCommands& commands = *m_asmCommands;
  const bool direct = m_config.cacheFlag;
  if (coreSync()) records.push_back(commands.sync());
  if (!m_plan.uniformPlays && needsPlayConfig(play)) {
    const PlayConfigRecord settings = PlayConfigRecord::of(node);
    configs.push_back(settings);
    appendRecords(records, configRecords(settings, node.defaultRate));
  }
  if (slot && slot->length != 0) {
    if (!direct && slot->pieceCount > 1) {
      appendRecords(records, streamRecords(play));
      return records;
    }
    uint32_t length = 0;
    const int32_t reg = playedSpan(node, slot->length, length, records);
    if (length == m_constants.cacheMemorySize) {
      // One play cannot cover the whole cache.
      const uint32_t half = length / 2;
      appendRecords(records, playRecords(reg, static_cast<int32_t>(half), node.now));
      const int32_t second = m_asmCommands->context().newRegister();
      appendRecords(records, commands.addi(second, reg, half));
      appendRecords(records, playRecords(second, static_cast<int32_t>(half), node.now));
    } else {
      appendRecords(records, playRecords(reg, static_cast<int32_t>(length), node.now));
    }
    if (node.valueRegister > 0 && !m_plan.allFit && slot->length >= play_load_planner_detail::kSplitPrefetchLength) {
      // The load fetched only the first part of an indexed block: fetch and play the rest.
      const int32_t s = m_asmCommands->context().newRegister();
      appendRecords(records, commands.addi(s, load->segmentRegister, length));
      int32_t q = 0;
      if (!direct) {
        q = m_asmCommands->context().newRegister();
        appendRecords(records, commands.addi(q, node.waveRegister, length));
      }
      records.push_back(commands.prf(s, q, static_cast<int32_t>(length)));
      records.push_back(commands.wprf());
      appendRecords(records, playRecords(direct ? s : q, static_cast<int32_t>(length), node.now));
    }
  } else if (node.empty) {
    appendRecords(records, playRecords(0, node.length * 2, node.now));
  }
  return records;
}

std::vector<AsmEntry> PlayLoadEmitter::tableRecords(const std::shared_ptr<Node>& table,
                                                    std::vector<PlayConfigRecord>& configs) {
  const Node& node = *table;
  const std::shared_ptr<Node> load = node.load.lock();
  std::vector<AsmEntry> records;
  if (!load || !load->cacheSlot) return records;
  const CachePointer& slot = *load->cacheSlot;
  AsmCommands& commands = *m_asmCommands;
  const PlayConfigRecord settings = PlayConfigRecord::of(node);
  configs.push_back(settings);
  const int32_t e = m_asmCommands->context().newRegister();
  const int32_t v = m_asmCommands->context().newRegister();
  if (coreSync()) records.push_back(commands.sync());
  appendRecords(records, commands.addi(v, 0, static_cast<int32_t>(playConfigWord(settings, node.defaultRate))));
  appendRecords(records, commands.smap(e, v, node.tableIndex + play_load_planner_detail::kTableConfigOffset));
  if (slot.length == 0) return records;
  if (!m_config.cacheFlag && slot.pieceCount > 1) {
    appendRecords(records, streamRecords(table));
    return records;
  }
  uint32_t length = 0;
  const int32_t reg = playedSpan(node, slot.length, length, records);
  appendRecords(records, commands.smap(e, reg, node.tableIndex));
  appendRecords(records, commands.addi(v, 0, length));
  appendRecords(records, commands.smap(e, v, node.tableIndex + play_load_planner_detail::kTableLengthOffset));
  return records;
}

size_t PlayLoadEmitter::findRecord(const std::vector<AsmEntry>& records, const Node& node) {
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].id == node.id) return i;
  QM_THROW(QMAWGCompilerException(ErrorMessages::format(msg::kInvalidIdentifierWhilePlacingFetchPlay)));
}

std::vector<AsmEntry> PlayLoadEmitter::playRecords(int32_t reg, int32_t length, bool playNow) {
  AsmCommands& commands = *m_asmCommands;
  auto play = [&](int32_t second, int32_t immediate) {
    return playNow ? commands.wvfi(reg, second, immediate) : commands.wvf(reg, second, immediate);
  };
  std::vector<AsmEntry> records;
  if (length < play_load_planner_detail::kPlayImmediateLimit) {
    records.push_back(play(0, length));
    return records;
  }
  const int32_t r = m_asmCommands->context().newRegister();
  records = commands.addi(r, 0, length);
  records.push_back(play(r, 0));
  return records;
}

uint32_t PlayLoadEmitter::playConfigWord(const PlayConfigRecord& settings, int32_t fallbackRate) {
  const uint32_t channel = static_cast<uint32_t>(settings.channelMask) & 3u;
  const bool noRate = settings.rate < 0 && fallbackRate < 0;
  const int32_t rate = settings.rate >= 0 ? settings.rate : (fallbackRate >= 0 ? fallbackRate : 0);
  uint32_t word = settings.empty ? 1u : channel;
  word |= (static_cast<uint32_t>(rate) & 0xFu) << 2;
  word |= (static_cast<uint32_t>(settings.playMask) & 0x3FFFu) << 6;
  if (settings.aux) word |= channel << 20;
  if (noRate) word |= 1u << 22;
  if (settings.now) word |= 1u << 23;
  word |= (static_cast<uint32_t>(settings.markerBits) & 0xFu) << 24;
  word |= (static_cast<uint32_t>(settings.digTrigger) & 3u) << 28;
  word |= static_cast<uint32_t>(settings.precompFlags) << 30;
  return word;
}

std::vector<AsmEntry> PlayLoadEmitter::configRecords(const PlayConfigRecord& settings, int32_t fallbackRate) {
  const uint32_t word = playConfigWord(settings, fallbackRate);
  if (word < play_load_planner_detail::kConfigImmediateLimit) return {m_asmCommands->cwvf(static_cast<int32_t>(word))};
  const int32_t r = m_asmCommands->context().newRegister();
  std::vector<AsmEntry> records = m_asmCommands->ori(r, 0, word);
  records.push_back(m_asmCommands->cwvfr(r));
  return records;
}

}  // namespace quelmar
