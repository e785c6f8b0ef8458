#include "PySampleChunkConvert.h"

#include "PyChunkDict.h"

#include <complex>

namespace quelmar {
namespace python {

using boost::python::object;

namespace {

template <class Record>
PyChunkDict startChunk(const qmDataChunk<Record>& chunk) {
  PyChunkDict chunkDict;
  initChunkDict(chunkDict, chunk.samples.size(), chunk.header.get());
  return chunkDict;
}

}  // namespace

object chunkToPython(const qmDataChunk<qmDemodSample>& chunk, bool /*flag*/) {
  using R = qmDemodSample;
  PyChunkDict d = startChunk(chunk);
  const auto& s = chunk.samples;
  addColumn<uint64_t>(d, "timestamp", s, [](const R& r) { return r.timestamp; });
  addColumn<double>(d, "x", s, [](const R& r) { return r.x; });
  addColumn<double>(d, "y", s, [](const R& r) { return r.y; });
  addColumn<double>(d, "frequency", s, [](const R& r) { return r.frequency; });
  addColumn<double>(d, "phase", s, [](const R& r) { return r.phase; });
  addColumn<uint32_t>(d, "dio", s, [](const R& r) { return r.dio; });
  addColumn<uint32_t>(d, "trigger", s, [](const R& r) { return r.trigger; });
  addColumn<double>(d, "auxin0", s, [](const R& r) { return r.auxin0; });
  addColumn<double>(d, "auxin1", s, [](const R& r) { return r.auxin1; });
  d.dict["time"] = lossFlagsToPython(chunk);
  return std::move(d.dict);
}

object chunkToPython(const qmDataChunk<qmAuxInSample>& chunk, bool /*flag*/) {
  using R = qmAuxInSample;
  PyChunkDict d = startChunk(chunk);
  const auto& s = chunk.samples;
  addColumn<uint64_t>(d, "timestamp", s, [](const R& r) { return r.timestamp; });
  addColumn<double>(d, "auxin0", s, [](const R& r) { return r.ch0; });
  addColumn<double>(d, "auxin1", s, [](const R& r) { return r.ch1; });
  d.dict["time"] = lossFlagsToPython(chunk);
  return std::move(d.dict);
}

object chunkToPython(const qmDataChunk<qmDioSample>& chunk, bool /*flag*/) {
  using R = qmDioSample;
  PyChunkDict d = startChunk(chunk);
  const auto& s = chunk.samples;
  addColumn<uint64_t>(d, "timestamp", s, [](const R& r) { return r.timestamp; });
  addColumn<uint32_t>(d, "dio", s, [](const R& r) { return r.bits; });
  d.dict["time"] = lossFlagsToPython(chunk);
  return std::move(d.dict);
}

object chunkToPython(const qmDataChunk<CoreImpedanceSample>& chunk, bool /*flag*/) {
  using R = CoreImpedanceSample;
  PyChunkDict d = startChunk(chunk);
  const auto& s = chunk.samples;
  addColumn<uint64_t>(d, "timestamp", s, [](const R& r) { return r.timestamp; });
  addColumn<std::complex<double>>(d, "z", s, [](const R& r) { return std::complex<double>(r.realz, r.imagz); });
  addColumn<double>(d, "frequency", s, [](const R& r) { return r.frequency; });
  addColumn<double>(d, "phase", s, [](const R& r) { return r.phase; });
  addColumn<uint32_t>(d, "flags", s, [](const R& r) { return r.flags; });
  addColumn<uint32_t>(d, "trigger", s, [](const R& r) { return r.trigger; });
  addColumn<double>(d, "param0", s, [](const R& r) { return r.param0; });
  addColumn<double>(d, "param1", s, [](const R& r) { return r.param1; });
  addColumn<double>(d, "drive", s, [](const R& r) { return r.drive; });
  addColumn<double>(d, "bias", s, [](const R& r) { return r.bias; });
  d.dict["time"] = lossFlagsToPython(chunk);
  return std::move(d.dict);
}

object chunkToPython(const qmDataChunk<CoreCounterSample>& chunk, bool /*flag*/) {
  using R = CoreCounterSample;
  PyChunkDict d = startChunk(chunk);
  const auto& s = chunk.samples;
  addColumn<uint64_t>(d, "timestamp", s, [](const R& r) { return r.timestamp; });
  addColumn<int32_t>(d, "counter", s, [](const R& r) { return r.counter; });
  addColumn<uint32_t>(d, "trigger", s, [](const R& r) { return r.trigger; });
  return std::move(d.dict);
}

object chunkToPython(const qmDataChunk<CoreTriggerSample>& chunk, bool /*flag*/) {
  using R = CoreTriggerSample;
  PyChunkDict d = startChunk(chunk);
  const auto& s = chunk.samples;
  addColumn<uint64_t>(d, "timestamp", s, [](const R& r) { return r.timeStamp; });
  addColumn<uint64_t>(d, "sampletick", s, [](const R& r) { return r.sampleTick; });
  addColumn<uint32_t>(d, "trigger", s, [](const R& r) { return r.trigger; });
  addColumn<uint32_t>(d, "missedtriggers", s, [](const R& r) { return r.missedTriggers; });
  addColumn<uint32_t>(d, "awgtrigger", s, [](const R& r) { return r.awgTrigger; });
  addColumn<uint32_t>(d, "dio", s, [](const R& r) { return r.dio; });
  addColumn<uint32_t>(d, "sequenceindex", s, [](const R& r) { return r.sequenceIndex; });
  return std::move(d.dict);
}

}  // namespace python
}  // namespace quelmar
