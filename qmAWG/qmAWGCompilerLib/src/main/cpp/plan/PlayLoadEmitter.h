#pragma once
// The lowering of a planned play/load tree: every node becomes the instructions that fetch,
// configure and play its waveform, placed right before the pseudo-entry that carries it. It
// reads the tree planning left and edits nothing in it but the registers a node's
// instructions claim.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PlayLoadPlan.h"

namespace quelmar {

class AsmCommands;
class CompileCancelCallback;
class Node;
class Waveform;
struct AsmEntry;
struct AWGCompilerConfig;
struct DeviceConstants;

/// One emitter per compilation, used by the compiling thread only. The configuration and
/// the device constants are borrowed and must outlive the emitter.
class PlayLoadEmitter {
 public:
  PlayLoadEmitter(const AWGCompilerConfig& config, const DeviceConstants& constants,
                  std::shared_ptr<AsmCommands> asmCommands, PlannedTree plan);
  PlayLoadEmitter(const PlayLoadEmitter&) = delete;
  PlayLoadEmitter& operator=(const PlayLoadEmitter&) = delete;

  /// Records with every node's instructions inserted right before the entry that carries
  /// it; records handed over (moved in) are not copied. Throws QMAWGCompilerException for
  /// a core outside the group (39), a node without entry (138), and with the text of a
  /// builder's refusal.
  std::vector<AsmEntry> emit(std::vector<AsmEntry> records);
  /// Emits the chain from first into records; asks the cancel callback after every node.
  void emitChain(std::vector<AsmEntry>& records, const std::shared_ptr<Node>& first);
  /// Emits one node's instructions into records; branches and loops emit their chains.
  void emitNode(std::vector<AsmEntry>& records, const std::shared_ptr<Node>& node);
  /// The position of the entry carrying node. Throws QMAWGCompilerException (138) when none.
  static size_t findRecord(const std::vector<AsmEntry>& records, const Node& node);
  /// Plays length bytes from the cache position (or memory address) in reg.
  std::vector<AsmEntry> playRecords(int32_t reg, int32_t length, bool playNow);
  /// The play configuration word of settings; fallbackRate stands in for a negative rate.
  static uint32_t playConfigWord(const PlayConfigRecord& settings, int32_t fallbackRate);
  /// CWVF of the word, or ORI into a new register and CWVFR when it does not fit.
  std::vector<AsmEntry> configRecords(const PlayConfigRecord& settings, int32_t fallbackRate);
  /// Whether play must send its configuration: the settings in force before it differ.
  bool needsPlayConfig(const std::shared_ptr<Node>& play) const;
  /// The double-buffered loop that plays node's waveform through its load's split block.
  std::vector<AsmEntry> streamRecords(const std::shared_ptr<Node>& node);
  /// Appends one segment of the loop: label, play of length bytes from reg, and (with the
  /// cache) the flip of reg to the other half.
  void streamSegment(std::vector<AsmEntry>& records, bool playNow, const std::string& label, int32_t reg,
                     uint32_t length, uint32_t toggleMask);
  /// The output channels the program's play configurations leave free, ORed; 0 without any.
  uint32_t usedOutputMask() const;
  /// Whether a play configuration of the program sets the auxiliary output.
  bool usesAux() const;

  void setCancelCallback(std::weak_ptr<CompileCancelCallback> cancelCallback) {
    m_cancelCallback = std::move(cancelCallback);
  }
  const PlannedTree& plan() const { return m_plan; }
  /// The play configurations sent so far, in emission order.
  const std::vector<PlayConfigRecord>& playConfigs() const { return m_playConfigs; }

 private:
  /// The records built during one public emission call, kept aside per carrying entry and
  /// inserted in one go when the call ends (defined in PlayLoadEmitter.cpp).
  struct EmitContext;
  /// Emits the chain from first with its alternatives and loop bodies, without recursion.
  void emitChains(EmitContext& context, const std::shared_ptr<Node>& first);
  /// The frame of one node: finds its entry, builds its own records and files them.
  void emitOwnRecords(EmitContext& context, const std::shared_ptr<Node>& node);
  /// node's own records by kind; configurations sent go to configs.
  std::vector<AsmEntry> nodeRecords(const std::shared_ptr<Node>& node, std::vector<PlayConfigRecord>& configs);
  std::vector<AsmEntry> loadRecords(Node& load, std::vector<PlayConfigRecord>& configs);
  std::vector<AsmEntry> plainLoadRecords(Node& load);
  std::vector<AsmEntry> playNodeRecords(const std::shared_ptr<Node>& play, std::vector<PlayConfigRecord>& configs);
  std::vector<AsmEntry> tableRecords(const std::shared_ptr<Node>& table, std::vector<PlayConfigRecord>& configs);
  /// The register a play or table entry starts from; length receives the bytes it plays.
  /// Appends the records that compute a start at a run-time sample offset.
  int32_t playedSpan(const Node& node, uint32_t blockLength, uint32_t& length, std::vector<AsmEntry>& records);
  /// A new register holding offsetRegister's samples as a byte offset (one left shift per
  /// channel); its records are appended.
  int32_t byteOffset(int32_t offsetRegister, uint32_t channels, std::vector<AsmEntry>& records);
  /// The cores of a group that does not load alike must meet before every play.
  bool coreSync() const;
  /// The longest prefetch one instruction may ask for.
  uint32_t prefetchCap() const;
  /// Whether play is the first play of a loop body whose last node leaves other settings.
  static bool restartsLoopWithOtherSettings(const Node& play);
  static void appendRecords(std::vector<AsmEntry>& records, std::vector<AsmEntry>&& more);

  /// Bytes the waveform takes in the cache (as the planner counts them).
  uint32_t waveformSize(const Waveform& waveform) const;

  const AWGCompilerConfig& m_config;
  const DeviceConstants& m_constants;
  std::shared_ptr<AsmCommands> m_asmCommands;
  PlannedTree m_plan;
  std::vector<PlayConfigRecord> m_playConfigs;
  std::weak_ptr<CompileCancelCallback> m_cancelCallback;
};

}  // namespace quelmar
