#pragma once
// The loop one PID unit closes around the device under test, as five continuous
// transfer-function blocks in loop order: Input, Demodulator, PID, Output, DUT.
// Built afresh for every evaluation; a plain value.
#include "DeviceParams.h"
#include "PidAdvisorSettings.h"

#include "TransferFn.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace quelmar {

class PidModel {
 public:
  static constexpr std::size_t kBlockCount = 5;
  static constexpr std::size_t kInputBlock = 0;
  static constexpr std::size_t kDemodulatorBlock = 1;
  static constexpr std::size_t kPidBlock = 2;
  static constexpr std::size_t kOutputBlock = 3;
  static constexpr std::size_t kDutBlock = 4;

  /// Throws QMException when settings.pidInput or settings.pidOutput is not in the
  /// device's selector maps, when demodOrder is outside 0 .. 8 or rate is not above 0.
  PidModel(const DeviceParams& deviceParams, const PidAdvisorSettings& settings);

  /// 0 Input, 1 Demodulator, 2 PID, 3 Output, 4 DUT; other indices throw QMException
  /// "Unknown system index in PID model.".
  control::TransferFn& getSystemByIdx(std::size_t index);
  const control::TransferFn& getSystemByIdx(std::size_t index) const;

  /// The type of a selector value; an unknown value throws QMException "Invalid or not
  /// yet supported pid input (output) signal index N for device type T.".
  PidInputSignalType_enum getInputSignalType(int64_t selector) const;
  PidOutputSignalType_enum getOutputSignalType(int64_t selector) const;

  /// The blocks after the loop's entry point (tfInput) up to its exit point (tfOutput);
  /// with wholeLoop both points are the output of the Demodulator block, so the forward
  /// path is PID, Output, DUT, Input, Demodulator.
  control::TransferFn forwardPath(bool wholeLoop) const;
  /// The remaining blocks, from the exit point back to the entry point; gain 1 when the
  /// forward path is the whole loop.
  control::TransferFn feedbackPath(bool wholeLoop) const;

  /// Sum of the time constants of the input filter, demodulator and DUT blocks, s.
  double totalTimeConstant() const { return m_totalTimeConstant; }
  /// The largest time constant met while building, s (at least 1/(2 pi maxBandwidth)).
  double dominantTimeConstant() const { return m_dominantTimeConstant; }
  /// Order of the block that holds the dominant time constant.
  int64_t dominantOrder() const { return m_dominantOrder; }
  /// Integrating DUT models counted after the dominant time constant was last set.
  int64_t integratorCount() const { return m_integratorCount; }

  const DeviceParams& deviceParams() const { return m_deviceParams; }
  /// The model's copy; building may change dutFcenter (source 6 with a centre of 0).
  const PidAdvisorSettings& settings() const { return m_settings; }

 private:
  void buildInput(PidInputSignalType_enum inputType);
  void buildDemodulator(PidInputSignalType_enum inputType);
  void buildPid();
  void buildOutput(PidOutputSignalType_enum outputType);
  void buildDut();
  void noteTimeConstant(double timeConstant, int64_t order);
  /// (entry, exit) block numbers; outside 0 .. 4 throws QMException.
  std::pair<uint64_t, uint64_t> loopPoints(bool wholeLoop) const;
  control::TransferFn pathOfBlocks(uint64_t first, uint64_t last) const;

  DeviceParams m_deviceParams;
  PidAdvisorSettings m_settings;
  double m_totalTimeConstant = 0.0;
  double m_dominantTimeConstant = 0.0;
  int64_t m_dominantOrder = 1;
  int64_t m_integratorCount = 0;
  std::array<control::TransferFn, kBlockCount> m_blocks;
};

}  // namespace quelmar
