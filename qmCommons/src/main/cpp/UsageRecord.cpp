/*
 * Builds a pretty-printed JSON usage record of three nested objects: client kind, then session
 * name, then usage name mapped to action name. Numeric usage and action ids are turned into names
 * with fixed tables. An unknown usage id is logged and written as "unknown", while an unknown
 * action id gives an empty action string.
 */
#include "UsageRecord.h"

#include "QMLog.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <utility>
#include <vector>

namespace quelmar {

namespace {

using NameTable = std::vector<std::pair<int32_t, std::string>>;

// Built on first use under the thread-safe initialisation of function-local statics.
const NameTable& usageNames() {
  // The ids run from 0 to 40 without gaps, but lookup scans the table and does not index it.
  static const NameTable table = {
      {0, "Config"},
      {1, "Device"},
      {2, "FileManager"},
      {3, "LockIn"},
      {4, "Numeric"},
      {5, "Plotter"},
      {6, "Scope"},
      {7, "DataAcquisitionModule"},
      {8, "SWTriggerModule"},
      {9, "SpectrumModule"},
      {10, "ZoomFFTModule"},
      {11, "SweeperModule"},
      {12, "DeviceSettingsModule"},
      {13, "SaveEngineModule"},
      {14, "AU"},
      {15, "Aux"},
      {16, "InOut"},
      {17, "DIO"},
      {18, "ImpedanceModule"},
      {19, "PIDAdvisorModule"},
      {20, "PLLAdvisorModule"},
      {21, "MOD"},
      {22, "Boxcar"},
      {23, "OutPWA"},
      {24, "AWG"},
      {25, "Counter"},
      {26, "MDS"},
      {27, "Threshold"},
      {28, "SignalOutputs"},
      {29, "Modulation"},
      {30, "Precompensation"},
      {31, "SpectrumAnalyzer"},
      {32, "ArbitraryModulation"},
      {33, "QuantumAnalyzer"},
      {34, "FunctionGenerator"},
      {35, "ZUVode"},
      {36, "Upgrade"},
      {37, "DeviceConnect"},
      {38, "PX2Pll"},
      {39, "PX2Ta"},
      {40, "PX2Ca"},
  };
  return table;
}

const NameTable& actionNames() {
  static const NameTable table = {{0, "open"}};
  return table;
}

// Linear scan that returns "" for an id not in the table.
std::string lookup(const NameTable& table, int32_t id) {
  for (const auto& entry : table) {
    if (entry.first == id) return entry.second;
  }
  return "";
}

}  // namespace

std::string usageName(int32_t usageId) { return lookup(usageNames(), usageId); }
std::string usageActionName(int32_t actionId) { return lookup(actionNames(), actionId); }

// usageRecord("api", "s1", 6, 0) yields {"api": {"s1": {"Scope": "open"}}}, written with
// indentation.
std::string usageRecord(const std::string& clientKind, const std::string& sessionName, int32_t usageId,
                        int32_t actionId) {
  std::string usage = usageName(usageId);
  if (usage.empty()) {
    QM_LOG(logging::error) << "Usage count name for given id not implemented.";
    usage = "unknown";
  }
  // Members are added by key, not by path: a "." inside a name must not open another
  // level, and an empty name must not collapse one.
  using boost::property_tree::ptree;
  ptree usageLevel;
  usageLevel.push_back(ptree::value_type(usage, ptree(usageActionName(actionId))));
  ptree sessionLevel;
  sessionLevel.push_back(ptree::value_type(sessionName, usageLevel));
  ptree record;
  record.push_back(ptree::value_type(clientKind, sessionLevel));
  std::ostringstream text;
  boost::property_tree::write_json(text, record, true);
  return text.str();
}

// The arguments shift one place: device becomes the top-level key and clientKind the session-level
// key.
std::string makeUsageRecord(const std::string& device, const std::string& clientKind, int32_t featureId,
                            int32_t actionId) {
  return usageRecord(device, clientKind, featureId, actionId);
}

}  // namespace quelmar
