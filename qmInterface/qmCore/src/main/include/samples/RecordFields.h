#pragma once
// The fields of the record kinds, one table per kind: each row a name and a member,
// the element kind following from the member's type. The writers (the Python
// conversion, the MAT file, the HDF5 data sets) walk these rows in this order; a
// result wave's signal maps come after its rows in each writer. A new field is one
// row here.
#include "ChunkHeader.h"
#include "CoreAdvisorWave.h"
#include "CoreSpectrumWave.h"
#include "CoreSweeperWave.h"
#include "CoreVectorData.h"
#include "SampleRecords.h"
#include "ValueRecords.h"
#include "qmPwaWave.h"
#include "qmScopeWave.h"

#include <array>
#include <complex>
#include <cstddef>
#include <tuple>
#include <type_traits>

namespace quelmar {

/// One row: the field's name in the writers and the record's member.
template <class T, class Record>
struct FieldRow {
  using Value = T;
  const char* name;
  T Record::*member;
};

template <class T, class Record>
constexpr FieldRow<T, Record> fieldRow(const char* name, T Record::*member) {
  return {name, member};
}

/// A row whose value is complex, its parts two double members of the record.
template <class Record>
struct ComplexFieldRow {
  using Value = std::complex<double>;
  const char* name;
  double Record::*real;
  double Record::*imag;
};

template <class Record>
constexpr ComplexFieldRow<Record> complexFieldRow(const char* name, double Record::*real, double Record::*imag) {
  return {name, real, imag};
}

/// A row whose value is the bits of its member in another type T: a signed code that the
/// writers have always exported as its unsigned pattern.
template <class T, class M, class Record>
struct BitsFieldRow {
  using Value = T;
  const char* name;
  M Record::*member;
};

template <class T, class M, class Record>
constexpr BitsFieldRow<T, M, Record> bitsFieldRow(const char* name, M Record::*member) {
  return {name, member};
}

template <class Row>
struct IsComplexFieldRow : std::false_type {};
template <class Record>
struct IsComplexFieldRow<ComplexFieldRow<Record>> : std::true_type {};

/// A row's value in one record, of the row's Value type.
template <class T, class Record>
T fieldValue(const FieldRow<T, Record>& row, const Record& record) {
  return record.*row.member;
}
template <class T, class M, class Record>
T fieldValue(const BitsFieldRow<T, M, Record>& row, const Record& record) {
  return static_cast<T>(record.*row.member);
}
template <class Record>
std::complex<double> fieldValue(const ComplexFieldRow<Record>& row, const Record& record) {
  return {record.*row.real, record.*row.imag};
}

/// Specialised per record kind: `static constexpr auto rows()`, a tuple of FieldRow.
template <class Record>
struct RecordFields;

/// f(name, member) for every row of the record's table, in table order.
template <class Record, class F>
void forEachField(F&& f) {
  std::apply([&f](const auto&... row) { (f(row.name, row.member), ...); }, RecordFields<Record>::rows());
}

/// The rows of the record's table whose value type T has Keep<T>::value, in order.
template <template <class> class Keep, class Row>
constexpr auto keepRow(const Row& row) {
  if constexpr (Keep<typename Row::Value>::value) {
    return std::make_tuple(row);
  } else {
    return std::tuple<>();
  }
}
template <template <class> class Keep, class Record>
constexpr auto rowsWhere() {
  return std::apply([](const auto&... row) { return std::tuple_cat(keepRow<Keep>(row)...); },
                    RecordFields<Record>::rows());
}

/// The element type of a row's member.
template <class Member>
struct RecordFieldType;
template <class T, class Record>
struct RecordFieldType<T Record::*> {
  using type = T;
};
template <class Member>
using RecordFieldType_t = typename RecordFieldType<std::decay_t<Member>>::type;

/// The type of each value of a row of type V: V itself or, for a row holding one value
/// per channel, the array's element.
template <class V>
struct FieldElement {
  using type = V;
  static constexpr bool kPerChannel = false;
};
template <class E, std::size_t N>
struct FieldElement<std::array<E, N>> {
  using type = E;
  static constexpr bool kPerChannel = true;
};

/// The chunk header as the writers export it (its unnamed grid word stays out).
template <>
struct RecordFields<ChunkHeader> {
  using H = ChunkHeader;
  static auto rows() {
    return std::make_tuple(fieldRow("systemtime", &H::systemtime), fieldRow("createdtimestamp", &H::createdtimestamp),
                           fieldRow("changedtimestamp", &H::changedtimestamp), fieldRow("flags", &H::flags),
                           fieldRow("moduleflags", &H::moduleflags), fieldRow("chunksizebytes", &H::chunksizebytes),
                           fieldRow("name", &H::name), fieldRow("status", &H::status),
                           fieldRow("groupindex", &H::groupindex), fieldRow("color", &H::color),
                           fieldRow("activerow", &H::activerow), fieldRow("triggernumber", &H::triggernumber),
                           fieldRow("gridrows", &H::gridrows), fieldRow("gridcols", &H::gridcols),
                           fieldRow("gridmode", &H::gridmode), fieldRow("gridoperation", &H::gridoperation),
                           fieldRow("griddirection", &H::griddirection),
                           fieldRow("gridrepetitions", &H::gridrepetitions), fieldRow("gridcoldelta", &H::gridcoldelta),
                           fieldRow("gridcoloffset", &H::gridcoloffset), fieldRow("gridrowdelta", &H::gridrowdelta),
                           fieldRow("gridrowoffset", &H::gridrowoffset), fieldRow("bandwidth", &H::bandwidth),
                           fieldRow("center", &H::center), fieldRow("nenbw", &H::nenbw));
  }
};

/// The rows every result wave starts with.
template <class Wave>
constexpr auto commonWaveRows() {
  return std::make_tuple(fieldRow("timestamp", &Wave::timestamp), fieldRow("samplecount", &Wave::samplecount),
                         fieldRow("flags", &Wave::flags), fieldRow("sampleformat", &Wave::sampleformat));
}

template <>
struct RecordFields<CoreSweeperWave> {
  using W = CoreSweeperWave;
  static constexpr auto rows() {
    return std::tuple_cat(commonWaveRows<W>(), std::make_tuple(fieldRow("sweepmode", &W::sweepmode),
                                                               fieldRow("bandwidthmode", &W::bandwidthmode)));
  }
};

template <>
struct RecordFields<CoreSpectrumWave> {
  using W = CoreSpectrumWave;
  static constexpr auto rows() {
    return std::tuple_cat(commonWaveRows<W>(),
                          std::make_tuple(fieldRow("spectrummode", &W::spectrummode), fieldRow("window", &W::window),
                                          fieldRow("bandwidth", &W::bandwidth), fieldRow("rate", &W::rate),
                                          fieldRow("center", &W::center), fieldRow("resolution", &W::resolution),
                                          fieldRow("aliasingreject", &W::aliasingreject), fieldRow("nenbw", &W::nenbw),
                                          fieldRow("overlap", &W::overlap)));
  }
};

template <>
struct RecordFields<CoreAdvisorWave> {
  static constexpr auto rows() { return commonWaveRows<CoreAdvisorWave>(); }
};

template <>
struct RecordFields<qmDemodSample> {
  using R = qmDemodSample;
  static constexpr auto rows() {
    return std::make_tuple(fieldRow("timestamp", &R::timestamp), fieldRow("x", &R::x), fieldRow("y", &R::y),
                           fieldRow("frequency", &R::frequency), fieldRow("phase", &R::phase), fieldRow("dio", &R::dio),
                           fieldRow("trigger", &R::trigger), fieldRow("auxin0", &R::auxin0),
                           fieldRow("auxin1", &R::auxin1));
  }
};

template <>
struct RecordFields<qmAuxInSample> {
  using R = qmAuxInSample;
  static constexpr auto rows() {
    return std::make_tuple(fieldRow("timestamp", &R::timestamp), fieldRow("auxin0", &R::ch0),
                           fieldRow("auxin1", &R::ch1));
  }
};

template <>
struct RecordFields<qmDioSample> {
  using R = qmDioSample;
  static constexpr auto rows() {
    return std::make_tuple(fieldRow("timestamp", &R::timestamp), fieldRow("dio", &R::bits));
  }
};

template <>
struct RecordFields<CoreCounterSample> {
  using R = CoreCounterSample;
  static constexpr auto rows() {
    return std::make_tuple(fieldRow("timestamp", &R::timestamp), fieldRow("counter", &R::counter),
                           fieldRow("trigger", &R::trigger));
  }
};

template <>
struct RecordFields<CoreTriggerSample> {
  using R = CoreTriggerSample;
  static constexpr auto rows() {
    return std::make_tuple(fieldRow("timestamp", &R::timeStamp), fieldRow("sampletick", &R::sampleTick),
                           fieldRow("trigger", &R::trigger), fieldRow("missedtriggers", &R::missedTriggers),
                           fieldRow("awgtrigger", &R::awgTrigger), fieldRow("dio", &R::dio),
                           fieldRow("sequenceindex", &R::sequenceIndex));
  }
};

template <>
struct RecordFields<CoreImpedanceSample> {
  using R = CoreImpedanceSample;
  static constexpr auto rows() {
    return std::make_tuple(fieldRow("timestamp", &R::timestamp), complexFieldRow("z", &R::realz, &R::imagz),
                           fieldRow("frequency", &R::frequency), fieldRow("phase", &R::phase),
                           fieldRow("flags", &R::flags), fieldRow("trigger", &R::trigger),
                           fieldRow("param0", &R::param0), fieldRow("param1", &R::param1),
                           fieldRow("drive", &R::drive), fieldRow("bias", &R::bias));
  }
};

template <>
struct RecordFields<CoreDouble> {
  static constexpr auto rows() {
    return std::make_tuple(fieldRow("timestamp", &CoreDouble::timestamp), fieldRow("value", &CoreDouble::value));
  }
};

template <>
struct RecordFields<CoreInteger> {
  static constexpr auto rows() {
    return std::make_tuple(fieldRow("timestamp", &CoreInteger::timestamp), fieldRow("value", &CoreInteger::value));
  }
};

template <>
struct RecordFields<CoreComplex> {
  using R = CoreComplex;
  static constexpr auto rows() {
    return std::make_tuple(fieldRow("timestamp", &R::timestamp), complexFieldRow("value", &R::real, &R::imag));
  }
};

template <>
struct RecordFields<CoreString> {
  static auto rows() {
    return std::make_tuple(fieldRow("timestamp", &CoreString::timestamp), fieldRow("value", &CoreString::value));
  }
};

template <>
struct RecordFields<qmTreeChanged> {
  using R = qmTreeChanged;
  static auto rows() {
    return std::make_tuple(fieldRow("timestamp", &R::timestamp), fieldRow("action", &R::action),
                           fieldRow("name", &R::name));
  }
};

template <>
struct RecordFields<CoreAsyncReply> {
  using R = CoreAsyncReply;
  static constexpr auto rows() {
    return std::make_tuple(fieldRow("timestamp", &R::timestamp), fieldRow("sampletimestamp", &R::sampletimestamp),
                           fieldRow("command", &R::command),
                           bitsFieldRow<uint32_t>("resultcode", &R::resultcode),  // -1 is 4294967295
                           fieldRow("tag", &R::tag));
  }
};

/// A PWA wave's own values; its bins follow in each writer, one array per bin row.
template <>
struct RecordFields<qmPwaWave> {
  using W = qmPwaWave;
  static constexpr auto rows() {
    return std::make_tuple(fieldRow("timestamp", &W::timestamp), fieldRow("samplecount", &W::samplecount),
                           fieldRow("inputselect", &W::inputselect), fieldRow("oscselect", &W::oscselect),
                           fieldRow("harmonic", &W::harmonic), fieldRow("frequency", &W::frequency),
                           fieldRow("type", &W::type), fieldRow("mode", &W::mode), fieldRow("overflow", &W::overflow),
                           fieldRow("commensurable", &W::commensurable));
  }
};

template <>
struct RecordFields<qmPwaBin> {
  using B = qmPwaBin;
  static constexpr auto rows() {
    return std::make_tuple(fieldRow("binphase", &B::binphase), fieldRow("x", &B::x), fieldRow("y", &B::y),
                           fieldRow("countbin", &B::countbin));
  }
};

/// A vector record: its values are the bytes of "vector", of the type its element type
/// names; each writer turns them into that type.
template <>
struct RecordFields<CoreVectorData> {
  using V = CoreVectorData;
  static auto rows() {
    return std::make_tuple(fieldRow("timestamp", &V::timestamp), fieldRow("flags", &V::flags),
                           fieldRow("vector", &V::vector));
  }
};

/// A scope wave's own values, the per-channel settings a row of four values each; its
/// samples (the buffer its sample format fills) follow in each writer.
template <>
struct RecordFields<qmScopeWave> {
  using W = qmScopeWave;
  static constexpr auto rows() {
    return std::make_tuple(
        fieldRow("timestamp", &W::timestamp), fieldRow("firstsampletimestamp", &W::firstsampletimestamp),
        fieldRow("triggertimestamp", &W::triggertimestamp), fieldRow("dt", &W::dt),
        fieldRow("enabledchannels", &W::enabledchannels), fieldRow("channelenable", &W::channelenable),
        fieldRow("channelinput", &W::channelinput), fieldRow("triggerenable", &W::triggerenable),
        fieldRow("triggerinput", &W::triggerinput), fieldRow("channelbwlimit", &W::channelbwlimit),
        fieldRow("channelmath", &W::channelmath), fieldRow("channelscaling", &W::channelscaling),
        fieldRow("channeloffset", &W::channeloffset), fieldRow("sequencenumber", &W::sequencenumber),
        fieldRow("segmentnumber", &W::segmentnumber), fieldRow("totalsegments", &W::totalsegments),
        fieldRow("blocknumber", &W::blocknumber), fieldRow("totalsamples", &W::totalsamples),
        fieldRow("datatransfermode", &W::datatransfermode), fieldRow("blockmarker", &W::blockmarker),
        fieldRow("flags", &W::flags), fieldRow("sampleformat", &W::sampleformat),
        fieldRow("samplecount", &W::samplecount));
  }
};

}  // namespace quelmar
