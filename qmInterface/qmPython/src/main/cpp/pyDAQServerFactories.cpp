// Module factories of pyDAQServer: the session makes the module, the wrapper shares
// this object's alive record.
#include "pyDAQServer.h"

#include "PyWarnings.h"
#include "QMLog.h"

#include <iostream>

namespace quelmar {

template <QMModule_enum Kind>
pyModule<Kind> pyDAQServer::wrapModule(CoreServer::handle_t handle) {
  return pyModule<Kind>(m_session, handle, m_alive);
}

pyModule<MOD_RECORDER> pyDAQServer::record() { return wrapModule<MOD_RECORDER>(m_session->record()); }

pyModule<MOD_RECORDER> pyDAQServer::recordDeprecated(double duration, uint32_t /*timeoutMs: no longer used*/,
                                                     uint32_t flags) {
  python::warnModuleArgumentsDeprecated();
  const char* const hint = "For duration and flags set 'buffersize' and 'flags' params on the created module.";
  QM_LOG(logging::warning) << hint;
  if (!isLoggingEnabled()) {
    std::cout << "Warning: Use of arguments during module creation is deprecated, timeout value ignored.\n"
              << "         " << hint << std::endl;
  }
  return wrapModule<MOD_RECORDER>(m_session->record(duration, static_cast<int32_t>(flags)));
}

pyModule<MOD_SWEEPER> pyDAQServer::sweep() { return wrapModule<MOD_SWEEPER>(m_session->sweep()); }

pyModule<MOD_SWEEPER> pyDAQServer::sweepDeprecated(int64_t /*timeoutMs*/) {
  python::warnModuleArgumentsDeprecated();
  return sweep();
}

pyModule<MOD_ZOOMFFT> pyDAQServer::zoomFFT() { return wrapModule<MOD_ZOOMFFT>(m_session->zoomFFT()); }

pyModule<MOD_ZOOMFFT> pyDAQServer::zoomFFTDeprecated(int64_t /*timeoutMs*/) {
  python::warnModuleArgumentsDeprecated();
  return zoomFFT();
}

pyModule<MOD_DEVICESETTINGS> pyDAQServer::deviceSettings() {
  return wrapModule<MOD_DEVICESETTINGS>(m_session->deviceSettings());
}

pyModule<MOD_DEVICESETTINGS> pyDAQServer::deviceSettingsDeprecated(int64_t /*timeoutMs*/) {
  python::warnModuleArgumentsDeprecated();
  return deviceSettings();
}

pyModule<MOD_PIDADVISOR> pyDAQServer::pidAdvisor() { return wrapModule<MOD_PIDADVISOR>(m_session->pidAdvisor()); }

pyModule<MOD_PIDADVISOR> pyDAQServer::pidAdvisorDeprecated(int64_t /*timeoutMs*/) {
  python::warnModuleArgumentsDeprecated();
  return pidAdvisor();
}

pyModule<MOD_PRECOMPENSATIONADVISOR> pyDAQServer::precompensationAdvisor() {
  return wrapModule<MOD_PRECOMPENSATIONADVISOR>(m_session->precompensationAdvisor());
}

pyModule<MOD_AWGMODULE> pyDAQServer::awgModule() { return wrapModule<MOD_AWGMODULE>(m_session->awgModule()); }

pyModule<MOD_IMPEDANCEMODULE> pyDAQServer::impedanceModule() {
  return wrapModule<MOD_IMPEDANCEMODULE>(m_session->impedanceModule());
}

pyModule<MOD_MULTIDEVICESYNCMODULE> pyDAQServer::multiDeviceSyncModule() {
  return wrapModule<MOD_MULTIDEVICESYNCMODULE>(m_session->multiDeviceSyncModule());
}

pyModule<MOD_SCOPEMODULE> pyDAQServer::scopeModule() {
  return wrapModule<MOD_SCOPEMODULE>(m_session->scopeModule());
}

pyModule<MOD_DATAACQUISITION> pyDAQServer::dataAcquisitionModule() {
  return wrapModule<MOD_DATAACQUISITION>(m_session->dataAcquisitionModule());
}

}  // namespace quelmar
