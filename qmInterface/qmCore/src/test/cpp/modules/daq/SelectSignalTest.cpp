// Signal indices per record kind: fields, trigger bits, the upper trigger word, and
// the indices each kind refuses.
#include "SelectSignal.h"

#include "CoreVectorData.h"
#include "QMException.h"
#include "ResultWaveNodes.h"
#include "SampleRecords.h"
#include "TestSupport.h"
#include "ValueRecords.h"
#include "qmPwaWave.h"
#include "qmScopeWave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace quelmar {
// Named, not anonymous: the test sources are compiled in batches that share one scope.
namespace select_signal_test {

// With x = 3 and y = 4, index 2 reads r = 5 and index 3 reads atan2(4, 3); dio 0xA5 reads as 165.
// Index 118 reads the bits from 18 upward as a number, so bits 18 and 19 give 1 + 2 = 3, while
// indices from 100 read single bits, 100 being bit 0.
qmDemodSample demodSample() {
  qmDemodSample s;
  s.x = 3.0;
  s.y = 4.0;
  s.frequency = 1000.5;
  s.phase = -0.25;
  s.auxin0 = 0.5;
  s.auxin1 = -0.75;
  s.dio = 0xA5;
  s.trigger = (1u << 0) | (1u << 18) | (1u << 19);  // 118 reads 3
  return s;
}

// Real part -1 and imaginary part 2 give absz = sqrt(1 + 4) = sqrt(5) and phasez = atan2(2, -1),
// in the second quadrant; flags 0x31 reads as 49. Bit 17 is read through index 117, and bit 20
// lands in the upper word as 1 << 2 = 4.
CoreImpedanceSample impedanceSample() {
  CoreImpedanceSample s;
  s.realz = -1.0;
  s.imagz = 2.0;
  s.frequency = 5e3;
  s.phase = 0.125;
  s.param0 = 7.0;
  s.param1 = 8.0;
  s.drive = 0.9;
  s.bias = -0.1;
  s.flags = 0x31;
  s.trigger = (1u << 17) | (1u << 20);  // 117 reads 1, 118 reads 4
  return s;
}

// A negative counter shows that index 0 keeps the sign. Bit 2 reads through index 102, and 5 << 18
// makes the upper word read 5, with bit 2 adding nothing to it.
CoreCounterSample counterSample() {
  CoreCounterSample s;
  s.counter = -5;
  s.trigger = (1u << 2) | (5u << 18);
  return s;
}

// Single-bit indices here read three words: 100 to 107 the trigger inputs (bit 0 at 100, bit 7 at
// 107), 112 the AWG trigger bit 0x4, and 120 to 127 the missed-trigger bits. The trigger word 0x81
// reads as 129, and a dio of all ones reads as 4294967295, not as a signed value.
CoreTriggerSample triggerSample() {
  CoreTriggerSample s;
  s.trigger = 0x81;        // inputs 1 and 8
  s.awgTrigger = 0x4;      // AWG trigger 3
  s.missedTriggers = 0x80; // miss 8
  s.dio = 0xFFFFFFFF;
  s.sequenceIndex = 12;
  return s;
}

// Each field gets its own value, so a selector that reads the wrong field yields a number the
// table does not expect.
qmPwaWave pwaWave() {
  qmPwaWave w;
  w.timestamp = 123456789;
  w.samplecount = 42;
  w.frequency = 1.5e6;
  w.harmonic = 3;
  w.inputselect = 4;
  w.oscselect = 5;
  w.mode = 6;
  w.type = 7;
  w.overflow = 1;
  w.commensurable = 1;
  return w;
}

// One table row: name goes to SCOPED_TRACE so a failure says which selector broke, and select
// holds the call until the loop runs it.
struct Case {
  const char* name;
  std::function<double()> select;
  double expected;
};

TEST(SelectSignal, FieldsAndTriggerBitsPerKind) {
  const qmDemodSample d = demodSample();
  const CoreImpedanceSample z = impedanceSample();
  const CoreCounterSample c = counterSample();
  const CoreTriggerSample t = triggerSample();
  const qmPwaWave p = pwaWave();
  qmAuxInSample a;
  a.ch0 = 1.25;
  a.ch1 = -2.5;
  CoreComplex cx;
  cx.real = -3.0;
  cx.imag = -4.0;
  // The complex value (-3, -4) gives abs 5 and angle atan2(-4, -3), in the third quadrant, so a
  // selector that lost a sign would give another angle.
  const Case cases[] = {
      {"demod x", [&] { return selectSignal(d, 0); }, 3.0},
      {"demod y", [&] { return selectSignal(d, 1); }, 4.0},
      {"demod r", [&] { return selectSignal(d, 2); }, 5.0},
      {"demod theta", [&] { return selectSignal(d, 3); }, std::atan2(4.0, 3.0)},
      {"demod frequency", [&] { return selectSignal(d, 4); }, 1000.5},
      {"demod phase", [&] { return selectSignal(d, 5); }, -0.25},
      {"demod auxin0", [&] { return selectSignal(d, 6); }, 0.5},
      {"demod auxin1", [&] { return selectSignal(d, 7); }, -0.75},
      {"demod dio", [&] { return selectSignal(d, 8); }, 165.0},
      {"demod trigger", [&] { return selectSignal(d, 9); }, static_cast<double>(d.trigger)},
      {"demod bit 0", [&] { return selectSignal(d, 100); }, 1.0},
      {"demod bit 1", [&] { return selectSignal(d, 101); }, 0.0},
      {"demod bit 17", [&] { return selectSignal(d, 117); }, 0.0},
      {"demod upper word", [&] { return selectSignal(d, 118); }, 3.0},
      {"impedance realz", [&] { return selectSignal(z, 0); }, -1.0},
      {"impedance imagz", [&] { return selectSignal(z, 1); }, 2.0},
      {"impedance absz", [&] { return selectSignal(z, 2); }, std::sqrt(5.0)},
      {"impedance phasez", [&] { return selectSignal(z, 3); }, std::atan2(2.0, -1.0)},
      {"impedance frequency", [&] { return selectSignal(z, 4); }, 5e3},
      {"impedance phase", [&] { return selectSignal(z, 5); }, 0.125},
      {"impedance param0", [&] { return selectSignal(z, 6); }, 7.0},
      {"impedance param1", [&] { return selectSignal(z, 7); }, 8.0},
      {"impedance flags", [&] { return selectSignal(z, 8); }, 49.0},
      {"impedance trigger", [&] { return selectSignal(z, 9); }, static_cast<double>(z.trigger)},
      {"impedance drive", [&] { return selectSignal(z, 10); }, 0.9},
      {"impedance bias", [&] { return selectSignal(z, 11); }, -0.1},
      {"impedance bit 17", [&] { return selectSignal(z, 117); }, 1.0},
      {"impedance upper word", [&] { return selectSignal(z, 118); }, 4.0},
      {"counter value is signed", [&] { return selectSignal(c, 0); }, -5.0},
      {"counter trigger", [&] { return selectSignal(c, 1); }, static_cast<double>(c.trigger)},
      {"counter bit 2", [&] { return selectSignal(c, 102); }, 1.0},
      {"counter bit 3", [&] { return selectSignal(c, 103); }, 0.0},
      {"counter upper word", [&] { return selectSignal(c, 118); }, 5.0},
      {"trigger word", [&] { return selectSignal(t, 0); }, 129.0},
      {"trigger dio is unsigned", [&] { return selectSignal(t, 1); }, 4294967295.0},
      {"trigger sequence", [&] { return selectSignal(t, 2); }, 12.0},
      {"trigger input 1", [&] { return selectSignal(t, 100); }, 1.0},
      {"trigger input 2", [&] { return selectSignal(t, 101); }, 0.0},
      {"trigger input 8", [&] { return selectSignal(t, 107); }, 1.0},
      {"trigger awg 3", [&] { return selectSignal(t, 112); }, 1.0},
      {"trigger awg 4", [&] { return selectSignal(t, 113); }, 0.0},
      {"trigger miss 1", [&] { return selectSignal(t, 120); }, 0.0},
      {"trigger miss 8", [&] { return selectSignal(t, 127); }, 1.0},
      {"pwa timestamp", [&] { return selectSignal(p, 0); }, 123456789.0},
      {"pwa samplecount", [&] { return selectSignal(p, 1); }, 42.0},
      {"pwa frequency", [&] { return selectSignal(p, 2); }, 1.5e6},
      {"pwa harmonic", [&] { return selectSignal(p, 3); }, 3.0},
      {"pwa inputselect", [&] { return selectSignal(p, 4); }, 4.0},
      {"pwa oscselect", [&] { return selectSignal(p, 5); }, 5.0},
      {"pwa mode", [&] { return selectSignal(p, 6); }, 6.0},
      {"pwa type", [&] { return selectSignal(p, 7); }, 7.0},
      {"pwa overflow", [&] { return selectSignal(p, 8); }, 1.0},
      {"pwa commensurable", [&] { return selectSignal(p, 9); }, 1.0},
      {"auxin ch0", [&] { return selectSignal(a, 0); }, 1.25},
      {"auxin ch1", [&] { return selectSignal(a, 1); }, -2.5},
      {"complex real", [&] { return selectSignal(cx, 0); }, -3.0},
      {"complex imag", [&] { return selectSignal(cx, 1); }, -4.0},
      {"complex abs", [&] { return selectSignal(cx, 2); }, 5.0},
      {"complex angle", [&] { return selectSignal(cx, 3); }, std::atan2(-4.0, -3.0)},
  };
  // EXPECT_DOUBLE_EQ allows a difference of up to 4 units in the last place, so the sqrt and atan2
  // values computed here match those computed inside selectSignal.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_DOUBLE_EQ(k.select(), k.expected);
  }
}

// These kinds hold one value, which indices 0, 5, 118 and 5000 all return; 0x80000001 reads as
// 2147483649, so the top bit is not taken as a sign.
TEST(SelectSignal, KindsWithOneValueAnswerEveryIndex) {
  qmDioSample dio;
  dio.bits = 0x80000001u;
  CoreDouble dbl;
  dbl.value = -2.5;
  CoreInteger integer;
  integer.value = -7;
  // Each element is spelt as std::size_t so the braced list deduces one type, the index
  // parameter's.
  for (std::size_t index : {std::size_t{0}, std::size_t{5}, std::size_t{118}, std::size_t{5000}}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(selectSignal(dio, index), 2147483649.0);
    EXPECT_EQ(selectSignal(dbl, index), -2.5);
    EXPECT_EQ(selectSignal(integer, index), -7.0);
  }
}

// Kinds with no single number give NaN for any index instead of throwing; 118 is checked too
// because it is a valid index for other kinds.
TEST(SelectSignal, KindsWithoutANumberGiveNaN) {
  const std::function<double(std::size_t)> kinds[] = {
      [](std::size_t i) { return selectSignal(CoreString{}, i); },
      [](std::size_t i) { return selectSignal(qmScopeWave{}, i); },
      [](std::size_t i) { return selectSignal(qmTreeChanged{}, i); },
      [](std::size_t i) { return selectSignal(CoreSweeperWave{}, i); },
      [](std::size_t i) { return selectSignal(CoreSpectrumWave{}, i); },
      [](std::size_t i) { return selectSignal(CoreAdvisorWave{}, i); },
      [](std::size_t i) { return selectSignal(CoreAsyncReply{}, i); },
      [](std::size_t i) { return selectSignal(CoreVectorData{}, i); }};
  for (const auto& kind : kinds) {
    EXPECT_TRUE(std::isnan(kind(0)));
    EXPECT_TRUE(std::isnan(kind(118)));
  }
}

// One refusal: the call to make and the exact message the QMException must carry.
struct Refusal {
  const char* name;
  std::function<void()> select;
  const char* message;
};

TEST(SelectSignal, UnknownIndicesThrowNamingTheIndex) {
  // The indices sit just outside each kind's accepted ranges: for the demod sample, 10 follows the
  // fields 0 to 9, 99 comes before bit 0 at 100, and 119 follows the upper word at 118; for the
  // trigger sample, 108 and 114 fall between its bit groups, 119 comes before miss 1 at 120, and
  // 128 follows miss 8 at 127.
  const Refusal cases[] = {
      {"demod 10", [] { selectSignal(qmDemodSample{}, 10); }, "Illegal signal index 10."},
      {"demod 99", [] { selectSignal(qmDemodSample{}, 99); }, "Illegal signal index 99."},
      {"demod 119", [] { selectSignal(qmDemodSample{}, 119); }, "Illegal signal index 119."},
      {"impedance 12", [] { selectSignal(CoreImpedanceSample{}, 12); }, "Illegal signal index 12."},
      {"impedance 119", [] { selectSignal(CoreImpedanceSample{}, 119); }, "Illegal signal index 119."},
      {"counter 2", [] { selectSignal(CoreCounterSample{}, 2); }, "Illegal signal index 2."},
      {"counter 99", [] { selectSignal(CoreCounterSample{}, 99); }, "Illegal signal index 99."},
      {"trigger 3", [] { selectSignal(CoreTriggerSample{}, 3); }, "Illegal signal index 3."},
      {"trigger 108", [] { selectSignal(CoreTriggerSample{}, 108); }, "Illegal signal index 108."},
      {"trigger 114", [] { selectSignal(CoreTriggerSample{}, 114); }, "Illegal signal index 114."},
      {"trigger 119", [] { selectSignal(CoreTriggerSample{}, 119); }, "Illegal signal index 119."},
      {"trigger 128", [] { selectSignal(CoreTriggerSample{}, 128); }, "Illegal signal index 128."},
      {"auxin 2", [] { selectSignal(qmAuxInSample{}, 2); }, "Illegal signal index 2."},
      {"complex 4", [] { selectSignal(CoreComplex{}, 4); }, "Illegal signal index 4."},
  };
  // expectThrowWith runs the call and compares the thrown QMException's message with the row's.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectThrowWith<QMException>(c.select, c.message);
  }
}

// The pulse width wave refuses index 12, past its fields 0 to 9, with a message that names no
// index; ADD_FAILURE marks the test failed if the call returns instead.
TEST(SelectSignal, PulseWidthWavesRefuseWithoutTheNumber) {
  try {
    selectSignal(qmPwaWave{}, 12);
    ADD_FAILURE() << "index 12 accepted";
  } catch (const QMException& e) {
    EXPECT_EQ(e.message(), "Illegal signal index.");
  }
}

}  // namespace select_signal_test
}  // namespace quelmar
