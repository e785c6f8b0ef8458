#include "PySampleChunkConvert.h"

#include "PyChunkDict.h"
#include "RecordFields.h"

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

/// The chunk's dict with one column per row of the record's field table, each of the
/// row's element type, in table order.
template <class Record>
PyChunkDict tableChunk(const qmDataChunk<Record>& chunk) {
  PyChunkDict d = startChunk(chunk);
  std::apply(
      [&](const auto&... row) {
        addColumns(d, chunk.samples,
                   column<typename std::decay_t<decltype(row)>::Value>(
                       row.name, [row](const Record& r) { return fieldValue(row, r); })...);
      },
      RecordFields<Record>::rows());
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
