#include "PollSampleStorage.h"

#include "HugePageAdvice.h"
#include "NodeVisitorAdapter.h"
#include "ResultWaveNodes.h"
#include "SampleNodes.h"
#include "ValueNodes.h"
#include "WaveNodes.h"
#include "qmNodeNone.h"

#include <algorithm>
#include <type_traits>

namespace quelmar {
namespace impl {

namespace {

/// Calls action(node, samples) with the node at its own kind and its last chunk's
/// samples; nothing for a node without chunks or without data.
template <class Action>
class LastChunkVisitor : public NodeVisitorAdapter<LastChunkVisitor<Action>> {
 public:
  explicit LastChunkVisitor(Action& action) : m_action(action) {}
  template <class T>
  void visitNode(qmData<T>& node) {
    if (!node.chunks().empty()) m_action(node, node.chunks().back()->samples);
  }
  void visitNode(qmNodeNone& /*node*/) {}

 private:
  Action& m_action;
};

template <class Action>
void onLastChunk(qmNode& node, Action action) {
  LastChunkVisitor<Action> visitor(action);
  node.accept(visitor);
}

}  // namespace

LastChunkSize lastChunkSize(qmNode& node) {
  LastChunkSize size;
  onLastChunk(node, [&size](auto& /*node*/, auto& samples) {
    size = {samples.size(), samples.capacity(), sizeof(samples[0])};
  });
  return size;
}

void reserveLastChunk(qmNode& node, std::size_t samples, std::size_t maxBytes, std::size_t resident,
                      std::size_t smallPageBytes) {
  onLastChunk(node, [=](auto& /*node*/, auto& storage) {
    storage.reserve(std::min(samples, maxBytes / sizeof(storage[0])));
    const std::size_t bytes = storage.capacity() * sizeof(storage[0]);
    if (bytes > smallPageBytes) {
      adviseHugePages(reinterpret_cast<const char*>(storage.data()) + smallPageBytes, bytes - smallPageBytes);
    }
    const std::size_t ahead = std::min(resident, storage.capacity()) - std::min(storage.size(), resident);
    populateAhead(storage.data() + storage.size(), ahead * sizeof(storage[0]));
  });
}

void takeLastChunkStorage(qmNode& target, qmNode& source) {
  onLastChunk(target, [&source](auto& node, auto& storage) {
    auto* from = dynamic_cast<std::remove_reference_t<decltype(node)>*>(&source);
    if (from == nullptr || from->chunks().empty() || !storage.empty()) return;
    storage.swap(from->chunks().back()->samples);
    storage.clear();
  });
}

std::size_t PollSampleStorage::Carried::expected() const { return *std::max_element(counts.begin(), counts.end()); }

void PollSampleStorage::startPoll() { m_made.clear(); }

void PollSampleStorage::prepare(const std::string& path, qmNode& node, std::size_t firstEventSamples) {
  m_made.push_back({path, 0, 0, false});
  const auto found = m_carried.find(path);
  if (found == m_carried.end()) {
    const LastChunkSize size = lastChunkSize(node);
    if (firstEventSamples > 0 && size.recordSize > 0 && size.capacity == 0) {
      const std::size_t events = std::min(kFirstPollEvents, kFirstPollBytes / size.recordSize / firstEventSamples);
      // Its first pages stay small ones: a path that takes a few samples only holds
      // a few pages, not a huge one, for as long as its storage is kept.
      if (events > 1) {
        reserveLastChunk(node, events * firstEventSamples, m_maxBytes, 0, kHugePageAdviceBytes);
        m_made.back().firstRoom = true;
      }
    }
    m_made.back().room = lastChunkSize(node).capacity;
    return;
  }
  Carried& carried = found->second;
  // Only a node nobody else holds may give up its storage: the caller may still be
  // reading the last poll's result.
  if (carried.node && carried.node.use_count() == 1) {
    takeLastChunkStorage(node, *carried.node);
    if (lastChunkSize(node).capacity > 0) {
      m_made.back().held = carried.held;
      m_made.back().firstRoom = carried.firstRoom;
    }
  }
  carried.node.reset();
  // Storage with room to spare over the expected count is left as it is: new storage
  // would trade pages already there for new ones. Storage without (less than an eighth
  // more) is replaced, while still empty, by storage for twice the count: a poll that
  // outgrew it would copy everything into new storage mid-poll, and pages of the room
  // that are never touched cost address space only.
  // A stream that outgrew the room it had is read faster than its storage grew: it gets
  // room for twice as much again, so that it does not stop mid-poll once more to copy
  // everything into storage twice the size (on fresh pages, the slowest part of a
  // stream's first polls).
  const std::size_t expected = carried.expected();
  const std::size_t room = carried.outgrown ? 4 * expected : 2 * expected;
  if (lastChunkSize(node).capacity < (carried.outgrown ? 2 * expected : expected + expected / 8)) {
    reserveLastChunk(node, room, m_maxBytes, expected + expected / 8);
    m_made.back().held = 0;
    m_made.back().firstRoom = false;
  }
  m_made.back().room = lastChunkSize(node).capacity;
}

void PollSampleStorage::finishPoll(const CoreNodeTree& tree) {
  std::map<std::string, Carried> carried;
  std::size_t keptBytes = 0;
  for (const Made& made : m_made) {
    const auto found = tree.find(made.path);
    if (found == tree.end()) continue;
    const LastChunkSize size = lastChunkSize(*found->second);
    Carried& next = carried[made.path];
    next.outgrown = made.room > 0 && size.capacity > made.room;
    const auto before = m_carried.find(made.path);
    if (before != m_carried.end()) {
      std::copy(before->second.counts.begin(), before->second.counts.end() - 1, next.counts.begin() + 1);
    }
    next.counts.front() = size.samples;
    // Storage that grew mid-poll is new, its room made resident ahead as it grew.
    next.firstRoom = made.firstRoom && !next.outgrown;
    next.held = std::max(made.held, size.samples);
    const std::size_t weight = next.firstRoom ? next.held : size.capacity;
    const std::size_t bytes = weight * size.recordSize;
    if (size.samples > 0 && weight <= 2 * next.expected() && keptBytes + bytes <= m_maxBytes) {
      next.node = found->second;
      keptBytes += bytes;
    }
    if (next.expected() == 0) carried.erase(made.path);
  }
  m_carried.swap(carried);
  m_made.clear();
}

std::size_t PollSampleStorage::expectedCount(const std::string& path) const {
  const auto found = m_carried.find(path);
  return found == m_carried.end() ? 0 : found->second.expected();
}

std::size_t PollSampleStorage::keptNodes() const {
  std::size_t kept = 0;
  for (const auto& entry : m_carried) {
    if (entry.second.node) ++kept;
  }
  return kept;
}

}  // namespace impl
}  // namespace quelmar
