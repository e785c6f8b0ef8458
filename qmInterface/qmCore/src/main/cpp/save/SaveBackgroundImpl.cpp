/*
 * Runs a queue of save jobs on a worker thread. queueSave moves the module's chunks and
 * queueResult copies them; either builds a job under m_mutex, raises m_pending and notifies
 * m_wake. run and onThreadExit take jobs one at a time through saveNext. saveNext writes only
 * device paths through m_saveInterface, keeps the last failure, lowers m_pending and calls the
 * done listener under m_listenerMutex. m_pending counts queued and in-flight jobs, so it exceeds
 * m_jobs.size() while a job is being written.
 */
#include "SaveBackgroundImpl.h"

#include "QMException.h"
#include "QMLog.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/regex.hpp>

#include <chrono>
#include <utility>

namespace quelmar {
namespace impl {

namespace {
// How long run pauses on m_wake when saveNext reports no jobs left.
constexpr auto kIdleSleep = std::chrono::milliseconds(10);

/// Moves every node's chunks into a new node of the same kind under the same path.
void moveNodeTreeData(CoreNodeTree& source, CoreNodeTree& target) {
  for (auto& entry : source) {
    qmNode::Ptr_t node = entry.second->createEmpty();
    target[entry.first] = node;
    // A node without chunks (or of a kind without any) has nothing to hand over.
    const std::size_t count = entry.second->chunkCount();
    if (count > 0) entry.second->transfer(node, count);
  }
}

void copyNodeTreeData(const CoreNodeTree& source, CoreNodeTree& target, bool selectedOnly) {
  for (const auto& entry : source) {
    qmNode::Ptr_t node = entry.second->createEmpty();
    target[entry.first] = node;
    const std::size_t count = entry.second->chunkCount();
    if (count == 0) continue;
    // Save mode 1 copies only the selected chunks; every other mode copies all of them.
    if (selectedOnly) {
      entry.second->copySelectedTo(node, count);
    } else {
      entry.second->copyTo(node, count);
    }
  }
}

/// Only device data is saved: module parameters and server paths are not.
CoreNodeTree deviceEntries(const CoreNodeTree& tree) {
  // Case-insensitive: /dev1234/demods/0 and /DEV2/x are kept, while /config/x or /devx/ are
  // dropped.
  static const boost::regex kDevicePath("^\\/dev[0-9]+\\/", boost::regex::icase);
  CoreNodeTree filtered;
  for (const auto& entry : tree) {
    if (boost::regex_search(entry.first, kDevicePath)) filtered.insert(entry);
  }
  return filtered;
}
}  // namespace

SaveBackgroundImpl::SaveBackgroundImpl(const std::string& threadName, ThreadExceptionSlot* exceptionSlot,
                                       const std::string& sessionFolder, SaveFormatWriters writers)
    : QMBaseImpl(threadName, exceptionSlot),
      m_sessionFolder(sessionFolder),
      m_saveInterface(sessionFolder, std::move(writers)) {}

SaveBackgroundImpl::~SaveBackgroundImpl() {
  // No thread wrote them (it never started, or failed): say what is lost.
  for (const auto& job : m_jobs) {
    QM_LOG(logging::warning) << "Save of '" << job.saveName << "' discarded: the saver ended before writing it.";
  }
}

void SaveBackgroundImpl::run() {
  // saveNext returns the number of jobs left after the one it took, so the thread pauses only when
  // the queue was or has just become empty.
  if (saveNext() == 0) m_wake.pause(kIdleSleep);
}

void SaveBackgroundImpl::stop() {
  QMBaseImpl::stop();
  m_wake.close();
}

void SaveBackgroundImpl::onThreadExit() {
  // Drains the queue before the thread ends, including jobs queued meanwhile; the lock is released
  // before each saveNext, which takes it itself.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_jobs.empty()) return;
    }
    saveNext();
  }
}

uint64_t SaveBackgroundImpl::queueSave(CoreNodeTree& tree, const std::string& saveName,
                                       const FileFormatProperties& properties) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_jobs.emplace_back();
  SaveJob& job = m_jobs.back();
  job.saveName = saveName;
  job.properties = properties;
  try {
    // On failure the half-built job is removed before rethrowing, and m_pending is not raised, so
    // no job is left counted that will never be written.
    moveNodeTreeData(tree, job.data);
  } catch (...) {
    m_jobs.pop_back();
    throw;
  }
  ++m_pending;
  m_wake.notify();
  return m_jobs.size();
}

uint64_t SaveBackgroundImpl::queueResult(const CoreNodeTree& tree, const std::string& saveName,
                                         const FileFormatProperties& properties, const std::string& moduleName,
                                         const std::string& deviceType) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // With more than kAutosaveQueueLimit jobs waiting in save mode 2, the oldest waiting job is
  // dropped and uncounted; a job already being written has left m_jobs and cannot be dropped.
  if (m_jobs.size() > kAutosaveQueueLimit && properties.saveMode == 2) {
    m_jobs.pop_front();
    --m_pending;
  }
  m_jobs.emplace_back();
  SaveJob& job = m_jobs.back();
  job.saveName = saveName;
  job.properties = properties;
  job.moduleName = moduleName;
  job.deviceType = deviceType;
  try {
    copyNodeTreeData(tree, job.data, properties.saveMode == 1);
  } catch (...) {
    m_jobs.pop_back();
    throw;
  }
  ++m_pending;
  m_wake.notify();
  // The returned size counts waiting jobs only, not a job currently being written.
  return m_jobs.size();
}

uint64_t SaveBackgroundImpl::pendingCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pending;
}

std::string SaveBackgroundImpl::takeFailure() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string taken;
  taken.swap(m_failure);
  return taken;
}

uint64_t SaveBackgroundImpl::saveNext() {
  SaveJob job;
  uint64_t remaining = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_jobs.empty()) return 0;
    // The job leaves the queue under the lock but is written without it, so callers can keep
    // queueing meanwhile.
    job = std::move(m_jobs.front());
    m_jobs.pop_front();
    remaining = m_jobs.size();
  }
  std::string failure = saveJob(job);
  // The job's data go before it counts as done: a save shares the module's chunks.
  job = SaveJob();
  {
    // Lowered whether the save succeeded or not: the module waits for 0, and finds the
    // failure kept by then.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!failure.empty()) m_failure = std::move(failure);
    --m_pending;
  }
  // The listener runs under m_listenerMutex only, so setDoneListener waits for a call in progress,
  // and the listener can call pendingCount without blocking on m_mutex.
  std::lock_guard<std::mutex> lock(m_listenerMutex);
  if (m_doneListener) m_doneListener();
  return remaining;
}

void SaveBackgroundImpl::setDoneListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(m_listenerMutex);
  m_doneListener = std::move(listener);
}

std::string SaveBackgroundImpl::saveJob(SaveJob& job) {
  try {
    // Entries outside /devN/ paths are dropped before writing.
    const CoreNodeTree tree = deviceEntries(job.data);
    m_saveInterface.save(tree, job.properties.saveDirectory, job.saveName, job.properties, job.moduleName,
                         job.deviceType);
  } catch (const QMException& e) {
    QM_LOG(logging::error) << formatExceptionReport(e);
    // Each exception type is logged here and turned into the failure text; saveNext counts the job
    // as done either way.
    return e.message();
  } catch (const std::exception& e) {
    QM_LOG(logging::error) << "std::exception: " << boost::diagnostic_information(e);
    return "Could not save '" + job.saveName + "': " + e.what();
  } catch (const boost::exception& e) {
    QM_LOG(logging::error) << "Boost exception: " << boost::diagnostic_information(e);
    return "Could not save '" + job.saveName + "': " + boost::diagnostic_information(e);
  } catch (...) {
    QM_LOG(logging::error) << "Unknown exception while saving '" << job.saveName << "'.";
    return "Could not save '" + job.saveName + "'.";
  }
  return std::string();
}

}  // namespace impl
}  // namespace quelmar
