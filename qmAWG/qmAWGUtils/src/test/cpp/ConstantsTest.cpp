/*
 * Checks the device constant table and the device names against values written out by hand. It
 * covers the full rows of both supported device types, the exception and its throw location for an
 * unsupported type, and the names for known and unknown numbers. Any change to a table row in the
 * library has to be repeated here.
 */
#include "Constants.h"

#include "QMException.h"
#include "TestSupport.h"

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include <string>

namespace quelmar {
namespace constantsTest {

// Field by field, so a failure names the field; the expected rows are written out
// independently of the library's tables.
void expectRow(const DeviceConstants& c, const DeviceConstants& want) {
  // EXPECT rather than ASSERT, so one call reports every differing field and not just the first.
  EXPECT_EQ(c.deviceType, want.deviceType);
  EXPECT_EQ(c.minBitstreamRevision, want.minBitstreamRevision);
  EXPECT_EQ(c.cacheMemorySize, want.cacheMemorySize);
  EXPECT_EQ(c.waveCacheParameter, want.waveCacheParameter);
  EXPECT_EQ(c.loadLengthUnit, want.loadLengthUnit);
  EXPECT_EQ(c.registerCount, want.registerCount);
  EXPECT_EQ(c.userRegisterCount, want.userRegisterCount);
  EXPECT_EQ(c.clockPeriodPs, want.clockPeriodPs);
  EXPECT_EQ(c.waitOverheadCycles, want.waitOverheadCycles);
  EXPECT_EQ(c.minWaveformLength, want.minWaveformLength);
  EXPECT_EQ(c.waveformGranularity, want.waveformGranularity);
  EXPECT_EQ(c.minDigTriggerWaveformLength, want.minDigTriggerWaveformLength);
  EXPECT_EQ(c.sampleBits, want.sampleBits);
  EXPECT_EQ(c.counterCount, want.counterCount);
  EXPECT_EQ(c.maxInstructions, want.maxInstructions);
  EXPECT_EQ(c.maxWaveforms, want.maxWaveforms);
  EXPECT_EQ(c.userRegPreset, want.userRegPreset);
}

}  // namespace constantsTest

TEST(Constants, RowsOfBothDeviceClasses) {
  // Value-initialised with {}, so a field not set below is compared against zero.
  DeviceConstants vrz{};
  vrz.deviceType = DeviceType::VRZ;
  vrz.minBitstreamRevision = 38322;
  vrz.cacheMemorySize = 131072;
  vrz.waveCacheParameter = 32;
  vrz.loadLengthUnit = 4096;
  vrz.registerCount = 16;
  vrz.userRegisterCount = 1024;
  vrz.clockPeriodPs = 4444;
  vrz.waitOverheadCycles = 6;
  vrz.minWaveformLength = 16;
  vrz.waveformGranularity = 8;
  vrz.minDigTriggerWaveformLength = 0;
  vrz.sampleBits = 16;
  vrz.counterCount = 0;
  vrz.maxInstructions = 1024;
  vrz.maxWaveforms = 16000;
  // Compared with EXPECT_EQ, so the double must match exactly; 0.0 and 1165.0 are both exactly
  // representable.
  vrz.userRegPreset = 0.0;

  DeviceConstants torva{};
  torva.deviceType = DeviceType::TORVA;
  torva.minBitstreamRevision = 59846;
  torva.cacheMemorySize = 1048576;
  torva.waveCacheParameter = 64;
  torva.loadLengthUnit = 4096;
  torva.registerCount = 16;
  torva.userRegisterCount = 1024;
  torva.clockPeriodPs = 3333;
  torva.waitOverheadCycles = 6;
  torva.minWaveformLength = 32;
  torva.waveformGranularity = 16;
  torva.minDigTriggerWaveformLength = 128;
  torva.sampleBits = 16;
  torva.counterCount = 2;
  torva.maxInstructions = 8192;
  torva.maxWaveforms = 16000;
  torva.userRegPreset = 1165.0;

  {
    // Labels any failure inside the block with the device, since expectRow's messages name only
    // the field.
    SCOPED_TRACE("VRZ");
    constantsTest::expectRow(getDeviceConstants(DeviceType::VRZ), vrz);
  }
  {
    SCOPED_TRACE("TORVA");
    constantsTest::expectRow(getDeviceConstants(DeviceType::TORVA), torva);
  }
}

TEST(Constants, UnsupportedDeviceTypeThrowsWithItsLocation) {
  // Only 0 and 1 are supported, as the names test below shows; 2 is just past them, and -1 and
  // 1000 cover negative and distant values.
  for (int32_t number : {2, -1, 1000}) {
    SCOPED_TRACE(number);
    try {
      getDeviceConstants(static_cast<DeviceType>(number));
      // Reached only when nothing was thrown; an exception of another type escapes the catch and
      // fails the test as well.
      ADD_FAILURE() << "no exception";
    } catch (const QMAWGCompilerException& e) {
      EXPECT_STREQ(e.what(), "Instantiated compiler for unsupported device type");
      // get_error_info returns a null pointer when the exception carries no such entry, hence the
      // ASSERTs before dereferencing.
      const char* const* function = boost::get_error_info<boost::throw_function>(e);
      const char* const* file = boost::get_error_info<boost::throw_file>(e);
      ASSERT_NE(function, nullptr);
      ASSERT_NE(file, nullptr);
      EXPECT_STREQ(*function, "quelmar::DeviceConstants quelmar::getDeviceConstants(quelmar::DeviceType)");
      // Matched as a substring because the recorded path depends on where the source is built
      // from.
      EXPECT_NE(std::string(*file).find("qmAWGUtils/src/main/cpp/Constants.cpp"), std::string::npos) << *file;
      const int* line = boost::get_error_info<boost::throw_line>(e);
      ASSERT_NE(line, nullptr);
      // Only checked to be positive, so moving the throw within Constants.cpp does not break the
      // test.
      EXPECT_GT(*line, 0);
    }
  }
}

TEST(Constants, DeviceTypeNames) {
  const struct {
    int32_t number;
    const char* name;
  } cases[] = {{0, "VRZ"}, {1, "TORVA"}, {2, "<unknown device>"}, {5, "<unknown device>"}, {-1, "<unknown device>"}};
  for (const auto& c : cases) {
    EXPECT_EQ(deviceTypeToString(static_cast<DeviceType>(c.number)), c.name) << c.number;
  }
}

}  // namespace quelmar
