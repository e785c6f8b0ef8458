// Operations of the impedance module that are declared but not built yet: each throws,
// so that a compensation, a transfer, a save or a load ends in its failure state with
// the reason as a message instead of doing nothing silently.
#include "ImpedanceModuleImpl.h"

#include "QMException.h"

namespace quelmar {
namespace impl {

namespace {

[[noreturn]] void throwNotBuilt(const std::string& operation) {
  QM_THROW(QMException(operation + " is not built yet."));
}

}  // namespace

void ImpedanceModuleImpl::runCalibrationStepPass() { throwNotBuilt("The calibration step"); }

void ImpedanceModuleImpl::startCompensation() { throwNotBuilt("The start of a compensation"); }

bool ImpedanceModuleImpl::runCalibrationStep(std::size_t, const std::atomic<bool>&) {
  throwNotBuilt("The calibration step");
}

bool ImpedanceModuleImpl::measureCalibrationTrace(std::size_t, std::size_t, const CalibRange&, bool, std::size_t&,
                                                  std::size_t, const std::atomic<bool>&, bool) {
  throwNotBuilt("The calibration trace measurement");
}

void ImpedanceModuleImpl::validateTrace(const std::vector<double>&, const std::vector<double>&,
                                        const std::vector<double>&, const std::pair<double, double>&,
                                        const std::vector<uint64_t>&, bool, bool) {
  throwNotBuilt("The calibration trace validation");
}

double ImpedanceModuleImpl::applyCalibRange(const CalibRange&, double) {
  throwNotBuilt("The calibration range setting");
}

bool ImpedanceModuleImpl::transferCalibrationToDevice() { throwNotBuilt("The transfer to the device"); }

bool ImpedanceModuleImpl::writeCalibrationToServer(const std::vector<uint8_t>&) {
  throwNotBuilt("The upload of calibration data");
}

bool ImpedanceModuleImpl::saveUserCompensation() { throwNotBuilt("The save of a user compensation"); }

bool ImpedanceModuleImpl::loadUserCompensation() { throwNotBuilt("The load of a user compensation"); }

}  // namespace impl
}  // namespace quelmar
