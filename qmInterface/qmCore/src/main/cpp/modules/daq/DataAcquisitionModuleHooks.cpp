// The data acquisition module's subscribe and unsubscribe hooks with the bookkeeping of
// demodulator settings, the restart and the resolution of the trigger source.
#include "DataAcquisitionModuleImpl.h"

#include "DataAcquisitionEngine.h"
#include "DataAcquisitionSignal.h"
#include "DataAcquisitionTriggers.h"
#include "GridBuffer.h"
#include "MetaDataQueues.h"
#include "ModuleHelpers.h"
#include "ModuleParamInt.h"
#include "ModuleParamString.h"
#include "PathLevels.h"
#include "PathSignalPair.h"
#include "QMClientException.h"
#include "QMLog.h"
#include "TriggerSignalIndex.h"

#include <algorithm>

namespace quelmar {
namespace impl {

namespace {

std::string demodSettingPath(const std::string& device, std::size_t demod, const char* leaf) {
  PlaceholderList variables;
  setTemplateVariable(variables, "device", device);
  setTemplateVariable(variables, "demod", std::to_string(demod));
  return substitutePlaceholders(variables, std::string("/$device$/demods/$demod$/") + leaf);
}

/// Releases the flag on return, also when the resolution throws.
class FlagGuard {
 public:
  explicit FlagGuard(bool& flag) : m_flag(flag) { m_flag = true; }
  ~FlagGuard() { m_flag = false; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool& m_flag;
};

}  // namespace

SubscribeSignalResult DataAcquisitionModuleImpl::subscribeSignal(const PathSignalPair& signal, uint8_t mode) {
  // The module's own subscriptions (trigger source, demodulator settings) need no parsing.
  if (mode == SUBSCRIBE_MODULE) return SubscribeSignalResult{true, makeModuleSigInfo(signal.signal)};
  SubscribeSignalResult parsed = parseSignal(signal);
  if (!parsed.accepted) return parsed;
  const auto demod = demodIndexFromPath(signal.path);
  if (!demod.first) return parsed;
  const std::string dev = getDeviceFromPath(signal.path);
  std::vector<DAQDemodSettings>& infos = m_demodInfos[dev];
  const auto n = static_cast<std::size_t>(demod.second);
  if (demod.second >= infos.size()) {
    // Demodulator numbers come from the server's own node listing, so they are small.
    infos.resize(n + 1);
    readDemodSettings(dev, n);
  }
  QM_LOG(logging::debug) << "DemodInfos for " << dev << ", size = " << infos.size();
  if (!m_demodInfos[dev][n].settingsSubscribed) {
    m_demodInfos[dev][n].settingsSubscribed = true;
    doSubscribe(demodSettingPath(dev, n, "order"), SUBSCRIBE_MODULE);
    doSubscribe(demodSettingPath(dev, n, "timeconstant"), SUBSCRIBE_MODULE);
    doSubscribe(demodSettingPath(dev, n, "rate"), SUBSCRIBE_MODULE);
  }
  return parsed;
}

void DataAcquisitionModuleImpl::unsubscribeSignal(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>&,
                                                  uint8_t mode) {
  if (mode == SUBSCRIBE_MODULE) return;
  if (signal.fullName() == "*") {
    for (auto& device : m_demodInfos) {
      for (DAQDemodSettings& demod : device.second) {
        demod.settingsSubscribed = false;
        demod.inUse = false;
      }
    }
    return;
  }
  if (!signal.signal.empty()) return;
  const auto demod = demodIndexFromPath(signal.path);
  if (!demod.first) return;
  std::vector<DAQDemodSettings>& infos = m_demodInfos[getDeviceFromPath(signal.path)];
  // Resubscribing the demodulator later subscribes its settings nodes again.
  if (demod.second < infos.size()) infos[static_cast<std::size_t>(demod.second)].settingsSubscribed = false;
}

void DataAcquisitionModuleImpl::readDemodSettings(const std::string& dev, std::size_t demod) {
  DAQDemodSettings& record = m_demodInfos[dev][demod];
  record.timeConstant = connection().getDouble(demodSettingPath(dev, demod, "timeconstant"));
  record.order = connection().getInt(demodSettingPath(dev, demod, "order"));
}

void DataAcquisitionModuleImpl::resetState() {
  if (m_transferringSettings) return;
  // Before anything changes: a refused start leaves the module as it was.
  checkDaqGridSize(static_cast<uint64_t>(std::max<int32_t>(settings.gridRows, 1)),
                   static_cast<uint64_t>(std::max<int32_t>(settings.gridCols, 1)));
  if (!settings.nodePath.empty()) {
    const std::string dev = getDeviceFromPath(settings.nodePath);
    if (!dev.empty()) deviceParam->set(dev);
  }
  transferTriggerSettings();
  adjustColumnsForSpectra();
  // A segment still in the FFT worker belongs to the measurement before.
  m_queues->advanceGeneration();
  m_grid.resetState();
  m_inputTree.clear();
  sampleSpacingKnown = false;
  m_continuousStarted = false;
  m_continuousStart = 0;
  m_dataSinceReset = false;
  m_triggerEvents.clear();
  m_triggerMap.clear();
  m_loadFactor = 1.0;
  m_runOpen = true;
  publishProgress();
  enable = true;
  enableParam->set(int64_t{1});
  if (!device.empty()) {
    std::vector<DAQDemodSettings>& infos = m_demodInfos[device];
    for (std::size_t i = 0; i < infos.size(); ++i) {
      if (infos[i].settingsSubscribed) readDemodSettings(device, i);
    }
  }
  forceDemodulatorRates();
  // Settings written before take effect before the measurement starts.
  if (!device.empty()) connection().echoDevice(device);
}

void DataAcquisitionModuleImpl::adjustColumnsForSpectra() {
  const auto cols = static_cast<uint32_t>(std::max<int32_t>(settings.gridCols, 0));
  const uint32_t d = columnsForSpectra(subscribedNodes(), cols);
  if (d == cols) return;
  settings.gridCols = static_cast<int32_t>(d);
  gridColsParam->set(static_cast<int64_t>(d));
  QM_LOG(logging::status) << "Found frequency domain signal. Will change column size to " << d << ".";
}

std::string DataAcquisitionModuleImpl::lowpassPath() const {
  PlaceholderList variables;
  setTemplateVariable(variables, "device", device);
  return substitutePlaceholders(variables, "/$device$/trigger/lowpass");
}

void DataAcquisitionModuleImpl::transferTriggerSettings() {
  FlagGuard transferring(m_transferringSettings);
  const std::string old = settings.nodePath;
  if (settings.triggerNode.empty()) {
    settings.nodePath.clear();
  } else {
    const PathSignalPair source(settings.triggerNode);
    const std::string lower = lowerCasePath(source.path);
    if (lower.empty() || lower[0] != '/') {
      QM_THROW(QMAPIException("The parameter 'trigger/triggernode' must be an absolute path."));
    }
    // Both tables are asked before anything is stored: a refused source leaves the one
    // in force complete.
    const auto signalIndex = static_cast<int64_t>(signalIndexFromNode(source));
    const bool line = signalIndex == static_cast<int64_t>(kHwTriggerSignalIndex);
    const auto hwIndex = line ? static_cast<int64_t>(hwTriggerIndexFromNode(source)) : int64_t{0};
    settings.nodePath = lower;
    settings.signalIndex = signalIndex;
    settings.hwTriggerIndex = hwIndex;
    doSubscribe(settings.nodePath, SUBSCRIBE_MODULE);
  }
  // The new source is subscribed before the old one is dropped.
  if (old != settings.nodePath && !old.empty()) doUnsubscribe(old, SUBSCRIBE_MODULE);
  if (settings.type == 4 || settings.type == 7) addLowpassEntry();
}

void DataAcquisitionModuleImpl::addLowpassEntry() {
  const std::string path = lowpassPath();
  SubscribedNodeMap& table = subscribedNodesRef();
  if (table.count(path) != 0) return;
  // No server subscription: the engine writes the trigger's band-limited samples into
  // this node. Its one signal reads field 0, so that the output has a value row.
  SubscribedNodeEntry entry = initSubscribedNodeEntry(path);
  const AddSignalResult added = addSignalToNodeEntry(entry, "", SUBSCRIBE_USER);
  added.signal->sigInfo = makeModuleSigInfo("");
  rebuildNodeEntrySummary(entry);
  table.emplace(path, std::move(entry));
}

}  // namespace impl
}  // namespace quelmar
