#include "PyWaveConvert.h"

#include "PyChunkDict.h"
#include "QMLog.h"
#include "RecordFields.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace quelmar {
namespace python {

namespace np = boost::python::numpy;
using boost::python::dict;
using boost::python::list;
using boost::python::object;

namespace {

/// The samples of one channel format as an array of shape (c, n) or, interleaved,
/// (n, c). Copies are bounded by the buffer; positions it does not reach stay 0
/// (numpy rejects a shape whose size overflows before anything is copied).
template <class V, class Buffer>
object scopeSamples(const Buffer& buffer, uint64_t n, uint64_t c, bool interleaved) {
  Py_intptr_t shape[2] = {static_cast<Py_intptr_t>(interleaved ? n : c), static_cast<Py_intptr_t>(interleaved ? c : n)};
  np::ndarray array = np::zeros(2, shape, np::dtype::get_builtin<V>());
  V* data = reinterpret_cast<V*>(array.get_data());
  const uint64_t cells = n * c;
  if (c == 0) {
    return std::move(array);
  }
  if (interleaved) {
    const uint64_t copied = std::min<uint64_t>(cells, buffer.size());
    std::copy(buffer.begin(), buffer.begin() + copied, data);
  } else {
    const uint64_t block = buffer.size() / c;
    const uint64_t copied = std::min(n, block);
    for (uint64_t k = 0; k < c; ++k) {
      std::copy(buffer.begin() + k * block, buffer.begin() + k * block + copied, data + k * n);
    }
  }
  return std::move(array);
}

object scopeWaveData(const qmScopeWave& wave) {
  const uint64_t n = (wave.flags & kScopeFlagTotalSamples) != 0 ? wave.totalsamples : wave.samplecount;
  const uint64_t c = wave.enabledchannels;
  const bool interleaved = (wave.sampleformat & kScopeFormatInterleaved) != 0;
  switch (wave.sampleformat) {
    case 0:
    case 4:
      return scopeSamples<int16_t>(wave.waveint16, n, c, interleaved);
    case 1:
    case 5:
      return scopeSamples<int32_t>(wave.waveint32, n, c, interleaved);
    case 2:
    case 6:
      return scopeSamples<float>(wave.wavefloat, n, c, interleaved);
    default:
      QM_LOG(quelmar::logging::error) << "Unknown scope sample format in QMAPIInterfacePython.";
      return object();
  }
}

template <class V, class Element>
object channelArray(const std::array<Element, 4>& values) {
  np::ndarray array = makeArray1d(values.size(), np::dtype::get_builtin<V>());
  V* data = reinterpret_cast<V*>(array.get_data());
  for (std::size_t k = 0; k < values.size(); ++k) {
    // The bytes of the 8-bit settings are kept as they are: values above 127 read as negative.
    data[k] = static_cast<V>(values[k]);
  }
  return std::move(array);
}

object oldScopeWaveToPython(const qmScopeWave& wave, const ChunkHeader* header) {
  dict d;
  addHeaderEntry(d, header);
  np::ndarray samples = makeArray1d(wave.waveint16.size(), np::dtype::get_builtin<int16_t>());
  std::copy(wave.waveint16.begin(), wave.waveint16.end(), reinterpret_cast<int16_t*>(samples.get_data()));
  d["wave"] = samples;
  d["bwlimit"] = wave.channelbwlimit[0];
  d["dt"] = wave.dt;
  d["scopechannel"] = wave.channelinput[0];
  d["triggerchannel"] = wave.triggerinput;
  return std::move(d);
}

/// The scope dict has never had the first sample's time, the enabled channels, the
/// total of segments nor the sample count.
bool isPythonScopeField(const char* name) {
  for (const char* left : {"firstsampletimestamp", "enabledchannels", "totalsegments", "samplecount"}) {
    if (std::strcmp(name, left) == 0) return false;
  }
  return true;
}

template <class Wave, class Convert>
object waveListToPython(const qmDataChunk<Wave>& chunk, Convert convert) {
  list waves;
  for (const Wave& wave : chunk.samples) {
    waves.append(convert(wave, chunk.header.get()));
  }
  return std::move(waves);
}

}  // namespace

object waveToPython(const qmScopeWave& wave, bool timestamped, const ChunkHeader* header) {
  if (!timestamped) {
    return oldScopeWaveToPython(wave, header);
  }
  dict d;
  addHeaderEntry(d, header);
  d["wave"] = scopeWaveData(wave);
  forEachField<qmScopeWave>([&d, &wave](const char* name, auto member) {
    if (!isPythonScopeField(name)) return;
    using V = RecordFieldType_t<decltype(member)>;
    if constexpr (FieldElement<V>::kPerChannel) {
      using E = typename FieldElement<V>::type;
      // The 8-bit settings have always been int8 arrays.
      d[name] = channelArray<std::conditional_t<std::is_same_v<E, uint8_t>, int8_t, E>>(wave.*member);
    } else {
      d[name] = wave.*member;
    }
  });
  return std::move(d);
}

object waveToPython(const qmPwaWave& wave, const ChunkHeader* header) {
  dict d;
  addHeaderEntry(d, header);
  // The bins' arrays come first in the dict, then the wave's own values.
  const std::size_t m = wave.bins.size();
  forEachField<qmPwaBin>([&](const char* name, auto member) {
    using V = RecordFieldType_t<decltype(member)>;
    np::ndarray values = makeArray1d(m, np::dtype::get_builtin<V>());
    V* data = reinterpret_cast<V*>(values.get_data());
    for (std::size_t j = 0; j < m; ++j) data[j] = wave.bins[j].*member;
    d[name] = values;
  });
  forEachField<qmPwaWave>([&](const char* name, auto member) { d[name] = wave.*member; });
  return std::move(d);
}

object chunkToPython(const qmDataChunk<qmScopeWave>& chunk, bool timestamped) {
  return waveListToPython(chunk, [timestamped](const qmScopeWave& wave, const ChunkHeader* header) {
    return waveToPython(wave, timestamped, header);
  });
}

object chunkToPython(const qmDataChunk<qmPwaWave>& chunk, bool /*flag*/) {
  return waveListToPython(chunk, [](const qmPwaWave& wave, const ChunkHeader* header) {
    return waveToPython(wave, header);
  });
}

}  // namespace python
}  // namespace quelmar
