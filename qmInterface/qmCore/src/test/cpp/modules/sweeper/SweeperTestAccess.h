#pragma once
// Arranges the worker state of a sweeper module whose worker never runs, for tests in
// which the test thread plays the worker. What the tests check they read through
// SweeperModuleImpl::inspect().
#include "SweeperModuleImpl.h"

#include "QMEvent.h"

#include <vector>

namespace quelmar {
namespace impl {

struct SweeperTestAccess {
  explicit SweeperTestAccess(SweeperModuleImpl& sweeper) : module(sweeper) {}

  std::vector<SweepDevice>& devices() { return module.m_devices; }
  SweepPlan& plan() { return module.m_setup.plan; }
  SweepSchedule& schedule() { return module.m_schedule; }
  AppliedSettings& applied() { return module.m_applied; }
  /// The event the worker steps handle, as a poll would have filled it.
  QMEvent& event() { return *module.m_intake.event; }
  /// The result waves; while a worker runs (a module made through its facade), only
  /// under results().finishedMutex and only while the module is finished.
  SweepResults& results() { return module.m_results; }

  SweeperModuleImpl& module;
};

}  // namespace impl
}  // namespace quelmar
