// The data acquisition engine: one polled event per call, filed into the input node of
// its path, watched when the module subscribed the node itself, and fed through the
// trigger source's trigger.
#include "DataAcquisitionModuleImpl.h"

#include "AppendSupport.h"
#include "CreateEmptyNode.h"
#include "CreateNodeTrigger.h"
#include "DataAcquisitionEngine.h"
#include "DataAcquisitionSignal.h"
#include "DataAcquisitionTriggers.h"
#include "ModuleHelpers.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "ModuleValueDblRef.h"
#include "QMEvent.h"
#include "QMException.h"
#include "QMLog.h"
#include "SampleNodes.h"
#include "ValueTypeTable.h"

#include <boost/algorithm/string/predicate.hpp>

#include <cctype>
#include <cstring>
#include <limits>
#include <mutex>

namespace quelmar {
namespace impl {

namespace {

// The longest one poll may wait for an event, so that a running pass gets control back at least
// every half second even when nothing arrives.
constexpr uint32_t kRunningPollTimeoutMs = 500;

// True for demodulator and impedance sample nodes, the two kinds whose timestamps
// applyTimestampRule trusts on device family 1; the test is by the node's dynamic type.
bool isDeviceClockNode(const qmNode& node) {
  return dynamic_cast<const qmData<qmDemodSample>*>(&node) != nullptr ||
         dynamic_cast<const qmData<CoreImpedanceSample>*>(&node) != nullptr;
}

}  // namespace

// One pass step: a poll that times out or brings no data does nothing. Paths are lowercased first,
// so the input tree and trigger map lookups match the lowercased trigger source path; a trigger
// type of 0 skips the trigger entirely.
void DataAcquisitionModuleImpl::recordData() {
  connection().pollRawEvent(*m_event, kRunningPollTimeoutMs);
  if (!eventHoldsData(*m_event)) return;
  const std::string path = lowerCaseEventPath(*m_event);
  intakeEvent(path);
  if (settings.type != 0) feedTrigger(path);
}

// Nodes already in the input tree take the event directly. Otherwise the subscription table
// decides: a user signal creates the input node (and, for the first input of a known device, the
// low-pass node ahead of it), and a module signal goes to watchModuleNode.
void DataAcquisitionModuleImpl::intakeEvent(const std::string& path) {
  const auto found = m_inputTree.find(path);
  if (found != m_inputTree.end()) {
    qmNode& node = *found->second;
    node.appendData(*m_event);
    applyTimestampRule(node);
    return;
  }
  const SubscribedNodeMap& table = subscribedNodes();
  const auto entry = table.find(path);
  if (entry == table.end()) {
    QM_LOG(logging::warning) << "Found not subscribed node '" << path << "'.";
    return;
  }
  const bool byUser = entry->second.hasUserSignal;
  const bool byModule = entry->second.hasModuleSignal;
  if (byUser) {
    // The low-pass node is created empty (append false), since this event belongs to the path, not
    // to the low-pass node.
    if (m_inputTree.empty() && !device.empty()) addNode(lowpassPath(), QM_VALUE_DOUBLE_TS, false);
    addNode(path, m_event->valueType, true);
  }
  // A path that both the user and the module subscribed is watched only on its first event,
  // because later events are taken by the input tree branch above; module-only paths never enter
  // the tree and are watched on every event.
  if (!byModule) {
    if (!byUser) QM_LOG(logging::warning) << "Found not subscribed node '" << path << "'.";
    return;
  }
  watchModuleNode(path);
}

// Warns at most once per path, since the set insert succeeds only the first time; always returns
// false so callers can return its result as a failed add.
bool DataAcquisitionModuleImpl::warnUnknownTypeOnce(const std::string& path, uint32_t valueType) {
  // One odd stream must not end the measurement: its events are dropped, said once.
  if (m_unknownTypePaths.insert(path).second) {
    QM_LOG(logging::warning) << "Unknown event type. Events of '" << path << "' (value type " << valueType
                             << ") are ignored by the data acquisition module.";
  }
  return false;
}

bool DataAcquisitionModuleImpl::addNode(const std::string& path, uint32_t valueType, bool append) {
  // The empty visitor only asks whether the value type is known at this API level.
  const bool known = visitValueType(valueType, m_apiLevel, [](auto, const ValueTypeRow&) {});
  // An unknown type adds no node, so the next event of the path comes back here and is dropped
  // silently.
  if (!known) return warnUnknownTypeOnce(path, valueType);
  qmNode::Ptr_t node = createEmptyNode(static_cast<QMValueType_enum>(valueType), m_apiLevel);
  // Only double-with-timestamp streams of PID or boxcar sample paths are marked equisampled.
  if (valueType == QM_VALUE_DOUBLE_TS && (isPidStreamPath(path) || isBoxcarSamplePath(path))) {
    node->setEquisampled(true);
  }
  node->setTimeBase(connection().getTimeBase(path));
  node->setChunkCount(static_cast<std::size_t>(bufferCount));
  node->setDetectSampleLoss(hasInputFlag(flags, kInputFlagDetectLoss));
  // append is false for the low-pass node, which stays empty until the engine writes into it.
  if (append) node->appendData(*m_event);
  applyTimestampRule(*node);
  m_inputTree.emplace(path, node);
  return true;
}

// Nodes without timestamps are stamped with the last data timestamp; timestamped nodes advance
// that timestamp instead, except non-clock nodes on device family 1.
void DataAcquisitionModuleImpl::applyTimestampRule(qmNode& node) {
  if (!node.timestamped()) {
    node.updateLastTimestamp(m_lastDataTimestamp);
  } else if (deviceFamily != 1 || isDeviceClockNode(node)) {
    // On PX2 devices only demodulator and impedance samples carry the device clock.
    m_lastDataTimestamp = node.getLastTimestamp();
    m_dataSinceReset = true;
  }
}

void DataAcquisitionModuleImpl::watchModuleNode(const std::string& path) {
  // The trigger source is also a module subscription, but its events belong to the trigger, so
  // they must not restart the measurement; the comparison ignores case.
  if (boost::algorithm::iequals(path, settings.nodePath)) return;
  const DemodSettingPath setting = classifyDemodSettingPath(path);
  switch (setting.node) {
    case DemodSettingNode::Rate:
      onRateUpdate(path, setting.device, setting.indexText);
      return;
    case DemodSettingNode::Order:
    case DemodSettingNode::TimeConstant:
      onFilterUpdate(path, setting.device, setting.indexText, setting.node == DemodSettingNode::Order);
      return;
    case DemodSettingNode::None:
      break;
  }
  // Any other module-subscribed node (not the source, not a rate, order or time constant) restarts
  // the measurement on each update.
  QM_LOG(logging::status) << "Received update for '" << path << "' - restarting.";
  resetState();
}

namespace {

/// The value of the event's last element; the caller has checked that the value type is known.
double lastEventValue(const QMEvent& event, QMAPIVersion_enum apiLevel) {
  // A throwaway node decodes the event, so any known value type yields a double without a per-type
  // switch.
  qmNode::Ptr_t scratch = createEmptyNode(static_cast<QMValueType_enum>(event.valueType), apiLevel);
  scratch->appendData(event);
  return scratch->getLastValue();
}

/// The demodulator number of a settings path, or false after a warning: a number beyond
/// 64 bits comes from no real device, and its update must not end the measurement.
bool demodNumber(const std::string& path, const std::string& indexText, uint64_t& n) {
  // For example "3" gives n = 3; text that is not a number, or too large, gives false.
  if (tryLexicalCastToULong(indexText, n)) return true;
  QM_LOG(logging::warning) << "Demodulator index of '" << path << "' is not a number; the update is ignored.";
  return false;
}

}  // namespace

void DataAcquisitionModuleImpl::onRateUpdate(const std::string& path, const std::string& dev,
                                             const std::string& indexText) {
  uint64_t n = 0;
  if (!demodNumber(path, indexText, n)) return;
  std::vector<DAQDemodSettings>& infos = m_demodInfos[dev];
  // A demodulator that no subscription has recorded yet is ignored.
  if (n >= infos.size()) return;
  const DAQDemodSettings& demod = infos[static_cast<std::size_t>(n)];
  // Rate changes matter only with spectra enabled, and only for demodulators whose settings are
  // subscribed or in use.
  if (!(demod.settingsSubscribed || demod.inUse) || !spectrumEnable) return;
  if (!visitValueType(m_event->valueType, m_apiLevel, [](auto, const ValueTypeRow&) {})) {
    warnUnknownTypeOnce(path, m_event->valueType);
    return;
  }
  const double rate = lastEventValue(*m_event, m_apiLevel);
  QM_LOG(logging::status) << "Detected sampling rate change on subscribed demodulator " << path << ": " << rate
                          << " Hz";
  // An unchanged span does not restart, so repeated updates of the same rate cost nothing.
  if (!doubleValueChanged(frequencySpan, rate)) return;
  {
    // Held only for the span itself: the restart below talks to the device.
    std::lock_guard<std::mutex> lock(errorMutex());
    frequencySpan = rate;
    frequencySpanParam->set(rate);
  }
  resetState();
}

void DataAcquisitionModuleImpl::onFilterUpdate(const std::string& path, const std::string& dev,
                                               const std::string& indexText, bool order) {
  uint64_t n = 0;
  if (!demodNumber(path, indexText, n)) return;
  if (!visitValueType(m_event->valueType, m_apiLevel, [](auto, const ValueTypeRow&) {})) {
    warnUnknownTypeOnce(path, m_event->valueType);
    return;
  }
  std::vector<DAQDemodSettings>& infos = m_demodInfos[dev];
  if (n < infos.size()) {
    const double value = lastEventValue(*m_event, m_apiLevel);
    DAQDemodSettings& demod = infos[static_cast<std::size_t>(n)];
    if (order) {
      // The order arrives as a double and is truncated to an integer.
      demod.order = static_cast<int64_t>(value);
    } else {
      demod.timeConstant = value;
    }
  }
  // With spectra and automatic bandwidth the filter setting feeds the bandwidth, so the
  // measurement restarts.
  if (spectrumEnable && autoBandwidth) {
    QM_LOG(logging::status) << "Received update for '" << path << "' - restarting.";
    resetState();
  }
  // Counted first: a restart changes the subscription table being looked at.
  std::size_t spectrumNodes = 0;
  for (const auto& entry : subscribedNodes()) {
    for (const auto& signal : entry.second.signals) {
      if (DataAcquisitionModuleSigInfo::get(signal.second.sigInfo).fft) {
        ++spectrumNodes;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < spectrumNodes; ++i) {
    QM_LOG(logging::status) << "Received update for '" << path << "' - restarting.";
    resetState();
  }
}

// Every polled path gets a trigger entry on its first event, but only the trigger source's events
// are processed by it.
void DataAcquisitionModuleImpl::feedTrigger(const std::string& path) {
  const bool source = path == settings.nodePath;
  // The queue limit is rows × repetitions × count, negatives clamped to 0 and the products
  // saturating; for example 2 rows, 3 repetitions and count 4 give 24.
  const uint64_t maxQueued = saturatingTicksProduct(
      saturatingTicksProduct(static_cast<uint64_t>(std::max<int32_t>(settings.gridRows, 0)), settings.gridRepetitions),
      static_cast<uint64_t>(std::max<int64_t>(settings.count, 0)));
  auto found = m_triggerMap.find(path);
  if (found == m_triggerMap.end()) {
    // A source that was already refused is not tried again on each event.
    if (m_unknownTypePaths.count(path) != 0 && source) return;
    const double nodeTimeBase = connection().getTimeBase(path);
    qmTrigger::Ptr_t created;
    try {
      created = createNodeTrigger(path, *m_event, settings, nodeTimeBase, TriggerCreationTable::DataAcquisition);
    } catch (const QMException&) {
      // Only a source whose value type has no trigger kind is refused.
      warnUnknownTypeOnce(path, m_event->valueType);
      return;
    }
    found = m_triggerMap.emplace(path, created).first;
  }
  if (!source) return;
  qmTrigger& trigger = *found->second;
  // The last data timestamp is passed along, so the trigger works in the same time frame as
  // applyTimestampRule.
  trigger.process(*m_event, m_triggerEvents, maxQueued, m_lastDataTimestamp);
  handBackFoundLevel(trigger);
}

void DataAcquisitionModuleImpl::handBackFoundLevel(qmTrigger& trigger) {
  // When the trigger has taken on a found level, find-level is switched back off and the level and
  // hysteresis from the settings are published to their parameters.
  if (!trigger.adoptFoundLevel()) return;
  findLevelParam->set(int64_t{0});
  levelParam->set(settings.level);
  hysteresisParam->set(settings.hysteresis);
}

}  // namespace impl
}  // namespace quelmar
