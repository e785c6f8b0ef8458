// The pseudo-entries of the play/load tree: each carries a new node whose place in the
// instruction list is the entry's.
#include <stdexcept>

#include "AsmCommands.h"
#include "AsmCommandsImpl.h"
#include "AsmCommandsImplDetail.h"
#include "Node.h"
#include "QMException.h"
#include "Waveform.h"

namespace quelmar {
namespace asm_commands_nodes_detail {

// The entry carries no instruction (opcode none); the node copies the entry's id, so a node can be
// matched to its place in the instruction list by that number.
AsmEntry nodeEntry(int32_t kind, EntryStamp line) {
  AsmEntry entry = asm_commands_detail::makeEntry(kOpcodeNone, line);
  entry.node = std::make_shared<Node>();
  entry.node->id = entry.id;
  entry.node->kind = kind;
  return entry;
}

/// Bit k set for each output channel k the waveform takes part in. Computed without
/// overflow for any channel count a signal can hold.
int32_t channelMask(const Waveform& waveform) {
  // Example: 2 channels give 0b11 = 3; 1 channel with secondChannel gives 0b10 = 2; 0 channels
  // give 0.
  const uint32_t channels = waveform.signal.channels;
  // Shifting a 32-bit unsigned by 32 or more is undefined, hence the all-ones branch for 32
  // channels and up.
  uint32_t mask = channels >= 32 ? 0xffffffffu : (1u << channels) - 1u;
  if (channels == 1 && waveform.secondChannel) mask <<= 1;
  return static_cast<int32_t>(mask);
}

/// Two bits per channel: both set when the channel uses its second marker, the first
/// when it uses only the first.
int32_t markerBits(const Waveform& waveform) {
  const Signal& signal = waveform.signal;
  uint32_t bits = 0;
  // Walks from the highest channel down, so channel 0 ends in the lowest two bits. usage 1 gives
  // 01, while usage 2 or 3 gives 11; channels beyond markerUsage count as 0. Example: usage {1, 2}
  // gives 3 after channel 1, then 3 * 4 + 1 = 13 (0b1101).
  for (std::size_t i = signal.channels; i-- > 0;) {
    const uint32_t usage = i < signal.markerUsage.size() ? signal.markerUsage[i] : 0u;
    bits = bits * 4u + ((usage | (usage >> 1)) & 3u);
  }
  // A single channel played in the second slot takes the second channel's place.
  if (waveform.secondChannel && bits < 4u) bits *= 4u;
  return static_cast<int32_t>(bits);
}

/// The fields play and table nodes share.
void describeWaveform(Node& node, const std::shared_ptr<Waveform>& waveform, bool withMarkers) {
  // waveform must be non-null here; both callers make sure of that. Setting used changes the
  // shared Waveform, visible to every holder of the pointer.
  node.channelMask = channelMask(*waveform);
  node.markerBits = withMarkers ? markerBits(*waveform) : 0;
  node.empty = false;
  waveform->used = true;
  node.waveform = waveform;
}

}  // namespace asm_commands_nodes_detail

// These nodes carry only their kind, id and line; every other node field keeps whatever Node's
// default gives.
AsmEntry AsmCommands::loadNode() { return asm_commands_nodes_detail::nodeEntry(kNodeLoad, stamp()); }

AsmEntry AsmCommands::branchNode() { return asm_commands_nodes_detail::nodeEntry(kNodeBranch, stamp()); }

AsmEntry AsmCommands::loopNode() { return asm_commands_nodes_detail::nodeEntry(kNodeLoop, stamp()); }

AsmEntry AsmCommands::syncNode() { return asm_commands_nodes_detail::nodeEntry(kNodeSync, stamp()); }

AsmEntry AsmCommands::dummyPlayNode() { return asm_commands_nodes_detail::nodeEntry(kNodeDummyPlay, stamp()); }

// valueRegister is shared: it holds the variable's register here and the index register in load,
// play and table nodes.
AsmEntry AsmCommands::setVarNode(int32_t reg) {
  AsmEntry entry = asm_commands_nodes_detail::nodeEntry(kNodeSetVar, stamp());
  entry.node->valueRegister = reg;
  return entry;
}

AsmEntry AsmCommands::rateNode(int32_t rate) {
  AsmEntry entry = asm_commands_nodes_detail::nodeEntry(kNodeRate, stamp());
  entry.node->defaultRate = rate;
  return entry;
}

AsmEntry AsmCommands::setPrecompNode(int32_t value) {
  AsmEntry entry = asm_commands_nodes_detail::nodeEntry(kNodeSetPrecomp, stamp());
  entry.node->precompValue = value;
  return entry;
}

AsmEntry AsmCommands::wtrigNode(int32_t value) {
  AsmEntry entry = asm_commands_nodes_detail::nodeEntry(kNodeWtrig, stamp());
  entry.node->wtrigValue = value;
  return entry;
}

// The pointer is stored as given, null included, and used is not set, unlike the load, play and
// table nodes.
AsmEntry AsmCommands::lockNode(const std::shared_ptr<Waveform>& waveform) {
  AsmEntry entry = asm_commands_nodes_detail::nodeEntry(kNodeLock, stamp());
  entry.node->waveform = waveform;
  return entry;
}

AsmEntry AsmCommands::unlockNode(const std::shared_ptr<Waveform>& waveform) {
  AsmEntry entry = asm_commands_nodes_detail::nodeEntry(kNodeUnlock, stamp());
  entry.node->waveform = waveform;
  return entry;
}

// A null waveform is allowed: the node then has no waveform and nothing is marked used.
AsmEntry AsmCommands::plainLoadNode(const std::shared_ptr<Waveform>& waveform, int32_t indexRegister, int32_t length) {
  AsmEntry entry = asm_commands_nodes_detail::nodeEntry(kNodePlainLoad, stamp());
  entry.node->valueRegister = indexRegister;
  entry.node->length = length;
  if (waveform) {
    waveform->used = true;
    entry.node->waveform = waveform;
  }
  return entry;
}

AsmEntry AsmCommands::playNode(const std::shared_ptr<Waveform>& waveform, bool now, int32_t rate, int32_t playMask,
                               bool aux, int32_t indexRegister, int32_t length, int32_t digTrigger) {
  AsmEntry entry = asm_commands_nodes_detail::nodeEntry(kNodePlay, stamp());
  Node& node = *entry.node;
  // Without a waveform the node is an empty play with zero masks; every field below is set in both
  // cases.
  if (waveform) {
    asm_commands_nodes_detail::describeWaveform(node, waveform, m_impl->supportsMarkers());
  } else {
    node.channelMask = 0;
    node.markerBits = 0;
    node.empty = true;
  }
  node.now = now;
  node.rate = rate;
  node.playMask = playMask;
  node.aux = aux;
  node.valueRegister = indexRegister;
  node.length = length;
  node.digTrigger = digTrigger;
  // Always 0 when built here.
  node.precompFlags = 0;
  return entry;
}

AsmEntry AsmCommands::tableNode(int32_t tableIndex, const std::shared_ptr<Waveform>& waveform, bool now, int32_t rate,
                                int32_t playMask, bool aux, int32_t indexRegister, int32_t length) {
  // Checked before the entry takes an id.
  if (!waveform) QM_THROW(std::invalid_argument("tableNode needs a waveform"));
  AsmEntry entry = asm_commands_nodes_detail::nodeEntry(kNodeTable, stamp());
  Node& node = *entry.node;
  // Sets empty to false, so a table node is never an empty play.
  asm_commands_nodes_detail::describeWaveform(node, waveform, m_impl->supportsMarkers());
  node.tableIndex = tableIndex;
  node.now = now;
  node.rate = rate;
  node.playMask = playMask;
  node.aux = aux;
  node.valueRegister = indexRegister;
  node.length = length;
  // A table node takes no digital trigger parameter, so it is fixed at 0.
  node.digTrigger = 0;
  node.precompFlags = 0;
  return entry;
}

}  // namespace quelmar
