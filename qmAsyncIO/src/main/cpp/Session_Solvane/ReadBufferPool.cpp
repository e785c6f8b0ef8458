/*
 * Keeps a set of receive buffers cycling through New or Free, Pending, Ready and Held.
 * scheduleReads starts receives until m_pendingLimit + 1 are outstanding. collect moves completed
 * receives to the ready queue in start order and has the engine decode them. A buffer the decoded
 * messages still point into stays Held until releaseConsumed sees all of its messages consumed.
 * Indexes at or above the pool size belong to the engine's temporary buffers.
 */
#include "ReadBufferPool.h"

#include "HandleTCPIP.h"
#include "QMException.h"
#include "QMIOExceptions.h"

namespace quelmar {

// A pool index is freed only from Held, so a release that repeats or comes too early changes
// nothing; larger indexes go to the engine.
void ReadBufferPool::releaseIndex(uint64_t index, StateEngineRD_SessionRaw& engine) {
  if (index < m_buffers.size()) {
    if (m_states[index] == BufferState::Held) {
      m_buffers[index]->empty();
      m_states[index] = BufferState::Free;
    }
  } else {
    engine.releaseTemporary(index);
  }
}

void ReadBufferPool::releaseConsumed(SessionRawSeqRDQueue& messages, StateEngineRD_SessionRaw& engine) {
  if (messages.empty()) return;
  std::size_t runStart = 0;
  bool releasable = true;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const SessionRawSeqRD_t& message = messages[i];
    releasable = releasable && message.isConsumed() && !message.isReleased();
    // Messages are taken in runs of equal bufferIndex. For [3,3,5] with only the second 3
    // unconsumed, buffer 3 stays held while buffer 5 is released.
    const bool runEnds = i + 1 == messages.size() || messages[i + 1].bufferIndex != message.bufferIndex;
    if (!runEnds) continue;
    if (releasable) {
      releaseIndex(message.bufferIndex, engine);
      for (std::size_t j = runStart; j <= i; ++j) {
        messages[j].flags = static_cast<uint16_t>(messages[j].flags | SessionRawSeqRD_t::kReleased);
      }
    }
    runStart = i + 1;
    releasable = true;
  }
  while (!messages.empty() && messages.front().isReleased()) messages.pop_front();
}

std::size_t ReadBufferPool::addBuffer() {
  // The cap keeps every pool index below TemporaryBuffers::kBase, so releaseIndex can tell the two
  // ranges apart.
  if (m_buffers.size() >= kMaxBuffers) {
    QM_THROW(QMIOInternalException("Too many read buffers (" + std::to_string(m_buffers.size()) +
                                   "): unconsumed messages hold the limit of " + std::to_string(kMaxBuffers) + "."));
  }
  m_buffers.push_back(std::make_shared<ReadBuffer_TCPIP>(m_handle, m_readSize));
  m_states.push_back(BufferState::New);
  return m_buffers.size() - 1;
}

void ReadBufferPool::startRead(std::size_t index) {
  m_buffers[index]->readAsync(m_buffers[index]->maxSize());
  m_pendingQueue.push_back(index);
  m_states[index] = BufferState::Pending;
}

void ReadBufferPool::scheduleReads() {
  // The bound "<=" means the loops stop at 13 outstanding receives with the limit of 12; idle
  // buffers are reused in index order before new ones are added.
  for (std::size_t i = 0; i < m_buffers.size() && m_pendingQueue.size() <= m_pendingLimit; ++i) {
    if (m_states[i] == BufferState::New || m_states[i] == BufferState::Free) startRead(i);
  }
  while (m_pendingQueue.size() <= m_pendingLimit) startRead(addBuffer());
}

void ReadBufferPool::collect(SessionRawSeqRDQueue& messages, StateEngineRD_SessionRaw& engine) {
  m_handle->poll();
  // Polls once more after each completed receive, in start order, so handlers it makes ready can
  // run before the takeover below.
  for (std::size_t index : m_pendingQueue) {
    if (!m_buffers[index]->isDone()) break;
    m_handle->poll();
  }
  // Only a completed front is taken, so a later receive that completed early waits behind an
  // earlier one.
  while (!m_pendingQueue.empty() && m_buffers[m_pendingQueue.front()]->isDone()) {
    const std::size_t index = m_pendingQueue.front();
    m_buffers[index]->waitAsync();
    m_states[index] = BufferState::Ready;
    m_pendingQueue.pop_front();
    m_readyQueue.push_back(index);
  }
  // Trims at most one idle buffer from the end per call, and only while more than m_pendingLimit +
  // 2 exist.
  if (m_buffers.size() > m_pendingLimit + 2 &&
      (m_states.back() == BufferState::New || m_states.back() == BufferState::Free)) {
    m_buffers.pop_back();
    m_states.pop_back();
  }
  while (!m_readyQueue.empty()) {
    const std::size_t index = m_readyQueue.front();
    ReadBuffer_TCPIP& buffer = *m_buffers[index];
    DecodeBuffer view = buffer.view();
    // The engine moves view.readPosition and reports whether messages still point into this
    // buffer.
    const bool held = engine.process(view, messages, index);
    buffer.setReadPosition(view.readPosition);
    if (held) {
      m_states[index] = BufferState::Held;
    } else {
      buffer.empty();
      m_states[index] = BufferState::Free;
    }
    m_readyQueue.pop_front();
  }
}

bool ReadBufferPool::awaitingReceive() const noexcept {
  // Receives on one socket complete in the order they were started, and collect takes
  // them over in that order: only the oldest decides whether there is anything to take.
  return !m_pendingQueue.empty() && !m_buffers[m_pendingQueue.front()]->isDone();
}

void ReadBufferPool::injectReceived(const uint8_t* bytes, std::size_t count) {
  if (count == 0) return;
  std::size_t index = m_buffers.size();
  for (std::size_t i = 0; i < m_buffers.size(); ++i) {
    if (m_states[i] == BufferState::New || m_states[i] == BufferState::Free) {
      index = i;
      break;
    }
  }
  // Injected bytes become Ready without a receive; they sit ahead of the receives collect takes
  // over later, so they are decoded first.
  if (index == m_buffers.size()) index = addBuffer();
  m_buffers[index]->fill(bytes, count);
  m_states[index] = BufferState::Ready;
  m_readyQueue.push_back(index);
}

// The queues are emptied first because they hold indexes into m_buffers.
void ReadBufferPool::clear() noexcept {
  m_pendingQueue.clear();
  m_readyQueue.clear();
  m_buffers.clear();
  m_states.clear();
}

}  // namespace quelmar
