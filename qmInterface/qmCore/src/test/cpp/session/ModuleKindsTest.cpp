// The rows of the module kind list: the enum numbers that compiled callers hold, the
// names the Python extension shows, the usage record each kind sends and the class the
// session makes. Other tests pin the names through the calls; these pin the numbers,
// which no call shows, and the class behind each factory.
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
  std::string usage;
  std::string moduleClass;
};

bool operator==(const Row& a, const Row& b) {
  return a.value == b.value && a.className == b.className && a.factory == b.factory && a.usage == b.usage &&
         a.moduleClass == b.moduleClass;
}

void PrintTo(const Row& row, std::ostream* out) {
  *out << "{" << row.value << ", " << row.className << ", " << row.factory << ", " << row.usage << ", "
       << row.moduleClass << "}";
}

TEST(ModuleKinds, RowsKeepTheirNumbersNamesUsageAndClass) {
  const std::vector<Row> expected = {
      {0, "RecorderModule", "record", "SWTriggerModule", "RecorderModule"},
      {1, "SweeperModule", "sweep", "SweeperModule", "SweeperModule"},
      {2, "ZoomFFTModule", "zoomFFT", "ZoomFFTModule", "ZoomFFTModule"},
      {3, "DeviceSettingsModule", "deviceSettings", "DeviceSettingsModule", "DeviceSettingsSave"},
      {4, "PidAdvisorModule", "pidAdvisor", "PIDAdvisorModule", "PidAdvisor"},
      {11, "PrecompensationAdvisorModule", "precompensationAdvisor", "PIDAdvisorModule", "PrecompAdvisor"},
      {6, "AwgModule", "awgModule", "AWG", "AwgModule"},
      {7, "ImpedanceModule", "impedanceModule", "ImpedanceModule", "ImpedanceModule"},
      {8, "MultiDeviceSyncModule", "multiDeviceSyncModule", "MDS", "MultiDeviceSyncModule"},
      {9, "ScopeModule", "scopeModule", "Scope", "ScopeModule"},
      {10, "DataAcquisitionModule", "dataAcquisitionModule", "DataAcquisitionModule", "DataAcquisitionModule"},
  };
#define QM_ROW(kind, value, className, factory, usageId, Module) \
  Row{static_cast<int>(kind), className, #factory, usageName(usageId), #Module},
  const std::vector<Row> rows = {QM_MODULE_KINDS(QM_ROW)};
#undef QM_ROW
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(kModuleKindCount, static_cast<int>(expected.size()));
}

}  // namespace
}  // namespace quelmar
