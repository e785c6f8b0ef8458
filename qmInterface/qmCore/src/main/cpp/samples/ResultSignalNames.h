#pragma once
// The named signals that each module result wave carries when it is made.
#include <string>
#include <vector>

namespace quelmar {
namespace signalnames {

const std::vector<std::string>& valueSweepDoubleSignalNames();
const std::vector<std::string>& valueSweepIntSignalNames();
const std::vector<std::string>& demodSweepDoubleSignalNames();
const std::vector<std::string>& demodSweepIntSignalNames();
const std::vector<std::string>& impedanceSweepDoubleSignalNames();
const std::vector<std::string>& impedanceSweepIntSignalNames();
const std::vector<std::string>& spectrumDoubleSignalNames();
const std::vector<std::string>& spectrumIntSignalNames();
const std::vector<std::string>& advisorDoubleSignalNames();

}  // namespace signalnames
}  // namespace quelmar
