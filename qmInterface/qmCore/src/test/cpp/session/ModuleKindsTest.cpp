// The rows of the module kind list: the enum numbers that compiled callers hold, the
// names the Python extension shows and the usage record each kind sends. Other tests
// pin the names through the calls; these pin the numbers, which no call shows.
#include "ModuleKinds.h"

#include "UsageRecord.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quelmar {
namespace {

struct Row {
  int value;
  std::string className;
  std::string factory;
  std::string kindName;
  std::string usage;
};

bool operator==(const Row& a, const Row& b) {
  return a.value == b.value && a.className == b.className && a.factory == b.factory && a.kindName == b.kindName &&
         a.usage == b.usage;
}

void PrintTo(const Row& row, std::ostream* out) {
  *out << "{" << row.value << ", " << row.className << ", " << row.factory << ", " << row.kindName << ", "
       << row.usage << "}";
}

TEST(ModuleKinds, RowsKeepTheirNumbersNamesAndUsage) {
  const std::vector<Row> expected = {
      {0, "RecorderModule", "record", "RecorderModule", "SWTriggerModule"},
      {1, "SweeperModule", "sweep", "SweeperModule", "SweeperModule"},
      {2, "ZoomFFTModule", "zoomFFT", "ZoomFFTModule", "ZoomFFTModule"},
      {3, "DeviceSettingsModule", "deviceSettings", "DeviceSettingsSave", "DeviceSettingsModule"},
      {4, "PidAdvisorModule", "pidAdvisor", "PidAdvisor", "PIDAdvisorModule"},
      {11, "PrecompensationAdvisorModule", "precompensationAdvisor", "PrecompAdvisor", "PIDAdvisorModule"},
      {6, "AwgModule", "awgModule", "AwgModule", "AWG"},
      {7, "ImpedanceModule", "impedanceModule", "ImpedanceModule", "ImpedanceModule"},
      {8, "MultiDeviceSyncModule", "multiDeviceSyncModule", "MultiDeviceSyncModule", "MDS"},
      {9, "ScopeModule", "scopeModule", "ScopeModule", "Scope"},
      {10, "DataAcquisitionModule", "dataAcquisitionModule", "DataAcquisitionModule", "DataAcquisitionModule"},
  };
#define QM_ROW(kind, value, className, factory, kindName, usageId, Module) \
  Row{static_cast<int>(kind), className, #factory, kindName, usageName(usageId)},
  const std::vector<Row> rows = {QM_MODULE_KINDS(QM_ROW)};
#undef QM_ROW
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(kModuleKindCount, static_cast<int>(expected.size()));
}

}  // namespace
}  // namespace quelmar
