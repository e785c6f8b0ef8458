/*
 * Copies a node's play settings into the 32-byte record and back, and compares two records; of and
 * applyTo undo each other, turning the node's boolean flags into 0 or 1 bytes and back, so a
 * record taken, written and taken again is unchanged.
 */
#include "PlayLoadPlan.h"

#include "Node.h"

namespace quelmar {

PlayConfigRecord PlayConfigRecord::of(const Node& node) {
  PlayConfigRecord record;
  record.channelMask = node.channelMask;
  record.rate = node.rate;
  record.playMask = node.playMask;
  record.aux = node.aux ? 1 : 0;
  record.markerBits = node.markerBits;
  record.digTrigger = node.digTrigger;
  record.precompFlags = node.precompFlags;
  // Kept in the record and restored by applyTo, though sameAs ignores it.
  record.now = node.now ? 1 : 0;
  record.empty = node.empty ? 1 : 0;
  return record;
}

void PlayConfigRecord::applyTo(Node& node) const {
  node.channelMask = channelMask;
  node.rate = rate;
  node.playMask = playMask;
  node.aux = aux != 0;
  node.markerBits = markerBits;
  node.digTrigger = digTrigger;
  node.precompFlags = precompFlags;
  node.now = now != 0;
  node.empty = empty != 0;
}

bool PlayConfigRecord::sameAs(const PlayConfigRecord& other) const {
  return channelMask == other.channelMask && rate == other.rate && playMask == other.playMask &&
         aux == other.aux && markerBits == other.markerBits && digTrigger == other.digTrigger &&
         precompFlags == other.precompFlags && empty == other.empty;
}

}  // namespace quelmar
