// Module factories of pyDAQServer: the session makes the module, the wrapper shares
// this object's alive record.
#include "pyDAQServer.h"

#include "PyWarnings.h"
#include "QMLog.h"

#include <iostream>

namespace quelmar {

// Kind is the template argument that each factory picks. The handle comes from the session method
// of the same name.
template <QMModule_enum Kind>
pyModule<Kind> pyDAQServer::wrapModule(CoreServer::handle_t handle) {
  return pyModule<Kind>(m_session, handle, m_alive);
}

// Expands once for each entry of QM_MODULE_KINDS and defines a no-argument factory that forwards
// to the session method named in the method column. The other columns go unused.
#define QM_DEFINE_PY_FACTORY(kind, value, className, method, ...) \
  pyModule<kind> pyDAQServer::method() { return wrapModule<kind>(m_session->method()); }
QM_MODULE_KINDS(QM_DEFINE_PY_FACTORY)
#undef QM_DEFINE_PY_FACTORY

pyModule<MOD_RECORDER> pyDAQServer::recordDeprecated(double duration, uint32_t /*timeoutMs: no longer used*/,
                                                     uint32_t flags) {
  python::warnModuleArgumentsDeprecated();
  const char* const hint = "For duration and flags set 'buffersize' and 'flags' params on the created module.";
  QM_LOG(logging::warning) << hint;
  // The hint is printed to the console only when logging is off, so it is not lost when no log is
  // written.
  if (!isLoggingEnabled()) {
    std::cout << "Warning: Use of arguments during module creation is deprecated, timeout value ignored.\n"
              << "         " << hint << std::endl;
  }
  // Unlike the other deprecated forms, this one still passes duration and flags to the session,
  // with flags cast to int32.
  return wrapModule<MOD_RECORDER>(m_session->record(duration, static_cast<int32_t>(flags)));
}

// These deprecated forms only warn and then delegate to the plain factory, discarding the timeout.
pyModule<MOD_SWEEPER> pyDAQServer::sweepDeprecated(int64_t /*timeoutMs*/) {
  python::warnModuleArgumentsDeprecated();
  return sweep();
}

pyModule<MOD_ZOOMFFT> pyDAQServer::zoomFFTDeprecated(int64_t /*timeoutMs*/) {
  python::warnModuleArgumentsDeprecated();
  return zoomFFT();
}

pyModule<MOD_DEVICESETTINGS> pyDAQServer::deviceSettingsDeprecated(int64_t /*timeoutMs*/) {
  python::warnModuleArgumentsDeprecated();
  return deviceSettings();
}

pyModule<MOD_PIDADVISOR> pyDAQServer::pidAdvisorDeprecated(int64_t /*timeoutMs*/) {
  python::warnModuleArgumentsDeprecated();
  return pidAdvisor();
}

}  // namespace quelmar
