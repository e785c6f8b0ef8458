// One pass of the scope module's worker: take the queued requests, publish the counters,
// poll one event and take it when it is a scope wave, then serve saves and reads.
#include "ScopeModuleImpl.h"

#include "AppendSupport.h"
#include "ChunkHeader.h"
#include "LogThrottle.h"
#include "ModuleParamInt.h"
#include "ModuleSave.h"
#include "PathLevels.h"
#include "QMEvent.h"
#include "QMLog.h"
#include "ScopeProcessorFactory.h"
#include "TimeTracker.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

namespace quelmar {
namespace impl {

namespace {

constexpr uint32_t kPollTimeoutMs = 0;
// Only when no scope event came: a stream of scope events is taken without pausing.
constexpr std::chrono::milliseconds kIdlePause{20};

bool isScopeWaveType(uint32_t valueType) {
  return valueType == QM_VALUE_SCOPE_WAVE_OLD || valueType == QM_VALUE_SCOPE_WAVE ||
         valueType == QM_VALUE_SCOPE_WAVE_EX;
}

}  // namespace

void ScopeModuleImpl::run() {
  m_clock->updateTime();
  handleRequests();
  publishCounters();
  connection().pollRawEvent(*m_event, kPollTimeoutMs);
  if (isScopeWaveType(m_event->valueType) && m_event->count != 0) {
    // Scope events that arrive while finished are taken off the connection and dropped.
    if (!finished()) takeScopeEvent();
  } else {
    std::this_thread::sleep_for(kIdlePause);
  }
  updateProgressAndRecords();
  // The scope keeps its nodes (its processors write into them): its own fill.
  serveSaveAndReadWith([this] { fillTransfer(); });
}

void ScopeModuleImpl::publishCounters() {
  if (settings.recordsChanged) {
    settings.recordsChanged = false;
    recordsParam->set(settings.records);
  }
  if (settings.errorChanged) {
    settings.errorChanged = false;
    // Stored directly: the parameter is read-only for the API, and every record's
    // flags are news even when they repeat.
    std::lock_guard<std::recursive_mutex> lock(paramMutex());
    errorParam->value = settings.error;
    errorParam->markChanged();
  }
}

void ScopeModuleImpl::takeScopeEvent() {
  const std::string path = lowerCaseEventPath(*m_event);
  try {
    qmScopeWave wave;
    const uint8_t* data = m_event->value != nullptr ? m_event->value : m_event->data;
    const std::size_t size = std::min<std::size_t>(m_event->dataSize, kQMEventDataSize);
    bool built = false;
    if (m_event->valueType == QM_VALUE_SCOPE_WAVE_EX) {
      built = initScopeWaveFromEventEx(wave, data, size, false, connection().getTimeBase(path));
    } else if (m_event->valueType == QM_VALUE_SCOPE_WAVE) {
      built = initScopeWaveFromEvent(wave, data, size, false, connection().getTimeBase(path));
    } else {
      built = initScopeWaveFromEventV1(wave, data, size, false);
      if (built && m_apiLevel <= 1) applyApproximateTimestamp(path, wave);
    }
    if (built) takeScopeWave(path, wave);
  } catch (const std::exception& e) {
    // One bad event must not end the module: its thread would never run again.
    QM_LOG_THROTTLED(*m_throttle, logging::warning, "Scope event of " << path << " dropped: " << e.what());
  }
}

void ScopeModuleImpl::takeScopeWave(const std::string& path, qmScopeWave& wave) {
  const std::shared_ptr<ScopeNode> node = getOrCreateResultNode(path);
  if (!node) return;
  ScopeChannel& channel = getOrCreateChannel(path, node);
  if (assembleScopeWave(channel, wave, *m_throttle)) averagerRestartParam->set(int64_t{0});
  if (!node->empty()) m_lastTimestamp.store(node->getLastTimestamp());
}

void ScopeModuleImpl::applyApproximateTimestamp(const std::string& path, qmScopeWave& wave) {
  const std::string device = getDeviceFromPath(path);
  const auto found = m_approximateTimestamps.find(device);
  if (found == m_approximateTimestamps.end()) {
    QM_LOG(logging::warning) << "Unknown approximate TS for device " << device;
    return;
  }
  const auto timestamp = static_cast<uint64_t>(found->second);
  wave.timestamp = timestamp;
  wave.firstsampletimestamp = timestamp;
  wave.triggertimestamp = timestamp;
  ++found->second;
}

std::shared_ptr<ScopeNode> ScopeModuleImpl::getOrCreateResultNode(const std::string& path) {
  const auto found = m_results.find(path);
  if (found != m_results.end()) return std::dynamic_pointer_cast<ScopeNode>(found->second);
  std::shared_ptr<ScopeNode> node = makeScopeWaveNode(true);
  node->setTimeBase(connection().getTimeBase(path));
  node->setChunkedOutput(true);
  m_results.emplace(path, node);
  return node;
}

ScopeChannel& ScopeModuleImpl::getOrCreateChannel(const std::string& path, const std::shared_ptr<ScopeNode>& node) {
  const auto found = m_channels.find(path);
  if (found != m_channels.end()) return found->second;
  ScopeChannel channel;
  channel.processor = createScopeProcessor(&settings, node, m_clock, &chunkNameGenerator());
  return m_channels.emplace(path, std::move(channel)).first->second;
}

void ScopeModuleImpl::updateProgressAndRecords() {
  double sum = 0.0;
  int64_t records = 0;
  for (const auto& entry : m_channels) {
    sum += entry.second.processor->progress();
    records = std::max(records, entry.second.processor->records());
  }
  m_progress.store(m_channels.empty() ? 0.0 : sum / static_cast<double>(m_channels.size()));
  if (records != settings.records) {
    settings.records = records;
    settings.recordsChanged = true;
  }
}

void ScopeModuleImpl::fillTransfer() {
  m_transfer.clear();
  if (finished()) {
    m_transfer.swap(m_results);
    return;
  }
  for (const auto& entry : m_results) {
    qmNode& node = *entry.second;
    if (node.empty()) continue;
    // An unfinished record stays for later reads; so does a finished one that the next
    // recording replaces.
    const bool lastFinished = (node.getLastChunkHeader()->flags & ChunkHeader::kFlagFinished) != 0;
    const std::size_t keep = lastFinished && !settings.lastReplace ? 0 : 1;
    qmNode::Ptr_t taken = node.createEmpty();
    m_transfer.emplace(entry.first, taken);
    const std::size_t count = node.chunkCount();
    if (count > keep) node.transfer(taken, count - keep);
    if (keep > 0) node.copyTo(taken, keep);
  }
}

double ScopeModuleImpl::progress() { return m_progress.load(); }

bool ScopeModuleImpl::hasNewData(uint64_t& lastTimestamp) {
  return checkTimestampChange(lastTimestamp, m_lastTimestamp.load());
}

void ScopeModuleImpl::readSpecifics(CoreNodeTree& result) { requestResultTransfer(result, m_transfer, "scope"); }

}  // namespace impl
}  // namespace quelmar
