#pragma once
// Drives the worker steps of a zoom FFT module whose worker never runs (or is held),
// for tests in which the test thread plays the worker.
#include "BinaryFFT.h"
#include "QMEvent.h"
#include "ZoomFFTModuleImpl.h"

#include <cstring>

namespace quelmar {
namespace impl {

struct ZoomFFTTestAccess {
  explicit ZoomFFTTestAccess(ZoomFFTModuleImpl& zoom) : module(zoom) {}

  /// Puts event where a poll would have, then runs the running pass's intake of it.
  void intake(const QMEvent& event) {
    QMEvent& target = *module.m_event;
    std::memcpy(&target, &event, sizeof(QMEvent));
    target.value = target.data;
    module.intakeEvent();
  }
  std::map<std::string, std::shared_ptr<BinaryFFT>>& calculators() { return module.m_calculators; }
  std::vector<ZoomDemodInfo>& demodInfos() { return module.m_demodInfos; }
  CoreNodeTree& results() { return module.m_results; }
  double timeBase() const { return module.m_timeBase; }
  void setFinished(bool finished) { module.setFinished(finished); }

  ZoomFFTModuleImpl& module;
};

}  // namespace impl
}  // namespace quelmar
