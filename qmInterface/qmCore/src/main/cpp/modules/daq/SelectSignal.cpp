/*
 * Maps a signal index to one double from each kind of sample record. Every function is a pure
 * lookup. Field indices come first. Demodulator, impedance and counter samples then fall back to
 * the shared trigger-word indices 100 to 118, and trigger samples use three bit ranges of their
 * own. Other indices throw. Record kinds that carry a single value ignore the index, and kinds
 * that carry no number return NaN.
 */
#include "SelectSignal.h"

#include "CoreVectorData.h"
#include "QMException.h"
#include "ResultWaveNodes.h"
#include "SampleRecords.h"
#include "ValueRecords.h"
#include "qmNode.h"
#include "qmPwaWave.h"
#include "qmScopeWave.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quelmar {

// Named, since the module's sources are compiled in batches that share one scope.
namespace selectsig {
namespace {

// Bit indices 100 + b and the upper word at 118, shared by the kinds that carry a
// trigger word; other indices are the caller's to resolve.
constexpr std::size_t kTriggerBitBase = 100;
// Index 118 returns the trigger word shifted right by 18. A word of 3 shifted left by 18 yields 3.
constexpr std::size_t kTriggerSequenceIndex = 118;
constexpr unsigned kTriggerSequenceShift = 18;

// The result is 0.0 or 1.0.
double bitOf(uint32_t word, std::size_t bit) { return static_cast<double>((word >> bit) & 1u); }

// The range includes both ends: indices 100 to 117 are bits 0 to 17, and 118 is the upper word.
bool isTriggerWordIndex(std::size_t index) {
  return index >= kTriggerBitBase && index <= kTriggerSequenceIndex;
}

double triggerWordSignal(uint32_t trigger, std::size_t index) {
  if (index == kTriggerSequenceIndex) return static_cast<double>(trigger >> kTriggerSequenceShift);
  // Index 105 reads bit 5 of the trigger word.
  return bitOf(trigger, index - kTriggerBitBase);
}

// The polar signals 2 and 3 of the complex-valued kinds.
double magnitude(double re, double im) { return std::sqrt(re * re + im * im); }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace
}  // namespace selectsig

// Indices 10 to 99 and anything above 118 throw.
double selectDemodSignal(const qmDemodSample& record, std::size_t index) {
  switch (index) {
    case 0: return record.x;
    case 1: return record.y;
    case 2: return selectsig::magnitude(record.x, record.y);
    // The phase is in radians between -π and π. For x 3 and y 4, r is 5 and theta is about 0.927.
    case 3: return std::atan2(record.y, record.x);
    case 4: return record.frequency;
    case 5: return record.phase;
    case 6: return record.auxin0;
    case 7: return record.auxin1;
    // Integer fields are converted to double, so only their numeric value survives.
    case 8: return static_cast<double>(record.dio);
    case 9: return static_cast<double>(record.trigger);
    default: break;
  }
  if (selectsig::isTriggerWordIndex(index)) return selectsig::triggerWordSignal(record.trigger, index);
  throwExceptionIllegalIndex(index);
}

// The field indices end at 11, well below the trigger-word range, so the two sets never overlap.
double selectSignal(const CoreImpedanceSample& record, std::size_t index) {
  switch (index) {
    case 0: return record.realz;
    case 1: return record.imagz;
    case 2: return selectsig::magnitude(record.realz, record.imagz);
    case 3: return std::atan2(record.imagz, record.realz);
    case 4: return record.frequency;
    case 5: return record.phase;
    case 6: return record.param0;
    case 7: return record.param1;
    case 8: return static_cast<double>(record.flags);
    case 9: return static_cast<double>(record.trigger);
    case 10: return record.drive;
    case 11: return record.bias;
    default: break;
  }
  if (selectsig::isTriggerWordIndex(index)) return selectsig::triggerWordSignal(record.trigger, index);
  throwExceptionIllegalIndex(index);
}

double selectSignal(const CoreCounterSample& record, std::size_t index) {
  if (index == 0) return static_cast<double>(record.counter);
  if (index == 1) return static_cast<double>(record.trigger);
  if (selectsig::isTriggerWordIndex(index)) return selectsig::triggerWordSignal(record.trigger, index);
  throwExceptionIllegalIndex(index);
}

// The bit ranges are 100 to 107, 110 to 113 and 120 to 127. Indices 108, 109 and 114 to 119 throw,
// and 118 here is not the shifted upper word.
double selectSignal(const CoreTriggerSample& record, std::size_t index) {
  // Trigger samples spread their bits over three words: inputs, AWG triggers, misses.
  constexpr std::size_t kAwgTriggerBase = 110;
  constexpr std::size_t kMissedTriggerBase = 120;
  switch (index) {
    case 0: return static_cast<double>(record.trigger);
    case 1: return static_cast<double>(record.dio);
    case 2: return static_cast<double>(record.sequenceIndex);
    default: break;
  }
  using selectsig::bitOf;
  using selectsig::kTriggerBitBase;
  if (index >= kTriggerBitBase && index < kTriggerBitBase + 8) return bitOf(record.trigger, index - kTriggerBitBase);
  if (index >= kAwgTriggerBase && index < kAwgTriggerBase + 4) return bitOf(record.awgTrigger, index - kAwgTriggerBase);
  if (index >= kMissedTriggerBase && index < kMissedTriggerBase + 8) {
    return bitOf(record.missedTriggers, index - kMissedTriggerBase);
  }
  throwExceptionIllegalIndex(index);
}

double selectSignal(const qmPwaWave& record, std::size_t index) {
  switch (index) {
    case 0: return static_cast<double>(record.timestamp);
    case 1: return static_cast<double>(record.samplecount);
    case 2: return record.frequency;
    case 3: return static_cast<double>(record.harmonic);
    case 4: return static_cast<double>(record.inputselect);
    case 5: return static_cast<double>(record.oscselect);
    case 6: return static_cast<double>(record.mode);
    case 7: return static_cast<double>(record.type);
    case 8: return static_cast<double>(record.overflow);
    case 9: return static_cast<double>(record.commensurable);
    default: break;
  }
  // Unlike the other kinds, this throws a plain QMException whose text omits the index.
  QM_THROW(QMException("Illegal signal index."));
}

double selectSignal(const qmAuxInSample& record, std::size_t index) {
  if (index == 0) return record.ch0;
  if (index == 1) return record.ch1;
  throwExceptionIllegalIndex(index);
}

// Complex values have no trigger word, so every index from 4 up throws.
double selectSignal(const CoreComplex& record, std::size_t index) {
  switch (index) {
    case 0: return record.real;
    case 1: return record.imag;
    case 2: return selectsig::magnitude(record.real, record.imag);
    case 3: return std::atan2(record.imag, record.real);
    default: break;
  }
  throwExceptionIllegalIndex(index);
}

// The index is not checked, so any index returns the record's value.
double selectSignal(const qmDioSample& record, std::size_t /*index*/) { return static_cast<double>(record.bits); }
double selectSignal(const CoreDouble& record, std::size_t /*index*/) { return record.value; }
double selectSignal(const CoreInteger& record, std::size_t /*index*/) { return static_cast<double>(record.value); }

// Every index of these kinds yields NaN and never throws.
double selectSignal(const CoreString& /*record*/, std::size_t /*index*/) { return selectsig::kNaN; }
double selectSignal(const qmScopeWave& /*record*/, std::size_t /*index*/) { return selectsig::kNaN; }
double selectSignal(const qmTreeChanged& /*record*/, std::size_t /*index*/) { return selectsig::kNaN; }
double selectSignal(const CoreSweeperWave& /*record*/, std::size_t /*index*/) { return selectsig::kNaN; }
double selectSignal(const CoreSpectrumWave& /*record*/, std::size_t /*index*/) { return selectsig::kNaN; }
double selectSignal(const CoreAdvisorWave& /*record*/, std::size_t /*index*/) { return selectsig::kNaN; }
double selectSignal(const CoreAsyncReply& /*record*/, std::size_t /*index*/) { return selectsig::kNaN; }
double selectSignal(const CoreVectorData& /*record*/, std::size_t /*index*/) { return selectsig::kNaN; }

}  // namespace quelmar
