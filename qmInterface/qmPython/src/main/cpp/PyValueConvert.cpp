/*
 * Converts chunks of node values to Python, with the shape chosen by record kind. Integer and
 * double chunks become either a timestamped column dict or a bare value array. Strings, complex
 * values and Slot4Value become column dicts built on a PyChunkDict, and initChunkDict prepares
 * that dict with the sample count and header before any columns are added. Tree changes, async
 * replies and vectors become lists of dicts, one per record, and each starts with the chunk's
 * header entry.
 */
#include "PyValueConvert.h"

#include "PyChunkDict.h"
#include "PyText.h"
#include "QMEvent.h"
#include "RecordFields.h"

#include <cstring>
#include <memory>
#include <type_traits>

namespace quelmar {
namespace python {

namespace np = boost::python::numpy;
using boost::python::dict;
using boost::python::list;
using boost::python::object;

namespace {

template <class Record>
auto timestampColumn() {
  // Only the string chunk uses this single column, because its values need an object array that
  // the table columns do not give.
  return column<uint64_t>("timestamp", [](const Record& r) { return r.timestamp; });
}

/// Integer and double chunks: a dict with timestamps, or the values alone.
template <class V, class Record>
object scalarChunkToPython(const qmDataChunk<Record>& chunk, bool timestamped) {
  PyChunkDict chunkDict;
  initChunkDict(chunkDict, chunk.samples.size(), chunk.header.get());
  if (!timestamped) {
    // Without timestamps only the value array is returned, so the dict and its header entry are
    // dropped.
    NumpyColumn<V> column = makeColumn<V>(chunkDict);
    for (std::size_t i = 0; i < chunk.samples.size(); ++i) {
      column.data[i] = chunk.samples[i].value;
    }
    return std::move(column.array);
  }
  // With timestamps every column of the record's field table is added, the timestamp included.
  addTableColumns(chunkDict, chunk.samples);
  return std::move(chunkDict.dict);
}

/// The "header" entry of one item of a per-record list.
dict itemDict(const ChunkHeader* header) {
  dict item;
  addHeaderEntry(item, header);
  return item;
}

/// A list of one dict per record: its "header" entry, then the rows of the record's
/// table that keep(name) takes, text rows as str.
template <class Record, class Keep>
list recordItems(const qmDataChunk<Record>& chunk, Keep keep) {
  list items;
  for (const Record& record : chunk.samples) {
    dict item = itemDict(chunk.header.get());
    // The generic lambda takes each row type of the table, and rows that keep rejects are skipped.
    const auto add = [&](const auto& row) {
      if (!keep(row.name)) return;
      const auto value = fieldValue(row, record);
      // Text values go through toPyText so that bad bytes are replaced instead of failing; other
      // values convert directly.
      if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
        item[row.name] = toPyText(value);
      } else {
        item[row.name] = value;
      }
    };
    // The fold over the comma operator expands the tuple of rows, so fields are added in table
    // order.
    std::apply([&add](const auto&... row) { (add(row), ...); }, RecordFields<Record>::rows());
    items.append(item);
  }
  return items;
}

template <class V>
object numericVector(const std::vector<uint8_t>& bytes) {
  // Trailing bytes that do not fill a whole element are dropped: for example, 10 bytes read as
  // uint32 give 2 elements and ignore the last 2 bytes.
  const std::size_t n = bytes.size() / sizeof(V);
  np::ndarray array = makeArray1d(n, np::dtype::get_builtin<V>());
  // For an empty array nothing is copied, so memcpy never gets the data pointer of a zero-length
  // array.
  if (n != 0) {
    // memcpy: the byte vector gives no alignment for V.
    std::memcpy(array.get_data(), bytes.data(), n * sizeof(V));
  }
  return std::move(array);
}

object vectorText(const std::vector<uint8_t>& bytes) {
  // Text that is empty or starts with a NUL gives an empty str.
  if (bytes.empty() || bytes.front() == 0) {
    return toPyText(std::string());
  }
  // Only one trailing NUL is removed: the bytes a, b, NUL give "ab", and NULs inside the text are
  // kept.
  const std::size_t size = bytes.back() == 0 ? bytes.size() - 1 : bytes.size();
  return toPyText(reinterpret_cast<const char*>(bytes.data()), size);
}

}  // namespace

object chunkToPython(const qmDataChunk<CoreString>& chunk, bool /*timestamped*/) {
  PyChunkDict chunkDict;
  initChunkDict(chunkDict, chunk.samples.size(), chunk.header.get());
  addColumns(chunkDict, chunk.samples, timestampColumn<CoreString>());
  // Cells are set by their flat index, so a grid-shaped array gets one text per cell;
  // cells without a sample keep numpy's None.
  np::ndarray values = makeArray(chunkDict.ndim, chunkDict.shape, np::dtype(object("O")));
  PyObject** cells = reinterpret_cast<PyObject**>(values.get_data());
  for (std::size_t i = 0; i < chunk.samples.size(); ++i) {
    object text = toPyText(chunk.samples[i].value);
    // The cell already holds a reference to None; the new text is stored first and the old
    // reference is released after it.
    PyObject* old = cells[i];
    // The incref keeps the text alive after the local object goes away at the end of the
    // iteration.
    cells[i] = boost::python::incref(text.ptr());
    Py_XDECREF(old);
  }
  chunkDict.dict["value"] = values;
  return std::move(chunkDict.dict);
}

object chunkToPython(const qmDataChunk<std::string>& chunk, bool /*timestamped*/) {
  const ChunkHeader* header = chunk.header.get();
  // Only chunks whose header carries the own-header flag give one dict per text; otherwise the
  // list holds plain str values.
  const bool withHeader = header != nullptr && (header->flags & ChunkHeader::kFlagOwnHeader) != 0;
  list items;
  for (const std::string& text : chunk.samples) {
    if (withHeader) {
      dict item = itemDict(header);
      item["value"] = toPyText(text);
      items.append(item);
    } else {
      items.append(toPyText(text));
    }
  }
  return std::move(items);
}

object chunkToPython(const qmDataChunk<CoreInteger>& chunk, bool timestamped) {
  return scalarChunkToPython<int64_t>(chunk, timestamped);
}

object chunkToPython(const qmDataChunk<CoreDouble>& chunk, bool timestamped) {
  return scalarChunkToPython<double>(chunk, timestamped);
}

// Complex chunks always become a column dict, whatever the timestamped argument says.
object chunkToPython(const qmDataChunk<CoreComplex>& chunk, bool /*timestamped*/) {
  PyChunkDict chunkDict;
  initChunkDict(chunkDict, chunk.samples.size(), chunk.header.get());
  addTableColumns(chunkDict, chunk.samples);
  return std::move(chunkDict.dict);
}

object chunkToPython(const qmDataChunk<Slot4Value>& chunk, bool /*timestamped*/) {
  PyChunkDict chunkDict;
  initChunkDict(chunkDict, chunk.samples.size(), chunk.header.get());
  // Each Slot4Value is widened to uint64 for the single value column.
  addColumns(chunkDict, chunk.samples, column<uint64_t>("value", [](Slot4Value v) { return v; }));
  return std::move(chunkDict.dict);
}

object chunkToPython(const qmDataChunk<qmTreeChanged>& chunk, bool /*timestamped*/) {
  // A tree change reaches Python as what changed, without its time.
  return recordItems(chunk, [](const char* field) { return std::strcmp(field, "timestamp") != 0; });
}

object chunkToPython(const qmDataChunk<CoreAsyncReply>& chunk, bool /*timestamped*/) {
  return recordItems(chunk, [](const char* /*field*/) { return true; });
}

object chunkToPython(const qmDataChunk<CoreVectorData>& chunk, bool /*timestamped*/) {
  // A static empty vector stands in when the payload pointer is null, so the element-type
  // conversion still gives an empty result.
  static const std::vector<uint8_t> kNoBytes;
  list items;
  for (const CoreVectorData& vector : chunk.samples) {
    dict item = itemDict(chunk.header.get());
    forEachField<CoreVectorData>([&item, &vector](const char* name, auto member) {
      // Only the shared byte-vector field is decoded by element type; every other field is
      // converted directly.
      if constexpr (std::is_same_v<RecordFieldType_t<decltype(member)>, std::shared_ptr<std::vector<uint8_t>>>) {
        const auto& bytes = vector.*member;
        item[name] = vectorDataToPython(bytes ? *bytes : kNoBytes, vector.elementType);
      } else {
        item[name] = vector.*member;
      }
    });
    items.append(item);
  }
  return std::move(items);
}

object vectorDataToPython(const std::vector<uint8_t>& bytes, uint32_t elementType) {
  switch (elementType) {
    case QM_VECTOR_UINT8:
      return numericVector<uint8_t>(bytes);
    case QM_VECTOR_UINT16:
      return numericVector<uint16_t>(bytes);
    case QM_VECTOR_UINT32:
      return numericVector<uint32_t>(bytes);
    case QM_VECTOR_UINT64:
      return numericVector<uint64_t>(bytes);
    case QM_VECTOR_FLOAT:
      return numericVector<float>(bytes);
    case QM_VECTOR_DOUBLE:
      return numericVector<double>(bytes);
    case QM_VECTOR_ASCIIZ:
      return vectorText(bytes);
    default:
      // An unknown element type gives an empty str.
      return toPyText(std::string());
  }
}

}  // namespace python
}  // namespace quelmar
