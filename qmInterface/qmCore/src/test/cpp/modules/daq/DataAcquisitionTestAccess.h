#pragma once
// Drives the worker steps of a data acquisition module whose worker never runs, for
// tests in which the test thread plays the worker.
#include "DataAcquisitionModuleImpl.h"

#include "DataAcquisitionSignal.h"
#include "FFTCalc.h"
#include "MetaDataQueues.h"
#include "PathSignalPair.h"
#include "QMEvent.h"
#include "WaitStopped.h"

#include <chrono>
#include <cstring>
#include <string>

namespace quelmar {
namespace impl {

struct DataAcquisitionTestAccess {
  explicit DataAcquisitionTestAccess(DataAcquisitionModuleImpl& daq) : module(daq) {}

  /// Puts event where a poll would have, then runs what recordData does with it.
  void intake(const QMEvent& event) {
    QMEvent& target = *module.m_event;
    std::memcpy(&target, &event, sizeof(QMEvent));
    target.value = target.data;
    std::string path(target.path);
    for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    module.intakeEvent(path);
    if (module.settings.type != 0) module.feedTrigger(path);
  }
  /// Enters a signal in the subscription table as the framework's subscribe would,
  /// without asking the server.
  void subscribe(const std::string& path, const std::string& signal, uint8_t mode) {
    SubscribedNodeMap& table = module.subscribedNodesRef();
    auto found = table.find(path);
    if (found == table.end()) found = table.emplace(path, initSubscribedNodeEntry(path)).first;
    const AddSignalResult added = addSignalToNodeEntry(found->second, signal, mode);
    added.signal->sigInfo = mode == SUBSCRIBE_MODULE ? makeModuleSigInfo(signal)
                                                     : parseSignal(PathSignalPair(path, signal)).info;
    rebuildNodeEntrySummary(found->second);
  }
  /// The trigger and segment step with its buffer period over.
  void processTriggersNow() {
    module.m_periodDeadline = DataAcquisitionModuleImpl::Clock::now() - std::chrono::seconds(1);
    module.processTriggers();
  }
  void processTriggers() { module.processTriggers(); }
  /// The trigger and segment step well within its buffer period, however slow the machine.
  void processTriggersInPeriod() {
    module.m_periodDeadline = DataAcquisitionModuleImpl::Clock::now() + std::chrono::hours(1);
    module.processTriggers();
  }
  /// What the "finish" grant does on the worker: the flag first, then the kind's reaction.
  void grantFinish() {
    module.setFinished(true);
    module.onFinish();
  }
  void runGridOutput() { module.runGridOutput(); }
  /// The module's FFT worker alone, for tests that drive everything else themselves.
  void startFftWorker() { module.m_fftCalc->start(); }
  void stopFftWorker() {
    module.m_fftCalc->stop();
    test::waitUntilStopped(*module.m_fftCalc);
  }
  const CoreNodeTree& output() { return module.m_grid.outputTree(); }
  void transferTriggerSettings() { module.transferTriggerSettings(); }
  bool lookupGridSignals(const std::string& path, std::vector<GridSignal>& signals) {
    return module.lookupGridSignals(path, signals);
  }
  const SubscribedNodeMap& subscribed() { return module.subscribedNodes(); }

  DataAcquisitionModuleImpl::InputTree& inputs() { return module.m_inputTree; }
  DataAcquisitionModuleImpl::TriggerMap& triggers() { return module.m_triggerMap; }
  TriggerEventQueue& events() { return module.m_triggerEvents; }
  MetaDataQueues& queues() { return *module.m_queues; }
  DAQDemodSettingsMap& demods() { return module.m_demodInfos; }
  uint64_t& lastDataTimestamp() { return module.m_lastDataTimestamp; }
  bool continuousStarted() const { return module.m_continuousStarted; }
  uint64_t continuousSpan() const { return module.m_continuousSpan; }

  DataAcquisitionModuleImpl& module;
};

}  // namespace impl
}  // namespace quelmar
