/*
 * Builds the facade by giving CoreBase a shared PidAdvisorImpl made from the module arguments; all
 * module behaviour lives there.
 */
#include "PidAdvisor.h"

#include "PidAdvisorImpl.h"

#include <memory>

namespace quelmar {

PidAdvisor::PidAdvisor(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                       const std::string& directory, const std::string& sessionName)
    : CoreBase(std::make_shared<impl::PidAdvisorImpl>(exceptionSlot, host, port, apiLevel, directory, sessionName)) {}

PidAdvisor::~PidAdvisor() = default;

}  // namespace quelmar
