/*
 * Builds the zoom FFT facade by handing CoreBase a newly made implementation that receives the
 * module arguments unchanged.
 */
#include "ZoomFFTModule.h"

#include "ZoomFFTModuleImpl.h"

#include <memory>

namespace quelmar {

ZoomFFTModule::ZoomFFTModule(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                             const std::string& directory, const std::string& sessionName)
    : CoreBase(std::make_shared<impl::ZoomFFTModuleImpl>(exceptionSlot, host, port, apiLevel, directory,
                                                         sessionName)) {}

}  // namespace quelmar
