#pragma once
// The fixed fields of the result waves, one table per kind: each row a name and a
// member, the element kind following from the member's type. Every writer (the
// Python conversion, the MAT file) walks these rows in this order; the signal maps
// come after them in each writer.
#include "CoreAdvisorWave.h"
#include "CoreSpectrumWave.h"
#include "CoreSweeperWave.h"

#include <type_traits>

namespace quelmar {

template <class Wave>
struct ResultWaveFields;

/// The element type of a row's member.
template <class Member>
struct ResultWaveFieldType;
template <class T, class Wave>
struct ResultWaveFieldType<T Wave::*> {
  using type = T;
};
template <class Member>
using ResultWaveFieldType_t = typename ResultWaveFieldType<std::decay_t<Member>>::type;

/// The rows every result wave starts with; f(name, member) per row.
template <class Wave, class F>
void forEachCommonWaveField(F&& f) {
  f("timestamp", &Wave::timestamp);
  f("samplecount", &Wave::samplecount);
  f("flags", &Wave::flags);
  f("sampleformat", &Wave::sampleformat);
}

template <>
struct ResultWaveFields<CoreSweeperWave> {
  template <class F>
  static void forEach(F&& f) {
    forEachCommonWaveField<CoreSweeperWave>(f);
    f("sweepmode", &CoreSweeperWave::sweepmode);
    f("bandwidthmode", &CoreSweeperWave::bandwidthmode);
  }
};

template <>
struct ResultWaveFields<CoreSpectrumWave> {
  template <class F>
  static void forEach(F&& f) {
    forEachCommonWaveField<CoreSpectrumWave>(f);
    f("spectrummode", &CoreSpectrumWave::spectrummode);
    f("window", &CoreSpectrumWave::window);
    f("bandwidth", &CoreSpectrumWave::bandwidth);
    f("rate", &CoreSpectrumWave::rate);
    f("center", &CoreSpectrumWave::center);
    f("resolution", &CoreSpectrumWave::resolution);
    f("aliasingreject", &CoreSpectrumWave::aliasingreject);
    f("nenbw", &CoreSpectrumWave::nenbw);
    f("overlap", &CoreSpectrumWave::overlap);
  }
};

template <>
struct ResultWaveFields<CoreAdvisorWave> {
  template <class F>
  static void forEach(F&& f) {
    forEachCommonWaveField<CoreAdvisorWave>(f);
  }
};

}  // namespace quelmar
