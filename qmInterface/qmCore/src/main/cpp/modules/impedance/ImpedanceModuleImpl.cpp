// Construction, thread start and progress of the impedance module, and the member
// forms of the frequency-limit rules.
#include "ImpedanceModuleImpl.h"

#include "FreqLimitsMinRange.h"
#include "SweeperModule.h"

namespace quelmar {
namespace impl {

ImpedanceModuleImpl::ImpedanceModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port,
                                         int apiLevel, const std::string& directory, const std::string& sessionName)
    : CoreBaseImpl("impedanceModule", exceptionSlot, host, port, apiLevel, directory, sessionName) {
  // The sweeper gets the same session arguments as the module and exists before declareParams
  // runs.
  sweeper = std::make_unique<SweeperModule>(exceptionSlot, host, port, apiLevel, directory, sessionName);
  declareParams();
}

ImpedanceModuleImpl::~ImpedanceModuleImpl() = default;

// Runs on the worker thread when it starts.
void ImpedanceModuleImpl::onThreadStart() { applyWorkerPriority(PriorityNormal); }

// Reads the atomic only, so an API thread can call this without the worker.
double ImpedanceModuleImpl::progress() { return traceProgress.load(); }

bool ImpedanceModuleImpl::findFreqLimitsMinRange(CalibTraces& calibration, bool twoTerminal) {
  // Passes the module's current freqStop as the stop frequency. The member form adds nothing else.
  return impl::findFreqLimitsMinRange(calibration, twoTerminal, freqStop);
}

double ImpedanceModuleImpl::computeFreqLimitsMinRange(const std::vector<std::complex<double>>& loadValues,
                                                      const std::vector<double>& frequencies,
                                                      double standardLimit) const {
  // Uses no member state and only forwards its arguments.
  return impl::computeFreqLimitsMinRange(loadValues, frequencies, standardLimit);
}

}  // namespace impl
}  // namespace quelmar
