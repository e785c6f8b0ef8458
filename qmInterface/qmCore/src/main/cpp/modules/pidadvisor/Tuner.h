#pragma once
// Tuning on the running device: every cost evaluation writes trial gains to the PID
// unit, waits for them to apply and measures the PID error stream; the cost is the
// squared variance plus the squared mean of the error. Lives for one tuning run on the
// module thread.
#include "DeviceParams.h"
#include "PidAdvisorSettings.h"
#include "TunerErrorSamples.h"

#include "Placeholders.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

class CoreConnection;
struct QMEvent;

/// One gain the tuner writes: the device node template and the label of its log text.
struct TunerGainNode {
  int64_t bit;
  const char* pathTemplate;  ///< e.g. "/$device$/pids/$pid$/p"
  const char* label;         ///< e.g. " P = "
};

/// The gains selected by mode, in the order of the parameter vector (P, I, D, D-limit).
std::vector<TunerGainNode> tunerGainNodes(int64_t mode);

class Tuner {
 public:
  /// Subscribes "/device/pids/index/stream/error" and sets its rate to 220000 Hz;
  /// throws what the connection throws. connection and interruptFlag (may be null)
  /// must outlive the tuner and its copies.
  Tuner(CoreConnection& connection, const std::string& device, uint64_t pidIndex, const DeviceParams& deviceParams,
        const PidAdvisorSettings& settings, const std::atomic<bool>* interruptFlag);
  /// Copies share the poll buffer and the subscription; the last one to go unsubscribes.
  Tuner(const Tuner&) = default;
  Tuner& operator=(const Tuner&) = default;
  ~Tuner();

  /// The device's current gains selected by tunerMode; empty when no bit is set.
  std::vector<double> startPoint();
  /// Writes the gains x, synchronises and measures tunerAverageTime of the error
  /// stream. A short x throws std::out_of_range, a raised interrupt flag
  /// QMInterruptException.
  double operator()(const std::vector<double>& x);

  const PlaceholderList& pathVariables() const { return m_pathVariables; }

 private:
  struct Subscription;

  CoreConnection* m_connection;
  std::string m_device;
  uint64_t m_pidIndex;
  PlaceholderList m_pathVariables;
  DeviceParams m_deviceParams;
  PidAdvisorSettings m_settings;
  const std::atomic<bool>* m_interruptFlag;
  std::shared_ptr<QMEvent> m_pollEvent;
  std::shared_ptr<Subscription> m_subscription;
};

}  // namespace quelmar
