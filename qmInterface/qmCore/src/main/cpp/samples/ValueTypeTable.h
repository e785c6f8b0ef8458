#pragma once
// What each value-type code of a server event says about its records: the record
// type a node of that code holds, whether the records carry a timestamp, and the
// bytes one record takes in the event. The node factory and the sweeper's statistics
// both read this table, so a new code or a changed layout is written down once.
#include "NodeTypes.h"
#include "QMAPIVersion.h"
#include "QMEvent.h"
#include "SampleRecords.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quelmar {

/// Hands a record type to a generic callback: f(RecordTag<T>{}, row), T read back as
/// `typename decltype(tag)::type`.
template <class T>
struct RecordTag {
  using type = T;
};

/// The plain facts of one code.
struct ValueTypeRow {
  QMValueType_enum code;
  bool timestamped;
  std::size_t wireSize;  // bytes per record; 0 where records differ in length (text, waves, vectors)
};

/// From this level on every code has the record type of the table's Record column.
constexpr QMAPIVersion_enum kCurrentRecordsSince = QM_API_V6;

namespace detail {

/// One row. EarlierRecord is the record type below kCurrentRecordsSince; only codes
/// whose node kind changed with that level name one.
template <QMValueType_enum Code, class Record, bool Timestamped, std::size_t WireSize, class EarlierRecord = Record>
struct ValueTypeEntry {
  using CurrentRecord = Record;
  using OlderRecord = EarlierRecord;
  static constexpr ValueTypeRow kRow{Code, Timestamped, WireSize};
};

template <class... Entries>
struct ValueTypeList {};

// The tree-change records carry a 32-byte name field after the 4-byte action (and the timestamp).
constexpr std::size_t kTreeChangeWireSize = 36;
constexpr std::size_t kTreeChangeStampedWireSize = 48;

using ValueTypes = ValueTypeList<
    //             code                        record               stamped  bytes per record
    ValueTypeEntry<QM_VALUE_DOUBLE,            CoreDouble,          false,   8>,
    ValueTypeEntry<QM_VALUE_DOUBLE_TS,         CoreDouble,          true,    16>,
    ValueTypeEntry<QM_VALUE_INTEGER,           CoreInteger,         false,   8>,
    ValueTypeEntry<QM_VALUE_INTEGER_TS,        CoreInteger,         true,    16>,
    ValueTypeEntry<QM_VALUE_COMPLEX_TS,        CoreComplex,         true,    24>,
    ValueTypeEntry<QM_VALUE_BYTE_ARRAY,        std::string,         false,   0>,
    // Before level 6 a time-stamped byte array keeps only its bytes.
    ValueTypeEntry<QM_VALUE_BYTE_ARRAY_TS,     CoreString,          true,    0, std::string>,
    ValueTypeEntry<QM_VALUE_TREE_CHANGE,       qmTreeChanged,       false,   kTreeChangeWireSize>,
    ValueTypeEntry<QM_VALUE_TREE_CHANGE_TS,    qmTreeChanged,       true,    kTreeChangeStampedWireSize>,
    ValueTypeEntry<QM_VALUE_ASYNC_REPLY,       CoreAsyncReply,      true,    24>,
    ValueTypeEntry<QM_VALUE_VECTOR_DATA,       CoreVectorData,      true,    0>,
    ValueTypeEntry<QM_VALUE_DEMOD_SAMPLE,      qmDemodSample,       true,    sizeof(qmDemodSample)>,
    ValueTypeEntry<QM_VALUE_AUXIN_SAMPLE,      qmAuxInSample,       true,    sizeof(qmAuxInSample)>,
    ValueTypeEntry<QM_VALUE_DIO_SAMPLE,        qmDioSample,         true,    kDioWireSize>,
    ValueTypeEntry<QM_VALUE_PWA_WAVE,          qmPwaWave,           true,    0>,
    // The oldest scope layout carries no time.
    ValueTypeEntry<QM_VALUE_SCOPE_WAVE_OLD,    qmScopeWave,         false,   0>,
    ValueTypeEntry<QM_VALUE_SCOPE_WAVE,        qmScopeWave,         true,    0>,
    ValueTypeEntry<QM_VALUE_SCOPE_WAVE_EX,     qmScopeWave,         true,    0>,
    ValueTypeEntry<QM_VALUE_IMPEDANCE_SAMPLE,  CoreImpedanceSample, true,    sizeof(CoreImpedanceSample)>,
    ValueTypeEntry<QM_VALUE_COUNTER_SAMPLE,    CoreCounterSample,   true,    sizeof(CoreCounterSample)>,
    ValueTypeEntry<QM_VALUE_TRIGGER_SAMPLE,    CoreTriggerSample,   true,    kTriggerWireSize>>;

template <class Entry, class F>
void callWithRow(QMAPIVersion_enum apiLevel, F& f) {
  if (apiLevel < kCurrentRecordsSince) {
    f(RecordTag<typename Entry::OlderRecord>{}, Entry::kRow);
  } else {
    f(RecordTag<typename Entry::CurrentRecord>{}, Entry::kRow);
  }
}

template <class F, class... Entries>
bool dispatchValueType(uint32_t code, QMAPIVersion_enum apiLevel, F& f, ValueTypeList<Entries...> /*table*/) {
  return ((code == Entries::kRow.code && (callWithRow<Entries>(apiLevel, f), true)) || ...);
}

}  // namespace detail

/// Calls f(RecordTag<Record>{}, row) for the row of code, with the record type a node
/// of that code holds at apiLevel; false (f not called) for a code without a row.
/// f is instantiated for every record type of the table, so it branches on the type
/// with `if constexpr`.
template <class F>
bool visitValueType(uint32_t code, QMAPIVersion_enum apiLevel, F&& f) {
  return detail::dispatchValueType(code, apiLevel, f, detail::ValueTypes{});
}

/// The same with the record types of the current level.
template <class F>
bool visitValueType(uint32_t code, F&& f) {
  return visitValueType(code, kCurrentRecordsSince, f);
}

}  // namespace quelmar
