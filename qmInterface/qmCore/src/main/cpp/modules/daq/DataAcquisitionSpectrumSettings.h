#pragma once
// What spectra need of the module and the devices: a power-of-two column count, and
// demodulators that sample at the frequency span with a filter rejecting its aliases.
#include "ModuleSubscription.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {

/// What the module keeps of one demodulator whose samples it records (the sweeper's
/// record has other fields). Worker thread only.
struct DAQDemodSettings {
  bool settingsSubscribed = false;  ///< its order, time constant and rate are subscribed
  bool inUse = false;
  int64_t order = 1;
  double timeConstant = std::numeric_limits<double>::quiet_NaN();  ///< seconds
};

/// Lower-case device id -> records by demodulator number.
using DAQDemodSettingsMap = std::map<std::string, std::vector<DAQDemodSettings>>;

/// Writes one double node; throws QMAPIException when the server refuses.
using DeviceDoubleWriter = std::function<void(const std::string& path, double value)>;

/// The column count spectra need: when some subscribed signal asks for an "fft", the
/// largest power of two not above gridCols, but at least 4; otherwise gridCols. Throws
/// "Signal info missing - check subscription." for a signal without its record.
uint32_t columnsForSpectra(const SubscribedNodeMap& subscribed, uint32_t gridCols);

/// Writes frequencySpan into the rate of every recorded demodulator. A refused write ends
/// the forcing with the warning "Failed to force device nodes for spectrum operation.";
/// other errors propagate.
void forceDemodulatorRates(const DAQDemodSettingsMap& demods, double frequencySpan, const DeviceDoubleWriter& write);

/// Writes a time constant whose bandwidth rejects the aliases of frequencySpan into
/// every recorded demodulator of non-zero order; refusals as forceDemodulatorRates.
void applyAutoBandwidth(const DAQDemodSettingsMap& demods, double frequencySpan, const DeviceDoubleWriter& write);

/// The bandwidth applyAutoBandwidth aims at for a filter of the order, Hz.
double autoBandwidthFor(double frequencySpan, int64_t order);

}  // namespace impl
}  // namespace quelmar
