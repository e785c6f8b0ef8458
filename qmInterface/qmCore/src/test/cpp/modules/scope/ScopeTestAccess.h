#pragma once
// Test helper: the worker steps of a scope module whose worker never runs, driven by the
// test thread.
#include "QMEvent.h"
#include "ScopeModuleImpl.h"

#include <cstring>
#include <string>

namespace quelmar {
namespace impl {

struct ScopeTestAccess {
  explicit ScopeTestAccess(ScopeModuleImpl& module) : m(module) {}

  /// The running pass's handling of a polled scope event.
  void takeEvent(const QMEvent& event) {
    QMEvent& polled = *m.m_event;
    polled.valueType = event.valueType;
    polled.count = event.count;
    std::memcpy(polled.path, event.path, sizeof(polled.path));
    polled.dataSize = event.dataSize;
    std::memcpy(polled.data, event.data, event.dataSize);
    polled.value = polled.data;
    m.takeScopeEvent();
  }
  void takeWave(const std::string& path, qmScopeWave wave) { m.takeScopeWave(path, wave); }
  void applyApproximateTimestamp(const std::string& path, qmScopeWave& wave) {
    m.applyApproximateTimestamp(path, wave);
  }
  /// What a read would receive now (the worker's side of the hand-over).
  CoreNodeTree read() {
    m.fillTransfer();
    CoreNodeTree taken;
    taken.swap(m.m_transfer);
    return taken;
  }
  void execute() { m.doExecute(); }
  void finish() {
    m.setFinished(true);
    m.onFinish();
  }
  CoreNodeTree& results() { return m.m_results; }
  ScopeSettings& settings() { return m.settings; }

  ScopeModuleImpl& m;
};

}  // namespace impl
}  // namespace quelmar
