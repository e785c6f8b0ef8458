#pragma once
#include <cstdint>
#include <string>

namespace quelmar {

/// The loop the PID advisor models and the gains it works with. The module binds most
/// fields to its parameters; models, fits and tuners work on copies.
struct PidAdvisorSettings {
  int64_t tfInput = 1;
  int64_t tfOutput = 1;
  int64_t tfClosedLoop = 1;
  std::string pidType = "pid";
  double p = 1.0;
  double i = 100000.0;
  double d = 0.0;
  double dLimitTimeConstant = 0.0;  ///< s
  double rate = 14060000.0;         ///< Hz
  int64_t pidInput = 0;             ///< the device's PID input selector
  int64_t pidOutput = 0;            ///< the device's PID output selector
  bool sameChannel = false;         ///< the PID's input channel is its output channel
  int64_t mode = 3;                 ///< gains the fit chooses: bit 0 P, 1 I, 2 D, 3 D-limit time constant
  double targetBw = 10000.0;        ///< Hz
  double fitBw = 10000.0;           ///< Hz, the bandwidth the fit aims at
  int64_t autoBw = 1;
  int64_t autoLimit = 1;
  bool modelChanged = true;  ///< the loop description changed since the last initial guess
  bool pllAutoTimeConstant = false;
  int64_t dutSource = 0;
  double dutDelay = 0.0;  ///< s
  double dutGain = 1.0;
  double dutBw = 1000.0;  ///< Hz
  double dutFcenter = 100000.0;  ///< Hz
  double dutDamping = 0.707;
  double dutQ = 10.0;
  int64_t demodHarmonic = 1;
  double demodTimeConstant = 0.0001;  ///< s
  int64_t demodOrder = 4;
  double timeStart = 0.0;       ///< s
  double timeStop = 60.0;       ///< s
  double freqStart = 0.01;      ///< Hz
  double freqStop = 10000.0;    ///< Hz
  bool advancedMode = false;
  int64_t tunerMode = 3;  ///< gains the tuner chooses, bits as in mode
  double tunerAverageTime = 0.05;  ///< s
};

}  // namespace quelmar
