#pragma once
// The CSV columns of a record kind written one row per sample: the record's field table
// walked, each row spelled as these files and their structure.xml have always spelled
// it. Included by the CSV writer's sources only.
#include "CsvColumns.h"
#include "CsvFile.h"
#include "RecordFields.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quelmar {

/// Frequencies keep 14 digits: the default 6 would round those of megahertz to tens of hertz.
constexpr int kCsvFrequencyPrecision = 14;

/// A record kind's own spellings where they differ from the shared ones.
inline CsvSpelling csvSpellingWith(const char* column,
                                   std::initializer_list<std::pair<const char*, CsvSpelling>> exceptions) {
  for (const auto& exception : exceptions) {
    if (std::strcmp(exception.first, column) == 0) return exception.second;
  }
  return csvCommonSpelling(column);
}

/// Specialised per record kind: `kKind`, the kind's description text, and
/// `column(name)`, the spelling of a column (a complex row's parts are the columns
/// "real"/"imag" followed by the row's name, "value" left out).
template <class Record>
struct CsvRecordSpelling;

struct CsvCommonColumns {
  static CsvSpelling column(const char* name) { return csvCommonSpelling(name); }
};

template <>
struct CsvRecordSpelling<qmDemodSample> {
  static constexpr const char* kKind = "demod sample";
  // The DIO word's signal has always been named for its bits.
  static CsvSpelling column(const char* name) { return csvSpellingWith(name, {{"dio", {"dio", "digital", "bits"}}}); }
};

template <>
struct CsvRecordSpelling<qmAuxInSample> {
  static constexpr const char* kKind = "qmAuxInSample";
  // The two inputs are the file's channels.
  static CsvSpelling column(const char* name) {
    return csvSpellingWith(name,
                           {{"auxin0", {"ch0", "aux input 1", "ch0"}}, {"auxin1", {"ch1", "aux input 2", "ch1"}}});
  }
};

template <>
struct CsvRecordSpelling<qmDioSample> {
  static constexpr const char* kKind = "qmDio sample";
  static CsvSpelling column(const char* name) { return csvSpellingWith(name, {{"dio", {"bits", "value", "bits"}}}); }
};

// The single values have no signal of their own ("-"); the description says what the
// value is.
template <>
struct CsvRecordSpelling<CoreDouble> {
  static constexpr const char* kKind = "qmData CoreDouble";
  static CsvSpelling column(const char* name) { return csvSpellingWith(name, {{"value", {"value", "double", "-"}}}); }
};

template <>
struct CsvRecordSpelling<CoreInteger> {
  static constexpr const char* kKind = "qmData CoreInteger";
  static CsvSpelling column(const char* name) { return csvSpellingWith(name, {{"value", {"value", "value", "-"}}}); }
};

template <>
struct CsvRecordSpelling<CoreComplex> {
  static constexpr const char* kKind = "qmData CoreComplex";
  static CsvSpelling column(const char* name) {
    return csvSpellingWith(name, {{"real", {"real", "double", "-"}}, {"imag", {"imag", "double", "-"}}});
  }
};

template <>
struct CsvRecordSpelling<CoreString> {
  static constexpr const char* kKind = "qmData CoreString";
  static CsvSpelling column(const char* name) { return csvSpellingWith(name, {{"value", {"value", "string", "-"}}}); }
};

template <>
struct CsvRecordSpelling<qmTreeChanged> : CsvCommonColumns {
  static constexpr const char* kKind = "qmTreeChanged";
};

template <>
struct CsvRecordSpelling<CoreAsyncReply> {
  static constexpr const char* kKind = "CoreAsyncReply";
  static CsvSpelling column(const char* name) {
    return csvSpellingWith(name, {{"sampletimestamp", {"sampletimestamp", "sampletimestamp", "samplets"}}});
  }
};

template <>
struct CsvRecordSpelling<CoreImpedanceSample> : CsvCommonColumns {
  static constexpr const char* kKind = "impedance sample";
};

template <>
struct CsvRecordSpelling<CoreCounterSample> : CsvCommonColumns {
  static constexpr const char* kKind = "counter sample";
};

template <>
struct CsvRecordSpelling<CoreTriggerSample> {
  static constexpr const char* kKind = "trigger sample";
  // The header line has always named these in camel case, as the record's members are.
  static CsvSpelling column(const char* name) {
    return csvSpellingWith(name, {{"timestamp", {"timeStamp", "timestamp", "ts"}},
                                  {"sampletick", {"sampleTick", "sample tick", "tick"}},
                                  {"missedtriggers", {"missedTriggers", "missed triggers", "missedtriggers"}},
                                  {"awgtrigger", {"awgTrigger", "awg trigger", "awgtrigger"}},
                                  {"sequenceindex", {"sequenceIndex", "sequence index", "sequenceindex"}}});
  }
};

/// The datatype structure.xml gives a column of type T.
template <class T>
const char* csvDatatype() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, double>) {
    return "double";
  } else if constexpr (std::is_same_v<T, float>) {
    return "float";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return "int64";
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return "uint64";
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return "int32";
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return "uint8";
  } else {
    // 16-bit words are described as the 32-bit type their readers take them in.
    static_assert(std::is_same_v<T, uint32_t> || std::is_same_v<T, uint16_t>,
                  "a column of another type needs its name here");
    return "uint32";
  }
}

/// f(column name, datatype) for every CSV column of the record's table rows, in order:
/// one per row, two for a complex row.
template <class Record, class F>
void forEachCsvColumn(F&& f) {
  const auto visit = [&f](const auto& row) {
    using Row = std::decay_t<decltype(row)>;
    if constexpr (IsComplexFieldRow<Row>::value) {
      const std::string suffix = std::strcmp(row.name, "value") == 0 ? "" : row.name;
      const std::string real = "real" + suffix;
      const std::string imag = "imag" + suffix;
      f(real.c_str(), csvDatatype<double>());
      f(imag.c_str(), csvDatatype<double>());
    } else {
      f(row.name, csvDatatype<typename Row::Value>());
    }
  };
  std::apply([&visit](const auto&... row) { (visit(row), ...); }, RecordFields<Record>::rows());
}

/// The header line's names: "chunk", then the record's columns.
template <class Record>
const std::vector<std::string>& csvRecordHeader() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> result{csvChunkColumn().name};
    forEachCsvColumn<Record>([&result](const char* column, const char* /*datatype*/) {
      result.emplace_back(CsvRecordSpelling<Record>::column(column).header);
    });
    return result;
  }();
  return names;
}

/// What structure.xml says of the record kind.
template <class Record>
const CsvKindDescription& csvRecordDescription() {
  static const CsvKindDescription description = [] {
    CsvKindDescription result{CsvRecordSpelling<Record>::kKind, {csvChunkColumn()}, "", {}};
    forEachCsvColumn<Record>([&result](const char* column, const char* datatype) {
      const CsvSpelling spelling = CsvRecordSpelling<Record>::column(column);
      result.columns.push_back({spelling.description, datatype, spelling.signal});
    });
    return result;
  }();
  return description;
}

/// The order of a PWA wave's columns in these files, which has never been its field
/// table's; a row of the table not named here follows the named ones.
inline constexpr const char* kCsvPwaColumnOrder[] = {"timestamp",   "samplecount",  "frequency", "harmonic",
                                                     "inputselect", "oscselect",    "mode",      "type",
                                                     "overflow",    "commensurable"};

/// f(row) for every row of the PWA wave's field table, in the files' column order.
template <class F>
void forEachCsvPwaColumn(F&& f) {
  const auto rows = RecordFields<qmPwaWave>::rows();
  const auto named = [](const char* name) {
    for (const char* column : kCsvPwaColumnOrder) {
      if (std::strcmp(column, name) == 0) return true;
    }
    return false;
  };
  for (const char* column : kCsvPwaColumnOrder) {
    std::apply([&f, column](const auto&... row) { ((std::strcmp(row.name, column) == 0 ? f(row) : void()), ...); },
               rows);
  }
  std::apply([&f, &named](const auto&... row) { ((named(row.name) ? void() : f(row)), ...); }, rows);
}

template <class Row, class Record>
void CSVFile::putField(const Row& row, const Record& record) {
  if constexpr (IsComplexFieldRow<Row>::value) {
    put(record.*row.real);
    put(record.*row.imag);
  } else {
    if constexpr (std::is_same_v<typename Row::Value, double>) {
      if (std::strcmp(row.name, "frequency") == 0) return putDouble(record.*row.member, kCsvFrequencyPrecision);
    }
    // The member itself: a code the other writers take as its bits is written as the
    // number it is.
    put(record.*row.member);
  }
}

template <class Record>
void CSVFile::writeItem(const Record& record) {
  beginItem(csvRecordHeader<Record>());
  beginRow();
  // Captured by default: clang counts an explicit this used only in the fold as unused.
  std::apply([&](const auto&... row) { (putField(row, record), ...); }, RecordFields<Record>::rows());
  endRow();
}

}  // namespace quelmar
