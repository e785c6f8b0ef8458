// One pass of the zoom FFT's worker: poll one event, feed its samples to their
// demodulator's calculator (or reset the calculator on a filter change), write the
// spectrum that is due, then serve saves and reads.
#include "ZoomFFTModuleImpl.h"

#include "AppendSupport.h"
#include "BinaryFFT.h"
#include "ModuleHelpers.h"
#include "ModuleSave.h"
#include "QMEvent.h"
#include "QMLog.h"
#include "ResultWaveNodes.h"
#include "ZoomFFTEvents.h"

#include <chrono>
#include <thread>

namespace quelmar {
namespace impl {

namespace {

constexpr uint32_t kZoomPollTimeoutMs = 500;
using ZoomSpectrumNode = qmData<CoreSpectrumWave>;

// Levels of a demodulator setting path "/devN/demods/M/leaf", counting the empty one
// before the leading separator.
constexpr std::size_t kZoomSettingLevels = 5;
// Orders are small integers; anything from here on would not even convert.
constexpr double kZoomOrderBound = 18446744073709551616.0;

}  // namespace

void ZoomFFTModuleImpl::run() {
  handleRequests();
  if (finished() || device.empty()) {
    pauseIdle(std::chrono::milliseconds(10));
  } else {
    pollPass();
  }
  serveSaveAndRead([this](const qmNode&) { return keptAfterRead(); });
}

void ZoomFFTModuleImpl::pollPass() {
  QMEvent& event = *m_event;
  connection().pollRawEvent(event, kZoomPollTimeoutMs);
  if (!eventHoldsData(event)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  intakeEvent();
}

void ZoomFFTModuleImpl::intakeEvent() {
  const std::string path = lowerCaseEventPath(*m_event);
  if (m_event->valueType == QM_VALUE_DEMOD_SAMPLE) {
    intakeSamples(path);
  } else {
    intakeSetting(path);
  }
}

void ZoomFFTModuleImpl::intakeSamples(const std::string& path) {
  const auto found = m_calculators.find(path);
  if (found == m_calculators.end()) return;
  BinaryFFT& calculator = *found->second;
  const std::size_t n = zoomDemodSamples(*m_event, m_samples);
  if (n == 0) {
    QM_LOG(logging::warning) << "Demodulator event of " << path << " carries none of its " << m_event->count
                             << " samples; ignored.";
    return;
  }
  calculator.addData(m_samples.data(), n);
  if (!calculator.prepareTransform()) return;
  calculator.doFFT();
  writeSpectrum(path, calculator);
  const bool full = calculator.full();
  m_lastTimestamp.store(m_samples[n - 1].timestamp);
  m_progress.store(static_cast<double>(calculator.length()) / static_cast<double>(uint64_t{1} << bit));
  if (!full) return;
  ++m_loopCounter;
  m_spectrumDone = true;
  if (!endless && m_loopCounter >= loopcount) {
    QM_LOG(logging::status) << "Finished loop " << m_loopCounter << " out of " << loopcount;
    // Last: a read of finished results must find them complete.
    setFinished(true);
  }
}

void ZoomFFTModuleImpl::writeSpectrum(const std::string& path, BinaryFFT& calculator) {
  auto found = m_results.find(path);
  if (found == m_results.end()) {
    auto created = std::make_shared<ZoomSpectrumNode>(true);
    created->setChunkedOutput(true);
    created->setEquisampled(true);
    created->setTimeBase(m_timeBase);
    found = m_results.emplace(path, created).first;
    m_spectrumDone = false;
  } else if (calculator.full() && m_spectrumDone) {
    // Each finished spectrum of any demodulator starts a new history entry in every node.
    growNodesByOne(m_results);
    m_spectrumDone = false;
  }
  auto node = std::dynamic_pointer_cast<ZoomSpectrumNode>(found->second);
  if (!node) return;
  if (node->chunkCount() == 0) node->grow(1);
  auto& chunk = node->lastChunk();
  if (chunk.samples.empty()) {
    chunk.samples.emplace_back(QM_SPECTRUM_RESULT_FFT, static_cast<std::size_t>(uint64_t{1} << bit));
  }
  calculator.fillResult(chunk.samples.back());
  node->setLastTimestamp(calculator.lastTimestamp());
}

void ZoomFFTModuleImpl::intakeSetting(const std::string& path) {
  if (m_demodPathPrefix.empty() || path.compare(0, m_demodPathPrefix.size(), m_demodPathPrefix) != 0) return;
  std::vector<std::string> levels;
  splitTextAtAnyOf(levels, path, "/", true);
  if (levels.size() != kZoomSettingLevels) return;
  const std::string& leaf = levels[4];
  if (leaf != "timeconstant" && leaf != "order" && leaf != "rate") return;
  const auto found = m_calculators.find(m_demodPathPrefix + "/" + levels[3] + "/sample");
  if (found == m_calculators.end()) return;
  BinaryFFT& calculator = *found->second;
  if (leaf != "rate") {
    double value = 0.0;
    // A malformed setting event must not end the module: the filter stays as it was.
    if (!zoomLastSettingValue(*m_event, value)) {
      QM_LOG(logging::warning) << "Setting event of " << path << " carries no value; ignored.";
      return;
    }
    if (leaf == "timeconstant") {
      calculator.timeConstant = value;
    } else if (value >= 0.0 && value < kZoomOrderBound) {
      calculator.order = static_cast<uint64_t>(value);
    } else {
      QM_LOG(logging::warning) << "Filter order " << value << " of " << path << " ignored.";
      return;
    }
  }
  calculator.reset();
}

ReadKeep ZoomFFTModuleImpl::keptAfterRead() const {
  // A finished result stays whole for later reads; the spectrum in progress goes on in a
  // copy of each current chunk, and the reader keeps the rest.
  if (finished()) return ReadKeep::Everything;
  return m_spectrumDone ? ReadKeep::Nothing : ReadKeep::NewestChunk;
}

}  // namespace impl
}  // namespace quelmar
