#pragma once
// The model-based advice: a target step response derived once from the target
// bandwidth, and a cost (mean absolute deviation of the closed loop's simulated step
// response from it) for the minimiser. Lives for one advice run on the module thread.
#include "DeviceParams.h"
#include "PidAdvisorSettings.h"

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace quelmar {

/// Gain-selection mode bits: the optimisation's parameter vector holds one entry per set
/// bit, in this order.
constexpr int64_t kGainBitP = 1;
constexpr int64_t kGainBitI = 2;
constexpr int64_t kGainBitD = 4;
constexpr int64_t kGainBitDLimit = 8;

/// p, i, d, dLimitTimeConstant of settings, one entry per bit set in mode.
std::vector<double> packGains(const PidAdvisorSettings& settings, int64_t mode);
/// Writes x into p, i, d, dLimitTimeConstant by the bits of mode; a short x throws
/// std::out_of_range (the gains before the missing entry are already written).
void unpackGains(PidAdvisorSettings& settings, int64_t mode, const std::vector<double>& x);

class PidFit {
 public:
  /// Computes the loop delay, fitBw, the simulated window and the target response. The
  /// interrupt flag (may be null) must outlive the fit; a raised flag makes the
  /// simulations throw QMInterruptException.
  PidFit(const DeviceParams& deviceParams, const PidAdvisorSettings& settings, const std::atomic<bool>* interruptFlag,
         bool wholeLoop);

  /// Sets p, and by the mode bits i and d, from the open-loop gain at fitBw.
  void initialGuess();
  /// The gains selected by mode; a dLimitTimeConstant of exactly 0 becomes 1e-4 (also
  /// in the fit's settings).
  std::vector<double> startPoint();
  /// Mean absolute deviation of the closed loop's step response with gains x from the
  /// target; x shorter than the selected gains throws std::out_of_range.
  double operator()(const std::vector<double>& x);

  const PidAdvisorSettings& settings() const { return m_settings; }
  const DeviceParams& deviceParams() const { return m_deviceParams; }
  const std::vector<std::pair<double, double>>& targetResponse() const { return m_targetResponse; }
  double simStart() const { return m_simStart; }
  double simStop() const { return m_simStop; }
  uint64_t simPoints() const { return m_simPoints; }
  double loopDelay() const { return m_loopDelay; }
  bool wholeLoop() const { return m_wholeLoop; }

 private:
  DeviceParams m_deviceParams;
  PidAdvisorSettings m_settings;
  const std::atomic<bool>* m_interruptFlag;
  double m_simStart = 0.0;
  double m_simStop = 60.0;
  uint64_t m_simPoints = 250;
  std::vector<std::pair<double, double>> m_targetResponse;
  double m_loopDelay = 0.0;
  bool m_wholeLoop;
};

}  // namespace quelmar
