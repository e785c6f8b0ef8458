/*
 * Builds the five blocks of one PID loop from the device parameters and the settings, then joins
 * them into the forward and feedback paths between two loop points. The constructor checks the
 * settings, resets the time-constant bookkeeping and builds Input, Demodulator, PID, Output and
 * DUT in that order. Each slow block is reported through noteTimeConstant, which keeps the total,
 * the dominant time constant with its order, and the integrator count. The build order matters,
 * because a slower block met later clears the integrators counted before it. The paths multiply
 * blocks cyclically, so a path may run past DUT back to Input.
 */
#include "PidModel.h"

#include "QMException.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

namespace pid_model_blocks {

constexpr double kPi = 3.14159265358979323846;
// The device's second-order filters are built with this damping, not 1/sqrt(2).
constexpr double kFilterDamping = 0.706;
// Beyond the demodulator's hardware orders a power of the block would only waste memory.
constexpr int64_t kMaxDemodOrder = 8;

control::TransferFn block(std::vector<double> numerator, std::vector<double> denominator, double delay,
                          const char* name) {
  control::TransferFnProps props;
  props.delay = delay;
  props.name = name;
  return control::TransferFn(std::move(numerator), std::move(denominator), props);
}

control::TransferFn gainBlock(double gain, double delay, const char* name) { return block({gain}, {1.0}, delay, name); }

/// omega^2 / (s^2 + 2 zeta omega s + omega^2) with omega = 2 pi bandwidth.
control::TransferFn secondOrderLowPass(double bandwidth, double delay, const char* name) {
  const double omega = 2.0 * kPi * bandwidth;
  // Example: a bandwidth of 1000 Hz gives omega ≈ 6283 rad/s and the denominator s^2 + 8872 s +
  // 3.95e7, with a DC gain of 1.
  return block({omega * omega}, {1.0, 2.0 * kFilterDamping * omega, omega * omega}, delay, name);
}

void checkLoopPoint(const char* what, int64_t point) {
  // Valid points are the block numbers 0 .. kBlockCount - 1. Negative values are rejected here,
  // before they are cast to unsigned.
  if (point < 0 || point >= static_cast<int64_t>(PidModel::kBlockCount)) {
    QM_THROW(QMException(std::string("PID model ") + what + " point " + std::to_string(point) + " is outside 0 .. 4."));
  }
}

}  // namespace pid_model_blocks

PidModel::PidModel(const DeviceParams& deviceParams, const PidAdvisorSettings& settings)
    : m_deviceParams(deviceParams), m_settings(settings) {
  namespace blocks = pid_model_blocks;
  // The order is checked before any block is built, because buildDemodulator raises the stage to
  // this power.
  if (m_settings.demodOrder < 0 || m_settings.demodOrder > blocks::kMaxDemodOrder) {
    QM_THROW(QMException("Demodulator order " + std::to_string(m_settings.demodOrder) + " is outside 0 .. " +
                         std::to_string(blocks::kMaxDemodOrder) + "."));
  }
  if (!(m_settings.rate > 0.0)) {
    // Half a sample of a rate of 0 is an infinite delay, which no simulation survives.
    std::ostringstream text;
    text << "PID rate must be above 0 Hz, got " << m_settings.rate << ".";
    QM_THROW(QMException(text.str()));
  }
  m_totalTimeConstant = 0.0;
  // The dominant time constant starts at the device's own bandwidth limit, so only blocks slower
  // than the device can become dominant. Example: a maxBandwidth of 1 MHz starts it at about 159
  // ns.
  m_dominantTimeConstant = 1.0 / (2.0 * blocks::kPi * m_deviceParams.maxBandwidth);
  m_dominantOrder = 1;
  m_integratorCount = 0;
  // Both selector lookups run before any block is built, so an unknown selector throws with no
  // partial model.
  const PidInputSignalType_enum inputType = getInputSignalType(m_settings.pidInput);
  const PidOutputSignalType_enum outputType = getOutputSignalType(m_settings.pidOutput);
  // DUT is built last: it is the only block that adds integrators, so its count survives unless it
  // also notes a slower time constant.
  buildInput(inputType);
  buildDemodulator(inputType);
  buildPid();
  buildOutput(outputType);
  buildDut();
}

control::TransferFn& PidModel::getSystemByIdx(std::size_t index) {
  if (index >= kBlockCount) QM_THROW(QMException("Unknown system index in PID model."));
  return m_blocks[index];
}

const control::TransferFn& PidModel::getSystemByIdx(std::size_t index) const {
  if (index >= kBlockCount) QM_THROW(QMException("Unknown system index in PID model."));
  return m_blocks[index];
}

PidInputSignalType_enum PidModel::getInputSignalType(int64_t selector) const {
  const auto found = m_deviceParams.inputSignalTypes.find(selector);
  if (found == m_deviceParams.inputSignalTypes.end()) {
    QM_THROW(QMException("Invalid or not yet supported pid input signal index " + std::to_string(selector) +
                         " for device type " + m_deviceParams.deviceType + "."));
  }
  return found->second;
}

PidOutputSignalType_enum PidModel::getOutputSignalType(int64_t selector) const {
  const auto found = m_deviceParams.outputSignalTypes.find(selector);
  if (found == m_deviceParams.outputSignalTypes.end()) {
    QM_THROW(QMException("Invalid or not yet supported pid output signal index " + std::to_string(selector) +
                         " for device type " + m_deviceParams.deviceType + "."));
  }
  return found->second;
}

void PidModel::buildInput(PidInputSignalType_enum inputType) {
  namespace blocks = pid_model_blocks;
  control::TransferFn& input = m_blocks[kInputBlock];
  if (inputType == PidInputFiltered) {
    input =
        blocks::secondOrderLowPass(m_deviceParams.filteredInputBandwidth, m_deviceParams.filteredInputDelay, "Input");
    // The input filter adds to the total directly rather than through noteTimeConstant, so it
    // never becomes the dominant block.
    m_totalTimeConstant += 1.0 / (2.0 * blocks::kPi * m_deviceParams.filteredInputBandwidth);
  } else if (inputType == PidInputDirect) {
    input = blocks::gainBlock(1.0, m_deviceParams.directInputDelay, "Input");
  } else {
    input = blocks::gainBlock(1.0, m_deviceParams.demodInputDelay, "Input");
  }
}

void PidModel::buildDemodulator(PidInputSignalType_enum inputType) {
  namespace blocks = pid_model_blocks;
  control::TransferFn& demodulator = m_blocks[kDemodulatorBlock];
  // Filtered and direct inputs bypass the demodulator, so it is a unity gain with no delay.
  if (inputType == PidInputFiltered || inputType == PidInputDirect) {
    demodulator = blocks::gainBlock(1.0, 0.0, "Demodulator");
    return;
  }
  const int64_t order = m_settings.demodOrder;
  // The demodulated amplitude is an RMS value; the auxiliary input (selector 3) is not.
  const double stageGain = m_settings.pidInput == 3 ? 1.0 : std::pow(2.0, -0.5 / static_cast<double>(order));
  demodulator = blocks::block({stageGain}, {m_settings.demodTimeConstant, 1.0}, 0.0, "Demodulator");
  demodulator.power(static_cast<uint64_t>(order));
  // The stage was built with delay 0, and the device's demodulator delay is set once on the whole
  // cascade.
  demodulator.delay = m_deviceParams.demodulatorDelay;
  demodulator.name = "Demodulator";
  noteTimeConstant(m_settings.demodTimeConstant, order);
}

void PidModel::buildPid() {
  namespace blocks = pid_model_blocks;
  const double tau =
      std::max(m_settings.dLimitTimeConstant, 1.0 / (2.0 * blocks::kPi * m_deviceParams.maxDerivativeBandwidth));
  const double p = m_settings.p;
  const double i = m_settings.i;
  const double d = m_settings.d;
  // p + i/s + d s/(tau s + 1) over the common denominator s (tau s + 1).
  m_blocks[kPidBlock] = blocks::block({tau * p + d, tau * i + p, i}, {tau, 1.0, 0.0}, 0.5 / m_settings.rate, "PID");
}

void PidModel::buildOutput(PidOutputSignalType_enum outputType) {
  namespace blocks = pid_model_blocks;
  control::TransferFn& output = m_blocks[kOutputBlock];
  const double harmonic = static_cast<double>(m_settings.demodHarmonic);
  const double harmonicDelay = m_deviceParams.outputDelay + m_deviceParams.harmonicOutputDelay;
  switch (outputType) {
    case PidOutputPlain:
    case PidOutputPlainAux:
      output = blocks::gainBlock(1.0, m_deviceParams.outputDelay, "Output");
      break;
    case PidOutputFiltered:
      output =
          blocks::secondOrderLowPass(m_deviceParams.outputFilterBandwidth, m_deviceParams.outputFilterDelay, "Output");
      break;
    case PidOutputHarmonicFrequency:
      output = blocks::gainBlock(harmonic, harmonicDelay, "Output");
      break;
    case PidOutputHarmonicPhase: {
      // Driving the phase of the oscillator that demodulates the input inverts the loop.
      const double sign = (m_settings.pidInput == 3 && m_settings.sameChannel) ? -1.0 : 1.0;
      output = blocks::gainBlock(sign * harmonic, harmonicDelay, "Output");
      break;
    }
    default:
      // Output types with no case here give a unity block without delay.
      output = blocks::gainBlock(1.0, 0.0, "Output");
      break;
  }
}

void PidModel::buildDut() {
  namespace blocks = pid_model_blocks;
  control::TransferFn& dut = m_blocks[kDutBlock];
  const double delay = m_settings.dutDelay;
  const double gain = m_settings.dutGain;
  // The phase inversion only affects sources 3 and 4; the other sources use dutGain instead.
  const double sign = m_deviceParams.phaseInverted ? -1.0 : 1.0;
  switch (m_settings.dutSource) {
    case 0:
      dut = blocks::gainBlock(gain, delay, "DUT");
      break;
    case 1: {
      // Example: a dutBw of 100 Hz gives tau ≈ 1.59 ms.
      const double tau = 1.0 / (2.0 * blocks::kPi * m_settings.dutBw);
      dut = blocks::block({gain}, {tau, 1.0}, delay, "DUT");
      noteTimeConstant(tau, 1);
      break;
    }
    case 2: {
      const double omega = 2.0 * blocks::kPi * m_settings.dutBw;
      dut = blocks::block({gain * omega * omega}, {1.0, 2.0 * m_settings.dutDamping * omega, omega * omega}, delay,
                          "DUT");
      noteTimeConstant(1.0 / omega, 2);
      break;
    }
    case 3: {
      // Example: a Q of 1000 at 1 MHz gives tau ≈ 318 µs. The numerator is sign times 360 times
      // tau, and dutGain is not used here.
      const double tau = m_settings.dutQ / (blocks::kPi * m_settings.dutFcenter);
      dut = blocks::block({sign * 360.0 * m_settings.dutQ / (blocks::kPi * m_settings.dutFcenter)}, {tau, 1.0}, delay,
                          "DUT");
      noteTimeConstant(tau, 1);
      break;
    }
    case 4:
      // A pure integrator, sign times 360/s. It counts as an integrator but notes no time
      // constant.
      dut = blocks::block({sign * 360.0}, {1.0, 0.0}, delay, "DUT");
      ++m_integratorCount;
      break;
    case 5:
      // An integrator with a pole at dutBw. The pole is not noted, so it never becomes dominant.
      dut = blocks::block({gain * 360.0}, {1.0 / (2.0 * blocks::kPi * m_settings.dutBw), 1.0, 0.0}, delay, "DUT");
      ++m_integratorCount;
      break;
    case 6: {
      // Only the model's copy is changed; a centre of 0 would otherwise divide by zero in tau.
      if (m_settings.dutFcenter <= 0.0) m_settings.dutFcenter = 1e-6;
      const double tau = m_settings.dutQ / (blocks::kPi * m_settings.dutFcenter);
      dut = blocks::block({gain}, {tau, 1.0}, delay, "DUT");
      noteTimeConstant(tau, 1);
      break;
    }
    default:
      dut = blocks::gainBlock(1.0, delay, "DUT");
      break;
  }
}

void PidModel::noteTimeConstant(double timeConstant, int64_t order) {
  m_totalTimeConstant += timeConstant;
  // The comparison is strict, so on a tie the earlier block stays dominant.
  if (timeConstant > m_dominantTimeConstant) {
    m_dominantTimeConstant = timeConstant;
    m_dominantOrder = order;
    // An integrator met before a slower block is dominated by it.
    m_integratorCount = 0;
  }
}

control::TransferFn PidModel::pathOfBlocks(uint64_t first, uint64_t last) const {
  control::TransferFn path({1.0}, {1.0}, control::TransferFnProps{});
  // The modulo lets a range run past DUT (4) back to Input (0). An empty range (first > last)
  // leaves the unity path.
  for (uint64_t k = first; k <= last; ++k) path = control::mult(path, m_blocks[k % kBlockCount]);
  return path;
}

std::pair<uint64_t, uint64_t> PidModel::loopPoints(bool wholeLoop) const {
  // Entering and leaving after the demodulator covers the whole loop.
  if (wholeLoop) return {kDemodulatorBlock, kDemodulatorBlock};
  pid_model_blocks::checkLoopPoint("input", m_settings.tfInput);
  pid_model_blocks::checkLoopPoint("output", m_settings.tfOutput);
  return {static_cast<uint64_t>(m_settings.tfInput), static_cast<uint64_t>(m_settings.tfOutput)};
}

control::TransferFn PidModel::forwardPath(bool wholeLoop) const {
  const auto [s, e] = loopPoints(wholeLoop);
  // Example: tfInput 1 and tfOutput 4 give blocks 2 .. 4 (PID, Output, DUT). With tfInput 3 and
  // tfOutput 1, the exit wraps to 6, giving blocks 4 .. 6 (DUT, Input, Demodulator).
  const uint64_t last = e > s ? e : e + kBlockCount;
  return pathOfBlocks(s + 1, last);
}

control::TransferFn PidModel::feedbackPath(bool wholeLoop) const {
  const auto [s, e] = loopPoints(wholeLoop);
  // Example: entry 1 and exit 4 give blocks 5 .. 6, which are Input and Demodulator. With
  // wholeLoop both points are 1, so the range is 7 .. 6, which is empty and leaves gain 1.
  const uint64_t first = (e > s ? e : e + kBlockCount) + 1;
  return pathOfBlocks(first, s + kBlockCount);
}

}  // namespace quelmar
