#pragma once
// Which data sets the records of each node kind become: per element kind the ordered
// data set names and how one record adds its values to their columns. Every table cell
// is one specialisation of HDF5Fields, shared by the column writers, the last-value
// writers and the tests.
#include "ChunkHeader.h"
#include "NodeTypes.h"
#include "RecordFields.h"
#include "SampleRecords.h"
#include "ValueRecords.h"

#include <complex>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace quelmar {

/// The element kinds of the saver, in the order in which every visit writes them.
enum class HDF5ElementKind { Float, Double, UInt8, UInt16, UInt32, UInt64, Int32, Int64, String };

template <class E>
struct HDF5ElementKindOf;
template <> struct HDF5ElementKindOf<float> { static constexpr HDF5ElementKind value = HDF5ElementKind::Float; };
template <> struct HDF5ElementKindOf<double> { static constexpr HDF5ElementKind value = HDF5ElementKind::Double; };
template <> struct HDF5ElementKindOf<uint8_t> { static constexpr HDF5ElementKind value = HDF5ElementKind::UInt8; };
template <> struct HDF5ElementKindOf<uint16_t> { static constexpr HDF5ElementKind value = HDF5ElementKind::UInt16; };
template <> struct HDF5ElementKindOf<uint32_t> { static constexpr HDF5ElementKind value = HDF5ElementKind::UInt32; };
template <> struct HDF5ElementKindOf<uint64_t> { static constexpr HDF5ElementKind value = HDF5ElementKind::UInt64; };
template <> struct HDF5ElementKindOf<int32_t> { static constexpr HDF5ElementKind value = HDF5ElementKind::Int32; };
template <> struct HDF5ElementKindOf<int64_t> { static constexpr HDF5ElementKind value = HDF5ElementKind::Int64; };
template <> struct HDF5ElementKindOf<std::string> { static constexpr HDF5ElementKind value = HDF5ElementKind::String; };

/// "float", "double", "uint8", ... "string", for messages.
const char* hdf5ElementKindName(HDF5ElementKind kind);

/// One column per name of a kind; column i becomes the data set of name i.
template <class E>
using HDF5Columns = std::vector<std::vector<E>>;

/// The data sets of record type T of element kind E. The primary template is a kind the
/// type has no field of: no names, nothing appended. names() appends to the list (it does
/// not clear it); record may be null where the names do not depend on a record.
template <class E, class T>
struct HDF5Fields {
  static void names(const T* /*record*/, std::vector<std::string>& /*names*/) {}
  static void append(const T& /*record*/, HDF5Columns<E>& /*columns*/) {}
};

// The records that are a bare value, without a table.

template <>
struct HDF5Fields<std::string, std::string> {
  static void names(const std::string*, std::vector<std::string>& names) { names.push_back("value"); }
  static void append(const std::string& r, HDF5Columns<std::string>& c) { c.at(0).push_back(r); }
};

// Slot4Value is a bare uint64_t: its only data set is its value, without time stamp.
template <>
struct HDF5Fields<uint64_t, Slot4Value> {
  static void names(const Slot4Value*, std::vector<std::string>& names) { names.push_back("value"); }
  static void append(const Slot4Value& r, HDF5Columns<uint64_t>& c) { c.at(0).push_back(r); }
};

/// Stores member k of record i of the n at begin as out[k][i], converted to E.
template <class E, class T, class... M>
void hdf5CopyMembers(const T* begin, std::size_t n, E* const* out, M T::*... members) {
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t k = 0;
    ((out[k++][i] = static_cast<E>(begin[i].*members)), ...);
  }
}

/// Puts member k of each record of [begin, end) into column k, for the k-th of members:
/// behind the column's values when appending, else in their place, so that the column
/// holds the block's values alone (a column reused for blocks of one length is then not
/// zeroed again before it is overwritten). The columns grow once per call. Throws
/// std::out_of_range for a missing column, as the record-by-record appends do.
template <class E, class T, class... M>
void hdf5TakeMembers(const T* begin, const T* end, HDF5Columns<E>& columns, bool append, M T::*... members) {
  constexpr std::size_t kCount = sizeof...(M);
  const auto n = static_cast<std::size_t>(end - begin);
  E* out[kCount];
  for (std::size_t k = 0; k < kCount; ++k) {
    std::vector<E>& column = columns.at(k);
    const std::size_t from = append ? column.size() : 0;
    column.resize(from + n);
    out[k] = column.data() + from;
  }
  hdf5CopyMembers(begin, n, out, members...);
}

/// Stores member k of each of the n records at begin as columns[k][at + i]: the columns
/// hold that many values already. Throws std::out_of_range for a missing column.
template <class E, class T, class... M>
void hdf5CopyMembersAt(const T* begin, std::size_t n, HDF5Columns<E>& columns, std::size_t at, M T::*... members) {
  constexpr std::size_t kCount = sizeof...(M);
  E* out[kCount];
  for (std::size_t k = 0; k < kCount; ++k) out[k] = columns.at(k).data() + at;
  hdf5CopyMembers(begin, n, out, members...);
}

/// The element a row's value is stored as. HDF5 sets here have no complex element: a
/// complex row is two double data sets, "real" and "imag", the names the complex value
/// records have always had in these files.
template <class T>
struct HDF5StoredAs {
  using type = T;
};
template <>
struct HDF5StoredAs<std::complex<double>> {
  using type = double;
};
template <class V>
using HDF5StoredAs_t = typename HDF5StoredAs<V>::type;

/// The rows of a record's field table that the data set of element E takes: the
/// double fields the double set, every integer field the uint64 set (zero-extended:
/// all bits of a 32-bit field set stays 4294967295).
template <class E>
struct HDF5TakesField {
  template <class V>
  struct Test : std::bool_constant<std::is_same_v<E, double> ? std::is_same_v<HDF5StoredAs_t<V>, double>
                                                            : std::is_integral_v<HDF5StoredAs_t<V>>> {};
};

/// Only the fields stored as E: for records whose every field type has a data set.
template <class E>
struct HDF5TakesExactField {
  template <class V>
  struct Test : std::is_same<HDF5StoredAs_t<V>, E> {};
};

/// A data set whose columns are the record's table rows that Takes<E> picks, in table
/// order.
template <class E, class Record, template <class> class Takes = HDF5TakesField>
struct HDF5TableFields {
  static constexpr auto rows() { return rowsWhere<Takes<E>::template Test, Record>(); }
  static void names(const Record*, std::vector<std::string>& names) {
    std::apply([&names](const auto&... row) { (listRow(row, names), ...); }, rows());
  }
  static void append(const Record& r, HDF5Columns<E>& c) {
    std::size_t column = 0;
    std::apply([&](const auto&... row) { (appendRow(row, r, c, column), ...); }, rows());
  }

 private:
  template <class Row>
  static void listRow(const Row& row, std::vector<std::string>& names) {
    if constexpr (IsComplexFieldRow<Row>::value) {
      names.insert(names.end(), {"real", "imag"});
    } else {
      names.push_back(row.name);
    }
  }
  template <class Row>
  static void appendRow(const Row& row, const Record& r, HDF5Columns<E>& c, std::size_t& column) {
    if constexpr (IsComplexFieldRow<Row>::value) {
      c.at(column++).push_back(r.*row.real);
      c.at(column++).push_back(r.*row.imag);
    } else {
      c.at(column++).push_back(fieldValue(row, r));
    }
  }
};
/// The same, with the whole block of a chunk copied at once.
template <class E, class Record, template <class> class Takes = HDF5TakesField>
struct HDF5TableBlockFields : HDF5TableFields<E, Record, Takes> {
  static void takeBlock(const Record* begin, const Record* end, HDF5Columns<E>& c, bool append) {
    std::apply([&](const auto&... row) { hdf5TakeMembers(begin, end, c, append, row.member...); },
               HDF5TableFields<E, Record, Takes>::rows());
  }
  /// The values of the n records at begin into the columns from value `at` on, the
  /// columns long enough already.
  static void copyBlock(const Record* begin, std::size_t n, HDF5Columns<E>& c, std::size_t at) {
    std::apply([&](const auto&... row) { hdf5CopyMembersAt(begin, n, c, at, row.member...); },
               HDF5TableFields<E, Record, Takes>::rows());
  }
};

template <>
struct HDF5Fields<double, qmDemodSample> : HDF5TableBlockFields<double, qmDemodSample> {};
template <>
struct HDF5Fields<uint64_t, qmDemodSample> : HDF5TableBlockFields<uint64_t, qmDemodSample> {};
template <>
struct HDF5Fields<double, qmAuxInSample> : HDF5TableFields<double, qmAuxInSample> {};
template <>
struct HDF5Fields<uint64_t, qmAuxInSample> : HDF5TableFields<uint64_t, qmAuxInSample> {};
template <>
struct HDF5Fields<uint64_t, qmDioSample> : HDF5TableFields<uint64_t, qmDioSample> {};

// The value records: a data set per element their fields have; the long series (a
// recorded trigger signal) are taken a block at a time.
template <>
struct HDF5Fields<uint64_t, CoreString> : HDF5TableFields<uint64_t, CoreString, HDF5TakesExactField> {};
template <>
struct HDF5Fields<std::string, CoreString> : HDF5TableFields<std::string, CoreString, HDF5TakesExactField> {};
template <>
struct HDF5Fields<uint64_t, CoreInteger> : HDF5TableBlockFields<uint64_t, CoreInteger, HDF5TakesExactField> {};
template <>
struct HDF5Fields<int64_t, CoreInteger> : HDF5TableBlockFields<int64_t, CoreInteger, HDF5TakesExactField> {};
template <>
struct HDF5Fields<double, CoreDouble> : HDF5TableBlockFields<double, CoreDouble, HDF5TakesExactField> {};
template <>
struct HDF5Fields<uint64_t, CoreDouble> : HDF5TableBlockFields<uint64_t, CoreDouble, HDF5TakesExactField> {};
template <>
struct HDF5Fields<double, CoreComplex> : HDF5TableFields<double, CoreComplex, HDF5TakesExactField> {};
template <>
struct HDF5Fields<uint64_t, CoreComplex> : HDF5TableFields<uint64_t, CoreComplex, HDF5TakesExactField> {};

// The name-list functions under the names the writers and tests use.
template <class T> void listFloatFieldNames(const T* r, std::vector<std::string>& n) { HDF5Fields<float, T>::names(r, n); }
template <class T> void listDoubleFieldNames(const T* r, std::vector<std::string>& n) { HDF5Fields<double, T>::names(r, n); }
template <class T> void listUInt8FieldNames(const T* r, std::vector<std::string>& n) { HDF5Fields<uint8_t, T>::names(r, n); }
template <class T> void listUInt16FieldNames(const T* r, std::vector<std::string>& n) { HDF5Fields<uint16_t, T>::names(r, n); }
template <class T> void listUInt32FieldNames(const T* r, std::vector<std::string>& n) { HDF5Fields<uint32_t, T>::names(r, n); }
template <class T> void listUInt64FieldNames(const T* r, std::vector<std::string>& n) { HDF5Fields<uint64_t, T>::names(r, n); }
template <class T> void listInt32FieldNames(const T* r, std::vector<std::string>& n) { HDF5Fields<int32_t, T>::names(r, n); }
template <class T> void listInt64FieldNames(const T* r, std::vector<std::string>& n) { HDF5Fields<int64_t, T>::names(r, n); }
template <class T> void listStringFieldNames(const T* r, std::vector<std::string>& n) { HDF5Fields<std::string, T>::names(r, n); }

/// The header's unsigned 64-bit members by name ("systemtime", "createdtimestamp",
/// "changedtimestamp", "chunksizebytes", "triggernumber"), each as a one-element list;
/// an entry the table holds already is left as it is. header must not be empty.
void collectChunkHeaderValues(const ChunkHeader::Ptr_t& header, std::map<std::string, std::vector<uint64_t>>& table);

}  // namespace quelmar

// The wave and event records' specialisations build on the primary template above.
#include "HDF5WaveFieldLayout.h"

namespace quelmar {

/// Whether the fields of kind E of T are matched to their columns by name (names that
/// depend on a record) or can leave values out (vector bytes); appendNamed reports that.
template <class F, class = void>
struct HDF5HasNamedAppend : std::false_type {};
template <class F>
struct HDF5HasNamedAppend<F, std::void_t<decltype(&F::appendNamed)>> : std::true_type {};

/// Whether the fields of a kind take a block of records in one call (takeBlock), appended
/// to the columns or in place of their values.
template <class F, class = void>
struct HDF5HasTakeBlock : std::false_type {};
template <class F>
struct HDF5HasTakeBlock<F, std::void_t<decltype(&F::takeBlock)>> : std::true_type {};

/// Appends one record's values of kind E to the columns of names; false when the record
/// held values that no column takes (they are left out).
template <class E, class T>
bool hdf5AppendRecord(const T& record, HDF5Columns<E>& columns, const std::vector<std::string>& names) {
  if constexpr (HDF5HasNamedAppend<HDF5Fields<E, T>>::value) {
    return HDF5Fields<E, T>::appendNamed(record, columns, names);
  } else {
    HDF5Fields<E, T>::append(record, columns);
    return true;
  }
}

namespace detail {
void logHDF5ValuesLeftOut(HDF5ElementKind kind, const std::string& where);
}  // namespace detail

/// Appends the values of kind E of the records [begin, end) to the columns of names;
/// false when a record held values that no column takes (they are left out).
template <class E, class T>
bool hdf5AppendRecords(const T* begin, const T* end, HDF5Columns<E>& columns, const std::vector<std::string>& names) {
  // Kinds with fixed fields may append a whole block at once: a call and a capacity check
  // per value cost more than reading the records.
  if constexpr (HDF5HasTakeBlock<HDF5Fields<E, T>>::value) {
    HDF5Fields<E, T>::takeBlock(begin, end, columns, true);
    return true;
  }
  bool complete = true;
  for (const T* record = begin; record != end; ++record) {
    if (!hdf5AppendRecord<E>(*record, columns, names)) complete = false;
  }
  return complete;
}

/// Replaces the values of the columns of names by those of kind E of the records
/// [begin, end); false when a record held values that no column takes (they are left out).
template <class E, class T>
bool hdf5TakeRecords(const T* begin, const T* end, HDF5Columns<E>& columns, const std::vector<std::string>& names) {
  if constexpr (HDF5HasTakeBlock<HDF5Fields<E, T>>::value) {
    HDF5Fields<E, T>::takeBlock(begin, end, columns, false);
    return true;
  } else {
    for (auto& column : columns) column.clear();
    return hdf5AppendRecords<E>(begin, end, columns, names);
  }
}

/// Whether the records of T are walked for kind E even when the first record names no
/// field of it: a later record's values of a kind the first record lacks are left out,
/// and that is reported.
template <class E, class T>
constexpr bool hdf5WalksRecordsWithoutNames() {
  return HDF5HasNamedAppend<HDF5Fields<E, T>>::value;
}

/// The names of kind E of the first record (names may then depend on it) and one column
/// per name, filled from every record in order. Values a later record holds beyond the
/// first record's names, and vector bytes a later record replaces, are left out, with one
/// warning naming where.
template <class E, class T>
HDF5Columns<E> hdf5CollectColumns(const std::vector<T>& records, std::vector<std::string>& names,
                                  const std::string& where) {
  HDF5Fields<E, T>::names(records.empty() ? nullptr : &records.front(), names);
  HDF5Columns<E> columns(names.size());
  if (names.empty() && !hdf5WalksRecordsWithoutNames<E, T>()) return columns;
  for (auto& column : columns) column.reserve(records.size());
  if (!hdf5AppendRecords<E>(records.data(), records.data() + records.size(), columns, names))
    detail::logHDF5ValuesLeftOut(HDF5ElementKindOf<E>::value, where);
  return columns;
}

}  // namespace quelmar
