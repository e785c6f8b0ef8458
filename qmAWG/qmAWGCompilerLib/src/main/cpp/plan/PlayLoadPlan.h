#pragma once
// What planning hands to emission: the planned play/load tree and the facts about its plays
// that the play configuration words depend on. A value, so that emission can be given a
// tree built by hand and planning checked on the tree it leaves alone.
#include <cstdint>
#include <memory>

namespace quelmar {

class Node;

/// The play settings of a play or table node, as the emission sends them in a play
/// configuration word and keeps them for the program summary (the output channels in use,
/// auxiliary output). The layout is the device software's 32-byte record.
struct PlayConfigRecord {
  int32_t channelMask = -1;
  int32_t rate = 0;
  int32_t playMask = 0;
  uint8_t aux = 0;
  uint8_t spare[3] = {};
  int32_t markerBits = 0;
  int32_t digTrigger = 0;
  int32_t precompFlags = 0;
  uint8_t now = 0;
  uint8_t empty = 0;
  uint8_t unused[2] = {};

  static PlayConfigRecord of(const Node& node);
  /// Writes the settings into node's fields.
  void applyTo(Node& node) const;
  /// Whether the settings a play configuration word depends on agree: everything but the
  /// spare bytes and `now`.
  bool sameAs(const PlayConfigRecord& other) const;
};
static_assert(sizeof(PlayConfigRecord) == 32, "the play configuration record is 32 bytes");

/// The tree planning leaves, and what it learnt about the plays on the way.
struct PlannedTree {
  /// The load node without waveform that heads the program (carried by the root entry).
  std::shared_ptr<Node> root;
  /// Every played waveform is loaded at the start (or played directly from memory).
  bool allFit = false;
  /// Every play has the first play's settings, so the root sends them once.
  bool uniformPlays = false;
  std::shared_ptr<Node> firstPlay;
  PlayConfigRecord firstPlaySettings;
};

}  // namespace quelmar
