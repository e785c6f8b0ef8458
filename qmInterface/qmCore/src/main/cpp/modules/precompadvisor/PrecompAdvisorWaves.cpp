// The precompensation advisor's result waves: the input wave of the selected source,
// the latency of the enabled stages and the filtered waves, published as parameters.
#include "PrecompAdvisorImpl.h"

#include "CoreAdvisorWave.h"
#include "ModuleParamCoreAdvisorWave.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "ModuleParamVector.h"
#include "QMLog.h"

#include <cmath>
#include <limits>

namespace quelmar {
namespace impl {

namespace precompadvisor_waves {

/// The named curve of a wave; a wave without it gives NaN of the wave's length (logged).
std::vector<double> signal(const CoreAdvisorWave& wave, const std::string& name) {
  const auto found = wave.doubleSignals.find(name);
  if (found != wave.doubleSignals.end()) return found->second;
  QM_LOG(logging::error) << "Signal '" << name << "' not found.";
  return std::vector<double>(static_cast<std::size_t>(wave.samplecount), std::numeric_limits<double>::quiet_NaN());
}

CoreAdvisorWave makeWave(const std::vector<double>& grid, const std::vector<double>& x) {
  return CoreAdvisorWave(QM_ADVISOR_RESULT_STEP, 0, grid, x, std::vector<double>(grid.size(), 0.0));
}

}  // namespace precompadvisor_waves

void PrecompAdvisorImpl::publishInitialWave(const precomp::PrecompWave& wave) {
  m_initialWaveParam->set(precompadvisor_waves::makeWave(wave.grid, wave.x));
}

void PrecompAdvisorImpl::makeStepWave() {
  publishInitialWave(precomp::makeStepWave(m_waveLengthParam->value, m_samplingFreqParam->value));
}

void PrecompAdvisorImpl::makePulseWave() {
  publishInitialWave(precomp::makePulseWave(m_waveLengthParam->value, m_samplingFreqParam->value));
}

void PrecompAdvisorImpl::makeUserWave() {
  const std::vector<double> values = m_inputVectorParam->value;
  if (values.empty()) return;
  // The length follows the vector; a vector shorter than the length's lower limit is
  // simulated as given while the length reads the limit. The nested input callback of
  // the length's change must not build the wave again meanwhile.
  m_buildingUserWave = true;
  try {
    m_waveLengthParam->warnIfDeprecated();
    m_waveLengthParam->set(static_cast<int64_t>(values.size()));
  } catch (...) {
    m_buildingUserWave = false;
    throw;
  }
  m_buildingUserWave = false;
  publishInitialWave(precomp::makeSampleWave(values, m_samplingFreqParam->value));
}

void PrecompAdvisorImpl::makeAwgSampleWave() {
  if (m_awgWave.empty()) return;
  publishInitialWave(precomp::makeSampleWave(m_awgWave, m_samplingFreqParam->value));
}

void PrecompAdvisorImpl::updateLatency() { m_latencyValueParam->set(precomp::latencySeconds(currentSettings())); }

void PrecompAdvisorImpl::applyFilters() {
  ++m_recomputations;
  const std::vector<double> grid = precompadvisor_waves::signal(m_initialWaveParam->value, "grid");
  const std::vector<double> x = precompadvisor_waves::signal(m_initialWaveParam->value, "x");
  const precomp::FilteredWaves filtered = precomp::applyFilters(x, currentSettings());
  m_forwardWaveParam->set(precompadvisor_waves::makeWave(grid, filtered.forward));
  if (m_latencyEnableParam->value != 0) publishForwardWave();
  m_backwardWaveParam->set(precompadvisor_waves::makeWave(grid, filtered.backward));
}

void PrecompAdvisorImpl::publishForwardWave() {
  const std::vector<double> grid = precomp::forwardGrid(precompadvisor_waves::signal(m_initialWaveParam->value, "grid"),
                                                        m_latencyEnableParam->value != 0, m_latencyValueParam->value);
  const CoreAdvisorWave& forward = m_forwardWaveParam->value;
  const std::vector<double> x = precompadvisor_waves::signal(forward, "x");
  const std::vector<double> y = precompadvisor_waves::signal(forward, "y");
  // Only before the first filtering can the forward wave differ in length from the input.
  if (x.size() != grid.size() || y.size() != grid.size()) return;
  m_forwardWaveParam->set(CoreAdvisorWave(QM_ADVISOR_RESULT_STEP, 0, grid, x, y));
}

void PrecompAdvisorImpl::recompute() {
  updateLatency();
  applyFilters();
}

}  // namespace impl
}  // namespace quelmar
