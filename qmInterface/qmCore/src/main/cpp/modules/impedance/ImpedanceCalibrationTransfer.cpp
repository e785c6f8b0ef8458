// The transfer of a finished compensation to the device: every range's trace completed
// from the measured ones, the limits of the smallest current range tuned, the binary
// image uploaded, then the impedance unit switched over to it.
#include "ImpedanceModuleImpl.h"

#include "CoreConnection.h"
#include "DateTimeFormat.h"
#include "DeviceFamily.h"
#include "FileDownloadCancelCallback.h"
#include "QMEvent.h"
#include "QMException.h"
#include "QMLog.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <memory>

namespace quelmar {
namespace impl {

namespace {

const char* const kNoCalibrationData = "No calibration data available. Perform calibration first.";

// Modes that measure one range only, whatever the size of the table.
bool completesOneRange(int64_t mode, bool currentInputIsAux) {
  return mode == LLL || mode == SO || currentInputIsAux;
}

}  // namespace

bool ImpedanceModuleImpl::transferCalibrationToDevice() {
  const std::vector<CalibRange>& table = selectCalibRanges();
  // Without ranges there is nothing the device could use; an empty table must not
  // send a half-made image either.
  if (calibTraces.mode == NONE || table.empty()) {
    QM_LOG(logging::warning) << kNoCalibrationData;
    appendMessage(status.messages, kImpedanceWarning, kNoCalibrationData);
    return false;
  }
  const std::size_t rangeCount = completesOneRange(mode, currentInputIsAux) ? 1 : table.size();
  if (calibTraces.traces.size() < rangeCount) {
    QM_THROW(QMException("The calibration data hold " + std::to_string(calibTraces.traces.size()) +
                         " traces, the transfer needs " + std::to_string(rangeCount) + "."));
  }

  QM_LOG(logging::status) << "Transfer to device ...";
  appendMessage(status.messages, kImpedanceInfo, "Transfer to device ...");

  calibTraces.time = formatDateTime(boost::posix_time::second_clock::local_time(), false);
  calibTraces.comment = commentParam->value;
  calibTraces.start = freqStart;
  calibTraces.stop = freqStop;
  calibTraces.points = sampleCount;
  calibTraces.currentInput = currentInputSelect;
  calibTraces.voltageInput = voltageInputSelect;

  for (std::size_t i = 0; i < rangeCount; ++i) {
    const CalibRange& range = table[i];
    calibTraces.calculateShort4T(i, range.short4T);
    calibTraces.calculateOpen4T(i, range.open4T);
    calibTraces.calculateLoad4T(i, range.load4T);
    calibTraces.calculateShort2T(i, range.short2T);
    calibTraces.calculateLoad2T(i, range.load2T);

    CalibTrace& trace = calibTraces.traces[i];
    // Each transfer adds an entry; the device uses the last one.
    trace.currentRanges.push_back(range.currentRange);
    trace.voltageRanges.push_back(range.voltageRange);
    trace.voltageChannel = voltageInputSelect;
    trace.currentChannel = currentInputSelect;
    trace.outputChannel = 0;
    trace.extVoltageGain = 1.0f;
    trace.extCurrentGain = static_cast<float>(range.taVoltageGain * range.taCurrentGain);
    trace.voltageOffset = 0;
    trace.currentOffset = range.taOffset;

    const auto& openReference = calibRanges.internalOpenTrace;
    if (mode == INTERNAL && trace.loadTrace.size() == openReference.size()) {
      // The internal open is not measured: it follows from the load through the
      // instrument's known open path.
      const double loadResistance = trace.loadRC.first;
      trace.openTrace.clear();
      for (std::size_t k = 0; k < openReference.size(); ++k) {
        const std::complex<double> product = openReference[k] * trace.loadTrace[k];
        trace.openTrace.emplace_back(product.real() / loadResistance, product.imag() / loadResistance);
      }
    }
  }

  if (deviceFamily == static_cast<int>(LQ) && mode != SO && mode != LLL && mode != INTERNAL) {
    const int64_t impedanceMode = connection().getInt(devicePath("/$device$/imps/0/mode"));
    findFreqLimitsMinRange(calibTraces, impedanceMode == 1);
  }

  std::vector<uint8_t> image;
  calibTraces.writeCalibTraceBinary(image);
  writeCalibrationToServer(image);

  connection().setInt(devicePath("/$device$/imps/0/enable"), 1);
  if (!voltageInputIsAux && !currentInputIsAux) {
    connection().setInt(devicePath("/$device$/imps/0/calib/internal/enable"), 1);
  }
  if (calibTraces.mode != INTERNAL) connection().setInt(devicePath("/$device$/imps/0/calib/user/enable"), 1);
  connection().setInt(devicePath("/$device$/imps/0/auto/inputrange"), 1);
  connection().setInt(devicePath("/$device$/imps/0/auto/bw"), 1);

  appendMessage(status.messages, kImpedanceInfo, "Transfer to device succeeded.");
  return true;
}

bool ImpedanceModuleImpl::writeCalibrationToServer(const std::vector<uint8_t>& image) {
  // The node follows the module's own calibration, also for an image from a file.
  const std::string node = calibTraces.mode == INTERNAL ? "/$device$/raw/impedance/calib/internal/binarydata"
                                                        : "/$device$/raw/impedance/calib/user/binarydata";
  if (image.empty()) {
    QM_LOG(logging::warning)
        << "Impedance module: Calibration data is empty and won't be transfered to data server.";
    return false;
  }
  // The connection holds a weak reference only; the callback ends with this scope, also
  // when the upload throws.
  auto cancel = std::make_shared<FileDownloadCancelCallback>(interruptFlag());
  connection().setCancelCallback(cancel);
  connection().setVector(devicePath(node), image.data(), QM_VECTOR_UINT8, image.size());
  cancel.reset();
  return true;
}

}  // namespace impl
}  // namespace quelmar
