// The check of the load standards before a compensation starts: resistive loads too
// close to a short or an open, three loads too close to each other, and a second,
// high-impedance load that is too small are refused.
#include "ImpedanceModuleImpl.h"

#include "HtmlEntities.h"
#include "QMLog.h"

#include <string>

namespace quelmar {
namespace impl {

namespace {

// A capacitive standard is not compared by its resistance.
constexpr double kLoadCapacitive = 1e-10;
constexpr double kLoadNearShort = 0.1;
constexpr double kLoadNearOpen = 1e8;
// Loads closer than a decade to each other give no independent information.
constexpr double kLoadRatioLow = 0.1;
constexpr double kLoadRatioHigh = 10.0;
// Somewhat below the 100 kOhm the message asks for, so a 1 % resistor of 100 kOhm passes.
constexpr double kSecondLoadMinimum = 98000.0;

bool ratioTooClose(double ratio) { return kLoadRatioLow < ratio && ratio < kLoadRatioHigh; }

}  // namespace

void ImpedanceModuleImpl::reportLoadProblem(const std::string& text) {
  appendMessage(status.messages, kImpedanceInfo, text);
  QM_LOG(logging::status) << htmlEntitiesToText(text);
}

bool ImpedanceModuleImpl::checkLoadValues() {
  const bool threeLoads = mode == LLL || (mode == SO && highImpedanceLoad);
  if (!threeLoads) {
    if (!highImpedanceLoad) return true;
    if (loads[3].first < kSecondLoadMinimum) {
      reportLoadProblem("Second load is too small. Please use a resistor >= 100k&#8486; for second load.");
      return false;
    }
    return true;
  }

  for (std::size_t k = 0; k < 3; ++k) {
    if (loads[k].second > kLoadCapacitive) return true;
  }
  bool accepted = true;
  const auto report = [&](const std::string& text) {
    reportLoadProblem(text);
    accepted = false;
  };
  for (std::size_t k = 0; k < 3; ++k) {
    const double r = loads[k].first;
    const std::string name = "Load R" + std::to_string(k + 1);
    if (r < kLoadNearShort) {
      report(name + " is too close to the Short. Please set it above 100m&#8486;.");
    } else if (r > kLoadNearOpen) {
      report(name + " is too close to the Open. Please set it below 100M&#8486;.");
    }
  }
  const double r1 = loads[0].first;
  const double r2 = loads[1].first;
  const double r3 = loads[2].first;
  if (r2 > 0 && ratioTooClose(r1 / r2)) report("Load values R1 and R2 are too close to each other.");
  if (r3 > 0) {
    if (ratioTooClose(r1 / r3)) report("Load values R1 and R3 are too close to each other.");
    if (ratioTooClose(r2 / r3)) report("Load values R2 and R3 are too close to each other.");
  }
  return accepted;
}

}  // namespace impl
}  // namespace quelmar
