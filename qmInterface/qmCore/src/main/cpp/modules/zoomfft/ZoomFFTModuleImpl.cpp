// Construction, thread start, restart, subscriptions, reads and saves of the zoom FFT
// module; the worker's pass is in ZoomFFTRunLoop.cpp.
#include "ZoomFFTModuleImpl.h"

#include "BinaryFFT.h"
#include "ChildExceptionSlot.h"
#include "ModuleHelpers.h"
#include "ModuleSave.h"
#include "PathLevels.h"
#include "PathSignalPair.h"
#include "QMClientException.h"
#include "QMEvent.h"
#include "QMLog.h"
#include "SaveBackground.h"

#include <cstdlib>
#include <mutex>
#include <regex>

namespace quelmar {
namespace impl {

namespace {

// Demodulators the module tracks before any subscription.
constexpr std::size_t kZoomDefaultDemodCount = 8;

/// The demodulator sample paths the module enrols: group 1 the demodulator's node,
/// group 2 its number.
const std::regex& demodSamplePattern() {
  static const std::regex pattern("(/dev[0-9]+/demods/([0-9]+)/)sample", std::regex::icase);
  return pattern;
}

/// The demodulator number of a sample path, or false when the path is none or its
/// number is beyond kZoomMaxDemodIndex.
bool matchDemodSample(const std::string& path, std::string& device, uint64_t& demod) {
  std::smatch match;
  if (!std::regex_match(path, match, demodSamplePattern())) return false;
  QM_LOG(logging::status) << "what1: " << match[1].str() << ", what2: " << match[2].str();
  const std::string digits = match[2].str();
  // More digits than the limit has cannot be below it; fewer convert without overflow.
  if (digits.size() > 4 || std::stoull(digits) > kZoomMaxDemodIndex) {
    QM_LOG(logging::warning) << "Demodulator index of '" << path << "' beyond " << kZoomMaxDemodIndex
                             << " ignored.";
    return false;
  }
  demod = std::stoull(digits);
  device = getDeviceFromPath(path);
  return true;
}

std::string demodNodePath(const std::string& device, uint64_t demod, const char* leaf) {
  return "/" + device + "/demods/" + std::to_string(demod) + "/" + leaf;
}

}  // namespace

ZoomFFTModuleImpl::ZoomFFTModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port,
                                     int apiLevel, const std::string& directory, const std::string& sessionName)
    : CoreBaseImpl("zoomFFT", exceptionSlot, host, port, apiLevel, directory, sessionName),
      ZoomFFTParams(paramRegistry()),
      m_demodInfos(kZoomDefaultDemodCount),
      m_saver(std::make_shared<SaveBackground>(kSaveThreadSpectrum, exceptionSlot, sessionName)) {
  // Allocated once: the record carries its data inline and every poll reuses it.
  m_event = makeEmptyEvent();
  m_save = std::make_unique<ModuleSave>(m_saver, paramRegistry(), directoryRef(), "zoomFFT",
                                        [this] { resetStateIfRunning(); });
  bindResult(*m_save, m_results, m_transferResults);
}

ZoomFFTModuleImpl::~ZoomFFTModuleImpl() = default;

void ZoomFFTModuleImpl::onThreadStart() {
  applyWorkerPriority();
  addChild(m_saver);
}

void ZoomFFTModuleImpl::restartIfRunning() { resetStateIfRunning(); }

void ZoomFFTModuleImpl::readTimeBase() { m_timeBase = connection().getTimeBase("/" + lowerCasePath(device) + "/"); }

std::string ZoomFFTModuleImpl::calculatorPath(uint64_t demod) const {
  // Event paths arrive lower-cased: a device id typed in capitals must still match.
  return demodNodePath(lowerCasePath(device), demod, "sample");
}

void ZoomFFTModuleImpl::resetState() {
  m_progress.store(0.0);
  m_calculators.clear();
  if (!device.empty()) {
    const std::string id = lowerCasePath(device);
    for (std::size_t m = 0; m < m_demodInfos.size(); ++m) {
      ZoomDemodInfo& info = m_demodInfos[m];
      if (!info.subscribed) continue;
      info.timeConstant = connection().getDouble(demodNodePath(id, m, "timeconstant"));
      info.order = static_cast<uint64_t>(connection().getInt(demodNodePath(id, m, "order")));
      m_calculators[calculatorPath(m)] = std::make_shared<BinaryFFT>(bit, mode, absolute, overlap, m,
                                                                     info.timeConstant, info.order, m_timeBase, window);
      QM_LOG(logging::debug) << "Will execute zoomFFT on following demodulator " << m;
    }
    m_demodPathPrefix = "/" + id + "/demods";
  }
  m_results.clear();
  m_loopCounter = 0;
}

void ZoomFFTModuleImpl::onSubscribe(const std::string&, uint8_t) {
  // Data still queued from before the subscription would be taken for the new state.
  try {
    connection().sync();
  } catch (const QMAPIException&) {
    QM_LOG(logging::warning) << "Flush command failed.";
  }
}

SubscribeSignalResult ZoomFFTModuleImpl::subscribeSignal(const PathSignalPair& signal, uint8_t mode) {
  if (mode == SUBSCRIBE_MODULE) return {};
  std::string id;
  uint64_t demod = 0;
  if (!matchDemodSample(signal.path, id, demod)) return {};
  if (m_demodInfos.size() <= demod) m_demodInfos.resize(demod + 1);
  m_demodInfos[demod].subscribed = true;
  // A filter changed on the device must reach the calculator (see intakeSetting).
  doSubscribe(demodNodePath(id, demod, "order"), SUBSCRIBE_MODULE);
  doSubscribe(demodNodePath(id, demod, "timeconstant"), SUBSCRIBE_MODULE);
  return {};
}

void ZoomFFTModuleImpl::unsubscribeSignal(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>&,
                                          uint8_t mode) {
  if (mode != SUBSCRIBE_USER || signal.fullName() == "*") return;
  std::string id;
  uint64_t demod = 0;
  if (!matchDemodSample(signal.path, id, demod)) return;
  if (demod < m_demodInfos.size()) m_demodInfos[demod].subscribed = false;
  doUnsubscribe(demodNodePath(id, demod, "order"), SUBSCRIBE_MODULE);
  doUnsubscribe(demodNodePath(id, demod, "timeconstant"), SUBSCRIBE_MODULE);
}

void ZoomFFTModuleImpl::readSpecifics(CoreNodeTree& result) {
  if (finished()) {
    // Execute resets the results under this mutex; a finished worker writes none.
    std::lock_guard<std::mutex> lock(errorMutex());
    result.clear();
    copyNodeTree(m_results, result);
    return;
  }
  requestResultTransfer(result, m_transferResults, "zoom FFT");
}

double ZoomFFTModuleImpl::progress() { return m_progress.load(); }

bool ZoomFFTModuleImpl::hasNewData(uint64_t& lastTimestamp) {
  return checkTimestampChange(lastTimestamp, m_lastTimestamp.load());
}

void ZoomFFTModuleImpl::save(const std::string& filename) {
  requestSave(filename);
}

}  // namespace impl
}  // namespace quelmar
