#pragma once
// The struct of a sample or value chunk: "header", one array per row of the record's
// field table, and the loss indicators under "time" where the record kind has them.
#include "DataChunk.h"
#include "MATBase.h"
#include "MATChunkParts.h"
#include "MATString.h"
#include "MATStruct.h"
#include "RecordFields.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace quelmar {

/// How the MAT structs name a row of the record's table: its own name unless the
/// specialisation of a record kind says otherwise; null leaves the field out. The
/// exceptions are the names these files have always had, which readers look up.
template <class Record>
struct MATSampleSpelling {
  static const char* name(const char* field) { return field; }
};

namespace mat_sample_table_detail {
inline bool is(const char* field, const char* name) { return std::strcmp(field, name) == 0; }
}  // namespace mat_sample_table_detail

template <>
struct MATSampleSpelling<qmDemodSample> {
  // The DIO word is "bits"; the per-sample trigger bits are not saved (the chunk's
  // trigger is, in "time").
  static const char* name(const char* field) {
    using mat_sample_table_detail::is;
    return is(field, "dio") ? "bits" : is(field, "trigger") ? nullptr : field;
  }
};

template <>
struct MATSampleSpelling<qmAuxInSample> {
  // The two inputs are the struct's channels.
  static const char* name(const char* field) {
    using mat_sample_table_detail::is;
    return is(field, "auxin0") ? "ch0" : is(field, "auxin1") ? "ch1" : field;
  }
};

template <>
struct MATSampleSpelling<qmDioSample> {
  static const char* name(const char* field) { return mat_sample_table_detail::is(field, "dio") ? "bits" : field; }
};

template <>
struct MATSampleSpelling<CoreImpedanceSample> {
  // As for the demodulator: the chunk's trigger is in "time".
  static const char* name(const char* field) {
    return mat_sample_table_detail::is(field, "trigger") ? nullptr : field;
  }
};

template <>
struct MATSampleSpelling<CoreTriggerSample> {
  static const char* name(const char* field) {
    return mat_sample_table_detail::is(field, "missedtriggers") ? "missedtrigger" : field;
  }
};

template <>
struct MATSampleSpelling<qmTreeChanged> {
  // A tree change is saved as what changed, without its time.
  static const char* name(const char* field) {
    return mat_sample_table_detail::is(field, "timestamp") ? nullptr : field;
  }
};

template <>
struct MATSampleSpelling<CoreVectorData> {
  // The typed values of a vector record have always been its "value".
  static const char* name(const char* field) {
    return mat_sample_table_detail::is(field, "vector") ? "value" : field;
  }
};

/// The numeric class a field of type T is saved as (the 64-bit integers under the
/// types the element templates are made for).
template <class T>
using MATElementOf_t =
    std::conditional_t<std::is_same_v<T, uint64_t>, unsigned long long,
                       std::conditional_t<std::is_same_v<T, int64_t>, long long, T>>;

/// The array of one table row over the samples, in the shape.
template <class Record, class Row>
MATBase::Ptr_t makeRowMatrix(const std::vector<Record>& samples, const MATChunkShape& shape, const Row& row) {
  if constexpr (IsComplexFieldRow<Row>::value) {
    return complexFieldMatrix(
        samples, shape, [real = row.real](const Record& r) { return r.*real; },
        [imag = row.imag](const Record& r) { return r.*imag; });
  } else {
    using V = MATElementOf_t<typename Row::Value>;
    return fieldMatrix<V>(samples, shape, [member = row.member](const Record& r) { return r.*member; });
  }
}

/// The 1 x 1 struct of a sample or value chunk in the shape; with the "time" struct last when
/// withTime.
template <class Record>
MATBase::Ptr_t makeSampleTableStruct(const qmDataChunk<Record>& chunk, const MATChunkShape& shape, bool withTime) {
  std::vector<std::string> names{"header"};
  std::vector<MATBase::Ptr_t> values{makeChunkHeaderStruct(chunk)};
  const auto addRow = [&](const auto& row) {
    const char* name = MATSampleSpelling<Record>::name(row.name);
    if (name == nullptr) return;
    names.emplace_back(name);
    values.push_back(makeRowMatrix(chunk.samples, shape, row));
  };
  std::apply([&addRow](const auto&... row) { (addRow(row), ...); }, RecordFields<Record>::rows());
  if (withTime) {
    names.emplace_back("time");
    values.push_back(makeChunkTimeStruct(chunk));
  }
  auto result = std::make_shared<MATStruct>("", 1, 1, names);
  for (std::size_t k = 0; k < values.size(); ++k) result->setField(0, 0, k, values[k]);
  return result;
}

/// The names of the record's table rows as the MAT structs spell them, in table order.
template <class Record>
std::vector<std::string> matRecordFieldNames() {
  std::vector<std::string> names;
  std::apply(
      [&names](const auto&... row) {
        for (const char* name : {MATSampleSpelling<Record>::name(row.name)...}) {
          if (name != nullptr) names.emplace_back(name);
        }
      },
      RecordFields<Record>::rows());
  return names;
}

/// A 1 x n struct of that name, element k the fields of record k, one 1 x 1 element each.
template <class Record>
MATBase::Ptr_t makeRecordStructRow(const std::string& name, const std::vector<Record>& records) {
  static const std::vector<std::string> kNames = matRecordFieldNames<Record>();
  auto result = std::make_shared<MATStruct>(name, 1, records.size(), kNames);
  for (std::size_t k = 0; k < records.size(); ++k) {
    std::size_t field = 0;
    const auto setRow = [&](const auto& row) {
      if (MATSampleSpelling<Record>::name(row.name) == nullptr) return;
      const auto value = fieldValue(row, records[k]);
      if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
        result->setField(0, k, field++, makeStringElement(value));
      } else {
        result->setField(0, k, field++, makeFieldScalar(value));
      }
    };
    std::apply([&setRow](const auto&... row) { (setRow(row), ...); }, RecordFields<Record>::rows());
  }
  return result;
}

}  // namespace quelmar
