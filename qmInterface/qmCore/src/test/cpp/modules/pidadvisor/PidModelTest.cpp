/*
 * Checks DeviceParams and PidModel: how setDeviceType fills a family's delays, bandwidths, phase
 * flag and signal-type maps, and how PidModel turns settings into its input, demodulator, PID,
 * output and DUT blocks as continuous transfer functions with delays. It also checks the summary
 * values PidModel derives from those blocks, the errors it raises, and how forward and feedback
 * paths chain the blocks between an entry and an exit point. Expected blocks are written as
 * descending-power coefficients and compared one by one with expectBlock. Paths are checked by
 * evaluating frequency responses with the local evalPoly and response.
 */
#include "PidModel.h"

#include "LogCapture.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace quelmar {
namespace test {
namespace pid_model_test {

constexpr double kPi = 3.14159265358979323846;

// One family's scalar fields, in the order expectColumn checks them. All compare exactly except
// maxPidRate, which gets EXPECT_DOUBLE_EQ and so tolerates a few ulps of rounding.
struct Column {
  double filteredInputDelay, filteredInputBandwidth, outputFilterDelay, outputFilterBandwidth, demodInputDelay,
      directInputDelay, demodulatorDelay, outputDelay, harmonicOutputDelay, maxDerivativeBandwidth, maxPidRate,
      maxBandwidth;
  bool phaseInverted;
};

void expectColumn(const DeviceParams& p, const Column& c) {
  EXPECT_EQ(p.filteredInputDelay, c.filteredInputDelay);
  EXPECT_EQ(p.filteredInputBandwidth, c.filteredInputBandwidth);
  EXPECT_EQ(p.outputFilterDelay, c.outputFilterDelay);
  EXPECT_EQ(p.outputFilterBandwidth, c.outputFilterBandwidth);
  EXPECT_EQ(p.demodInputDelay, c.demodInputDelay);
  EXPECT_EQ(p.directInputDelay, c.directInputDelay);
  EXPECT_EQ(p.demodulatorDelay, c.demodulatorDelay);
  EXPECT_EQ(p.outputDelay, c.outputDelay);
  EXPECT_EQ(p.harmonicOutputDelay, c.harmonicOutputDelay);
  EXPECT_EQ(p.maxDerivativeBandwidth, c.maxDerivativeBandwidth);
  EXPECT_DOUBLE_EQ(p.maxPidRate, c.maxPidRate);
  EXPECT_EQ(p.maxBandwidth, c.maxBandwidth);
  EXPECT_EQ(p.phaseInverted, c.phaseInverted);
}

// kInitial differs from kVrz only in outputDelay and harmonicOutputDelay, so a default-constructed
// DeviceParams does not equal the VRZ column. Of these columns only kPx2Pll has phaseInverted
// false.
const Column kVrz{1e-6, 1e5, 1.1e-6, 7e6, 2e-7, 2e-8, 1.2e-6, 2e-7, 1.6e-7, 1.4e7, 14062500, 6e8, true};
const Column kLq{8e-7, 5e6, 4e-6, 1.2e5, 2.5e-7, 5.5e-8, 8.5e-7, 5e-7, 3.1e-7, 4.28e6, 2142857.1428571427, 5e6, true};
const Column kPx2Pll{4.89e-6, 1e5,  1.1e-6, 2e5, 1.01e-7, 2.4e-8, 1.533e-6, 2e-6, 2e-7, 1e6, 1842105.2631578948,
                     5e7,     false};
const Column kPx2{1e-6, 1e5, 1.1e-6, 2e5, 2e-7, 2.4e-8, 4.8e-6, 2e-6, 3e-7, 1e6, 426000, 5e7, true};
const Column kInitial{1e-6, 1e5, 1.1e-6, 7e6, 2e-7, 2e-8, 1.2e-6, 4.6e-7, 1e-7, 1.4e7, 14062500, 6e8, true};

using InputMap = std::map<int64_t, int64_t>;
using OutputMap = std::map<int64_t, int64_t>;

// Flattens the signal-type list into an index-to-type map for comparison; a repeated index keeps
// its last type.
InputMap inputsOf(const DeviceParams& p) {
  InputMap map;
  for (const auto& entry : p.inputSignalTypes) map[entry.first] = entry.second;
  return map;
}

OutputMap outputsOf(const DeviceParams& p) {
  OutputMap map;
  for (const auto& entry : p.outputSignalTypes) map[entry.first] = entry.second;
  return map;
}

// Input index to input type. The VRZ and LQ families share kVrzInputs, while PX2 gives indices 6
// to 10 the types 3 to 7.
const InputMap kVrzInputs{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 8}, {7, 9}};
const InputMap kPx2Inputs{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}, {9, 6}, {10, 7}};

DeviceParams paramsFor(const std::string& type) {
  DeviceParams params;
  params.setDeviceType(type);
  return params;
}

/// p(x) for coefficients highest power first.
std::complex<double> evalPoly(const std::vector<double>& poly, std::complex<double> x) {
  std::complex<double> sum = 0.0;
  for (double c : poly) sum = sum * x + c;
  return sum;
}

/// H(j omega) including the delay factor, computed without the library.
std::complex<double> response(const control::TransferFn& tf, double omega) {
  const std::complex<double> s(0.0, omega);
  return evalPoly(tf.num, s) / evalPoly(tf.den, s) * std::exp(-s * tf.delay);
}

/// The block equals num/den (descending powers), up to the leading zeros the library
/// pads the shorter polynomial with.
void expectBlock(const control::TransferFn& tf, std::vector<double> num, std::vector<double> den, double delay,
                 const char* name) {
  // Pads the shorter expectation with leading zeros, so num {1} against den {tc, 1} becomes {0,
  // 1}. Because the tolerance is relative, an expected zero coefficient must match exactly. A
  // sampleTime of 0 marks a continuous block.
  const std::size_t size = std::max(num.size(), den.size());
  num.insert(num.begin(), size - num.size(), 0.0);
  den.insert(den.begin(), size - den.size(), 0.0);
  ASSERT_EQ(tf.num.size(), size);
  ASSERT_EQ(tf.den.size(), size);
  for (std::size_t k = 0; k < size; ++k) {
    EXPECT_NEAR(tf.num[k], num[k], 1e-12 * std::fabs(num[k])) << "numerator " << k;
    EXPECT_NEAR(tf.den[k], den[k], 1e-12 * std::fabs(den[k])) << "denominator " << k;
  }
  EXPECT_DOUBLE_EQ(tf.delay, delay);
  EXPECT_EQ(tf.name, name);
  EXPECT_EQ(tf.sampleTime, 0.0);
}

TEST(DeviceParams, InitialRecordAndFamilyColumns) {
  {
    SCOPED_TRACE("before the first call");
    // A fresh record, before any setDeviceType call, carries kInitial and no signal maps.
    const DeviceParams initial;
    expectColumn(initial, kInitial);
    EXPECT_TRUE(initial.inputSignalTypes.empty());
    EXPECT_TRUE(initial.outputSignalTypes.empty());
  }
  struct Case {
    const char* type;
    const Column* column;
    InputMap inputs;
    OutputMap outputs;
  };
  const OutputMap vrzOutputs{{0, 0}, {1, 0}, {2, 1}, {3, 2}, {5, 3}, {7, 4}, {11, 0}};
  const OutputMap lqOutputs{{0, 0}, {2, 1}, {3, 2}, {5, 3}, {7, 4}};
  const OutputMap px2Outputs{{0, 0}, {1, 0}, {2, 1}, {3, 3}, {4, 5}};
  // VRZ, VRZLI and VRZlower all give the VRZ column, and LQ and LQF-4 give LQ. PX2PLL matches in
  // any case, while Px2PLLX falls to PX2. DEFAULT in either case gives the PX2 column.
  const Case cases[] = {
      {"VRZ", &kVrz, kVrzInputs, vrzOutputs},      {"VRZLI", &kVrz, kVrzInputs, vrzOutputs},
      {"VRZlower", &kVrz, kVrzInputs, vrzOutputs}, {"LQ", &kLq, kVrzInputs, lqOutputs},
      {"LQF-4", &kLq, kVrzInputs, lqOutputs},      {"PX2PLL", &kPx2Pll, {{3, 0}}, {{0, 1}}},
      {"px2Pll", &kPx2Pll, {{3, 0}}, {{0, 1}}},    {"PX2", &kPx2, kPx2Inputs, px2Outputs},
      {"px2li", &kPx2, kPx2Inputs, px2Outputs},    {"Px2PLLX", &kPx2, kPx2Inputs, px2Outputs},
      {"DEFAULT", &kPx2, kPx2Inputs, px2Outputs},  {"default", &kPx2, kPx2Inputs, px2Outputs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Start from another family, so every field must be written.
    DeviceParams params = paramsFor(c.column == &kLq ? "VRZ" : "LQ");
    params.setDeviceType(c.type);
    EXPECT_EQ(params.deviceType, c.type);
    expectColumn(params, *c.column);
    EXPECT_EQ(inputsOf(params), c.inputs);
    EXPECT_EQ(outputsOf(params), c.outputs);
  }
}

TEST(DeviceParams, UnknownTypeKeepsNumbersAndEmptiesMaps) {
  // VRZ and LQ are recognised in capitals only; DEFAULT must be the whole type.
  for (const char* type : {"", "vrzli", "lq", "Lq", "DEFAULTX", "XPX2", "PX", "QX9"}) {
    SCOPED_TRACE(type);
    DeviceParams params = paramsFor("LQ");
    LogCapture log(logging::error);
    // An unknown type logs an error naming it and throws. deviceType still takes the new name, the
    // numeric fields keep the LQ values set before, and both maps are emptied.
    expectThrowWith<QMAPIException>([&] { params.setDeviceType(type); }, "Unknown device type.");
    EXPECT_EQ(log.count(logging::error, std::string("Device has unknown device type '") + type + "'."), 1u);
    EXPECT_EQ(params.deviceType, type);
    expectColumn(params, kLq);
    EXPECT_TRUE(params.inputSignalTypes.empty());
    EXPECT_TRUE(params.outputSignalTypes.empty());
  }
}

TEST(PidModel, InputAndDemodulatorBlocksPerInputType) {
  // The filtered input is a second-order low-pass at 1e5 Hz with damping 0.706, omega^2 / (s^2 + 2
  // 0.706 omega s + omega^2), delayed by the VRZ filteredInputDelay of 1e-6.
  const double omegaIn = 2 * kPi * 1e5;
  const double lowPass[] = {1.0, 2 * 0.706 * omegaIn, omegaIn * omegaIn};
  const double tc = 1e-4;
  // (tc s + 1)^4 expanded.
  const std::vector<double> fourthOrder = {std::pow(tc, 4), 4 * std::pow(tc, 3), 6 * tc * tc, 4 * tc, 1.0};
  struct Case {
    const char* name;
    int64_t selector;
    int64_t demodOrder;
    bool directMap;  // a map with an input of type 10, which no family has
    std::vector<double> inputNum, inputDen;
    double inputDelay;
    std::vector<double> demodNum, demodDen;
    double demodDelay;
    double totalTimeConstant;
    int64_t dominantOrder;
  };
  // 1 / (2 pi 6e8), from the VRZ maxBandwidth of 6e8 Hz; it is the dominant time constant when no
  // block supplies one.
  const double idleDominant = 1 / (2 * kPi * 6e8);
  // Demodulated inputs 0 and 1 get gain sqrt(0.5) over (tc s + 1)^order with the demodulatorDelay
  // 1.2e-6, and their input block is a pure 2e-7 delay. Order 0 leaves a unit demodulator block
  // but still counts tc in the total and dominant values, with dominant order 0. The filtered
  // input and the direct input (delay 2e-8) leave the demodulator block a unit without delay.
  const Case cases[] = {
      {"filtered input",
       4,
       4,
       false,
       {omegaIn * omegaIn},
       {lowPass[0], lowPass[1], lowPass[2]},
       1e-6,
       {1},
       {1},
       0.0,
       1 / omegaIn,
       1},
      {"demodulator, order 4", 0, 4, false, {1}, {1}, 2e-7, {std::sqrt(0.5)}, fourthOrder, 1.2e-6, tc, 4},
      // The auxiliary input is no RMS value: unit gain at zero frequency.
      {"auxiliary input 3, order 4", 3, 4, false, {1}, {1}, 2e-7, {1}, fourthOrder, 1.2e-6, tc, 4},
      {"demodulator, order 1", 1, 1, false, {1}, {1}, 2e-7, {std::sqrt(0.5)}, {tc, 1}, 1.2e-6, tc, 1},
      {"demodulator, order 0", 0, 0, false, {1}, {1}, 2e-7, {1}, {1}, 1.2e-6, tc, 0},
      {"direct input", 0, 4, true, {1}, {1}, 2e-8, {1}, {1}, 0.0, 0.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceParams params = paramsFor("VRZLI");
    if (c.directMap) params.inputSignalTypes = {{0, PidInputDirect}};
    PidAdvisorSettings settings;
    settings.pidInput = c.selector;
    settings.demodOrder = c.demodOrder;
    settings.demodTimeConstant = tc;
    const PidModel model(params, settings);
    expectBlock(model.getSystemByIdx(PidModel::kInputBlock), c.inputNum, c.inputDen, c.inputDelay, "Input");
    expectBlock(model.getSystemByIdx(PidModel::kDemodulatorBlock), c.demodNum, c.demodDen, c.demodDelay, "Demodulator");
    // DUT source 0 adds no time constant.
    EXPECT_NEAR(model.totalTimeConstant(), c.totalTimeConstant, 1e-15);
    // The dominant time constant is tc wherever the demodulator counts. When only the filtered
    // input (1/omegaIn) or nothing contributes, it falls back to idleDominant.
    EXPECT_DOUBLE_EQ(model.dominantTimeConstant(),
                     c.dominantOrder == 1 && c.totalTimeConstant != tc ? idleDominant : tc);
    EXPECT_EQ(model.dominantOrder(), c.dominantOrder);
  }
}

// The PID block is P + I/s + D s/(tau s + 1) over the common denominator s(tau s + 1), with
// numerator (tau P + D) s^2 + (tau I + P) s + I. With P 2, I 3e3, D 4e-6 and tau 1e-5 the
// coefficients are 2.4e-5, 2.03 and 3e3.
TEST(PidModel, PidBlockIsParallelFormWithDerivativeLimit) {
  struct Case {
    const char* name;
    double dLimit;
    double tau;
  };
  // A zero limit takes tau from the VRZ maxDerivativeBandwidth of 1.4e7 Hz.
  const Case cases[] = {
      {"limit 0 takes the device's fastest derivative", 0.0, 1 / (2 * kPi * 1.4e7)},
      {"slower limit", 1e-5, 1e-5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PidAdvisorSettings settings;
    settings.p = 2.0;
    settings.i = 3e3;
    settings.d = 4e-6;
    settings.dLimitTimeConstant = c.dLimit;
    settings.rate = 1e6;
    const PidModel model(paramsFor("VRZ"), settings);
    const control::TransferFn& pid = model.getSystemByIdx(PidModel::kPidBlock);
    // The block's delay is 0.5e-6 at a PID rate of 1e6 Hz.
    expectBlock(pid, {c.tau * 2 + 4e-6, c.tau * 3e3 + 2, 3e3}, {c.tau, 1, 0}, 0.5e-6, "PID");
    for (double omega : {10.0, 1e4, 1e7}) {
      const std::complex<double> s(0.0, omega);
      const std::complex<double> expected = 2.0 + 3e3 / s + 4e-6 * s / (c.tau * s + 1.0);
      // Multiplying by exp(s delay) removes the delay, so only the rational part is compared with
      // the parallel form.
      EXPECT_NEAR(std::abs(response(pid, omega) * std::exp(s * pid.delay) - expected), 0.0, 1e-9 * std::abs(expected));
    }
  }
}

TEST(PidModel, OutputBlockPerOutputType) {
  const double omegaOut = 2 * kPi * 7e6;
  struct Case {
    const char* name;
    const char* type;
    int64_t output;
    int64_t input;
    bool sameChannel;
    std::vector<double> num, den;
    double delay;
  };
  // Plain outputs take the VRZ outputDelay of 2e-7. Harmonic frequency and phase outputs add
  // harmonicOutputDelay 1.6e-7, giving 3.6e-7, and carry the harmonic 3 as gain. The filtered
  // output is a 7e6 Hz low-pass damped 0.706, with outputFilterDelay 1.1e-6.
  const Case cases[] = {
      {"plain", "VRZ", 0, 0, false, {1}, {1}, 2e-7},
      {"plain, selector 11", "VRZ", 11, 0, false, {1}, {1}, 2e-7},
      {"aux output", "VRZ", 7, 0, false, {1}, {1}, 2e-7},
      {"harmonic frequency", "VRZ", 2, 0, true, {3}, {1}, 3.6e-7},
      {"harmonic phase", "VRZ", 3, 0, true, {3}, {1}, 3.6e-7},
      {"phase of the demodulating oscillator", "VRZ", 3, 3, true, {-3}, {1}, 3.6e-7},
      {"phase, other channel", "VRZ", 3, 3, false, {3}, {1}, 3.6e-7},
      {"filtered", "VRZ", 5, 0, false, {omegaOut * omegaOut}, {1, 2 * 0.706 * omegaOut, omegaOut * omegaOut}, 1.1e-6},
      {"type without model", "PX2", 4, 0, false, {1}, {1}, 0.0},
      {"PLL frequency", "PX2PLL", 0, 3, false, {3}, {1}, 2.2e-6},
  };
  // The gain turns negative only for the phase output fed by input 3 on the same channel. PX2
  // output 4 has no model and is a unit block without delay. The PX2PLL frequency output takes
  // that family's 2e-6 + 2e-7.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PidAdvisorSettings settings;
    settings.pidOutput = c.output;
    settings.pidInput = c.input;
    settings.sameChannel = c.sameChannel;
    settings.demodHarmonic = 3;
    const PidModel model(paramsFor(c.type), settings);
    expectBlock(model.getSystemByIdx(PidModel::kOutputBlock), c.num, c.den, c.delay, "Output");
  }
}

TEST(PidModel, DutBlockPerSource) {
  const double omegaIn = 2 * kPi * 1e5;  // the filtered input's share of the total
  const double idle = 1 / (2 * kPi * 6e8);
  // The low-pass sources use dutBw 1000 Hz, so tau1 is 1/(2 pi 1000) and omega2 is 2 pi 1000.
  const double tau1 = 1 / (2 * kPi * 1000);
  const double omega2 = 2 * kPi * 1000;
  // Resonator time constant Q / (pi fcenter) with Q 10, so 10/(pi 1e5) is about 3.2e-5 s. tauSlow
  // is the same at the 1e-6 Hz centre that replaces a zero.
  const double tauResonator = 10 / (kPi * 1e5);
  const double tauSlow = 10 / (kPi * 1e-6);
  struct Case {
    const char* name;
    const char* type;
    int64_t source;
    double fcenter;
    std::vector<double> num, den;
    double addedTimeConstant;
    double dominant;
    int64_t dominantOrder;
    int64_t integrators;
  };
  // Frequency-type sources scale by 360 and are negated on phase-inverted families, which here
  // means VRZ and not PX2PLL. The resonator frequency uses 360 tau over (tau s + 1), the internal
  // PLL a bare 360/s, and the oscillator 720 over s(tau1 s + 1); the last two each count one
  // integrator. Sources without a time constant keep the family's idle dominant value, which for
  // PX2PLL comes from its 5e7 Hz maxBandwidth. The unknown source 7 gives a unit block.
  const Case cases[] = {
      {"gain", "VRZ", 0, 1e5, {2}, {1}, 0, idle, 1, 0},
      {"first-order low-pass", "VRZ", 1, 1e5, {2}, {tau1, 1}, tau1, tau1, 1, 0},
      {"second-order low-pass",
       "VRZ",
       2,
       1e5,
       {2 * omega2 * omega2},
       {1, 2 * 0.5 * omega2, omega2 * omega2},
       1 / omega2,
       1 / omega2,
       2,
       0},
      {"resonator frequency, inverted phase",
       "VRZ",
       3,
       1e5,
       {-360 * tauResonator},
       {tauResonator, 1},
       tauResonator,
       tauResonator,
       1,
       0},
      {"resonator frequency",
       "PX2PLL",
       3,
       1e5,
       {360 * tauResonator},
       {tauResonator, 1},
       tauResonator,
       tauResonator,
       1,
       0},
      {"internal PLL, inverted phase", "VRZ", 4, 1e5, {-360}, {1, 0}, 0, idle, 1, 1},
      {"internal PLL", "PX2PLL", 4, 1e5, {360}, {1, 0}, 0, 1 / (2 * kPi * 5e7), 1, 1},
      {"oscillator", "VRZ", 5, 1e5, {720}, {tau1, 1, 0}, 0, idle, 1, 1},
      {"resonator amplitude", "VRZ", 6, 1e5, {2}, {tauResonator, 1}, tauResonator, tauResonator, 1, 0},
      {"resonator amplitude at centre 0", "VRZ", 6, 0.0, {2}, {tauSlow, 1}, tauSlow, tauSlow, 1, 0},
      {"unknown source", "VRZ", 7, 1e5, {1}, {1}, 0, idle, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceParams params = paramsFor(c.type);
    PidAdvisorSettings settings;
    // A filtered input keeps the demodulator out of the summary values (input 3 on
    // PX2PLL is a demodulator; order 0 and a tiny time constant keep it small there).
    settings.pidInput = std::string(c.type) == "PX2PLL" ? 3 : 4;
    settings.demodOrder = 0;
    settings.demodTimeConstant = 1e-12;
    settings.dutSource = c.source;
    settings.dutGain = 2.0;
    settings.dutBw = 1000.0;
    settings.dutDamping = 0.5;
    settings.dutQ = 10.0;
    settings.dutFcenter = c.fcenter;
    settings.dutDelay = 1e-5;
    const PidModel model(params, settings);
    expectBlock(model.getSystemByIdx(PidModel::kDutBlock), c.num, c.den, 1e-5, "DUT");
    // The input's share of the total is 1/omegaIn for the filtered input 4, or the 1e-12
    // demodulator time constant for PX2PLL's input 3.
    const double inputShare = settings.pidInput == 4 ? 1 / omegaIn : 1e-12;
    EXPECT_NEAR(model.totalTimeConstant(), inputShare + c.addedTimeConstant, 1e-12 * model.totalTimeConstant());
    EXPECT_DOUBLE_EQ(model.dominantTimeConstant(), c.dominant);
    EXPECT_EQ(model.dominantOrder(), c.dominantOrder);
    EXPECT_EQ(model.integratorCount(), c.integrators);
    // A zero centre frequency is stored back as 1e-6 in the model's settings.
    EXPECT_EQ(model.settings().dutFcenter, c.fcenter == 0.0 ? 1e-6 : c.fcenter);
  }
}

// PX2PLL maps only input 3 and output 0, so input 0 and then output 1 are refused with the device
// type in the message. Block index 5 is refused by getSystemByIdx.
TEST(PidModel, UnknownSelectorsAndIndicesThrow) {
  const DeviceParams pll = paramsFor("PX2PLL");
  PidAdvisorSettings settings;
  settings.pidInput = 0;
  expectThrowWith<QMException>([&] { PidModel(pll, settings); },
                               "Invalid or not yet supported pid input signal index 0 for device type PX2PLL.");
  settings.pidInput = 3;
  settings.pidOutput = 1;
  expectThrowWith<QMException>([&] { PidModel(pll, settings); },
                               "Invalid or not yet supported pid output signal index 1 for device type PX2PLL.");
  settings.pidOutput = 0;
  const PidModel model(pll, settings);
  EXPECT_EQ(model.getInputSignalType(3), PidInputDemodulated);
  EXPECT_EQ(model.getOutputSignalType(0), PidOutputHarmonicFrequency);
  expectThrowWith<QMException>([&] { model.getSystemByIdx(5); }, "Unknown system index in PID model.");

  // Out-of-range settings are refused before they reach array indices or huge powers.
  PidAdvisorSettings badOrder;
  badOrder.demodOrder = -1;
  expectThrowWith<QMException>([&] { PidModel(paramsFor("VRZ"), badOrder); }, "Demodulator order -1");
  // Zero, negative and NaN rates all give the same message.
  for (double rate : {0.0, -1.0, std::nan("")}) {
    PidAdvisorSettings badRate;
    badRate.rate = rate;
    expectThrowWith<QMException>([&] { PidModel(paramsFor("VRZ"), badRate); }, "PID rate must be above 0 Hz");
  }
  PidAdvisorSettings badPoint;
  badPoint.tfInput = 5;
  // An invalid entry point passes construction and is caught only when a partial path is built;
  // the whole-loop forward path does not throw on it.
  const PidModel vrz(paramsFor("VRZ"), badPoint);
  expectThrowWith<QMException>([&] { vrz.forwardPath(false); }, "input point 5");
  expectThrowWith<QMException>([&] { vrz.feedbackPath(false); }, "input point 5");
  EXPECT_NO_THROW(vrz.forwardPath(true));
}

TEST(PidModel, PathsMultiplyTheBlocksBetweenEntryAndExit) {
  struct Case {
    int64_t tfInput, tfOutput;
    bool wholeLoop;
    std::vector<std::size_t> forward, feedback;
  };
  // Both whole-loop cases run blocks 2, 3, 4, 0, 1. A partial path runs forward from the block
  // after tfInput up to tfOutput, wrapping past 4, and the feedback path takes the remaining
  // blocks; 1 -> 3 gives forward {2, 3} and feedback {4, 0, 1}. Equal points give the full cycle
  // started after that point.
  const Case cases[] = {
      {1, 1, true, {2, 3, 4, 0, 1}, {}}, {0, 4, true, {2, 3, 4, 0, 1}, {}}, {2, 2, false, {3, 4, 0, 1, 2}, {}},
      {0, 4, false, {1, 2, 3, 4}, {0}},  {1, 3, false, {2, 3}, {4, 0, 1}},  {3, 1, false, {4, 0, 1}, {2, 3}},
      {4, 0, false, {0}, {1, 2, 3, 4}},
  };
  PidAdvisorSettings settings;
  settings.dutSource = 2;  // every block differs from every other at every frequency
  settings.dutDelay = 3e-6;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tfInput) + " -> " + std::to_string(c.tfOutput) + (c.wholeLoop ? " whole" : ""));
    settings.tfInput = c.tfInput;
    settings.tfOutput = c.tfOutput;
    const PidModel model(paramsFor("VRZ"), settings);
    const std::pair<const std::vector<std::size_t>*, control::TransferFn> paths[] = {
        {&c.forward, model.forwardPath(c.wholeLoop)}, {&c.feedback, model.feedbackPath(c.wholeLoop)}};
    for (const auto& path : paths) {
      double delay = 0.0;
      // A path's delay must be the sum of its blocks' delays and its response the product of
      // theirs, checked at three frequencies.
      for (std::size_t block : *path.first) delay += model.getSystemByIdx(block).delay;
      EXPECT_NEAR(path.second.delay, delay, 1e-18);
      for (double omega : {1e2, 1e4, 1e6}) {
        std::complex<double> expected = 1.0;
        for (std::size_t block : *path.first) expected *= response(model.getSystemByIdx(block), omega);
        EXPECT_NEAR(std::abs(response(path.second, omega) - expected), 0.0, 1e-9 * std::abs(expected))
            << "omega " << omega;
      }
    }
  }
}

}  // namespace pid_model_test
}  // namespace test
}  // namespace quelmar
