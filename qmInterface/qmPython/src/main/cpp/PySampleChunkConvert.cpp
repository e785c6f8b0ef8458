#include "PySampleChunkConvert.h"

#include "PyChunkDict.h"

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

/// The chunk's dict with the columns of the record's field table.
template <class Record>
PyChunkDict tableChunk(const qmDataChunk<Record>& chunk) {
  PyChunkDict d = startChunk(chunk);
  addTableColumns(d, chunk.samples);
  return d;
}

/// The same with the chunk's sample-loss dict under "time".
template <class Record>
object tableChunkWithLoss(const qmDataChunk<Record>& chunk) {
  PyChunkDict d = tableChunk(chunk);
  d.dict["time"] = lossFlagsToPython(chunk);
  return std::move(d.dict);
}

}  // namespace

object chunkToPython(const qmDataChunk<qmDemodSample>& chunk, bool /*flag*/) { return tableChunkWithLoss(chunk); }

object chunkToPython(const qmDataChunk<qmAuxInSample>& chunk, bool /*flag*/) { return tableChunkWithLoss(chunk); }

object chunkToPython(const qmDataChunk<qmDioSample>& chunk, bool /*flag*/) { return tableChunkWithLoss(chunk); }

object chunkToPython(const qmDataChunk<CoreImpedanceSample>& chunk, bool /*flag*/) {
  return tableChunkWithLoss(chunk);
}

object chunkToPython(const qmDataChunk<CoreCounterSample>& chunk, bool /*flag*/) {
  return std::move(tableChunk(chunk).dict);
}

object chunkToPython(const qmDataChunk<CoreTriggerSample>& chunk, bool /*flag*/) {
  return std::move(tableChunk(chunk).dict);
}

}  // namespace python
}  // namespace quelmar
