// The precompensation advisor's worker step and its device side: the sample clock it
// follows and the AWG waves it loads from the device's waveform listing.
#include "PrecompAdvisorImpl.h"

#include "AwgWaveLoading.h"
#include "CoreVectorData.h"
#include "ModuleHelpers.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "ModuleParamString.h"
#include "PathLevels.h"
#include "QMLog.h"
#include "ValueNodes.h"
#include "qmData.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

namespace quelmar {
namespace impl {

namespace precompadvisor_device {

constexpr double kPollSeconds = 0.1;
constexpr uint32_t kPollTimeoutMs = 50;
constexpr int64_t kMinWaveLength = 200;

/// The newest vector sample of a polled or read node: null when the node is no vector
/// node, holds no chunk, or its last chunk no sample. The first two are logged: the
/// device sent something the advisor cannot read.
const CoreVectorData* newestVector(const qmNode& node, const std::string& path) {
  const auto* vector = dynamic_cast<const qmData<CoreVectorData>*>(&node);
  if (vector == nullptr) {
    QM_LOG(logging::error) << "AWG wave data in precompensationAdvisor: '" << path
                           << "' is not a vector node; ignored.";
    return nullptr;
  }
  if (vector->chunks().empty()) {
    QM_LOG(logging::error) << "AWG wave data in precompensationAdvisor: '" << path << "' holds no data; ignored.";
    return nullptr;
  }
  const auto& samples = vector->chunks().back()->samples;
  return samples.empty() ? nullptr : &samples.back();
}

}  // namespace precompadvisor_device

void PrecompAdvisorImpl::run() {
  handleRequests();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (m_deviceParam->value.empty()) return;
  CoreNodeTree tree;
  connection().poll(precompadvisor_device::kPollSeconds, precompadvisor_device::kPollTimeoutMs, tree, 0, 1);
  // Polled paths are lower case, whatever case the user gave the device in.
  if (tree.count(lowerCasePath(sampleClockPath())) != 0) {
    const double frequency = connection().getDouble(sampleClockPath());
    // The settings move onto the new grid in the change callback; under the parameter
    // lock a reader never sees the new clock beside settings still on the old grid.
    std::lock_guard<std::recursive_mutex> lock(paramMutex());
    m_samplingFreqParam->warnIfDeprecated();
    m_samplingFreqParam->set(frequency);
  }
  if (m_waveSourceParam->value == 2) readAwgWaveDescriptors(tree);
}

std::string PrecompAdvisorImpl::awgPath(const std::string& pathTemplate, const std::string& indexName) const {
  PlaceholderList variables;
  setTemplateVariable(variables, "device", m_deviceParam->value);
  setTemplateVariable(variables, indexName, std::to_string(m_awgIndexParam->value / 2));
  setTemplateVariable(variables, "waveIndex", std::to_string(m_waveIndexParam->value));
  return substitutePlaceholders(variables, pathTemplate);
}

std::string PrecompAdvisorImpl::sampleClockPath() const {
  PlaceholderList variables;
  setTemplateVariable(variables, "device", m_deviceParam->value);
  return substitutePlaceholders(variables, "/$device$/system/clocks/sampleclock/freq");
}

void PrecompAdvisorImpl::requestAwgWaveDescriptors() {
  // Without a device there is no listing to ask for (the path would be refused).
  if (m_deviceParam->value.empty()) return;
  connection().getAsEvent(awgPath("/$device$/awgs/$index$/waveform/descriptors", "index"));
}

void PrecompAdvisorImpl::readAwgWaveDescriptors(const CoreNodeTree& tree) {
  const std::string path = awgPath("/$device$/awgs/$index$/waveform/descriptors", "index");
  const auto found = tree.find(lowerCasePath(path));
  if (found == tree.end()) return;
  const CoreVectorData* listing = precompadvisor_device::newestVector(*found->second, path);
  if (listing == nullptr) return;
  precomp::AwgWaveDescriptor wave;
  try {
    // A text vector may carry its terminating NUL (and padding): the text ends there.
    const std::vector<uint8_t>& bytes = *listing->vector;
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    const std::vector<precomp::AwgListingEntry> entries = precomp::readAwgListing(std::string(bytes.begin(), end));
    if (entries.empty()) {
      QM_LOG(logging::warning) << "No AWG waves on the device.";
      return;
    }
    const int64_t count = static_cast<int64_t>(entries.size());
    if (m_waveIndexParam->value >= count) {
      m_waveIndexParam->warnIfDeprecated();
      m_waveIndexParam->set(count - 1);
    }
    // The limits keep the index within 0 .. 16000; the listing may be shorter still.
    const int64_t index = std::min(std::max<int64_t>(m_waveIndexParam->value, 0), count - 1);
    wave = precomp::describeAwgWave(entries[static_cast<std::size_t>(index)]);
  } catch (const precomp::AwgListingError& e) {
    QM_LOG(logging::error) << e.what();
    return;
  }
  if (!precomp::awgWaveLengthAllowed(wave.length)) {
    QM_LOG(logging::warning) << precomp::awgWaveTooLongMessage(wave.length);
    return;
  }
  if (wave.channels != 0) loadAwgWave(wave.channels, wave.markers);
}

void PrecompAdvisorImpl::loadAwgWave(int64_t channels, bool markers) {
  using precompadvisor_device::kMinWaveLength;
  const std::string path =
      awgPath("/$device$/awgs/$AWGindex$/waveform/waves/$waveIndex$", "AWGindex");
  const std::vector<qmNode::Ptr_t> nodes = connection().get(path, 1);
  if (nodes.empty()) {
    QM_LOG(logging::error) << "AWG wave data in precompensationAdvisor: no data read from '" << path
                           << "'; ignored.";
    return;
  }
  const auto* vector = dynamic_cast<const qmData<CoreVectorData>*>(nodes.front().get());
  if (vector == nullptr || vector->chunks().empty()) {
    precompadvisor_device::newestVector(*nodes.front(), path);  // logs why
    return;
  }
  const auto& samples = vector->chunks().back()->samples;
  if (!samples.empty()) {
    std::vector<double> wave =
        precomp::extractAwgChannel(*samples.back().vector, channels, markers, m_awgIndexParam->value);
    if (static_cast<int64_t>(wave.size()) > precomp::kMaxWaveLength) {
      QM_LOG(logging::error) << "AWG wave data in precompensationAdvisor: '" << path << "' holds " << wave.size()
                             << " samples, more than the " << precomp::kMaxWaveLength << " simulated; ignored.";
      return;
    }
    m_awgWave = std::move(wave);
    m_waveLengthParam->warnIfDeprecated();
    m_waveLengthParam->set(std::max<int64_t>(static_cast<int64_t>(m_awgWave.size()), kMinWaveLength));
  }
  makeAwgSampleWave();
  updateLatency();
  applyFilters();
}

}  // namespace impl
}  // namespace quelmar
