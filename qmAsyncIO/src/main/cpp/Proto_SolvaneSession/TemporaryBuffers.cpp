#include "TemporaryBuffers.h"

#include "QMException.h"
#include "QMIOExceptions.h"

#include <utility>

namespace quelmar {

uint16_t TemporaryBuffers::swapIn(std::vector<uint8_t>& bytes) {
  for (std::size_t i = 0; m_freeSlots > 0 && i < m_slots.size(); ++i) {
    if (m_slots[i].empty()) {
      --m_freeSlots;
      m_slots[i].swap(bytes);
      bytes.clear();
      return static_cast<uint16_t>(kBase + i);
    }
  }
  const uint64_t index = kBase + m_slots.size();
  if (index >= kIndexLimit) QM_THROW(QMIOInternalException("Too many temporary buffers (0x10000)."));
  // Moving instead of copying: the caller refills bytes from scratch for the next block,
  // and a copy would keep a second block-sized allocation alive.
  m_slots.push_back(std::move(bytes));
  bytes.clear();
  return static_cast<uint16_t>(index);
}

void TemporaryBuffers::release(uint64_t index) {
  if (index < kBase || index - kBase >= m_slots.size() || m_slots[index - kBase].empty()) return;
  m_slots[index - kBase].clear();
  ++m_freeSlots;
  while (m_slots.size() > kKeptSlots && m_slots.back().empty()) {
    m_slots.pop_back();
    --m_freeSlots;
  }
}

const std::vector<uint8_t>& TemporaryBuffers::slot(uint64_t index) const { return m_slots.at(index - kBase); }

void TemporaryBuffers::clear() noexcept {
  m_slots.clear();
  m_slots.shrink_to_fit();
  m_freeSlots = 0;
}

}  // namespace quelmar
