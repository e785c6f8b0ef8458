// The value-type table row by row: the record type a code's node holds (with the
// byte-array rule on both sides of level 6), its timestamp flag and its record size.
#include "ValueTypeTable.h"

#include "CoreVectorData.h"
#include "SampleRecords.h"
#include "ValueRecords.h"
#include "qmPwaWave.h"
#include "qmScopeWave.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace quelmar {
namespace {

// Expected outcome of one lookup: the record type the node holds, the timestamp flag and the fixed
// record size.
struct RowCase {
  const char* name;
  uint32_t code;
  QMAPIVersion_enum level;
  std::type_index record;
  bool timestamped;
  std::size_t wireSize;  // 0: records differ in length
};

// Code 38 appears twice because the level decides its record type: std::string at level 5,
// CoreString at level 6.
const RowCase kRows[] = {
    {"double", 1, QM_API_V6, typeid(CoreDouble), false, 8},
    {"integer", 2, QM_API_V6, typeid(CoreInteger), false, 8},
    {"demodulator sample", 3, QM_API_V6, typeid(qmDemodSample), true, 64},
    {"oldest scope layout", 4, QM_API_V1, typeid(qmScopeWave), false, 0},
    {"aux-in sample", 5, QM_API_V6, typeid(qmAuxInSample), true, 24},
    {"DIO sample", 6, QM_API_V6, typeid(qmDioSample), true, 16},
    {"byte array", 7, QM_API_V0, typeid(std::string), false, 0},
    {"PWA wave", 8, QM_API_V6, typeid(qmPwaWave), true, 0},
    {"tree change", 16, QM_API_V6, typeid(qmTreeChanged), false, 36},
    {"double with timestamp", 32, QM_API_V6, typeid(CoreDouble), true, 16},
    {"integer with timestamp", 33, QM_API_V1, typeid(CoreInteger), true, 16},
    {"complex", 34, QM_API_V6, typeid(CoreComplex), true, 24},
    {"scope wave", 35, QM_API_V4, typeid(qmScopeWave), true, 0},
    {"extended scope wave", 36, QM_API_V6, typeid(qmScopeWave), true, 0},
    {"time-stamped byte array at level 5", 38, QM_API_V5, typeid(std::string), true, 0},
    {"time-stamped byte array at level 6", 38, QM_API_V6, typeid(CoreString), true, 0},
    {"counter sample", 46, QM_API_V6, typeid(CoreCounterSample), true, 16},
    {"trigger sample", 47, QM_API_V6, typeid(CoreTriggerSample), true, 40},
    {"tree change with timestamp", 48, QM_API_V6, typeid(qmTreeChanged), true, 48},
    {"asynchronous reply", 50, QM_API_V6, typeid(CoreAsyncReply), true, 24},
    {"vector", 67, QM_API_V6, typeid(CoreVectorData), true, 0},
    {"impedance sample", 68, QM_API_V6, typeid(CoreImpedanceSample), true, 80},
};

/// What one lookup reported.
struct Seen {
  // Counts visitor calls: 1 for a code with a row, 0 for one without.
  int calls = 0;
  // Starts as void, so an uncalled visitor is visible in the comparison.
  std::type_index record = typeid(void);
  ValueTypeRow row{};
};

// The level pack is empty or one value, so both overloads of visitValueType are reached. The
// visitor receives a tag whose type member is the record type, plus the row. The return value
// tells whether the code has a row.
template <class... Level>
Seen lookUp(bool& known, uint32_t code, Level... level) {
  Seen seen;
  known = visitValueType(code, level..., [&seen](auto record, const ValueTypeRow& row) {
    ++seen.calls;
    seen.record = typeid(typename decltype(record)::type);
    seen.row = row;
  });
  return seen;
}

TEST(ValueTypeTable, RowPerCodeAndLevel) {
  for (const auto& c : kRows) {
    SCOPED_TRACE(c.name);
    bool known = false;
    const Seen seen = lookUp(known, c.code, c.level);
    EXPECT_TRUE(known);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.record, c.record);
    EXPECT_EQ(static_cast<uint32_t>(seen.row.code), c.code);
    EXPECT_EQ(seen.row.timestamped, c.timestamped);
    EXPECT_EQ(seen.row.wireSize, c.wireSize);
  }
}

// Without a level, code 38 resolves to CoreString, as at level 6.
TEST(ValueTypeTable, WithoutLevelTheCurrentRecordTypes) {
  bool known = false;
  EXPECT_EQ(lookUp(known, QM_VALUE_BYTE_ARRAY_TS).record, std::type_index(typeid(CoreString)));
  EXPECT_TRUE(known);
  EXPECT_EQ(lookUp(known, QM_VALUE_DOUBLE).record, std::type_index(typeid(CoreDouble)));
  EXPECT_TRUE(known);
}

TEST(ValueTypeTable, CodesWithoutRowCallNothing) {
  for (uint32_t code : {0u, 9u, 37u, 69u, 1000u}) {
    SCOPED_TRACE(code);
    // Starts true, so a false can only come from visitValueType's return value.
    bool known = true;
    EXPECT_EQ(lookUp(known, code, QM_API_V6).calls, 0);
    EXPECT_FALSE(known);
  }
}

}  // namespace
}  // namespace quelmar
