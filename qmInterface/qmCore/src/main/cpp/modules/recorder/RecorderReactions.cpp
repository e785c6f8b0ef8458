// What the recorder does when a parameter changes: fit buffer, delay and duration into
// each other, resolve the trigger source, read the device, keep the derived trigger
// fields up to date and restart when the source or the type changes.
#include "RecorderParams.h"

#include "ModuleHelpers.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "ModuleParamString.h"
#include "ModuleValueDblRef.h"
#include "PathLevels.h"
#include "PathSignalPair.h"
#include "QMClientException.h"
#include "QMLog.h"
#include "TriggerSignalIndex.h"

#include <algorithm>

namespace quelmar {

namespace {

// A duration of zero or less is replaced by this, seconds.
constexpr double kSmallestDuration = 1e-6;
// Room the automatic buffer size leaves beyond the segment.
constexpr double kBufferHeadroom = 1.05;

/// The member takes the parameter's text; true when that changed the member.
bool copyStringParam(std::string& member, const ModuleParamString& param) {
  const bool changed = member != param.value;
  member = param.value;
  return changed;
}

uint32_t lowBits(int64_t value) { return static_cast<uint32_t>(static_cast<uint64_t>(value)); }

}  // namespace

void RecorderParams::applyTriggerSettings() {
  transferTriggerNodeSettings();
  dropPendingTriggerEvents();
}

void RecorderParams::transferTriggerNodeSettings() {
  TriggerSettings& s = settings;
  if (!s.triggerNode.empty()) {
    const PathSignalPair source(s.triggerNode);
    const std::string path = lowerCasePath(source.path);
    if (path.empty() || path[0] != '/') {
      QM_THROW(QMAPIException("The parameter 'trigger/0/triggernode' must be an absolute path."));
    }
    // Both tables checked before anything is stored: a refused source leaves the one
    // in force complete.
    const auto signalIndex = static_cast<int64_t>(signalIndexFromNode(source));
    const bool line = signalIndex == static_cast<int64_t>(kHwTriggerSignalIndex);
    const auto hwIndex = line ? static_cast<int64_t>(hwTriggerIndexFromNode(source)) : int64_t{0};
    s.nodePath = path;
    s.signalIndex = signalIndex;
    s.hwTriggerIndex = hwIndex;
    return;
  }
  if (!s.path.empty() && s.path[0] != '/' && deviceParam->value.empty()) {
    QM_THROW(QMAPIException("Device has not been set. The parameter 'trigger/device' must be set to a device ID in "
                            "order for the recorder module to work."));
  }
  s.nodePath = makeAbsoluteNodePath(s.path, device);
}

void RecorderParams::adjustBufferAndDuration() {
  TriggerSettings& s = settings;
  double buffer = bufferSizeParam->value;
  const bool bufferChanged = doubleValueChanged(m_bufferInForce, buffer);
  if (bufferChanged) {
    if (buffer < kRecorderBufferMargin) {
      // The member first, so that the binding sees no change and runs no reaction.
      buffer = kRecorderBufferMargin;
      bufferSize = buffer;
      bufferSizeParam->set(buffer);
    }
    m_bufferInForce = buffer;
    bufferPeriodChanged();
  }
  double available = buffer - kRecorderBufferMargin;
  if (-available > s.delay) {
    // The pre-trigger part must fit into the buffer.
    s.delay = -available;
    delayParam->set(s.delay);
  }
  const double oldDuration = s.duration;
  s.duration = durationParam->value;
  if (doubleValueChanged(oldDuration, s.duration)) {
    if (!(s.duration > 0)) {
      QM_LOG(logging::warning) << "Duration must not be smaller or equal zero. Will change it to 1 us.";
      s.duration = kSmallestDuration;
      durationParam->set(kSmallestDuration);
    }
    if (!bufferChanged) fitBufferToDuration();
  }
  buffer = bufferSize;
  available = buffer - kRecorderBufferMargin;
  if (s.delay + s.duration > available) {
    s.duration = available > s.duration ? s.duration : available;
    const double latestDelay = available - s.duration;
    s.delay = s.delay <= latestDelay ? s.delay : latestDelay;
    delayParam->set(s.delay);
    durationParam->set(s.duration);
  }
  applyTriggerSettings();
}

void RecorderParams::fitBufferToDuration() {
  const TriggerSettings& s = settings;
  const double needed = (std::max(0.0, s.delay) + s.duration) * kBufferHeadroom + kRecorderBufferMargin;
  const double candidate = kRecorderBufferMargin > needed ? kRecorderBufferMargin : needed;
  // A buffer of up to 1 s chosen by the user stays; the segment is cut to fit it instead.
  if (!(candidate > 1.0 || bufferSize > 1.0)) return;
  bufferSize = candidate > 1.0 ? candidate : 1.0;
  bufferSizeParam->set(bufferSize);
  m_bufferInForce = bufferSize;
  bufferPeriodChanged();
  QM_LOG(logging::status) << "Updated the SW trigger buffer size automatically to " << bufferSize
                          << "s in order to match the requested recording time.";
}

void RecorderParams::onChangeDevice() {
  if (device.empty()) {
    // No device, no clock: nothing that needs ticks runs until one is set.
    deviceTimeBase = 0.0;
  } else {
    readDevice();
  }
  applyTriggerSettings();
}

void RecorderParams::onChangeEndless() {
  settings.endless = endless;
  applyTriggerSettings();
}

void RecorderParams::onChangeForceTrigger() {
  if (forceTriggerParam->value == 0) return;
  requestForcedTrigger();
  forceTriggerParam->set(int64_t{0});
}

void RecorderParams::onChangeTriggerSource() {
  TriggerSettings& s = settings;
  bool changed = copyStringParam(s.triggerNode, *triggerNodeParam);
  if (!s.triggerNode.empty()) {
    if (!changed) return;
  } else {
    s.signalIndex = sourceParam->value;
    s.hwTriggerIndex = hwTrigSourceParam->value;
    changed = copyStringParam(s.path, *pathParam) || changed;
    if (!changed) return;
  }
  clearHistoryAndRestart();
}

void RecorderParams::onChangeTriggerType() { clearHistoryAndRestart(); }

void RecorderParams::clearHistoryAndRestart() {
  // The run loop empties the recorded history at its next pass.
  m_clearHistoryRequest = true;
  restartIfRunning();
  applyTriggerSettings();
}

void RecorderParams::onChangeHysteresis() {
  settings.setHysteresis(hysteresisParam->value);
  applyTriggerSettings();
}

void RecorderParams::onChangeGridMode() {
  settings.gridMode = static_cast<int32_t>(lowBits(gridModeParam->value));
  applyTriggerSettings();
}

void RecorderParams::onChangeGridOperation() {
  settings.gridOperation = static_cast<int32_t>(lowBits(gridOperationParam->value));
  applyTriggerSettings();
}

void RecorderParams::onChangeGridDirection() {
  settings.gridDirection = static_cast<int32_t>(lowBits(gridDirectionParam->value));
  applyTriggerSettings();
}

void RecorderParams::onChangeGridCols() {
  if (gridColsParam->value <= 0) gridColsParam->set(int64_t{1});
  settings.gridCols = static_cast<int32_t>(lowBits(gridColsParam->value));
  applyTriggerSettings();
}

void RecorderParams::onChangeGridRows() {
  if (gridRowsParam->value <= 0) gridRowsParam->set(int64_t{1});
  settings.gridRows = static_cast<int32_t>(lowBits(gridRowsParam->value));
  applyTriggerSettings();
}

void RecorderParams::onChangeGridRepetitions() {
  if (gridRepetitionsParam->value <= 0) gridRepetitionsParam->set(int64_t{1});
  applyTriggerSettings();
}

}  // namespace quelmar
