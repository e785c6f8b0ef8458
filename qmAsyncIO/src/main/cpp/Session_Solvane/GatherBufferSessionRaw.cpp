/*
 * Collects the frames of one gathered write as a list of reusable byte blocks, then hands the
 * whole list to the writer in one asynchronous write. Each frame takes a header entry and, when
 * its payload is not empty, a second entry that takes over the payload's storage by swap; raw
 * transfers copy their bytes into one entry. flush points boost::asio buffers at the live entries,
 * so the entries and m_buffers must stay untouched until the write has been waited for and reset
 * has run.
 */
#include "GatherBufferSessionRaw.h"

#include "FrameHeader.h"
#include "QMException.h"

#include <limits>

namespace quelmar {

namespace {
const char* const kFullText = "Transfer buffer is full. Check capacity before transferring data.";
constexpr uint64_t kMaxPayload = std::numeric_limits<uint32_t>::max() - FrameHeader::kSize;
}  // namespace

// Entries past m_count keep their storage through reset; reusing one clears the old bytes but
// keeps the capacity, so the list only grows when it reaches a count it never held before.
std::vector<uint8_t>& GatherBufferSessionRaw::takeEntry() {
  if (m_count < m_entries.size()) {
    m_entries[m_count].clear();
  } else {
    m_entries.emplace_back();
  }
  return m_entries[m_count];
}

void GatherBufferSessionRaw::transfer(uint16_t type, uint16_t ref, std::vector<uint8_t>& payload) {
  // A frame with a payload needs two entries: never let it grow the list past 64.
  const std::size_t needed = payload.empty() ? 1 : 2;
  // Both checks run before any entry is taken, so a throw leaves the buffer as it was.
  if (m_count + needed > kMaxEntries) QM_THROW(QMIOException(kFullText));
  if (payload.size() > kMaxPayload) {
    QM_THROW(QMIOException("Payload of " + std::to_string(payload.size()) + " bytes exceeds the frame limit of " +
                           std::to_string(kMaxPayload) + " bytes."));
  }
  std::vector<uint8_t>& header = takeEntry();
  FrameHeader frame;
  frame.type = type;
  // The length counts the header too: a 100-byte payload gives 100 + FrameHeader::kSize, and
  // kMaxPayload keeps this sum within uint32_t.
  frame.length = static_cast<uint32_t>(payload.size() + FrameHeader::kSize);
  frame.ref = ref;
  header.resize(FrameHeader::kSize);
  frame.encode(header.data());
  m_total += FrameHeader::kSize;
  ++m_count;
  if (payload.empty()) return;
  std::vector<uint8_t>& body = takeEntry();
  body.swap(payload);  // the caller gets the entry's emptied storage back
  m_total += body.size();
  ++m_count;
}

void GatherBufferSessionRaw::transfer(const char* data, uint32_t size) {
  if (m_count >= kMaxEntries) QM_THROW(QMIOException(kFullText));
  if (data == nullptr && size > 0)
    QM_THROW(QMIOException("Raw transfer of " + std::to_string(size) + " bytes from a null pointer."));
  std::vector<uint8_t>& entry = takeEntry();
  // With size 0 this gives an empty entry, which still counts against the 64.
  entry.assign(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + size);
  m_total += size;
  ++m_count;
}

void GatherBufferSessionRaw::flush() {
  m_buffers.clear();
  // Each const_buffer points into an entry's storage, so nothing may resize or swap those entries
  // until the write completes.
  for (std::size_t i = 0; i < m_count; ++i) m_buffers.emplace_back(m_entries[i].data(), m_entries[i].size());
  m_writer.writeAsync(m_buffers);
}

// The entries keep their storage for the next round; only the counters go back to zero.
void GatherBufferSessionRaw::reset() noexcept {
  m_buffers.clear();
  m_count = 0;
  m_total = 0;
}

}  // namespace quelmar
