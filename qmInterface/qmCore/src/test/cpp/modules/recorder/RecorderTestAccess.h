#pragma once
// Drives the worker steps of a recorder module whose worker never runs, for tests in
// which the test thread plays the worker.
#include "RecorderModuleImpl.h"

#include "QMEvent.h"

#include <cstring>

namespace quelmar {
namespace impl {

struct RecorderTestAccess {
  explicit RecorderTestAccess(RecorderModuleImpl& recorder) : module(recorder) {}

  /// Puts event where a poll would have, then runs the running pass's intake of it.
  void intake(const QMEvent& event) {
    QMEvent& target = *module.m_event;
    std::memcpy(&target, &event, sizeof(QMEvent));
    target.value = target.data;
    module.intakeEvent();
  }
  void queueForcedTrigger() { module.queueForcedTrigger(); }
  void runFrameClock() { module.runFrameClock(); }
  void clearHistoryIfRequested() { module.clearHistoryIfRequested(); }
  void handBackFoundLevel(qmTrigger& trigger) { module.handBackFoundLevel(trigger); }
  /// A period step as the running pass makes it once the period is over.
  void periodStep() { module.m_recording.processBufferPeriod(module.periodContext()); }
  /// What the "finish" grant does on the worker: the flag first, then the kind's reaction.
  void grantFinish() {
    module.setFinished(true);
    module.onFinish();
  }
  /// A run that ends by itself (its count reached) sets the flag alone.
  void endRun() { module.setFinished(true); }
  RecorderRecording& recording() { return module.m_recording; }

  RecorderModuleImpl& module;
};

}  // namespace impl
}  // namespace quelmar
