#pragma once
// The data sets of the wave and event records (visitor slots 10 to 20). Where names
// depend on a record (scope sample buffers, signal maps) they come from the chunk's
// first record, and the values of later records are matched to the columns by name:
// a value without a column is left out, and appendNamed reports it.
#include "CoreAdvisorWave.h"
#include "CoreSpectrumWave.h"
#include "CoreSweeperWave.h"
#include "CoreVectorData.h"
#include "RecordFields.h"
#include "qmPwaWave.h"
#include "qmScopeWave.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace quelmar {

/// The names of a result wave's fixed fields whose element is E, in table order: the
/// timestamp under its own name, the others under "moduleheader/".
template <class E, class Wave>
void hdf5ListWaveFields(std::vector<std::string>& names) {
  forEachField<Wave>([&names](const char* name, auto member) {
    if constexpr (std::is_same_v<RecordFieldType_t<decltype(member)>, E>) {
      const std::string field(name);
      names.push_back(field == "timestamp" ? field : "moduleheader/" + field);
    }
  });
}

/// Appends a result wave's fixed fields whose element is E to the first columns.
template <class E, class Wave>
void hdf5AppendWaveFields(const Wave& record, HDF5Columns<E>& columns) {
  std::size_t column = 0;
  forEachField<Wave>([&](const char* /*name*/, auto member) {
    if constexpr (std::is_same_v<RecordFieldType_t<decltype(member)>, E>) {
      columns.at(column++).push_back(record.*member);
    }
  });
}

/// The column of that name, or null when the list made none.
template <class E>
std::vector<E>* hdf5ColumnNamed(HDF5Columns<E>& columns, const std::vector<std::string>& names,
                                const std::string& name) {
  const auto at = std::find(names.begin(), names.end(), name);
  const auto index = static_cast<std::size_t>(at - names.begin());
  return at == names.end() || index >= columns.size() ? nullptr : &columns[index];
}

/// Appends each signal of the map whole to the column of its name; false when a signal
/// with values has no column.
template <class E>
bool hdf5AppendSignals(const std::map<std::string, std::vector<E>>& signals, HDF5Columns<E>& columns,
                       const std::vector<std::string>& names) {
  bool allTaken = true;
  for (const auto& signal : signals) {
    std::vector<E>* column = hdf5ColumnNamed(columns, names, signal.first);
    if (column != nullptr) {
      column->insert(column->end(), signal.second.begin(), signal.second.end());
    } else if (!signal.second.empty()) {
      allTaken = false;
    }
  }
  return allTaken;
}

template <class E>
void hdf5ListSignals(const std::map<std::string, std::vector<E>>& signals, std::vector<std::string>& names) {
  for (const auto& signal : signals) names.push_back(signal.first);
}

/// qmPwaWave: one value per wave for the wave's rows of element E, then one value per
/// bin for the bin rows of E.
template <class E>
struct HDF5PwaFields {
  static constexpr auto waveRows() { return rowsWhere<HDF5TakesExactField<E>::template Test, qmPwaWave>(); }
  static constexpr auto binRows() { return rowsWhere<HDF5TakesExactField<E>::template Test, qmPwaBin>(); }
  static void names(const qmPwaWave*, std::vector<std::string>& n) {
    std::apply([&n](const auto&... row) { (n.push_back(row.name), ...); }, waveRows());
    std::apply([&n](const auto&... row) { (n.push_back(row.name), ...); }, binRows());
  }
  static void append(const qmPwaWave& r, HDF5Columns<E>& c) {
    std::size_t column = 0;
    std::apply([&](const auto&... row) { (c.at(column++).push_back(r.*row.member), ...); }, waveRows());
    std::apply([&](const auto&... row) { (appendBins(r.bins, c.at(column++), row.member), ...); }, binRows());
  }

 private:
  template <class M>
  static void appendBins(const std::vector<qmPwaBin>& bins, std::vector<E>& column, M member) {
    for (const qmPwaBin& bin : bins) column.push_back(bin.*member);
  }
};
template <>
struct HDF5Fields<double, qmPwaWave> : HDF5PwaFields<double> {};
template <>
struct HDF5Fields<uint8_t, qmPwaWave> : HDF5PwaFields<uint8_t> {};
template <>
struct HDF5Fields<uint32_t, qmPwaWave> : HDF5PwaFields<uint32_t> {};
template <>
struct HDF5Fields<uint64_t, qmPwaWave> : HDF5PwaFields<uint64_t> {};

// qmScopeWave: the table's rows by the element of their values, per-channel rows giving
// 4 values per wave; the filled sample buffer is appended whole. 16-bit samples are
// widened into the int32 "wave", so no wave is lost.

/// Whether the data set of element E takes the scope row of values V: the set of V's
/// element, except for the sample count, which these files have always kept in the
/// uint64 set beside the total of samples.
template <class E, class V>
bool hdf5ScopeSetTakes(const char* name) {
  if (std::strcmp(name, "samplecount") == 0) return std::is_same_v<E, uint64_t>;
  return std::is_same_v<typename FieldElement<V>::type, E>;
}

template <class E>
struct HDF5ScopeFields {
  static void names(const qmScopeWave*, std::vector<std::string>& n) {
    forEachField<qmScopeWave>([&n](const char* name, auto member) {
      if (hdf5ScopeSetTakes<E, RecordFieldType_t<decltype(member)>>(name)) n.push_back(name);
    });
  }
  static void append(const qmScopeWave& r, HDF5Columns<E>& c) {
    std::size_t column = 0;
    forEachField<qmScopeWave>([&](const char* name, auto member) {
      using V = RecordFieldType_t<decltype(member)>;
      if (!hdf5ScopeSetTakes<E, V>(name)) return;
      std::vector<E>& values = c.at(column++);
      if constexpr (FieldElement<V>::kPerChannel) {
        values.insert(values.end(), (r.*member).begin(), (r.*member).end());
      } else {
        values.push_back(static_cast<E>(r.*member));
      }
    });
  }
};

template <>
struct HDF5Fields<float, qmScopeWave> {
  static void names(const qmScopeWave* r, std::vector<std::string>& n) {
    HDF5ScopeFields<float>::names(r, n);
    if (r != nullptr && !r->wavefloat.empty()) n.push_back("wave");
  }
  static bool appendNamed(const qmScopeWave& r, HDF5Columns<float>& c, const std::vector<std::string>& n) {
    HDF5ScopeFields<float>::append(r, c);
    if (r.wavefloat.empty()) return true;
    std::vector<float>* wave = hdf5ColumnNamed(c, n, "wave");
    if (wave == nullptr) return false;
    wave->insert(wave->end(), r.wavefloat.begin(), r.wavefloat.end());
    return true;
  }
};
template <>
struct HDF5Fields<double, qmScopeWave> : HDF5ScopeFields<double> {};
template <>
struct HDF5Fields<uint8_t, qmScopeWave> : HDF5ScopeFields<uint8_t> {};
template <>
struct HDF5Fields<uint32_t, qmScopeWave> : HDF5ScopeFields<uint32_t> {};
template <>
struct HDF5Fields<uint64_t, qmScopeWave> : HDF5ScopeFields<uint64_t> {};
template <>
struct HDF5Fields<int32_t, qmScopeWave> {
  static void names(const qmScopeWave* r, std::vector<std::string>& n) {
    if (r != nullptr && (!r->waveint32.empty() || !r->waveint16.empty())) n.push_back("wave");
  }
  static bool appendNamed(const qmScopeWave& r, HDF5Columns<int32_t>& c, const std::vector<std::string>& n) {
    if (r.waveint32.empty() && r.waveint16.empty()) return true;
    std::vector<int32_t>* wave = hdf5ColumnNamed(c, n, "wave");
    if (wave == nullptr) return false;
    wave->insert(wave->end(), r.waveint32.begin(), r.waveint32.end());
    wave->insert(wave->end(), r.waveint16.begin(), r.waveint16.end());
    return true;
  }
};

template <>
struct HDF5Fields<uint64_t, qmTreeChanged> : HDF5TableFields<uint64_t, qmTreeChanged> {};
template <>
struct HDF5Fields<std::string, qmTreeChanged> : HDF5TableFields<std::string, qmTreeChanged, HDF5TakesExactField> {};

template <>
struct HDF5Fields<double, CoreSweeperWave> {
  static void names(const CoreSweeperWave* r, std::vector<std::string>& n) {
    if (r != nullptr) hdf5ListSignals(r->doubleSignals, n);
  }
  static bool appendNamed(const CoreSweeperWave& r, HDF5Columns<double>& c, const std::vector<std::string>& n) {
    return hdf5AppendSignals(r.doubleSignals, c, n);
  }
};
template <>
struct HDF5Fields<uint64_t, CoreSweeperWave> {
  static void names(const CoreSweeperWave* r, std::vector<std::string>& n) {
    n.push_back("timestamp");
    if (r != nullptr) hdf5ListSignals(r->integerSignals, n);
  }
  static bool appendNamed(const CoreSweeperWave& r, HDF5Columns<uint64_t>& c, const std::vector<std::string>& n) {
    c.at(0).push_back(r.timestamp);
    return hdf5AppendSignals(r.integerSignals, c, n);
  }
};

template <>
struct HDF5Fields<double, CoreSpectrumWave> {
  static void names(const CoreSpectrumWave* r, std::vector<std::string>& n) {
    hdf5ListWaveFields<double, CoreSpectrumWave>(n);
    if (r != nullptr) hdf5ListSignals(r->doubleSignals, n);
  }
  static bool appendNamed(const CoreSpectrumWave& r, HDF5Columns<double>& c, const std::vector<std::string>& n) {
    hdf5AppendWaveFields(r, c);
    return hdf5AppendSignals(r.doubleSignals, c, n);
  }
};

/// The fixed fields of the spectrum and advisor waves in their uint8 and uint64 data
/// sets (the sweeper keeps only its timestamp there, with its integer signals).
template <class E, class Wave>
struct HDF5WaveFixedFields {
  static void names(const Wave*, std::vector<std::string>& n) { hdf5ListWaveFields<E, Wave>(n); }
  static void append(const Wave& r, HDF5Columns<E>& c) { hdf5AppendWaveFields(r, c); }
};
template <>
struct HDF5Fields<uint8_t, CoreSpectrumWave> : HDF5WaveFixedFields<uint8_t, CoreSpectrumWave> {};
template <>
struct HDF5Fields<uint64_t, CoreSpectrumWave> : HDF5WaveFixedFields<uint64_t, CoreSpectrumWave> {};

template <>
struct HDF5Fields<double, CoreAdvisorWave> {
  static void names(const CoreAdvisorWave* r, std::vector<std::string>& n) {
    if (r != nullptr) hdf5ListSignals(r->doubleSignals, n);
  }
  static bool appendNamed(const CoreAdvisorWave& r, HDF5Columns<double>& c, const std::vector<std::string>& n) {
    return hdf5AppendSignals(r.doubleSignals, c, n);
  }
};
template <>
struct HDF5Fields<uint8_t, CoreAdvisorWave> : HDF5WaveFixedFields<uint8_t, CoreAdvisorWave> {};
template <>
struct HDF5Fields<uint64_t, CoreAdvisorWave> : HDF5WaveFixedFields<uint64_t, CoreAdvisorWave> {};

template <>
struct HDF5Fields<uint16_t, CoreAsyncReply> : HDF5TableFields<uint16_t, CoreAsyncReply, HDF5TakesExactField> {};
template <>
struct HDF5Fields<uint32_t, CoreAsyncReply> : HDF5TableFields<uint32_t, CoreAsyncReply, HDF5TakesExactField> {};
template <>
struct HDF5Fields<uint64_t, CoreAsyncReply> : HDF5TableFields<uint64_t, CoreAsyncReply, HDF5TakesExactField> {};

void appendUInt8Columns(const CoreVectorData& record, HDF5Columns<uint8_t>& columns);

/// A vector record's bytes are a uint8 data set.
template <>
struct HDF5StoredAs<std::shared_ptr<std::vector<uint8_t>>> {
  using type = uint8_t;
};

template <>
struct HDF5Fields<uint8_t, CoreVectorData> : HDF5TableFields<uint8_t, CoreVectorData, HDF5TakesExactField> {
  // The bytes an earlier record of the chunk held are replaced, so they count as left out.
  static bool appendNamed(const CoreVectorData& r, HDF5Columns<uint8_t>& c, const std::vector<std::string>&) {
    const bool nothingReplaced = c.at(1).empty();
    appendUInt8Columns(r, c);
    return nothingReplaced;
  }
};
template <>
struct HDF5Fields<uint64_t, CoreVectorData> : HDF5TableFields<uint64_t, CoreVectorData, HDF5TakesExactField> {};

template <>
struct HDF5Fields<double, CoreImpedanceSample> : HDF5TableFields<double, CoreImpedanceSample, HDF5TakesExactField> {};
template <>
struct HDF5Fields<uint32_t, CoreImpedanceSample>
    : HDF5TableFields<uint32_t, CoreImpedanceSample, HDF5TakesExactField> {};
template <>
struct HDF5Fields<uint64_t, CoreImpedanceSample>
    : HDF5TableFields<uint64_t, CoreImpedanceSample, HDF5TakesExactField> {};

template <>
struct HDF5Fields<uint32_t, CoreCounterSample> : HDF5TableFields<uint32_t, CoreCounterSample, HDF5TakesExactField> {};
template <>
struct HDF5Fields<uint64_t, CoreCounterSample> : HDF5TableFields<uint64_t, CoreCounterSample, HDF5TakesExactField> {};
template <>
struct HDF5Fields<int32_t, CoreCounterSample> : HDF5TableFields<int32_t, CoreCounterSample, HDF5TakesExactField> {};

template <>
struct HDF5Fields<uint64_t, CoreTriggerSample> : HDF5TableFields<uint64_t, CoreTriggerSample> {};

}  // namespace quelmar
