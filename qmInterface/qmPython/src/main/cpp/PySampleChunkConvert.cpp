#include "PySampleChunkConvert.h"

#include "PyChunkDict.h"
#include "RecordFields.h"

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
  addColumns(d, s,
             column<uint64_t>("timestamp", [](const R& r) { return r.timestamp; }),
             column<double>("x", [](const R& r) { return r.x; }),
             column<double>("y", [](const R& r) { return r.y; }),
             column<double>("frequency", [](const R& r) { return r.frequency; }),
             column<double>("phase", [](const R& r) { return r.phase; }),
             column<uint32_t>("dio", [](const R& r) { return r.dio; }),
             column<uint32_t>("trigger", [](const R& r) { return r.trigger; }),
             column<double>("auxin0", [](const R& r) { return r.auxin0; }),
             column<double>("auxin1", [](const R& r) { return r.auxin1; }));
  d.dict["time"] = lossFlagsToPython(chunk);
  return std::move(d.dict);
}

object chunkToPython(const qmDataChunk<qmAuxInSample>& chunk, bool /*flag*/) {
  using R = qmAuxInSample;
  PyChunkDict d = startChunk(chunk);
  const auto& s = chunk.samples;
  addColumns(d, s,
             column<uint64_t>("timestamp", [](const R& r) { return r.timestamp; }),
             column<double>("auxin0", [](const R& r) { return r.ch0; }),
             column<double>("auxin1", [](const R& r) { return r.ch1; }));
  d.dict["time"] = lossFlagsToPython(chunk);
  return std::move(d.dict);
}

object chunkToPython(const qmDataChunk<qmDioSample>& chunk, bool /*flag*/) {
  using R = qmDioSample;
  PyChunkDict d = startChunk(chunk);
  const auto& s = chunk.samples;
  addColumns(d, s,
             column<uint64_t>("timestamp", [](const R& r) { return r.timestamp; }),
             column<uint32_t>("dio", [](const R& r) { return r.bits; }));
  d.dict["time"] = lossFlagsToPython(chunk);
  return std::move(d.dict);
}

object chunkToPython(const qmDataChunk<CoreImpedanceSample>& chunk, bool /*flag*/) {
  using R = CoreImpedanceSample;
  PyChunkDict d = startChunk(chunk);
  const auto& s = chunk.samples;
  addColumns(d, s,
             column<uint64_t>("timestamp", [](const R& r) { return r.timestamp; }),
             column<std::complex<double>>("z", [](const R& r) { return std::complex<double>(r.realz, r.imagz); }),
             column<double>("frequency", [](const R& r) { return r.frequency; }),
             column<double>("phase", [](const R& r) { return r.phase; }),
             column<uint32_t>("flags", [](const R& r) { return r.flags; }),
             column<uint32_t>("trigger", [](const R& r) { return r.trigger; }),
             column<double>("param0", [](const R& r) { return r.param0; }),
             column<double>("param1", [](const R& r) { return r.param1; }),
             column<double>("drive", [](const R& r) { return r.drive; }),
             column<double>("bias", [](const R& r) { return r.bias; }));
  d.dict["time"] = lossFlagsToPython(chunk);
  return std::move(d.dict);
}

object chunkToPython(const qmDataChunk<CoreCounterSample>& chunk, bool /*flag*/) {
  using R = CoreCounterSample;
  PyChunkDict d = startChunk(chunk);
  const auto& s = chunk.samples;
  addColumns(d, s,
             column<uint64_t>("timestamp", [](const R& r) { return r.timestamp; }),
             column<int32_t>("counter", [](const R& r) { return r.counter; }),
             column<uint32_t>("trigger", [](const R& r) { return r.trigger; }));
  return std::move(d.dict);
}

object chunkToPython(const qmDataChunk<CoreTriggerSample>& chunk, bool /*flag*/) {
  using R = CoreTriggerSample;
  PyChunkDict d = startChunk(chunk);
  // One column per row of the record's table, of the row's element type.
  std::apply(
      [&](const auto&... row) {
        addColumns(d, chunk.samples,
                   column<typename std::decay_t<decltype(row)>::Value>(
                       row.name, [member = row.member](const R& r) { return r.*member; })...);
      },
      RecordFields<R>::rows());
  return std::move(d.dict);
}

}  // namespace python
}  // namespace quelmar
