#pragma once
// The module kinds a session can make, written once. The session's factories and the
// Python extension's kind enum, classes and factories all expand this list, so that a
// new kind is one row here (and its class included where the session makes it).
#include <cstdint>

/// One row per kind, in the order the Python classes and factories are registered:
///   X(kind, value, className, factory, usageId, Module)
///   kind, value  the QMModule_enum enumerator and its number (5 is unused)
///   className    the Python class of the kind's modules
///   factory      the session method, in C++ and in Python, that makes a module
///   usageId      the feature id of the usage record sent when a module is made
///   Module       the CoreBase-derived class of the kind (constructed with the standard
///                module arguments)
/// Only the session's own sources expand the Module column, so only they need to see
/// the classes named there.
#define QM_MODULE_KINDS(X)                                                                                      \
  X(MOD_RECORDER, 0, "RecorderModule", record, 8, RecorderModule)                                               \
  X(MOD_SWEEPER, 1, "SweeperModule", sweep, 11, SweeperModule)                                                  \
  X(MOD_ZOOMFFT, 2, "ZoomFFTModule", zoomFFT, 10, ZoomFFTModule)                                                \
  X(MOD_DEVICESETTINGS, 3, "DeviceSettingsModule", deviceSettings, 12, DeviceSettingsSave)                      \
  X(MOD_PIDADVISOR, 4, "PidAdvisorModule", pidAdvisor, 19, PidAdvisor)                                          \
  X(MOD_PRECOMPENSATIONADVISOR, 11, "PrecompensationAdvisorModule", precompensationAdvisor, 19, PrecompAdvisor) \
  X(MOD_AWGMODULE, 6, "AwgModule", awgModule, 24, AwgModule)                                                    \
  X(MOD_IMPEDANCEMODULE, 7, "ImpedanceModule", impedanceModule, 18, ImpedanceModule)                            \
  X(MOD_MULTIDEVICESYNCMODULE, 8, "MultiDeviceSyncModule", multiDeviceSyncModule, 26, MultiDeviceSyncModule)    \
  X(MOD_SCOPEMODULE, 9, "ScopeModule", scopeModule, 6, ScopeModule)                                             \
  X(MOD_DATAACQUISITION, 10, "DataAcquisitionModule", dataAcquisitionModule, 7, DataAcquisitionModule)

namespace quelmar {

#define QM_MODULE_KIND_ENUMERATOR(kind, value, ...) kind = value,
/// The module kinds; the numbers are part of the C++ interface of the Python extension.
enum QMModule_enum : int32_t { QM_MODULE_KINDS(QM_MODULE_KIND_ENUMERATOR) };
#undef QM_MODULE_KIND_ENUMERATOR

#define QM_MODULE_KIND_ONE(...) +1
/// How many rows the list has.
inline constexpr int kModuleKindCount = 0 QM_MODULE_KINDS(QM_MODULE_KIND_ONE);
#undef QM_MODULE_KIND_ONE

}  // namespace quelmar
