#include "PyResultWaveConvert.h"

#include "PyChunkDict.h"
#include "PyNumpyConvert.h"
#include "PyText.h"

namespace quelmar {
namespace python {

using boost::python::dict;
using boost::python::list;
using boost::python::object;

namespace {

/// The four header values every result wave has.
template <class Wave>
dict startWave(const Wave& wave, const ChunkHeader* header) {
  dict d;
  addHeaderEntry(d, header);
  d["timestamp"] = wave.timestamp;
  d["samplecount"] = wave.samplecount;
  d["flags"] = wave.flags;
  d["sampleformat"] = wave.sampleformat;
  return d;
}

/// Signals come last, so one named like a header value (the impedance sweep's
/// "flags") replaces it.
void addSignals(dict& d, const std::map<std::string, std::vector<double>>& signals) {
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
    waves.append(waveToPython(wave, chunk.header.get()));
  }
  return std::move(waves);
}

}  // namespace

object waveToPython(const CoreSweeperWave& wave, const ChunkHeader* header) {
  dict d = startWave(wave, header);
  d["sweepmode"] = wave.sweepmode;
  d["bandwidthmode"] = wave.bandwidthmode;
  addSignals(d, wave.doubleSignals);
  addSignals(d, wave.integerSignals);
  return std::move(d);
}

object waveToPython(const CoreSpectrumWave& wave, const ChunkHeader* header) {
  dict d = startWave(wave, header);
  d["spectrummode"] = wave.spectrummode;
  d["window"] = wave.window;
  d["bandwidth"] = wave.bandwidth;
  d["rate"] = wave.rate;
  d["center"] = wave.center;
  d["resolution"] = wave.resolution;
  d["aliasingreject"] = wave.aliasingreject;
  d["nenbw"] = wave.nenbw;
  d["overlap"] = wave.overlap;
  addSignals(d, wave.doubleSignals);
  return std::move(d);
}

object waveToPython(const CoreAdvisorWave& wave, const ChunkHeader* header) {
  dict d = startWave(wave, header);
  addSignals(d, wave.doubleSignals);
  return std::move(d);
}

object chunkToPython(const qmDataChunk<CoreSweeperWave>& chunk, bool /*flag*/) { return waveListToPython(chunk); }
object chunkToPython(const qmDataChunk<CoreSpectrumWave>& chunk, bool /*flag*/) { return waveListToPython(chunk); }
object chunkToPython(const qmDataChunk<CoreAdvisorWave>& chunk, bool /*flag*/) { return waveListToPython(chunk); }

}  // namespace python
}  // namespace quelmar
