// The chunk converters of the tree-change, sweeper, spectrum, advisor and async-reply records:
// one struct array element per record, the wave kinds with one field per named signal.
#include "MATInterface.h"

#include "CoreAdvisorWave.h"
#include "CoreSpectrumWave.h"
#include "CoreSweeperWave.h"
#include "DataChunk.h"
#include "MATArray.h"
#include "MATBuilders.h"
#include "MATChunkParts.h"
#include "MATString.h"
#include "MATStruct.h"
#include "QMLog.h"
#include "MATSampleTable.h"
#include "RecordFields.h"
#include "ValueRecords.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace quelmar {

namespace mat_waves_detail {

/// The field list of one wave chunk: the kind's fixed fields, then the signals of the
/// chunk's first wave. Later waves are matched to it by signal name, so a wave whose
/// signals differ never writes values under another signal's name.
struct WaveFields {
  std::vector<std::string> names;
  std::map<std::string, std::size_t> doubleField;   // signal name -> field index
  std::map<std::string, std::size_t> integerField;  // signal name -> field index
  std::set<std::string> clashing;                   // left out: empty, or named like another field
  std::set<std::string> unknown;                    // left out: not a signal of the first wave

  explicit WaveFields(const std::vector<std::string>& fixed) : names(fixed) {}

  bool isField(const std::string& name) const { return std::find(names.begin(), names.end(), name) != names.end(); }

  /// A struct cannot hold two fields of one name, nor one without a name: such a signal
  /// is left out instead of making the whole file unreadable.
  template <class Signals>
  void add(const Signals& signals, std::map<std::string, std::size_t>& index) {
    for (const auto& signal : signals) {
      if (signal.first.empty() || isField(signal.first)) {
        clashing.insert(signal.first);
        continue;
      }
      index.emplace(signal.first, names.size());
      names.push_back(signal.first);
    }
  }

  /// Sets the signals of the wave in column k; a signal without a field is noted for the
  /// chunk's warning, a field without a signal keeps the empty element.
  template <class V, class Signals>
  void set(MATStruct& result, std::size_t k, const Signals& signals, const std::map<std::string, std::size_t>& index,
           MATArrayType_enum cls) {
    for (const auto& signal : signals) {
      const auto field = index.find(signal.first);
      if (field == index.end()) {
        (signal.first.empty() || isField(signal.first) ? clashing : unknown).insert(signal.first);
        continue;
      }
      std::vector<V> values(signal.second.begin(), signal.second.end());
      const std::size_t count = values.size();
      result.setField(0, k, field->second, std::make_shared<MATArray<V>>("", 1, count, cls, std::move(values)));
    }
  }

  void warn(const char* kind) const {
    if (!clashing.empty()) {
      QM_LOG(logging::warning) << "Signals " << quoted(clashing) << " of " << kind
                               << " waves are not saved in the MAT file: a struct field needs a name of its own.";
    }
    if (!unknown.empty()) {
      QM_LOG(logging::warning) << "Signals " << quoted(unknown) << " of " << kind
                               << " waves are not saved in the MAT file: the chunk's first wave does not have them.";
    }
  }

  static std::string quoted(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "'" : ", '") + name + "'";
    return text;
  }
};

/// The fixed fields of a wave kind as its table lists them; the sweeper's waves start
/// with their chunk's header.
template <class Wave>
struct WaveKind {
  static constexpr bool kWithHeader = std::is_same_v<Wave, CoreSweeperWave>;

  static const std::vector<std::string>& fixedFields() {
    static const std::vector<std::string> kFields = [] {
      std::vector<std::string> names;
      if (kWithHeader) names.emplace_back("header");
      forEachField<Wave>([&names](const char* name, auto /*member*/) { names.emplace_back(name); });
      return names;
    }();
    return kFields;
  }
  static void setFixed(MATStruct& result, std::size_t k, const Wave& wave, const qmDataChunk<Wave>& chunk) {
    std::size_t f = 0;
    if (kWithHeader) result.setField(0, k, f++, makeChunkHeaderStruct(chunk));
    forEachField<Wave>(
        [&](const char* /*name*/, auto member) { result.setField(0, k, f++, makeFieldScalar(wave.*member)); });
  }
};

struct SweeperKind : WaveKind<CoreSweeperWave> {
  static constexpr const char* kName = "sweeper";
};
struct SpectrumKind : WaveKind<CoreSpectrumWave> {
  static constexpr const char* kName = "spectrum";
};
struct AdvisorKind : WaveKind<CoreAdvisorWave> {
  static constexpr const char* kName = "advisor";
};

// Only the sweeper saves integer signals: the spectrum's are never filled, the advisor has none.
template <class Wave>
constexpr bool kSavesIntegerSignals = std::is_same_v<Wave, CoreSweeperWave>;

template <class Kind, class Wave>
MATBase::Ptr_t convertWaveChunk(const qmDataChunk<Wave>& chunk) {
  const std::vector<Wave>& waves = chunk.samples;
  if (waves.empty()) return MATInterface().element();
  WaveFields fields(Kind::fixedFields());
  fields.add(waves.front().doubleSignals, fields.doubleField);
  if constexpr (kSavesIntegerSignals<Wave>) fields.add(waves.front().integerSignals, fields.integerField);
  auto result = std::make_shared<MATStruct>("", 1, waves.size(), fields.names);
  for (std::size_t k = 0; k < waves.size(); ++k) {
    Kind::setFixed(*result, k, waves[k], chunk);
    fields.template set<double>(*result, k, waves[k].doubleSignals, fields.doubleField, mxDOUBLE_CLASS);
    if constexpr (kSavesIntegerSignals<Wave>) {
      fields.template set<unsigned long long>(*result, k, waves[k].integerSignals, fields.integerField, mxUINT64_CLASS);
    }
  }
  fields.warn(Kind::kName);
  return result;
}

}  // namespace mat_waves_detail

MATInterface::MATInterface(const qmDataChunk<qmTreeChanged>& chunk, bool /*timestamped*/)
    : m_element(makeRecordStructRow("treechange", chunk.samples)) {}

MATInterface::MATInterface(const qmDataChunk<CoreSweeperWave>& chunk, bool /*timestamped*/)
    : m_element(mat_waves_detail::convertWaveChunk<mat_waves_detail::SweeperKind>(chunk)) {}

MATInterface::MATInterface(const qmDataChunk<CoreSpectrumWave>& chunk, bool /*timestamped*/)
    : m_element(mat_waves_detail::convertWaveChunk<mat_waves_detail::SpectrumKind>(chunk)) {}

MATInterface::MATInterface(const qmDataChunk<CoreAdvisorWave>& chunk, bool /*timestamped*/)
    : m_element(mat_waves_detail::convertWaveChunk<mat_waves_detail::AdvisorKind>(chunk)) {}

MATInterface::MATInterface(const qmDataChunk<CoreAsyncReply>& chunk, bool /*timestamped*/)
    : m_element(makeRecordStructRow("asyncreply", chunk.samples)) {}

}  // namespace quelmar
