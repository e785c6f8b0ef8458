// Compound records (one element holding numbers, chars and a variable-length ASCII
// text) and their failures, checked with h5py.
#include "HDF5Types.h"

#include "HDF5DataSet.h"
#include "HDF5Exception.h"
#include "HDF5File.h"
#include "HDF5TestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace quelmar {
namespace test {
namespace {

// Mirrors the layout the compound type below describes. The test expects the member offsets 0, 8,
// 16, 24, 25 and 32 and a size of 40. name is a pointer, because the variable-length string member
// holds a pointer to the text, so that text must stay alive until the write is done.
struct TestRecord {
  uint32_t id;
  double bandwidth;
  const char* name;
  char dataloss;
  char mode;
  uint64_t trigger;
};

// Takes the size and every offset from the C++ struct, so the HDF5 record lines up byte for byte
// with TestRecord when writeRaw copies it.
HDF5Type testRecordType() {
  HDF5Type record = hdf5CompoundType(sizeof(TestRecord));
  hdf5InsertMember(record, "id", offsetof(TestRecord, id), hdf5TypeOf<uint32_t>());
  hdf5InsertMember(record, "bandwidth", offsetof(TestRecord, bandwidth), hdf5TypeOf<double>());
  hdf5InsertMember(record, "name", offsetof(TestRecord, name), hdf5AsciiStringType());
  hdf5InsertMember(record, "dataloss", offsetof(TestRecord, dataloss), hdf5TypeOf<char>());
  hdf5InsertMember(record, "mode", offsetof(TestRecord, mode), hdf5TypeOf<char>());
  hdf5InsertMember(record, "trigger", offsetof(TestRecord, trigger), hdf5TypeOf<uint64_t>());
  return record;
}

TEST(HDF5Types, CompoundRecordKeepsItsMemberOffsetsAndValues) {
  const std::string path = h5Path("compound");
  const std::string name = "demods/0";
  // The values sit at the edges of their types: 4000000000 is above the int32 range, the trigger
  // is the uint64 maximum, and mode -3 checks that char is stored signed (|i1). name outlives the
  // write because the record points into it.
  const TestRecord record{4000000000u, 0.125, name.c_str(), 1, -3, 18446744073709551615ull};
  {
    HDF5File file = openHDF5File(path);
    const HDF5Type type = testRecordType();
    // The file closes at the end of this scope, before h5py reads it.
    HDF5DataSet::createFixed(file, "/g/chunkheader", type, {1}).writeRaw(type, &record, 1);
  }
  const H5pyResult read = runH5py(
      path,
      "o = f['/g/chunkheader']\n"
      "print(o.shape, o.dtype.itemsize)\n"
      "for n in o.dtype.names:\n"
      "    t, offset = o.dtype.fields[n][:2]\n"
      "    s = h5py.check_string_dtype(t)\n"
      "    print(n, offset, t.str if s is None else 'vlen-str:' + s.encoding, repr(o[0][n]))\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines, (std::vector<std::string>{"(1,) 40", "id 0 <u4 4000000000", "bandwidth 8 <f8 0.125",
                                                  "name 16 vlen-str:ascii b'demods/0'", "dataloss 24 |i1 1",
                                                  "mode 25 |i1 -3", "trigger 32 <u8 18446744073709551615"}));
}

TEST(HDF5Types, MemberThatDoesNotFitRaisesDataTypeException) {
  // A 16-byte record with an 8-byte count at offset 0. A double at 12 would end at 20, past the
  // end. Offset 8 would fit, but the name count is already taken.
  const HDF5Type record = hdf5CompoundType(16);
  hdf5InsertMember(record, "count", 0, hdf5TypeOf<uint64_t>());
  const struct {
    const char* name;
    const char* member;
    std::size_t offset;
  } cases[] = {{"past the end", "late", 12}, {"name taken", "count", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CapturedFailure failure =
        failureOf<HDF5DataTypeException>([&] { hdf5InsertMember(record, c.member, c.offset, hdf5TypeOf<double>()); });
    ASSERT_TRUE(failure.thrown);
    const std::string start = std::string("Unable to insert the member ") + c.member + " at offset " +
                              std::to_string(c.offset) + "\nHDF5 error stack:\n  #000 H5Tinsert()";
    // rfind(start, 0) == 0 checks that start is a prefix. The captured stack must begin with the
    // H5Tinsert frame.
    EXPECT_EQ(failure.message.rfind(start, 0), 0u) << failure.message;
    // The failure has to reach the caller only through the exception, with nothing printed by HDF5
    // on stderr.
    EXPECT_EQ(failure.printed, "");
  }
}

}  // namespace
}  // namespace test
}  // namespace quelmar
