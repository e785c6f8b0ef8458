// The read hand-over of the module kinds whose worker owns the result: the reader posts
// a request and waits; the worker, between two passes, moves the result over.
#include "CoreBaseImpl.h"

#include "ModuleSave.h"
#include "QMClientException.h"
#include "QMLog.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace quelmar {
namespace impl {

namespace {
// A read waits for the end of the worker's current pass, which may include a whole
// poll and a period's recording.
constexpr int64_t kReadTimeoutNs = 8000000000LL;
// The longest piece of the wait between two interrupt checks.
constexpr std::chrono::milliseconds kInterruptSlice{100};
}  // namespace

void CoreBaseImpl::requestResultTransfer(CoreNodeTree& result, CoreNodeTree& transfer, const std::string& kindText) {
  std::unique_lock<std::mutex> lock(m_transferMutex);
  if (isStopped()) return;
  result.swap(transfer);
  m_transferRequested = true;
  setQueue().wake().notify();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::nanoseconds(effectiveHandOverTimeout(kReadTimeoutNs));
  const InterruptCheck interruptCheck = m_interruptCheck.load();
  std::exception_ptr interruption;
  bool done = false;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto sliceEnd = interruptCheck == nullptr ? deadline : std::min(deadline, now + kInterruptSlice);
    done = m_transferCondition.wait_until(lock, sliceEnd, [this] { return m_transferDone; });
    if (done || std::chrono::steady_clock::now() >= deadline) break;
    // Without the mutex: the worker must stay free to grant meanwhile.
    lock.unlock();
    try {
      interruptCheck();
    } catch (...) {
      interruption = std::current_exception();
    }
    lock.lock();
    if (interruption) {
      done = m_transferDone;
      break;
    }
  }
  if (isStopped()) {
    QM_LOG(logging::warning) << "Thread exited during transfer lock of " << kindText << ".";
  } else if (!done) {
    // Withdrawn under the mutex the worker grants under: a late grant cannot fill a
    // tree nobody reads, and the worker keeps accumulating for the next read.
    m_transferRequested = false;
    result.swap(transfer);
    if (interruption) std::rethrow_exception(interruption);
    QM_THROW(QMAPIException("Timeout during read."));
  }
  m_transferDone = false;
  result.swap(transfer);
  if (interruption) std::rethrow_exception(interruption);
}

bool CoreBaseImpl::resultTransferRequested() {
  std::lock_guard<std::mutex> lock(m_transferMutex);
  return m_transferRequested;
}

void CoreBaseImpl::grantResultTransfer(const std::function<void()>& fill) {
  {
    std::lock_guard<std::mutex> lock(m_transferMutex);
    // The reader may have given up since the worker looked.
    if (!m_transferRequested) return;
    fill();
    m_transferRequested = false;
    m_transferDone = true;
  }
  m_transferCondition.notify_all();
}

void CoreBaseImpl::bindResult(ModuleSave& save, CoreNodeTree& result, CoreNodeTree& transfer, std::mutex* saveMutex) {
  m_resultSave = &save;
  m_result = &result;
  m_resultTransfer = &transfer;
  m_resultSaveMutex = saveMutex;
}

void CoreBaseImpl::serveSaveAndRead(const std::function<ReadKeep(const qmNode&)>& keep,
                                    const std::function<void()>& afterRead) {
  serveSaveAndReadWith([this, &keep, &afterRead] {
    CoreNodeTree& result = *m_result;
    CoreNodeTree& transfer = *m_resultTransfer;
    if (!result.empty() && keep(*result.begin()->second) == ReadKeep::Everything) {
      transfer.clear();
      copyNodeTree(result, transfer);
    } else {
      result.swap(transfer);
      result.clear();
      for (const auto& entry : transfer) {
        const ReadKeep kept = keep(*entry.second);
        if (kept == ReadKeep::Nothing) continue;
        qmNode::Ptr_t node = entry.second->clone();
        if (kept == ReadKeep::EmptyNode) node->setChunkCount(0);
        result.emplace(entry.first, node);
      }
    }
    if (afterRead) afterRead();
  });
}

void CoreBaseImpl::serveSaveAndReadWith(const std::function<void()>& fill) {
  ModuleSave& save = *m_resultSave;
  if (m_resultSaveMutex != nullptr) {
    std::lock_guard<std::mutex> lock(*m_resultSaveMutex);
    save.saveIfRequested(*m_result, finished());
  } else {
    save.saveIfRequested(*m_result, finished());
  }
  if (!resultTransferRequested()) return;
  // Outside the transfer mutex: queueing takes a moment, and the reader is waiting.
  save.saveOnRead(*m_result, finished());
  grantResultTransfer(fill);
}

}  // namespace impl
}  // namespace quelmar
