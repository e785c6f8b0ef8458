#pragma once
// Feeds in-memory scope messages through ScopeFramesTracker the way poll does, so
// the reassembly can be tested message by message without a server.
#include "ScopeFramesTracker.h"


#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace test {

struct ScopeDriver {
  explicit ScopeDriver(QMAPIVersion_enum level = QM_API_V6) : level(level) { timeTracker->updateTime(); }

  void push(std::vector<uint8_t> payload) {
    storage.push_back(std::move(payload));
    SessionRawSeqRD_t m;
    m.type = 15;
    m.size = static_cast<uint32_t>(storage.back().size());
    m.payload = storage.back().empty() ? nullptr : storage.back().data();
    m.sequence = nextSequence++;
    queue.push_back(m);
  }

  /// One pass of poll over the queue, then the end-of-pass check; true when event
  /// holds a block.
  bool pass(QMEvent& event) {
    cursor.update(queue);
    uint64_t lastRepeated = ~uint64_t{0};
    while (cursor.index < queue.size()) {
      SessionRawSeqRD_t& m = queue[cursor.index++];
      if (m.isConsumed()) continue;
      std::unique_ptr<ScopeFramesTracker>& t = trackers[scopeMessagePath(m)];
      if (!t) t = std::make_unique<ScopeFramesTracker>(queue, timeTracker, scopeMessagePath(m), level);
      m.flags = static_cast<uint16_t>(m.flags | ScopeFramesTracker::kHeldByTracker);
      const int r = t->processFrames(m, cursor);
      if (r == ScopeFramesTracker::kUnusable) m.setConsumed();
      if (r != ScopeFramesTracker::kHandOver) continue;
      t->releaseContinuationTimeout();
      if (t->assembleEvent(event)) return true;
      if (cursor.index < queue.size() && &queue[cursor.index] == &m) {
        if (lastRepeated == m.sequence) {
          m.setConsumed();
          ++cursor.index;
        }
        lastRepeated = m.sequence;
      }
    }
    for (auto& entry : trackers) {
      if (entry.second->takePendingShot(event)) return true;
    }
    return false;
  }

  QMAPIVersion_enum level;
  TimeTrackerPtr timeTracker = TimeTracker::create();
  SessionRawSeqRDQueue queue;
  std::deque<std::vector<uint8_t>> storage;
  std::map<std::string, std::unique_ptr<ScopeFramesTracker>> trackers;
  SessionRawSeqRDCursor cursor;
  uint64_t nextSequence = 0;
};

}  // namespace test
}  // namespace quelmar
