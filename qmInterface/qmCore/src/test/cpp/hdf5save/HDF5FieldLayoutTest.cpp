// The data set names of every record type of the value and sample nodes, per kind.
#include "HDF5FieldLayout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quelmar {
namespace test {
namespace hdf5fieldlayouttest {

using Names = std::vector<std::string>;

// Each list function gets a null T pointer, so only T's type picks the overload. The nine lists
// come back in the order LayoutCase::expected uses.
template <class T>
std::vector<Names> namesByKind() {
  const T* none = nullptr;
  std::vector<Names> kinds(9);
  listFloatFieldNames(none, kinds[0]);
  listDoubleFieldNames(none, kinds[1]);
  listUInt8FieldNames(none, kinds[2]);
  listUInt16FieldNames(none, kinds[3]);
  listUInt32FieldNames(none, kinds[4]);
  listUInt64FieldNames(none, kinds[5]);
  listInt32FieldNames(none, kinds[6]);
  listInt64FieldNames(none, kinds[7]);
  listStringFieldNames(none, kinds[8]);
  return kinds;
}

struct LayoutCase {
  const char* type;
  std::function<std::vector<Names>()> names;
  std::vector<Names> expected;  // float, double, uint8, uint16, uint32, uint64, int32, int64, string
};

// For example, CoreString has a uint64 timestamp besides its string value while std::string has
// only the value. qmDemodSample splits into six double columns and three uint64 columns.
TEST(HDF5FieldLayout, NamesPerKindFollowTheRecordTables) {
  const LayoutCase cases[] = {
      {"CoreString", namesByKind<CoreString>, {{}, {}, {}, {}, {}, {"timestamp"}, {}, {}, {"value"}}},
      {"std::string", namesByKind<std::string>, {{}, {}, {}, {}, {}, {}, {}, {}, {"value"}}},
      {"CoreInteger", namesByKind<CoreInteger>, {{}, {}, {}, {}, {}, {"timestamp"}, {}, {"value"}, {}}},
      {"Slot4Value", namesByKind<Slot4Value>, {{}, {}, {}, {}, {}, {"value"}, {}, {}, {}}},
      {"qmDemodSample",
       namesByKind<qmDemodSample>,
       {{}, {"x", "y", "frequency", "phase", "auxin0", "auxin1"}, {}, {}, {}, {"timestamp", "dio", "trigger"}, {}, {}, {}}},
      {"qmAuxInSample", namesByKind<qmAuxInSample>, {{}, {"auxin0", "auxin1"}, {}, {}, {}, {"timestamp"}, {}, {}, {}}},
      {"qmDioSample", namesByKind<qmDioSample>, {{}, {}, {}, {}, {}, {"timestamp", "dio"}, {}, {}, {}}},
      {"CoreDouble", namesByKind<CoreDouble>, {{}, {"value"}, {}, {}, {}, {"timestamp"}, {}, {}, {}}},
      {"CoreComplex", namesByKind<CoreComplex>, {{}, {"real", "imag"}, {}, {}, {}, {"timestamp"}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.names(), c.expected);
  }
}

TEST(HDF5FieldLayout, NameListsAppendWithoutClearing) {
  Names names{"kept"};
  // The names are added after what the list already holds; "kept" stays first.
  listDoubleFieldNames(static_cast<const CoreComplex*>(nullptr), names);
  EXPECT_EQ(names, (Names{"kept", "real", "imag"}));
}

// dio 0xFFFFFFFF widens to 4294967295 and trigger 0x80000000 to 2147483648, with no sign
// extension. The double columns come out as x, y, frequency, phase, auxin0, auxin1.
TEST(HDF5FieldLayout, ExtractorsWidenUnsignedBitsAndKeepFieldOrder) {
  qmDemodSample sample;
  sample.timestamp = 7;
  sample.x = 1;
  sample.y = 2;
  sample.frequency = 3;
  sample.phase = 4;
  sample.auxin0 = 5;
  sample.auxin1 = 6;
  sample.dio = 0xFFFFFFFFu;
  sample.trigger = 0x80000000u;
  HDF5Columns<double> doubles(6);
  HDF5Fields<double, qmDemodSample>::append(sample, doubles);
  EXPECT_EQ(doubles, (HDF5Columns<double>{{1}, {2}, {3}, {4}, {5}, {6}}));
  HDF5Columns<uint64_t> integers(3);
  HDF5Fields<uint64_t, qmDemodSample>::append(sample, integers);
  EXPECT_EQ(integers, (HDF5Columns<uint64_t>{{7}, {4294967295u}, {2147483648u}}));
}

// Long chunks reuse one set of columns for all their blocks: what a block leaves must not
// show in the next, whether it was longer or shorter, for kinds taken a block at once and
// record by record alike.
TEST(HDF5FieldLayout, TakingRecordsReplacesWhatTheColumnsHeld) {
  // The initializers fill timestamp, x, y, frequency, phase, dio, trigger, auxin0 and auxin1, as
  // the expected columns below show. The second sample's dio 0 and trigger 4 come out as the
  // integers {0} and {4}.
  const std::vector<qmDemodSample> demods{{10, 1.5, 2, 3, 4, 3, 0, 5, 6}, {11, 2.5, 12, 13, 14, 0, 4, 15, 16}};
  const std::vector<CoreComplex> complexes{{1, 1, 2}, {2, 3, 4}};
  const Names none;
  // Each column starts with fewer, as many or more values than the records taken. Afterward every
  // column holds exactly the taken values, with no -7 or 99 left.
  for (const std::size_t held : {0, 1, 2, 5}) {
    SCOPED_TRACE("values held before: " + std::to_string(held));
    HDF5Columns<double> doubles(6, std::vector<double>(held, -7));
    EXPECT_TRUE(hdf5TakeRecords<double>(demods.data(), demods.data() + 2, doubles, none));
    EXPECT_EQ(doubles, (HDF5Columns<double>{{1.5, 2.5}, {2, 12}, {3, 13}, {4, 14}, {5, 15}, {6, 16}}));
    HDF5Columns<uint64_t> integers(3, std::vector<uint64_t>(held, 99));
    // Only the second record is taken, so each integer column ends with one value.
    EXPECT_TRUE(hdf5TakeRecords<uint64_t>(demods.data() + 1, demods.data() + 2, integers, none));
    EXPECT_EQ(integers, (HDF5Columns<uint64_t>{{11}, {0}, {4}}));
    HDF5Columns<double> parts(2, std::vector<double>(held, -7));
    // Each CoreComplex is {timestamp, real, imag}, so the two records give real {1, 3} and imag
    // {2, 4}.
    EXPECT_TRUE(hdf5TakeRecords<double>(complexes.data(), complexes.data() + 2, parts, none));
    EXPECT_EQ(parts, (HDF5Columns<double>{{1, 3}, {2, 4}}));
  }
}

TEST(HDF5FieldLayout, ChunkHeaderValuesKeepAnEntryTheTableHolds) {
  auto header = makeChunkHeader();
  header->systemtime = 1;
  header->createdtimestamp = 2;
  header->changedtimestamp = 3;
  header->chunksizebytes = 4;
  header->triggernumber = 5;
  std::map<std::string, std::vector<uint64_t>> table{{"createdtimestamp", {99, 98}}};
  // Adds one value for each header field missing from the table. createdtimestamp was already
  // there, so it keeps {99, 98} rather than getting 2 added to it.
  collectChunkHeaderValues(header, table);
  const std::map<std::string, std::vector<uint64_t>> expected{{"changedtimestamp", {3}},
                                                              {"chunksizebytes", {4}},
                                                              {"createdtimestamp", {99, 98}},
                                                              {"systemtime", {1}},
                                                              {"triggernumber", {5}}};
  EXPECT_EQ(table, expected);
}

}  // namespace hdf5fieldlayouttest
}  // namespace test
}  // namespace quelmar
