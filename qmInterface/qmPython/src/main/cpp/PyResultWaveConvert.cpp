/*
 * Builds Python dicts for module result waves. startWave fills a fresh dict with the chunk's
 * header entry and each fixed field from the wave's field table. addSignals then adds each named
 * signal as a numpy array under its name, decoded leniently through toPyText. A chunk becomes a
 * list with one such dict per sample, in the chunk's order, and every dict gets the same chunk
 * header.
 */
#include "PyResultWaveConvert.h"

#include "PyChunkDict.h"
#include "PyNumpyConvert.h"
#include "PyText.h"
#include "RecordFields.h"

namespace quelmar {
namespace python {

using boost::python::dict;
using boost::python::list;
using boost::python::object;

namespace {

/// The header entry and the wave's fixed fields, in table order.
template <class Wave>
dict startWave(const Wave& wave, const ChunkHeader* header) {
  dict d;
  addHeaderEntry(d, header);
  // member is a pointer to a data member from the field table, and boost.python converts its value
  // to a Python object.
  forEachField<Wave>([&d, &wave](const char* name, auto member) { d[name] = wave.*member; });
  return d;
}

/// Signals come last, so one named like a header value (the impedance sweep's
/// "flags") replaces it.
void addSignals(dict& d, const std::map<std::string, std::vector<double>>& signals) {
  // std::map iterates in key order, so signals are added sorted by name.
  for (const auto& signal : signals) {
    d[toPyText(signal.first)] = doubleVectorToPyArray(signal.second);
  }
}

void addSignals(dict& d, const std::map<std::string, std::vector<uint64_t>>& signals) {
  for (const auto& signal : signals) {
    d[toPyText(signal.first)] = uint64VectorToPyArray(signal.second);
  }
}

template <class Wave>
object waveListToPython(const qmDataChunk<Wave>& chunk) {
  list waves;
  for (const Wave& wave : chunk.samples) {
    // All waves of a chunk share its header, which is passed as a raw pointer that the chunk still
    // owns.
    waves.append(waveToPython(wave, chunk.header.get()));
  }
  return std::move(waves);
}

}  // namespace

object waveToPython(const CoreSweeperWave& wave, const ChunkHeader* header) {
  dict d = startWave(wave, header);
  addSignals(d, wave.doubleSignals);
  // Integer signals are added after the double ones, so an integer signal named like a double
  // signal replaces it in the dict.
  addSignals(d, wave.integerSignals);
  return std::move(d);
}

object waveToPython(const CoreSpectrumWave& wave, const ChunkHeader* header) {
  dict d = startWave(wave, header);
  addSignals(d, wave.doubleSignals);
  return std::move(d);
}

object waveToPython(const CoreAdvisorWave& wave, const ChunkHeader* header) {
  dict d = startWave(wave, header);
  addSignals(d, wave.doubleSignals);
  return std::move(d);
}

// The flag is ignored, and each wave kind goes through the same list builder.
object chunkToPython(const qmDataChunk<CoreSweeperWave>& chunk, bool /*flag*/) { return waveListToPython(chunk); }
object chunkToPython(const qmDataChunk<CoreSpectrumWave>& chunk, bool /*flag*/) { return waveListToPython(chunk); }
object chunkToPython(const qmDataChunk<CoreAdvisorWave>& chunk, bool /*flag*/) { return waveListToPython(chunk); }

}  // namespace python
}  // namespace quelmar
