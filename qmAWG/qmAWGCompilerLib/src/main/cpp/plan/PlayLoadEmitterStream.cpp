// When a play must resend its configuration, the loop that streams a waveform too large for
// the cache through a double-buffered block, and what the sent configurations add up to.
#include "CompileContext.h"
#include "PlayLoadEmitter.h"

#include <cstdint>
#include <string>

#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "Assembler.h"
#include "Cache.h"
#include "Node.h"
#include "PlayLoadPlannerDetail.h"
#include "Waveform.h"

namespace quelmar {
namespace play_load_planner_detail {

/// The settings a play configuration word depends on differ (the start-now flag does not count).
inline bool playSettingsDiffer(const Node& a, const Node& b) {
  return !PlayConfigRecord::of(a).sameAs(PlayConfigRecord::of(b));
}

}  // namespace play_load_planner_detail

bool PlayLoadEmitter::restartsLoopWithOtherSettings(const Node& play) {
  if (play.kind != kNodePlay || play.loopBody) return false;
  // Only the first play of a body chain is concerned. Climbing stops at the first node
  // that rules it out, so a long chain is climbed once in all, not once per play.
  const Node* current = &play;
  const Node* loop = nullptr;
  while (!loop) {
    const std::shared_ptr<Node> parent = current->predecessor.lock();
    if (!parent) return false;
    if (parent->loopBody.get() == current) {
      loop = parent.get();
    } else if (parent->loopBody || parent->successor.get() != current || parent->kind == kNodePlay) {
      // A loop before it in the chain, a branch alternative, or an earlier play.
      return false;
    } else {
      current = parent.get();
    }
  }
  const Node* last = &play;
  while (last->successor) last = last->successor.get();
  return play_load_planner_detail::playSettingsDiffer(play, *last);
}

bool PlayLoadEmitter::needsPlayConfig(const std::shared_ptr<Node>& play) const {
  using play_load_planner_detail::playSettingsDiffer;
  // Resending is always safe: it is the answer wherever what precedes cannot be told.
  if (!play) return true;
  if (restartsLoopWithOtherSettings(*play)) return true;
  // node is the play, or the loop whose body it heads once the settings there agree.
  std::shared_ptr<Node> node = play;
  for (;;) {
    const std::shared_ptr<Node> prev = node->predecessor.lock();
    if (!prev) return true;
    if (prev->successor == node) return playSettingsDiffer(*prev, *node);
    if (prev->loopBody == node) {
      if (playSettingsDiffer(*prev, *node)) return true;
      const std::shared_ptr<Node> above = prev->predecessor.lock();
      if (above && above->successor == prev) return playSettingsDiffer(*above, *node);
      node = prev;
      continue;
    }
    if (!play_load_planner_detail::holds(*prev, *node)) return true;
    // The head of a branch alternative: what runs before it is what runs before the branch.
    std::shared_ptr<Node> q = prev;
    for (;;) {
      const std::shared_ptr<Node> r = q->predecessor.lock();
      if (!r) return true;
      if (r->successor == q) return playSettingsDiffer(*r, *node);
      if (r->loopBody == q) {
        if (playSettingsDiffer(*r, *node)) return true;
        const std::shared_ptr<Node> above = r->predecessor.lock();
        return !above || playSettingsDiffer(*above, *node);
      }
      q = r;
    }
  }
}

std::vector<AsmEntry> PlayLoadEmitter::streamRecords(const std::shared_ptr<Node>& node) {
  std::vector<AsmEntry> records;
  const std::shared_ptr<Node> load = node ? node->load.lock() : nullptr;
  if (!load || !load->cacheSlot || !node->waveform) return records;
  const Waveform& waveform = *node->waveform;
  const CachePointer& block = *load->cacheSlot;
  const bool direct = m_config.cacheFlag;
  AsmCommands& commands = *m_asmCommands;

  // 64-bit: near 4 GB the 32-bit products wrap and would stream the wrong amount.
  const uint64_t channels = waveform.signal.channels;
  const uint64_t length = block.length;
  const uint32_t half = block.length / 2;
  const uint64_t size =
      node->length != 0 ? uint64_t{static_cast<uint32_t>(node->length)} * channels * 2 : waveformSize(waveform);
  uint64_t streamed = size;
  uint64_t remainder = 0;
  const uint64_t wholeHalves = (uint64_t{block.pieceCount} - 1) * length / 2;
  // A size below the full halves (a block not made for it) is streamed in halves only,
  // rather than with a remainder that wraps to a huge play.
  if (size < length * block.pieceCount / 2 && wholeHalves <= size) {
    streamed = wholeHalves;
    remainder = size - wholeHalves;
  }

  const int32_t end = m_asmCommands->context().newRegister();
  appendRecords(records, commands.addi(end, 0, static_cast<double>(streamed + waveform.address)));
  if (node->valueRegister > 0) {
    const int32_t g = byteOffset(node->valueRegister, waveform.signal.channels, records);
    records.push_back(commands.addr(end, g));
  }
  int32_t position = -1;
  if (!direct) {
    position = m_asmCommands->context().newRegister();
    appendRecords(records, commands.addi(position, node->waveRegister, 0));
  }
  const int32_t address = m_asmCommands->context().newRegister();
  appendRecords(records, commands.addi(address, load->segmentRegister, 0));
  const std::string playLabel = m_asmCommands->context().newLabel("play");
  const std::string lastLabel = m_asmCommands->context().newLabel("last");
  const std::string doneLabel = m_asmCommands->context().newLabel("done");
  const int32_t from = direct ? address : position;

  streamSegment(records, node->now, playLabel, from, half, block.toggleMask);
  appendRecords(records, commands.addi(address, address, half));
  const int32_t t = m_asmCommands->context().newRegister();
  appendRecords(records, commands.addi(t, address, 1));
  records.push_back(commands.subr(t, end));
  // Without a remainder the loop leaves before fetching past the waveform's end.
  if (remainder == 0) records.push_back(commands.brgz(t, doneLabel));
  if (!direct) {
    records.push_back(commands.prf(address, position, static_cast<int32_t>(half)));
    records.push_back(commands.wprf());
  }
  if (remainder > 0) records.push_back(commands.brgz(t, lastLabel));
  records.push_back(commands.brz(0, playLabel));
  if (remainder > 0)
    streamSegment(records, node->now, lastLabel, from, static_cast<uint32_t>(remainder), block.toggleMask);
  records.push_back(commands.label(doneLabel));
  return records;
}

void PlayLoadEmitter::streamSegment(std::vector<AsmEntry>& records, bool playNow, const std::string& label,
                                    int32_t reg, uint32_t length, uint32_t toggleMask) {
  records.push_back(m_asmCommands->label(label));
  appendRecords(records, playRecords(reg, static_cast<int32_t>(length), playNow));
  // The mask goes in as the signed word it is, so that it fits one immediate: as an
  // unsigned constant it would need a second register.
  if (!m_config.cacheFlag) appendRecords(records, m_asmCommands->xnori(reg, reg, static_cast<int32_t>(toggleMask)));
}

uint32_t PlayLoadEmitter::usedOutputMask() const {
  uint32_t mask = 0;
  for (const PlayConfigRecord& config : m_playConfigs) mask |= ~static_cast<uint32_t>(config.playMask);
  return mask;
}

bool PlayLoadEmitter::usesAux() const {
  for (const PlayConfigRecord& config : m_playConfigs)
    if (config.aux != 0) return true;
  return false;
}

}  // namespace quelmar
