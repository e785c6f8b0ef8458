#pragma once
// The sample storage of the session poll's nodes, carried from one poll to the next.
// Every poll files its events into fresh nodes; a fresh node that starts with the
// storage of the path's node from the last poll (or, when the caller still holds that
// node, with room for what the path took lately) copies each sample once, into memory
// whose pages are already there, instead of growing (copying everything, and touching
// new pages) step by step.
#include "CoreNodeTree.h"
#include "qmNode.h"

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {

/// Used by the session poll only, from the API thread; not thread-safe. Holds, between
/// two polls, at most one node per path of the last poll (the caller's node, shared).
class PollSampleStorage {
 public:
  /// Storage reserved for one node, and all storage kept between polls, never exceed
  /// this (by default); a larger poll simply grows on from there.
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 30;
  /// Polls whose sample counts a path's storage is sized for: polls come in bursts
  /// (a poll that waited long drains what the one before it left), so the storage
  /// follows the largest of the last few rather than the last alone.
  static constexpr std::size_t kRememberedPolls = 4;
  /// Room of a path's first poll, in events of the size of its first one.
  static constexpr std::size_t kFirstPollEvents = 8192;
  static constexpr std::size_t kFirstPollBytes = std::size_t{256} << 20;

  explicit PollSampleStorage(std::size_t maxBytes = kMaxBytes) : m_maxBytes(maxBytes) {}

  /// Forgets the paths made by an earlier poll that did not finish.
  void startPoll();
  /// The poll has just made node for path (before its first event): gives its last
  /// chunk the storage of the path's node from the last poll, emptied, when nobody
  /// else holds that node any more; where that leaves less room than expectedCount(path)
  /// and an eighth more, reserves twice that count. A path whose storage outgrew the room
  /// it had in the last poll gets four times the count where it has less than twice.
  /// A path the storage does not know yet gets room for kFirstPollEvents events of
  /// firstEventSamples samples each (at most kFirstPollBytes): address space only, whose
  /// pages come as the samples fill them, so that its first polls neither copy
  /// everything into storage twice the size again and again nor leave the pages already
  /// filled behind for fresh ones.
  /// Remembers the path for finishPoll.
  void prepare(const std::string& path, qmNode& node, std::size_t firstEventSamples = 0);
  /// Replaces what is carried with the nodes this poll made, read from tree: their
  /// sample counts, and the nodes themselves when their storage is not more than
  /// twice the expected count (so a huge poll followed by small ones leaves no huge
  /// storage behind once it is forgotten), as long as all kept storage stays within
  /// the bound. A first poll's room counts by the samples it held at most, in this poll
  /// or the earlier ones it was carried through: its room beyond them was never touched
  /// and holds no memory. Other storage counts by its whole room (room made resident
  /// ahead as storage grows mid-poll, or on huge pages, is memory held). A path this
  /// poll did not make is forgotten.
  void finishPoll(const CoreNodeTree& tree);

  /// The most samples the path's node took in any of the last kRememberedPolls
  /// finished polls (counted since the path last went missing); 0 for an unknown path.
  std::size_t expectedCount(const std::string& path) const;
  /// Nodes held for their storage.
  std::size_t keptNodes() const;

 private:
  struct Carried {
    std::array<std::size_t, kRememberedPolls> counts{};  // newest first
    qmNode::Ptr_t node;     // null when its storage was not worth keeping
    std::size_t held = 0;   // the most samples the node's storage has held
    bool firstRoom = false;  // the storage is a first poll's room (see finishPoll)
    bool outgrown = false;  // the storage grew mid-poll beyond the room it started with
    std::size_t expected() const;
  };
  std::map<std::string, Carried> m_carried;  // by path, from the last finished poll
  struct Made {
    std::string path;
    std::size_t room = 0;  // the room its storage started with
    std::size_t held = 0;  // the most samples that storage held before this poll
    bool firstRoom = false;  // that storage is a first poll's room
  };
  std::vector<Made> m_made;  // paths made by the running poll
  std::size_t m_maxBytes;
};

/// Samples in the node's last chunk, and the room its storage has; 0 without chunks.
struct LastChunkSize {
  std::size_t samples = 0;
  std::size_t capacity = 0;
  std::size_t recordSize = 0;
};
LastChunkSize lastChunkSize(qmNode& node);
/// Reserves room for samples in the node's last chunk (at most maxBytes of samples);
/// nothing for a node without chunks. The samples themselves are untouched. The room
/// for the first `resident` samples is made resident ahead (populateAhead). Large
/// storage is advised onto huge pages beyond its first smallPageBytes.
void reserveLastChunk(qmNode& node, std::size_t samples, std::size_t maxBytes, std::size_t resident = 0,
                      std::size_t smallPageBytes = 0);
/// Moves the storage of source's last chunk, emptied, into target's empty last chunk
/// (source gets target's). Nothing when the two differ in kind or one has no chunk.
void takeLastChunkStorage(qmNode& target, qmNode& source);

}  // namespace impl
}  // namespace quelmar
