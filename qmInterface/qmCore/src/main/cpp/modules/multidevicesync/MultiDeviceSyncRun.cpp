// One loop turn of the multi-device sync module: the claim of the group, the run
// states, the keep-alive and the end of a run.
#include "MultiDeviceSyncModuleImpl.h"

#include "CoreConnection.h"
#include "ModuleParamInt.h"
#include "ModuleParamString.h"
#include "QMLog.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quelmar {
namespace impl {

namespace multidevicesync_run {

void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// A claim that the server does not grant within this time fails rather than holding the
// worker (and every API call that waits for it) indefinitely.
constexpr int kClaimTimeoutMs = 2000;
constexpr int kClaimPollMs = 10;
constexpr int kHeldGroupPauseMs = 2000;
constexpr uint16_t kMonitorTurns = 20;
constexpr uint16_t kKeepAliveTurns = 11;

}  // namespace multidevicesync_run

void MultiDeviceSyncModuleImpl::onThreadStart() { trySetPriorityOfCurrentThread(PriorityNormal); }

void MultiDeviceSyncModuleImpl::run() {
  handleRequests();
  if (finished()) {
    multidevicesync_run::pause(10);
    return;
  }
  runTurn();
  multidevicesync_run::pause(100);
}

void MultiDeviceSyncModuleImpl::runTurn() {
  namespace r = multidevicesync_run;
  const int begun = runState;
  switch (begun) {
    case MDS_IDLE:
      claimGroupAndStart();
      break;
    case MDS_SYNCING: {
      const int next = strategy ? strategy->runStep() : MDS_FAILED;
      runState = (next >= MDS_IDLE && next <= MDS_MONITORING) ? next : MDS_FAILED;
      break;
    }
    case MDS_FAILED:
      setStatus(-1);
      if (strategy) strategy->stop();
      setStartParam(0);
      runState = MDS_IDLE;
      releaseGroup();
      break;
    case MDS_MONITORING:
      ++monitorCounter;
      if (monitorCounter > r::kMonitorTurns) {
        monitorCounter = 0;
        const bool synchronised = strategy && strategy->checkSync();
        if (synchronised) {
          setStatus(2);
        } else if (runState == MDS_MONITORING) {
          runState = MDS_FAILED;
        }
      }
      break;
    default:
      runState = MDS_FAILED;
      break;
  }
  if (begun != MDS_IDLE && begun != MDS_FAILED && !start) {
    endRunByUser();
  } else if (runState == MDS_SYNCING || runState == MDS_MONITORING) {
    if (++keepAliveCounter >= r::kKeepAliveTurns) {
      connection().setInt(groupPath("KEEPALIVE"), 1);
      keepAliveCounter = 0;
    }
  }
  if (phaseSync) {
    if (strategy) strategy->syncPhases();
    m_phaseSyncParam->set(int64_t{0});
  }
}

void MultiDeviceSyncModuleImpl::claimGroupAndStart() {
  // The group is fixed here for the whole run: a later change of "group" ends the run in
  // the group it claimed.
  m_activeGroup = groupSubstitution;
  if (m_groupParam->value < 0) {
    // No group node is touched without a group: "$group$" would reach the server as text.
    if (start) {
      postMessage("Error: Device group not set.");
      setStartParam(0);
    }
    return;
  }
  CoreConnection& server = connection();
  if (server.getInt(groupPath("LOCKED")) != 0) {
    mirrorHeldGroup();
    return;
  }
  const int64_t groupStatus = server.getInt(groupPath("STATUS"));
  if (m_recoverParam->value != 0 && (groupStatus == 1 || groupStatus == 2)) {
    regainGroup(groupStatus);
    return;
  }
  // A refused claim leaves STATUS 0 behind; its error stays until the next start.
  if (groupStatus == 0 && !start && !m_claimRefused && !m_messageParam->value.empty()) {
    m_messageParam->set(std::string());
  }
  if (!start) return;
  m_claimRefused = false;
  if (groupStatus == 1 || groupStatus == 2) setStatus(0);
  if (!createStrategy()) {
    runState = MDS_FAILED;
    return;
  }
  postMessage("Starting Multi-Device Sync.");
  if (groupStatus != -1 && groupStatus != 0) return;
  if (!claimGroup()) return;
  setStatus(1);
  server.setString(groupPath("DEVICES"), devices);
  runState = MDS_SYNCING;
  strategy->prepare();
}

void MultiDeviceSyncModuleImpl::mirrorHeldGroup() {
  postMessage("Devices are synchronized by another session.");
  m_statusParam->set(connection().getInt(groupPath("STATUS")));
  std::string groupDevices;
  connection().getString(groupPath("DEVICES"), groupDevices);
  m_devicesParam->set(groupDevices);
  pauseUnlessStopped(multidevicesync_run::kHeldGroupPauseMs);
}

void MultiDeviceSyncModuleImpl::regainGroup(int64_t groupStatus) {
  if (!claimGroup()) return;
  QM_LOG(logging::debug) << "Regaining group control.";
  std::string groupDevices;
  connection().getString(groupPath("DEVICES"), groupDevices);
  m_devicesParam->set(groupDevices);
  if (groupStatus == 1) {
    postMessage("Error during synchronization.");
    runState = MDS_FAILED;
    return;
  }
  if (!createStrategy()) {
    runState = MDS_FAILED;
    return;
  }
  setStartParam(1);
  setStatus(2);
  postMessage("Multi-Device Sync done. Monitoring...");
  runState = MDS_MONITORING;
  monitorCounter = 1000;
}

bool MultiDeviceSyncModuleImpl::claimGroup() {
  namespace r = multidevicesync_run;
  CoreConnection& server = connection();
  server.setInt(groupPath("KEEPALIVE"), 1);
  for (int waited = 0; !stopRequested(); waited += r::kClaimPollMs) {
    if (server.getInt(groupPath("LOCKED")) != 0) return true;
    if (waited >= r::kClaimTimeoutMs) break;
    r::pause(r::kClaimPollMs);
  }
  if (stopRequested()) return false;
  // Never held: neither STATUS nor LOCKED of the group is written.
  strategy.reset();
  m_claimRefused = true;
  postMessage("Error: Could not claim device group.");
  setStartParam(0);
  return false;
}

void MultiDeviceSyncModuleImpl::endRunByUser() {
  postMessage(std::string());
  setStatus(0);
  if (strategy) strategy->stop();
  releaseGroup();
  runState = MDS_IDLE;
}

void MultiDeviceSyncModuleImpl::releaseGroup() { connection().setInt(groupPath("LOCKED"), 0); }

std::string MultiDeviceSyncModuleImpl::groupPath(const std::string& node) const {
  return substitutePlaceholders(m_activeGroup, "/QM/MDS/GROUPS/$group$/" + node);
}

void MultiDeviceSyncModuleImpl::setStartParam(int64_t value) { m_startParam->set(value); }

bool MultiDeviceSyncModuleImpl::pauseUnlessStopped(int milliseconds) {
  constexpr int kSliceMs = 10;
  for (int slept = 0; slept < milliseconds; slept += kSliceMs) {
    if (stopRequested()) return false;
    multidevicesync_run::pause(std::min(kSliceMs, milliseconds - slept));
  }
  return !stopRequested();
}

bool MultiDeviceSyncModuleImpl::stopRequested() { return isStopped(); }

}  // namespace impl
}  // namespace quelmar
