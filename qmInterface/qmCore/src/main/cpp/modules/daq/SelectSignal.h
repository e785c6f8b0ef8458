#pragma once
// One number out of a sample record, chosen by a signal index: 0 to 11 name the
// fields of a sample (0 x, 1 y, 2 r, 3 theta for demodulator samples, the same places
// for impedance samples), 100 + b bit b of the record's trigger word (trigger samples
// also read their AWG-trigger bits at 110 + b and missed-trigger bits at 120 + b), and
// 118 the trigger word from bit 18 up. Kinds without an index table answer every
// index alike. Any thread; no state.
#include "NodeTypes.h"
#include "SampleRecords.h"

#include <cstddef>
#include <string>

namespace quelmar {

/// Each throws QMAPIException "Illegal signal index <index>." for an index its kind
/// does not know.
/// Every signal of a demodulator sample; selectSignal calls it for those other than x and y.
double selectDemodSignal(const qmDemodSample& record, std::size_t index);
/// x and y inline: the data acquisition module reads them once per sample and signal.
inline double selectSignal(const qmDemodSample& record, std::size_t index) {
  if (index == 0) return record.x;
  if (index == 1) return record.y;
  return selectDemodSignal(record, index);
}
double selectSignal(const CoreImpedanceSample& record, std::size_t index);
double selectSignal(const CoreCounterSample& record, std::size_t index);
double selectSignal(const CoreTriggerSample& record, std::size_t index);
double selectSignal(const qmAuxInSample& record, std::size_t index);
double selectSignal(const CoreComplex& record, std::size_t index);
/// Throws QMException "Illegal signal index." (no number) for an index above 9.
double selectSignal(const qmPwaWave& record, std::size_t index);

/// The record's single value for every index.
double selectSignal(const qmDioSample& record, std::size_t index);
double selectSignal(const CoreDouble& record, std::size_t index);
double selectSignal(const CoreInteger& record, std::size_t index);

/// Records without a number: NaN for every index.
double selectSignal(const CoreString& record, std::size_t index);
double selectSignal(const qmScopeWave& record, std::size_t index);
double selectSignal(const qmTreeChanged& record, std::size_t index);
double selectSignal(const CoreSweeperWave& record, std::size_t index);
double selectSignal(const CoreSpectrumWave& record, std::size_t index);
double selectSignal(const CoreAdvisorWave& record, std::size_t index);
double selectSignal(const CoreAsyncReply& record, std::size_t index);
double selectSignal(const CoreVectorData& record, std::size_t index);

}  // namespace quelmar
