#pragma once
// Test helper: fills a server event the way the session does (little-endian
// records behind the path) without a session.
#include "QMEvent.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace test {

class EventBuilder {
 public:
  EventBuilder(uint32_t valueType, const std::string& path, uint32_t count = 0) : m_event(new QMEvent) {
    std::memset(m_event.get(), 0, sizeof(QMEvent));
    m_event->valueType = valueType;
    m_event->count = count;
    std::strncpy(m_event->path, path.c_str(), kQMEventPathSize - 1);
    m_event->value = m_event->data;
  }

  template <class V>
  EventBuilder& put(V value) {
    std::memcpy(m_event->data + m_event->dataSize, &value, sizeof(V));
    m_event->dataSize += sizeof(V);
    return *this;
  }
  EventBuilder& bytes(const std::string& text) {
    std::memcpy(m_event->data + m_event->dataSize, text.data(), text.size());
    m_event->dataSize += static_cast<uint32_t>(text.size());
    return *this;
  }
  EventBuilder& zeros(std::size_t n) {
    m_event->dataSize += static_cast<uint32_t>(n);
    return *this;
  }
  EventBuilder& count(uint32_t n) {
    m_event->count = n;
    return *this;
  }
  /// Timestamped double records (code 32 layout); sets the count.
  EventBuilder& doubles(const std::vector<std::pair<uint64_t, double>>& records) {
    for (const auto& record : records) {
      put<uint64_t>(record.first).put<double>(record.second);
    }
    m_event->count = static_cast<uint32_t>(records.size());
    return *this;
  }
  /// Doubles at the given timestamps, each value its timestamp / 100.
  EventBuilder& ticks(const std::vector<uint64_t>& timestamps) {
    std::vector<std::pair<uint64_t, double>> records;
    for (uint64_t ts : timestamps) {
      records.emplace_back(ts, static_cast<double>(ts) / 100.0);
    }
    return doubles(records);
  }

  const QMEvent& event() const { return *m_event; }
  QMEvent& event() { return *m_event; }

 private:
  std::unique_ptr<QMEvent> m_event;
};

}  // namespace test
}  // namespace quelmar
