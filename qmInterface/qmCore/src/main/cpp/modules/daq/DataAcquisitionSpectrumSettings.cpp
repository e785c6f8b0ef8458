/*
 * Adapts the module and its devices to spectrum recording. columnsForSpectra rounds the grid to a
 * power of two when any subscribed signal asks for an fft. The two forcing functions walk the
 * recorded demodulators, build each node path from the device id and demodulator number, and hand
 * the value to the caller's writer. Each forcing runs inside one try block, so a server refusal
 * stops the remaining writes of that call while the caller carries on.
 */
#include "DataAcquisitionSpectrumSettings.h"

#include "DataAcquisitionSignal.h"
#include "DemodulatorFilter.h"
#include "ModuleHelpers.h"
#include "QMClientException.h"
#include "QMLog.h"

#include <cmath>

namespace quelmar {
namespace impl {

namespace {

// The filter model knows these orders only.
constexpr int64_t kLowestOrder = 1;
constexpr int64_t kHighestOrder = 8;

// Example: device "dev1", demodulator 2 and leaf "rate" give the path "/dev1/demods/2/rate".
std::string spectrumDemodPath(const std::string& device, std::size_t demod, const char* leaf) {
  PlaceholderList variables;
  setTemplateVariable(variables, "device", device);
  setTemplateVariable(variables, "demod", std::to_string(demod));
  return substitutePlaceholders(variables, std::string("/$device$/demods/$demod$/") + leaf);
}

// Either flag alone is enough for a demodulator to count as recorded.
bool recordedDemod(const DAQDemodSettings& demod) { return demod.settingsSubscribed || demod.inUse; }

/// Runs write for every recorded demodulator; a refusal by the server ends the whole
/// forcing, since the measurement goes on with the settings the device has.
template <class F>
void forEachRecordedDemod(const DAQDemodSettingsMap& demods, F&& write) {
  try {
    for (const auto& device : demods) {
      for (std::size_t i = 0; i < device.second.size(); ++i) {
        if (recordedDemod(device.second[i])) write(device.first, i, device.second[i]);
      }
    }
  } catch (const QMAPIException&) {
    QM_LOG(logging::warning) << "Failed to force device nodes for spectrum operation.";
  }
}

}  // namespace

uint32_t columnsForSpectra(const SubscribedNodeMap& subscribed, uint32_t gridCols) {
  bool spectra = false;
  for (const auto& node : subscribed) {
    for (const auto& signal : node.second.signals) {
      if (DataAcquisitionModuleSigInfo::get(signal.second.sigInfo).fft) spectra = true;
    }
  }
  if (!spectra) return gridCols;
  // Example: gridCols 100 doubles 4 to 8, 16, 32 and 64, then stops because 128 exceeds 100;
  // gridCols 3 still gives 4. The doubling is tested in 64 bits, so it cannot overflow for any
  // uint32_t grid.
  uint32_t d = 4;
  while (2ull * d <= gridCols) d *= 2;
  return d;
}

void forceDemodulatorRates(const DAQDemodSettingsMap& demods, double frequencySpan, const DeviceDoubleWriter& write) {
  forEachRecordedDemod(demods, [&](const std::string& device, std::size_t i, const DAQDemodSettings&) {
    write(spectrumDemodPath(device, i, "rate"), frequencySpan);
  });
}

double autoBandwidthFor(double frequencySpan, int64_t order) {
  // The span is divided by 4 x 2^(40 / (6 x order)). Example: order 4 gives 2^(40/24), about 3.17,
  // so a 1000 Hz span aims at about 1000 / 12.7, roughly 79 Hz.
  return frequencySpan / (4.0 * std::pow(2.0, 40.0 / (6.0 * static_cast<double>(order))));
}

void applyAutoBandwidth(const DAQDemodSettingsMap& demods, double frequencySpan, const DeviceDoubleWriter& write) {
  forEachRecordedDemod(demods, [&](const std::string& device, std::size_t i, const DAQDemodSettings& demod) {
    const int64_t n = demod.order;
    // Order 0 is skipped silently, without the warning that the other unsupported orders get.
    if (n == 0) return;
    if (n < kLowestOrder || n > kHighestOrder) {
      QM_LOG(logging::warning) << "Filter order " << n << " of demodulator " << i << " of " << device
                               << " is not supported; its time constant is left as it is.";
      return;
    }
    const DemodulatorFilter filter(static_cast<uint64_t>(n));
    const double tc = filter.bw3dBToTimeConstant(autoBandwidthFor(frequencySpan, n));
    write(spectrumDemodPath(device, i, "timeconstant"), tc);
    QM_LOG(logging::status) << "Forcing tc " << tc << "s, order " << n << ", rate " << frequencySpan << "Hz.";
  });
}

}  // namespace impl
}  // namespace quelmar
