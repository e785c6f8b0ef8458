/*
 * Builds the trigger a module keeps for one node from a static table whose rows are keyed by event
 * value-type codes and hold one maker per trigger type. createNodeTrigger gives every node other
 * than the trigger source the base trigger. For the source it looks the value type up in the
 * recorder rows first, then, for the data acquisition table only, in that module's extra rows. It
 * throws when no row has the code, and otherwise calls the maker in the slot for settings.type. A
 * type outside 1 to 8 or an empty slot falls back to the base trigger.
 */
#include "CreateNodeTrigger.h"

#include "QMEvent.h"
#include "QMException.h"
#include "TriggerSettings.h"
#include "qmAnalogTrigger.h"
#include "qmChangeTrigger.h"
#include "qmDigitalTrigger.h"
#include "qmEventCountTrigger.h"
#include "qmHWTrigger.h"
#include "qmPulseTrigger.h"
#include "qmTrackingEdgeTrigger.h"
#include "qmTrackingPulseTrigger.h"

#include <cstddef>
#include <memory>

namespace quelmar {

namespace {

using TriggerMaker = qmTrigger::Ptr_t (*)(double timeBase, TriggerSettings& settings);

/// The level-crossing kinds read the bandwidth through its address and fix interpolation now.
template <class K>
qmTrigger::Ptr_t makeLevelKind(double timeBase, TriggerSettings& settings) {
  // The filter gets the bandwidth's address, so later changes to the setting reach it; the
  // interpolation flag is false only for grid mode 4, e.g. gridMode 4 gives no interpolation.
  return std::make_shared<K>(timeBase, &settings, &settings.bandwidth, settings.gridMode != 4);
}

// Kinds without a level filter take only the time base and the settings.
template <class K>
qmTrigger::Ptr_t makePlainKind(double timeBase, TriggerSettings& settings) {
  return std::make_shared<K>(timeBase, &settings);
}

// One slot per trigger type, so byType[type - 1] is the maker for a type.
constexpr std::size_t kTriggerTypes = 8;
// The widest row, six codes, fills this exactly: adding a code to it needs a larger bound.
constexpr std::size_t kMaxCodesPerRow = 6;

/// The codes of one kind of node data and the maker per trigger type 1 to 8; an empty
/// maker keeps the base trigger.
struct CreationRow {
  // Slots past codeCount are zero from aggregate initialisation; only the first codeCount are
  // compared, so a code 0 never matches them.
  uint32_t codes[kMaxCodesPerRow];
  std::size_t codeCount;
  // A null slot means the base trigger for that type.
  TriggerMaker byType[kTriggerTypes];
};

// Makers in the order of the trigger types: 1 edge, 2 digital, 3 pulse, 4 tracking edge,
// 5 change, 6 hardware, 7 tracking pulse, 8 event count.
const CreationRow kRecorderRows[] = {
    {{1, 32}, 2, {makeLevelKind<qmAnalogTrigger<double>>, nullptr, nullptr, nullptr,
                  makePlainKind<qmChangeTrigger<double>>, nullptr, nullptr, nullptr}},
    {{2, 33}, 2, {makeLevelKind<qmAnalogTrigger<long long>>, nullptr, nullptr, nullptr,
                  makePlainKind<qmChangeTrigger<long long>>, nullptr, nullptr, nullptr}},
    {{3}, 1, {makeLevelKind<qmAnalogTrigger<qmDemodSample>>, makePlainKind<qmDigitalTrigger<qmDemodSample>>,
              makeLevelKind<qmPulseTrigger<qmDemodSample>>, makeLevelKind<qmTrackingEdgeTrigger<qmDemodSample>>,
              nullptr, makePlainKind<qmHWTrigger<qmDemodSample>>,
              makeLevelKind<qmTrackingPulseTrigger<qmDemodSample>>, nullptr}},
    {{4, 35, 36}, 3, {makeLevelKind<qmAnalogTrigger<qmScopeWave>>, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr}},
    {{5}, 1, {makeLevelKind<qmAnalogTrigger<qmAuxInSample>>, nullptr, makeLevelKind<qmPulseTrigger<qmAuxInSample>>,
              makeLevelKind<qmTrackingEdgeTrigger<qmAuxInSample>>, nullptr, nullptr,
              makeLevelKind<qmTrackingPulseTrigger<qmAuxInSample>>, nullptr}},
    {{6}, 1, {nullptr, makePlainKind<qmDigitalTrigger<qmDioSample>>, nullptr, nullptr,
              nullptr, nullptr, nullptr, nullptr}},
    {{8}, 1, {makeLevelKind<qmAnalogTrigger<qmPwaWave>>, nullptr, nullptr, nullptr,
              nullptr, nullptr, nullptr, nullptr}},
    {{46}, 1, {nullptr, nullptr, nullptr, nullptr, nullptr, makePlainKind<qmHWTrigger<CoreCounterSample>>,
               nullptr, makePlainKind<qmEventCountTrigger<CoreCounterSample>>}},
    {{68}, 1, {makeLevelKind<qmAnalogTrigger<CoreImpedanceSample>>,
               makePlainKind<qmDigitalTrigger<CoreImpedanceSample>>,
               makeLevelKind<qmPulseTrigger<CoreImpedanceSample>>,
               makeLevelKind<qmTrackingEdgeTrigger<CoreImpedanceSample>>, nullptr,
               makePlainKind<qmHWTrigger<CoreImpedanceSample>>,
               makeLevelKind<qmTrackingPulseTrigger<CoreImpedanceSample>>, nullptr}},
    // Byte arrays and strings, tree changes, asynchronous replies, vector transfers.
    {{7, 16, 38, 48, 50, 67}, 6, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
};

// What the data acquisition module adds to the recorder's table.
const CreationRow kDataAcquisitionRows[] = {
    {{34}, 1, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {{47}, 1, {makePlainKind<qmHWTrigger<CoreTriggerSample>>, makePlainKind<qmHWTrigger<CoreTriggerSample>>,
               makePlainKind<qmHWTrigger<CoreTriggerSample>>, makePlainKind<qmHWTrigger<CoreTriggerSample>>,
               makePlainKind<qmHWTrigger<CoreTriggerSample>>, makePlainKind<qmHWTrigger<CoreTriggerSample>>,
               makePlainKind<qmHWTrigger<CoreTriggerSample>>, makePlainKind<qmHWTrigger<CoreTriggerSample>>}},
};

// Linear scan in table order: the first row listing the code wins, and null means no row has it.
template <std::size_t N>
const CreationRow* rowOf(const CreationRow (&rows)[N], uint32_t code) {
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.codeCount; ++i) {
      if (row.codes[i] == code) {
        return &row;
      }
    }
  }
  return nullptr;
}

}  // namespace

qmTrigger::Ptr_t createNodeTrigger(const std::string& path, const QMEvent& event, TriggerSettings& settings,
                                   double timeBase, TriggerCreationTable table) {
  // Only the trigger source's node gets a working kind; any other value type passes here without
  // the table check and so without the throw.
  if (path != settings.nodePath) {
    return std::make_shared<qmTrigger>(timeBase, &settings);
  }
  // The recorder rows are searched even for the data acquisition table, so a code in both tables
  // takes the recorder row.
  const CreationRow* row = rowOf(kRecorderRows, event.valueType);
  if (row == nullptr && table == TriggerCreationTable::DataAcquisition) {
    row = rowOf(kDataAcquisitionRows, event.valueType);
  }
  if (row == nullptr) {
    QM_THROW(QMException("Unknown event type."));
  }
  // The range is checked before subtracting one, so type 0 or 9 never indexes outside byType; type
  // 3, for example, reads slot 2, the pulse maker.
  if (settings.type >= 1 && settings.type <= static_cast<int64_t>(kTriggerTypes)) {
    const TriggerMaker make = row->byType[settings.type - 1];
    // E.g. code 6 (digital samples) with type 1 has no maker and gets the base trigger.
    if (make != nullptr) {
      return make(timeBase, settings);
    }
  }
  return std::make_shared<qmTrigger>(timeBase, &settings);
}

}  // namespace quelmar
