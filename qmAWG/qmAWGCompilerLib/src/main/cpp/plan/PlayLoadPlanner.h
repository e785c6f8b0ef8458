#pragma once
// The wave memory planner: decides where and when each played waveform is brought into the
// instrument's waveform cache, working on the play/load tree before any machine word exists.
// It puts a load in front of every play, normalises branches, works out how many loads may be
// pending at once, splits waveforms that are too large for their share of the cache, and
// either loads everything at the start or merges loads and moves them earlier.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PlayLoadPlan.h"

namespace quelmar {

class AsmCommands;
class Cache;
class CachePointer;
class Node;
class Resources;
class Waveform;
struct AsmEntry;
struct AWGCompilerConfig;
struct DeviceConstants;

namespace play_load_planner_detail {
class EnclosingLoops;
}  // namespace play_load_planner_detail


/// One planner per compilation, used by the compiling thread only. The configuration and
/// the device constants are borrowed and must outlive the planner; the tree is shared with
/// the instruction list's pseudo-entries and edited in place.
class PlayLoadPlanner {
 public:
  /// Receives the text of a warning.
  using WarningCallback = std::function<void(const std::string& text)>;
  using WaveformList = std::vector<std::shared_ptr<Waveform>>;

  /// Throws QMAWGCompilerException "invalid device nr ..." (catalog 39) when coreIndex is
  /// not below coreCount: every later step indexes the per-core lists with it.
  PlayLoadPlanner(const AWGCompilerConfig& config, const DeviceConstants& constants,
                  std::shared_ptr<AsmCommands> asmCommands, std::shared_ptr<Resources> resources,
                  WarningCallback warningCallback);
  ~PlayLoadPlanner();
  PlayLoadPlanner(const PlayLoadPlanner&) = delete;
  PlayLoadPlanner& operator=(const PlayLoadPlanner&) = delete;

  /// Takes the evaluated program over: a fresh load node without waveform becomes the root
  /// (carried by rootEntry, whose id it takes), first its successor, and every node reachable
  /// from the root gets the node that holds it as predecessor. first may be empty.
  void setRoot(const std::shared_ptr<Node>& first, AsmEntry& rootEntry);
  const std::shared_ptr<Node>& getRoot() const { return m_root; }

  /// Puts node into the slot of x's predecessor, with x as node's successor. x must have a
  /// predecessor (the root never has one, and nothing is ever put in front of it).
  static void insertBefore(const std::shared_ptr<Node>& x, const std::shared_ptr<Node>& node);

  // The planning passes: attachLoads, computeBranchWidths, splitLargeWaveforms, then either
  // loadAllAtStart (when requiredMemory fits) or hoistLoads, then moveLoadsBeforeSync.
  /// Gives every play and table with a waveform its own load in front of it, removes empty
  /// branch alternatives, collapses branches with fewer than two, copies setvar nodes to the
  /// head of every loop body around them and records the waveforms each core plays.
  void attachLoads();
  /// Sets on every node how many alternative loads may be pending there, and the largest
  /// such number of the program.
  void computeBranchWidths();
  /// Gives plays too large for their share of the cache their number of pieces and a
  /// register for the waveform's address, shared with their load.
  void splitLargeWaveforms();
  /// Used when the waveforms do not all fit at once: merges loads of a waveform that is in the
  /// cache already and moves loads earlier (always above trigger waits, elsewhere where the
  /// free memory allows). Every change restarts the walk from the root; after 100 restarts
  /// per node (plus 1,000) it gives up with QMAWGCompilerException "prefetch Error: ..."
  /// (catalog 137) rather than loop on a tree where the moves do not settle.
  void hoistLoads();
  /// Swaps every load that directly follows a sync in front of it, so that the cores of a
  /// group wait for each other with their waveforms already on the way.
  void moveLoadsBeforeSync();

  /// All passes in order: loads attached, branch widths, splits, then everything loaded at
  /// the start when it fits (or direct playback) and else hoisting (with warning 44 in a
  /// TORVA group), loads before syncs, play settings, cache positions. Failures leave as
  /// QMAWGCompilerException "prefetch Error: ..." (catalog 137), the tree as far as edited.
  void plan();
  /// Writes the play settings, default rate and precompensation in force into every node
  /// of the chain from first (alternatives and loop bodies included), gives plays without
  /// a rate the default one, and tracks whether all plays share the first play's settings.
  void propagatePlaySettings(const std::shared_ptr<Node>& first);
  /// Records play's settings as the first ones, or clears uniformPlays when they differ.
  void trackPlaySettings(const std::shared_ptr<Node>& play);
  /// Places every load of the chain from first in cache (its alternatives and bodies in
  /// copies of it), tells it every play, and sets and clears the waveforms' pins.
  void assignPositions(const std::shared_ptr<Node>& first, const std::shared_ptr<Cache>& cache);
  /// The first load (searching from the root) of pointer's waveform; empty when none.
  std::shared_ptr<Node> findLoadOf(const CachePointer& pointer) const;

  bool allFit() const { return m_allFit; }
  bool uniformPlays() const { return m_uniformPlays; }
  const PlayConfigRecord& firstPlaySettings() const { return m_firstPlaySettings; }
  const std::shared_ptr<Node>& firstPlay() const { return m_firstPlay; }
  /// The tree as planned so far and what planning learnt about its plays: emission's input.
  PlannedTree planned() const;

  // Tree edits of the load moves.
  /// x takes parent's place and parent follows x; x's former successor takes x's place under
  /// parent. x takes the id of the first node above that is neither loop nor branch, so its
  /// instructions are placed there. Throws QMAWGCompilerException "prefetch Error: tried to
  /// swap two not connected nodes" (catalog 137 around 139) when parent does not hold x, or
  /// holds nothing above it (the root is never moved).
  static void swapWithParent(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& x);
  /// A new node of load's kind with its waveforms, parts, served plays and registers; it is
  /// not linked into the tree, and the plays keep their own load.
  static std::shared_ptr<Node> copyLoad(const Node& load);

  /// Bytes the played waveforms take when all are loaded at once: the largest sum over the
  /// cores that must agree (all cores of a TORVA group, else only this core).
  uint64_t requiredMemory() const;
  /// Loads every waveform this core plays once, right after the root and in the order first
  /// played, and removes the loads of those waveforms further down, handing their plays to
  /// the new loads. In a TORVA group a plainSync follows them, so the cores start together.
  void loadAllAtStart();

  /// Bytes the waveform takes in the cache: samples rounded up to the sample granularity for
  /// one and two channels, two bytes per frame for more; saturates at 2^32 - 1.
  uint32_t waveformSize(const Waveform& waveform) const;
  /// Bytes of cache the subtree from node (its successors, branch alternatives and loop
  /// bodies included) takes when its loads are done and its releasing plays have played,
  /// in wrapping 32-bit arithmetic.
  uint32_t netUsage(const std::shared_ptr<Node>& node) const;

  /// Writes the tree from node (from the root when node is empty; nothing without a root)
  /// to out, one line per node, alternatives and loop bodies indented by two more spaces.
  void dumpTree(std::ostream& out, const std::shared_ptr<Node>& node = nullptr, unsigned indent = 0) const;
  /// The same, to standard output.
  void dumpTree(const std::shared_ptr<Node>& node = nullptr, unsigned indent = 0) const;

  /// The distinct waveforms core plays, in the order they were first met.
  const WaveformList& playedWaveforms(uint64_t core) const;
  int32_t maxBranchWidth() const { return m_maxBranchWidth; }
  const std::shared_ptr<Cache>& cache() const { return m_cache; }

 private:
  std::shared_ptr<Node> makeLoad(const std::shared_ptr<Node>& play);
  void registerPlayedWaveforms(const Node& node);
  void addPlayedWaveform(uint64_t core, const std::shared_ptr<Waveform>& waveform);
  void normalizeBranch(const std::shared_ptr<Node>& branch, std::vector<std::shared_ptr<Node>>& stack);
  /// enclosing: what the walk has learnt about the loops around the nodes so far.
  static void copySetvarToLoops(const std::shared_ptr<Node>& setvar, play_load_planner_detail::EnclosingLoops& enclosing);
  void lockLoad(const std::shared_ptr<Node>& lock);
  static std::shared_ptr<Node> findNextPlay(const std::shared_ptr<Node>& start, const std::shared_ptr<Waveform>& waveform);
  static void mergeLoad(const std::shared_ptr<Node>& from, const std::shared_ptr<Node>& into);
  void setRegisterOf(Node& node, int32_t reg) const;
  /// One step of hoistLoads for load under parent; true when the tree changed.
  bool hoistLoad(const std::shared_ptr<Node>& load, const std::shared_ptr<Node>& parent);
  /// Cache bytes load needs per piece.
  uint64_t pieceSize(const Node& load) const;
  static void insertAfter(const std::shared_ptr<Node>& anchor, const std::shared_ptr<Node>& node);
  int32_t registerOf(const Node& node) const;
  /// What node itself adds to its subtree's net usage.
  uint32_t ownUsage(const Node& node) const;

  // Cache positions (assignPositions).
  /// Gives load its block in cache: its source's when load is a copy of a streamed load,
  /// none when the copy's waveform is still in cache (load then leaves the tree), else a new one.
  void placeLoad(const std::shared_ptr<Node>& load, Cache& cache);
  /// Bytes to reserve for load: the whole waveform when everything fits or nothing tells
  /// how much is played, else what its first live play plays.
  uint32_t allocationSize(const Node& load) const;

  const AWGCompilerConfig& m_config;
  const DeviceConstants& m_constants;
  std::shared_ptr<Node> m_root;
  std::shared_ptr<AsmCommands> m_asmCommands;
  std::shared_ptr<Resources> m_resources;
  std::shared_ptr<Cache> m_cache;
  /// Per core, only for cores that play something, so a corrupt core count cannot make the
  /// planner reserve memory for cores that do not exist.
  std::map<uint64_t, WaveformList> m_playedWaveforms;
  int32_t m_maxBranchWidth = 1;
  bool m_allFit = false;
  PlayConfigRecord m_firstPlaySettings;
  std::shared_ptr<Node> m_firstPlay;
  bool m_uniformPlays = false;
  WarningCallback m_warningCallback;
};

}  // namespace quelmar
