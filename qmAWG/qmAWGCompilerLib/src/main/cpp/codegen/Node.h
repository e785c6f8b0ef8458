#pragma once
// The play/load tree: the program's waveform activity (plays, loads, branches, loops and
// the statements that change play settings) recorded while the compiler generates
// instructions. Each node rides on a pseudo-entry of the instruction list that holds its
// place in the instruction sequence; the wave memory planner walks the tree and the
// optimizer prunes the nodes of unreachable code.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

class Waveform;
/// A placed block of the planner's waveform cache; its first field is the cache address.
class CachePointer;

/// What a node stands for; `Node::kind` holds exactly one of these values.
enum NodeKind : int32_t {
  kNodeLoad = 1,
  kNodePlay = 2,
  kNodeBranch = 4,
  kNodeLoop = 8,
  kNodeSetVar = 16,
  kNodeRate = 32,
  kNodeLock = 64,
  kNodeUnlock = 128,
  kNodeSync = 256,
  kNodeTable = 512,
  kNodeWtrig = 1024,
  kNodeDummyPlay = 2048,
  kNodeSetPrecomp = 4096,
  kNodePlainSync = 8192,
  kNodePlainLoad = 16384,
};

/// One tree element. Owned downward through shared pointers (the pseudo-entry, and the
/// successor, branch arm or loop body slot of the node before it); the backward links
/// (predecessor, load, plays) are weak and never keep a node alive. Used by the compiling
/// thread only.
class Node : public std::enable_shared_from_this<Node> {
 public:
  Node() = default;
  Node(const Node&) = default;
  Node(Node&&) = default;
  Node& operator=(const Node&) = default;
  Node& operator=(Node&&) = default;
  /// Releases the nodes it alone owns without recursion, so that a path of any length
  /// (a long unrolled program) is freed within a bounded stack.
  ~Node();

  /// The id of the pseudo-entry that carries the node.
  int32_t id = -1;
  /// Play and load: the parts the planner cuts a waveform into when it does not fit at once.
  int32_t segments = 1;
  /// Load and root: the planner's free waveform-cache space at this point.
  int32_t cacheSpace = 0;
  int32_t kind = 0;
  /// Play and table: bit k set when output channel k takes part; 0 for a play without waveform.
  int32_t channelMask = -1;
  int32_t rate = 0;
  /// Play: the restriction the play built-ins compute (0x3fff for none); table: the caller's value.
  int32_t playMask = 0;
  /// Play: an auxiliary play; table: the caller's flag.
  bool aux = false;
  /// Play and table: two bits per channel for the waveform's marker use; 0 when the
  /// instruction-set generation has no markers.
  int32_t markerBits = 0;
  /// Play: the digital trigger (1 or 2) a play-on-trigger waits for; 0 otherwise.
  int32_t digTrigger = 0;
  /// Play: the precompensation in force, filled in by the planner.
  int32_t precompFlags = 0;
  /// Play: starts immediately; table: the caller's flag.
  bool now = false;
  /// Play: built without a waveform.
  bool empty = false;
  /// Play and load: the planner's register for a cut waveform.
  int32_t segmentRegister = -1;
  /// Play, load and table: the register a play and its load share.
  int32_t waveRegister = -1;
  /// Setvar: the register assigned; play and plain load: the index register of the
  /// indexed calls, 0 otherwise; table: 0.
  int32_t valueRegister = -1;
  /// Play, plain load and table: the waveform's length in samples.
  int32_t length = 0;
  /// Table: the first argument of the call that built the node.
  int32_t tableIndex = -1;
  /// Play: the load node that brings its waveform into the cache.
  std::weak_ptr<Node> load;
  /// Load: the play nodes it serves.
  std::vector<std::weak_ptr<Node>> plays;
  /// The node that follows on the same path.
  std::shared_ptr<Node> successor;
  /// Branch: the first node of each alternative; an entry may be empty.
  std::vector<std::shared_ptr<Node>> branchArms;
  /// Loop: the first node of the body.
  std::shared_ptr<Node> loopBody;
  /// The node whose successor, branch arm or loop body holds this one.
  std::weak_ptr<Node> predecessor;
  /// Play, load, plain load, table, lock, unlock: the waveform concerned.
  std::shared_ptr<Waveform> waveform;
  /// Play, plain load and dummy play: the waveform of each channel slot of the call.
  std::vector<std::shared_ptr<Waveform>> channelWaveforms;
  /// Load: where the planner placed the waveform.
  std::shared_ptr<CachePointer> cacheSlot;
  int32_t planState = 3;
  int32_t planDepth = 1;
  /// Rate: the new rate; elsewhere the planner copies the rate in force into it.
  int32_t defaultRate = -1;
  /// SetPrecomp: the new setting; the planner propagates the setting in force.
  int32_t precompValue = 0;
  int32_t planCount = 0;
  /// Wtrig: the value of the trigger wait.
  int32_t wtrigValue = 0;
  /// The arm of its predecessor branch this node stands in, as last noted (by
  /// noteArmPositions or replaceChild): replaceChild looks there before it searches, as a
  /// search per rewritten arm made a branch of many ways (a switch of many cases) take
  /// quadratic time in the planner. Only a hint, checked before it is taken; SIZE_MAX for
  /// none.
  std::size_t armHint = SIZE_MAX;

  /// Puts replacement into the slot of parent that holds old: its successor, else (for a
  /// branch) the first arm holding old, which is erased when replacement is empty, else
  /// its loop body. A non-empty replacement gets parent as predecessor, found or not.
  /// Nothing happens when parent is empty.
  static void replaceChild(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& old,
                           const std::shared_ptr<Node>& replacement);
  /// Takes node out of the tree: its successor takes its place in its predecessor, or
  /// the predecessor's slot is cleared; its loop body and branch arms are unlinked in
  /// turn. node is empty afterwards. A node met a second time within one call (only
  /// possible in a malformed structure whose links form a cycle) is left alone, so the
  /// call always ends.
  static void unlink(std::shared_ptr<Node>& node);
  /// Notes in every arm of branch where it first stands among them, for replaceChild.
  static void noteArmPositions(Node& branch);

  /// "Node (asm id <id>, type <kind name>)", for listings of pseudo-entries.
  std::string toString() const;
};

/// The name of one NodeKind ("load", ..., "setprecomp"); "unknown" for anything else,
/// combinations of kinds and the planner's own kinds (plain sync, plain load) included.
std::string nodeTypeToString(int32_t kind);

}  // namespace quelmar
