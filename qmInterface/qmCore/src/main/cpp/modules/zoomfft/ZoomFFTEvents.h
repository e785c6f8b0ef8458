#pragma once
// Reading the polled events of the zoom FFT: counts checked against the bytes the event
// carries, records copied out (never read through cast pointers).
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

struct QMEvent;
struct qmDemodSample;

/// Fills out with the demodulator samples the event both declares and carries; their number.
std::size_t zoomDemodSamples(const QMEvent& event, std::vector<qmDemodSample>& out);

/// The last value of a double or integer event (value types 1, 2, 32, 33) as a double;
/// false when the event carries none.
bool zoomLastSettingValue(const QMEvent& event, double& out);


}  // namespace quelmar
