/*
 * Builds the facade on a shared PrecompAdvisorImpl that it hands to CoreBase, forwarding the
 * module arguments unchanged. A connection failure in the impl's constructor propagates, so no
 * facade is made.
 */
#include "PrecompAdvisor.h"

#include "PrecompAdvisorImpl.h"

#include <memory>

namespace quelmar {

PrecompAdvisor::PrecompAdvisor(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port,
                               int apiLevel, const std::string& directory, const std::string& sessionName)
    : CoreBase(std::make_shared<impl::PrecompAdvisorImpl>(exceptionSlot, host, port, apiLevel, directory,
                                                          sessionName)) {}

PrecompAdvisor::~PrecompAdvisor() = default;

}  // namespace quelmar
