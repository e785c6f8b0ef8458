// Vector, impedance, counter and trigger chunks as MAT elements, loaded back by scipy:
// vector values typed by their element type, impedance on the chunk's grid with a
// complex "z", counter and trigger always as rows.
#include "MATVectorValue.h"

#include "CoreVectorData.h"
#include "DataChunk.h"
#include "LogCapture.h"
#include "MATFileHeader.h"
#include "MATFileTestSupport.h"
#include "MATInterface.h"
#include "MATNodeConversion.h"
#include "MATScipyDump.h"
#include "PythonOracle.h"
#include "MATStruct.h"
#include "SampleRecords.h"
#include "TestSupport.h"
#include "qmData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace test {
namespace mat_vectors_test {

using Variables = MatVariables;
using Bytes = std::vector<uint8_t>;

// Returns what writeMatVariables gives back, which callers use as the written file's path:
// dumpVariables passes it to scipyDumpMat, and TextKeepsEveryByte passes it to Python.
std::string writeVariables(const Variables& variables, const std::string& fileName) {
  return writeMatVariables(variables, fileName);
}

// Writes the variables into one file and loads it back through scipy. Each test asserts the dump's
// status first and streams scipy's output, so a failed load is reported as such rather than as a
// list of line mismatches.
ScipyDump dumpVariables(const Variables& variables, const std::string& fileName) {
  return scipyDumpMat(writeVariables(variables, fileName));
}

/// The dump's lines of one variable, without the contents of chunk-header structs.
std::vector<std::string> linesOf(const ScipyDump& dump, const std::string& variable) {
  // Lines are collected in dump order, so the result can be compared line for line with an
  // expected vector.
  std::vector<std::string> lines;
  for (const auto& line : dump.lines) {
    // A line belongs to the variable only when the name is followed by a space (the variable's own
    // line) or '[' (one of its elements). With variable "row", for example, a line starting
    // "row_x" is skipped. The size test keeps the character lookup inside the line.
    const bool ofVariable = line.compare(0, variable.size(), variable) == 0 && line.size() > variable.size() &&
                            (line[variable.size()] == ' ' || line[variable.size()] == '[');
    // Only lines inside a header struct contain ".header[". The header's own line, "... .header
    // struct (1, 1) <fields>", has a space after "header" and is kept, so expectations list the
    // header's field names but none of its values.
    if (ofVariable && line.find(".header[") == std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Exact whole-line match, for tests that check only some lines of a variable, including the header
// values that linesOf leaves out.
bool hasLine(const ScipyDump& dump, const std::string& line) {
  return std::find(dump.lines.begin(), dump.lines.end(), line) != dump.lines.end();
}

// The field list scipy reports for a chunk-header struct, joined by commas. Expected lines compare
// it as one string, so both order and spelling matter.
const std::string kHeaderFields =
    "systemtime,createdtimestamp,changedtimestamp,flags,moduleFlags,chunksizebytes,name,status,groupindex,color,"
    "activerow,triggernumber,gridrows,gridcols,gridmode,gridoperation,griddirection,gridrepetitions,gridcoldelta,"
    "gridcoloffset,gridrowdelta,gridrowoffset,bandwidth,center,nenbw";
// Fields of an impedance element's "time" struct, which carries the chunk's own trigger, loss
// flags and mindelta rather than per-sample values.
const std::string kTimeFields = "trigger,dataloss,blockloss,ratechange,invalidtimestamp,mindelta";

// The grid defaults to 0 by 0. It is written through chunk->header, so this relies on
// makeDataChunk supplying a header; tests that want none reset the header afterwards.
template <class T>
std::shared_ptr<qmDataChunk<T>> chunkOf(std::vector<T> records, uint32_t gridRows = 0, uint32_t gridColumns = 0) {
  auto chunk = makeDataChunk<T>();
  chunk->samples = std::move(records);
  chunk->header->gridrows = gridRows;
  chunk->header->gridcols = gridColumns;
  return chunk;
}

// Converts a single chunk with MATInterface's second argument set to true. The node test instead
// builds MATInterface from whole qmData objects with false.
template <class T>
MATBase::Ptr_t convert(const std::shared_ptr<qmDataChunk<T>>& chunk) {
  return MATInterface(*chunk, true).element();
}

// Builds a record from raw bytes and an explicit element type, so tests can pair byte counts with
// type codes that a typed vector would never produce.
CoreVectorData vectorRecord(uint64_t timestamp, uint32_t elementType, Bytes bytes, uint8_t flags = 0) {
  CoreVectorData record;
  record.timestamp = timestamp;
  record.flags = flags;
  record.elementType = elementType;
  // The bytes sit behind a shared pointer, which VectorRecordWithoutByteVectorHasAnEmptyValue
  // resets to null.
  record.vector = std::make_shared<Bytes>(std::move(bytes));
  return record;
}

// Element type and bytes are left to CoreVectorData's constructor from a typed vector. The
// expected dump shows each such record coming back with its own dtype, from uint8 to float64, and
// with flags 0.
template <class T>
CoreVectorData typedRecord(uint64_t timestamp, const std::vector<T>& values) {
  CoreVectorData record(values);
  record.timestamp = timestamp;
  return record;
}

// Each field is offset from i so every column in a dump is distinct. For i = 2: timestamp 102, z =
// 2 + 2.5j, frequency 1002, phase -2, flags 12. The per-sample trigger 99 never appears in the
// expected dumps, whose time.trigger comes from the chunk.
CoreImpedanceSample impedanceSample(int i) {
  CoreImpedanceSample sample;
  sample.timestamp = 100 + i;
  sample.realz = i;
  sample.imagz = i + 0.5;
  sample.frequency = 1000 + i;
  sample.phase = -i;
  sample.flags = 10 + i;
  sample.trigger = 99;
  sample.param0 = 20 + i;
  sample.param1 = 30 + i;
  sample.drive = 40 + i;
  sample.bias = 50 + i;
  return sample;
}

// Samples for i = 0 to n - 1, so n = 6 gives timestamps 100 to 105.
std::vector<CoreImpedanceSample> impedanceSamples(int n) {
  std::vector<CoreImpedanceSample> samples;
  for (int i = 0; i < n; ++i) samples.push_back(impedanceSample(i));
  return samples;
}

// A chunk of N vector records becomes a 1 by N struct array with the fields timestamp, flags and
// value. Each record's value gets its own dtype, chosen from that record's element type.
TEST(MATVectors, VectorRecordsOfEveryElementTypeBecomeAStructArray) {
  auto chunk = chunkOf<CoreVectorData>({
      typedRecord<uint8_t>(1, {1, 255}),
      typedRecord<uint16_t>(2, {1, 65535}),
      typedRecord<uint32_t>(3, {7, 4294967295u}),
      typedRecord<uint64_t>(4, {uint64_t{1} << 40}),
      typedRecord<float>(5, {0.5f, -2.0f}),
      typedRecord<double>(6, {1.25, -3.5}),
      vectorRecord(7, 6, {'a', 'b', 0}),
      vectorRecord(8, 9, {1, 2, 3, 4, 5, 6, 7, 8}, CoreVectorData::kFlagFailed),
  });
  // An empty chunk goes into the same file to show it still gives a struct, shaped 1 by 0 and with
  // the same three field names.
  const ScipyDump dump = dumpVariables({{"vectors", convert(chunk)}, {"none", convert(chunkOf<CoreVectorData>({}))}},
                                       "vectors");
  ASSERT_EQ(dump.status, 0) << dump.output;
  // 1 << 40 is printed as 1099511627776. Records 7 and 8 use raw type codes: the first comes back
  // as a char string, and the second as an empty 0 by 0 uint8 value while its flags byte is kept.
  const std::vector<std::string> expected = {
      "vectors struct (1, 8) timestamp,flags,value",
      "vectors[0, 0].timestamp uint64 (1, 1) [[1]]",
      "vectors[0, 0].flags uint8 (1, 1) [[0]]",
      "vectors[0, 0].value uint8 (1, 2) [[1, 255]]",
      "vectors[0, 1].timestamp uint64 (1, 1) [[2]]",
      "vectors[0, 1].flags uint8 (1, 1) [[0]]",
      "vectors[0, 1].value uint16 (1, 2) [[1, 65535]]",
      "vectors[0, 2].timestamp uint64 (1, 1) [[3]]",
      "vectors[0, 2].flags uint8 (1, 1) [[0]]",
      "vectors[0, 2].value uint32 (1, 2) [[7, 4294967295]]",
      "vectors[0, 3].timestamp uint64 (1, 1) [[4]]",
      "vectors[0, 3].flags uint8 (1, 1) [[0]]",
      "vectors[0, 3].value uint64 (1, 1) [[1099511627776]]",
      "vectors[0, 4].timestamp uint64 (1, 1) [[5]]",
      "vectors[0, 4].flags uint8 (1, 1) [[0]]",
      "vectors[0, 4].value float32 (1, 2) [[0.5, -2.0]]",
      "vectors[0, 5].timestamp uint64 (1, 1) [[6]]",
      "vectors[0, 5].flags uint8 (1, 1) [[0]]",
      "vectors[0, 5].value float64 (1, 2) [[1.25, -3.5]]",
      "vectors[0, 6].timestamp uint64 (1, 1) [[7]]",
      "vectors[0, 6].flags uint8 (1, 1) [[0]]",
      // numpy strings drop trailing zero characters; TextKeepsEveryByte sees the third.
      "vectors[0, 6].value char (1,) ['6162']",
      "vectors[0, 7].timestamp uint64 (1, 1) [[8]]",
      "vectors[0, 7].flags uint8 (1, 1) [[2]]",
      "vectors[0, 7].value uint8 (0, 0) []",
  };
  EXPECT_EQ(linesOf(dump, "vectors"), expected);
  EXPECT_EQ(linesOf(dump, "none"), std::vector<std::string>{"none struct (1, 0) timestamp,flags,value"});
}

// A value holds only as many elements as fit wholly in its bytes. 20 bytes of type 5 give two
// float64 values and the last 4 bytes are dropped; 6 bytes of type 2 give one uint32. Fewer bytes
// than one element, no bytes at all, or an unknown type code give an empty 0 by 0 uint8.
TEST(MATVectors, VectorValuesReadOnlyWholeValuesOfTheirBytes) {
  struct Case {
    const char* name;
    uint32_t elementType;
    Bytes bytes;
    const char* expected;  ///< the dump line after the name
  };
  // Text, type 6, is dumped as the hex of its bytes. "610062" shows an inner zero kept, and "c3a9"
  // shows UTF-8 bytes passed through unchanged; no bytes give a char of shape (0,).
  const Case cases[] = {
      {"double_20_bytes", 5, {0, 0, 0, 0, 0, 0, 0xf0, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0x40, 1, 2, 3, 4},
       "float64 (1, 2) [[1.0, 2.0]]"},
      {"uint32_6_bytes", 2, {1, 0, 0, 0, 9, 9}, "uint32 (1, 1) [[1]]"},
      {"uint16_1_byte", 1, {7}, "uint8 (0, 0) []"},
      {"uint64_7_bytes", 3, {1, 2, 3, 4, 5, 6, 7}, "uint8 (0, 0) []"},
      {"float_3_bytes", 4, {1, 2, 3}, "uint8 (0, 0) []"},
      {"uint8_no_byte", 0, {}, "uint8 (0, 0) []"},
      {"double_no_byte", 5, {}, "uint8 (0, 0) []"},
      {"text_no_byte", 6, {}, "char (0,) []"},
      {"text_inner_zero", 6, {'a', 0, 'b'}, "char (1,) ['610062']"},
      {"text_utf8", 6, {0xc3, 0xa9}, "char (1,) ['c3a9']"},
      {"type_7", 7, {1, 2, 3, 4, 5, 6, 7, 8}, "uint8 (0, 0) []"},
      {"type_max", 0xFFFFFFFFu, {1}, "uint8 (0, 0) []"},
  };
  Variables variables;
  // Every case goes into one file under its own variable name, so a single scipy run covers them
  // all.
  for (const auto& c : cases) variables.emplace_back(c.name, makeVectorValueElement(c.bytes, c.elementType));
  const ScipyDump dump = dumpVariables(variables, "vector_values");
  ASSERT_EQ(dump.status, 0) << dump.output;
  for (const auto& c : cases) {
    // SCOPED_TRACE puts the case name into any failure message from the comparison below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linesOf(dump, c.name), std::vector<std::string>{std::string(c.name) + " " + c.expected});
  }
}

TEST(MATVectors, TextKeepsEveryByte) {
  // Loaded character by character, so that a trailing zero character stays visible.
  const std::string path = writeVariables({{"text", makeVectorValueElement({'a', 'b', 0}, 6)}}, "text_bytes");
  // chars_as_strings=False makes scipy return a character array instead of joined strings, here of
  // shape (1, 3). The zero character comes back empty, and the expression prints it as 0.
  const auto result = runPython("import scipy.io\n"
                                "t = scipy.io.loadmat(" + pyString(path) + ", chars_as_strings=False)['text']\n"
                                "print(t.shape, [ord(c) if c else 0 for c in t.flatten()])\n");
  // runPython's second member is the exit status and its first the printed output, which the
  // assertion shows on failure.
  ASSERT_EQ(result.second, 0) << result.first;
  EXPECT_EQ(result.first, "(1, 3) [97, 98, 0]\n");
}

TEST(MATVectors, VectorRecordWithoutByteVectorHasAnEmptyValue) {
  // Type 5 would give float64, but once the pointer is null the value is the same empty 0 by 0
  // uint8 that zero bytes give.
  CoreVectorData record = vectorRecord(3, 5, {});
  record.vector.reset();
  const ScipyDump dump = dumpVariables({{"vectors", convert(chunkOf<CoreVectorData>({record}))}}, "no_bytes");
  ASSERT_EQ(dump.status, 0) << dump.output;
  EXPECT_TRUE(hasLine(dump, "vectors[0, 0].value uint8 (0, 0) []")) << dump.output;
}

// An impedance chunk becomes a single 1 by 1 struct. Its sample fields are shaped by the header's
// grid when rows times columns equals the sample count, and form a 1 by N row otherwise.
TEST(MATVectors, ImpedanceChunksFollowTheGridWithAComplexZ) {
  struct Case {
    const char* name;
    MATBase::Ptr_t element;
    std::vector<std::string> expected;
  };
  // An empty chunk carrying only chunk-level loss, trigger and mindelta values, to show those
  // reach the time struct even without samples.
  auto lossy = chunkOf<CoreImpedanceSample>({});
  lossy->dataloss = 1;
  lossy->ratechange = 1;
  lossy->trigger = 5;
  lossy->mindelta = 8;
  // All three cases share this field list. The single complex z stands where the samples hold
  // separate real and imaginary parts.
  const std::string fields = " struct (1, 1) header,timestamp,z,frequency,phase,flags,param0,param1,drive,bias,time";
  // "grid": 6 samples on a 2 by 3 grid fill it row by row, so the first row holds i = 0, 1, 2 and
  // z reads 0.5j, 1+1.5j, 2+2.5j. "row": 2 samples against a 3 by 5 grid (15 cells) do not fill
  // it, so they come out as 1 by 2. "lossy": no samples give 0 by 0 arrays, with z as float64
  // rather than complex128.
  const Case cases[] = {
      {"grid",
       convert(chunkOf<CoreImpedanceSample>(impedanceSamples(6), 2, 3)),
       {"grid" + fields,
        "grid[0, 0].header struct (1, 1) " + kHeaderFields,
        "grid[0, 0].timestamp uint64 (2, 3) [[100, 101, 102], [103, 104, 105]]",
        "grid[0, 0].z complex128 (2, 3) [[0.5j, (1+1.5j), (2+2.5j)], [(3+3.5j), (4+4.5j), (5+5.5j)]]",
        "grid[0, 0].frequency float64 (2, 3) [[1000.0, 1001.0, 1002.0], [1003.0, 1004.0, 1005.0]]",
        "grid[0, 0].phase float64 (2, 3) [[0.0, -1.0, -2.0], [-3.0, -4.0, -5.0]]",
        "grid[0, 0].flags uint32 (2, 3) [[10, 11, 12], [13, 14, 15]]",
        "grid[0, 0].param0 float64 (2, 3) [[20.0, 21.0, 22.0], [23.0, 24.0, 25.0]]",
        "grid[0, 0].param1 float64 (2, 3) [[30.0, 31.0, 32.0], [33.0, 34.0, 35.0]]",
        "grid[0, 0].drive float64 (2, 3) [[40.0, 41.0, 42.0], [43.0, 44.0, 45.0]]",
        "grid[0, 0].bias float64 (2, 3) [[50.0, 51.0, 52.0], [53.0, 54.0, 55.0]]",
        "grid[0, 0].time struct (1, 1) " + kTimeFields,
        "grid[0, 0].time[0, 0].trigger uint64 (1, 1) [[0]]",
        "grid[0, 0].time[0, 0].dataloss bool (1, 1) [[False]]",
        "grid[0, 0].time[0, 0].blockloss bool (1, 1) [[False]]",
        "grid[0, 0].time[0, 0].ratechange bool (1, 1) [[False]]",
        "grid[0, 0].time[0, 0].invalidtimestamp bool (1, 1) [[False]]",
        "grid[0, 0].time[0, 0].mindelta uint64 (1, 1) [[0]]"}},
      {"row",
       convert(chunkOf<CoreImpedanceSample>(impedanceSamples(2), 3, 5)),
       {"row" + fields,
        "row[0, 0].header struct (1, 1) " + kHeaderFields,
        "row[0, 0].timestamp uint64 (1, 2) [[100, 101]]",
        "row[0, 0].z complex128 (1, 2) [[0.5j, (1+1.5j)]]",
        "row[0, 0].frequency float64 (1, 2) [[1000.0, 1001.0]]",
        "row[0, 0].phase float64 (1, 2) [[0.0, -1.0]]",
        "row[0, 0].flags uint32 (1, 2) [[10, 11]]",
        "row[0, 0].param0 float64 (1, 2) [[20.0, 21.0]]",
        "row[0, 0].param1 float64 (1, 2) [[30.0, 31.0]]",
        "row[0, 0].drive float64 (1, 2) [[40.0, 41.0]]",
        "row[0, 0].bias float64 (1, 2) [[50.0, 51.0]]",
        "row[0, 0].time struct (1, 1) " + kTimeFields,
        "row[0, 0].time[0, 0].trigger uint64 (1, 1) [[0]]",
        "row[0, 0].time[0, 0].dataloss bool (1, 1) [[False]]",
        "row[0, 0].time[0, 0].blockloss bool (1, 1) [[False]]",
        "row[0, 0].time[0, 0].ratechange bool (1, 1) [[False]]",
        "row[0, 0].time[0, 0].invalidtimestamp bool (1, 1) [[False]]",
        "row[0, 0].time[0, 0].mindelta uint64 (1, 1) [[0]]"}},
      {"lossy",
       convert(lossy),
       {"lossy" + fields,
        "lossy[0, 0].header struct (1, 1) " + kHeaderFields,
        "lossy[0, 0].timestamp uint64 (0, 0) []",
        "lossy[0, 0].z float64 (0, 0) []",
        "lossy[0, 0].frequency float64 (0, 0) []",
        "lossy[0, 0].phase float64 (0, 0) []",
        "lossy[0, 0].flags uint32 (0, 0) []",
        "lossy[0, 0].param0 float64 (0, 0) []",
        "lossy[0, 0].param1 float64 (0, 0) []",
        "lossy[0, 0].drive float64 (0, 0) []",
        "lossy[0, 0].bias float64 (0, 0) []",
        "lossy[0, 0].time struct (1, 1) " + kTimeFields,
        "lossy[0, 0].time[0, 0].trigger uint64 (1, 1) [[5]]",
        "lossy[0, 0].time[0, 0].dataloss bool (1, 1) [[True]]",
        "lossy[0, 0].time[0, 0].blockloss bool (1, 1) [[False]]",
        "lossy[0, 0].time[0, 0].ratechange bool (1, 1) [[True]]",
        "lossy[0, 0].time[0, 0].invalidtimestamp bool (1, 1) [[False]]",
        "lossy[0, 0].time[0, 0].mindelta uint64 (1, 1) [[8]]"}},
  };
  Variables variables;
  for (const auto& c : cases) variables.emplace_back(c.name, c.element);
  const ScipyDump dump = dumpVariables(variables, "impedance");
  ASSERT_EQ(dump.status, 0) << dump.output;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linesOf(dump, c.name), c.expected);
  }
  // linesOf drops header values, so the grid's row count is checked as a separate line.
  EXPECT_TRUE(hasLine(dump, "grid[0, 0].header[0, 0].gridrows uint32 (1, 1) [[2]]")) << dump.output;
}

// The chunk's dataloss and invalidtimestamp flags each give one warning during conversion. The
// list is compared whole, so a repeated or extra warning fails the test.
TEST(MATVectors, ImpedanceChunkLogsItsDataLossOnce) {
  auto chunk = chunkOf<CoreImpedanceSample>(impedanceSamples(1));
  chunk->dataloss = 1;
  chunk->invalidtimestamp = 1;
  // LogCapture collects warnings from here until it leaves scope, so it has to exist before
  // convert is called.
  LogCapture log(logging::warning);
  convert(chunk);
  const std::vector<std::string> expected = {"Data loss detected. Check data loss indicators.",
                                             "Timestamp delta detected. Timestamp data may be invalid."};
  EXPECT_EQ(log.messages("warning"), expected);
}

TEST(MATVectors, GridWhoseProductWrapsOntoTheSampleCountGivesARow) {
  // 2 x (2^31 + 1) is 2 in 32 bits: taken as the shape, it would read far past the two
  // samples (and reserve some 34 GB for the copy).
  const ScipyDump dump = dumpVariables(
      {{"wrapped", convert(chunkOf<CoreImpedanceSample>(impedanceSamples(2), 2, 2147483649u))}}, "wrapped_grid");
  ASSERT_EQ(dump.status, 0) << dump.output;
  // The two samples come out as a 1 by 2 row, the same shape a grid that does not match the count
  // produces.
  EXPECT_TRUE(hasLine(dump, "wrapped[0, 0].timestamp uint64 (1, 2) [[100, 101]]")) << dump.output;
  EXPECT_TRUE(hasLine(dump, "wrapped[0, 0].z complex128 (1, 2) [[0.5j, (1+1.5j)]]")) << dump.output;
}

// Counter and trigger fields are 1 by N rows whatever the grid. Twelve counters on a 3 by 4 grid
// give 1 by 12, and no samples give 1 by 0 instead of the 0 by 0 of an empty impedance chunk.
TEST(MATVectors, CounterAndTriggerChunksAreAlwaysRows) {
  struct Case {
    const char* name;
    MATBase::Ptr_t element;
    std::vector<std::string> expected;
  };
  std::vector<CoreCounterSample> twelve;
  // Brace order is timestamp, counter, trigger, as the expected lines show: i = 0 gives timestamp
  // 0, counter -6, trigger 0.
  for (int i = 0; i < 12; ++i) twelve.push_back(CoreCounterSample{uint64_t(i), i - 6, uint32_t(i)});
  const std::string counterFields = " struct (1, 1) header,timestamp,counter,trigger";
  const std::string triggerFields =
      " struct (1, 1) header,timestamp,sampletick,trigger,missedtrigger,awgtrigger,dio,sequenceindex";
  // The first counter case carries 1 << 40, the int32 maximum and the uint32 maximum, to show each
  // field keeps its full width. In the trigger case, a 2 by 1 grid that matches the two samples
  // still gives a row.
  const Case cases[] = {
      {"counter",
       convert(chunkOf<CoreCounterSample>({{1, -5, 7}, {uint64_t{1} << 40, 2147483647, 4294967295u}})),
       {"counter" + counterFields,
        "counter[0, 0].header struct (1, 1) " + kHeaderFields,
        "counter[0, 0].timestamp uint64 (1, 2) [[1, 1099511627776]]",
        "counter[0, 0].counter int32 (1, 2) [[-5, 2147483647]]",
        "counter[0, 0].trigger uint32 (1, 2) [[7, 4294967295]]"}},
      {"counter_grid",
       convert(chunkOf<CoreCounterSample>(twelve, 3, 4)),
       {"counter_grid" + counterFields,
        "counter_grid[0, 0].header struct (1, 1) " + kHeaderFields,
        "counter_grid[0, 0].timestamp uint64 (1, 12) [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]]",
        "counter_grid[0, 0].counter int32 (1, 12) [[-6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5]]",
        "counter_grid[0, 0].trigger uint32 (1, 12) [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]]"}},
      {"no_counts",
       convert(chunkOf<CoreCounterSample>({})),
       {"no_counts" + counterFields,
        "no_counts[0, 0].header struct (1, 1) " + kHeaderFields,
        "no_counts[0, 0].timestamp uint64 (1, 0) [[]]",
        "no_counts[0, 0].counter int32 (1, 0) [[]]",
        "no_counts[0, 0].trigger uint32 (1, 0) [[]]"}},
      {"trigger",
       convert(chunkOf<CoreTriggerSample>({{10, 20, 1, 2, 3, 4, 5}, {11, 21, 6, 7, 8, 9, 4294967295u}}, 2, 1)),
       {"trigger" + triggerFields,
        "trigger[0, 0].header struct (1, 1) " + kHeaderFields,
        "trigger[0, 0].timestamp uint64 (1, 2) [[10, 11]]",
        "trigger[0, 0].sampletick uint64 (1, 2) [[20, 21]]",
        "trigger[0, 0].trigger uint32 (1, 2) [[1, 6]]",
        "trigger[0, 0].missedtrigger uint32 (1, 2) [[2, 7]]",
        "trigger[0, 0].awgtrigger uint32 (1, 2) [[3, 8]]",
        "trigger[0, 0].dio uint32 (1, 2) [[4, 9]]",
        "trigger[0, 0].sequenceindex uint32 (1, 2) [[5, 4294967295]]"}},
      {"no_triggers",
       convert(chunkOf<CoreTriggerSample>({})),
       {"no_triggers" + triggerFields,
        "no_triggers[0, 0].header struct (1, 1) " + kHeaderFields,
        "no_triggers[0, 0].timestamp uint64 (1, 0) [[]]",
        "no_triggers[0, 0].sampletick uint64 (1, 0) [[]]",
        "no_triggers[0, 0].trigger uint32 (1, 0) [[]]",
        "no_triggers[0, 0].missedtrigger uint32 (1, 0) [[]]",
        "no_triggers[0, 0].awgtrigger uint32 (1, 0) [[]]",
        "no_triggers[0, 0].dio uint32 (1, 0) [[]]",
        "no_triggers[0, 0].sequenceindex uint32 (1, 0) [[]]"}},
  };
  Variables variables;
  for (const auto& c : cases) variables.emplace_back(c.name, c.element);
  const ScipyDump dump = dumpVariables(variables, "counter_trigger");
  ASSERT_EQ(dump.status, 0) << dump.output;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linesOf(dump, c.name), c.expected);
  }
  // The grid stays in the header even though the arrays ignore it.
  EXPECT_TRUE(hasLine(dump, "counter_grid[0, 0].header[0, 0].gridcols uint32 (1, 1) [[4]]")) << dump.output;
}

// With the header pointer reset, each kind still gets a header struct with the full field list and
// zero values, and its samples are still written.
TEST(MATVectors, ChunksWithoutHeaderGetAZeroHeader) {
  auto impedance = chunkOf<CoreImpedanceSample>(impedanceSamples(2));
  auto counter = chunkOf<CoreCounterSample>({{1, 2, 3}});
  auto trigger = chunkOf<CoreTriggerSample>({{1, 2, 3, 4, 5, 6, 7}});
  impedance->header.reset();
  counter->header.reset();
  trigger->header.reset();
  const ScipyDump dump =
      dumpVariables({{"impedance", convert(impedance)}, {"counter", convert(counter)}, {"trigger", convert(trigger)}},
                    "headerless_samples");
  ASSERT_EQ(dump.status, 0) << dump.output;
  EXPECT_TRUE(hasLine(dump, "impedance[0, 0].timestamp uint64 (1, 2) [[100, 101]]")) << dump.output;
  // The same two header checks run for each of the three kinds, with SCOPED_TRACE naming the kind.
  for (const std::string name : {"impedance", "counter", "trigger"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(hasLine(dump, name + "[0, 0].header struct (1, 1) " + kHeaderFields)) << dump.output;
    EXPECT_TRUE(hasLine(dump, name + "[0, 0].header[0, 0].gridrows uint32 (1, 1) [[0]]")) << dump.output;
  }
}

TEST(MATVectors, NodesOfVectorAndSampleKinds) {
  // Record and sample kinds are written from their newest chunk even when it is empty.
  auto vectors = std::make_shared<qmData<CoreVectorData>>(true);
  // Neither this non-empty older chunk nor lastSample reaches the output. The empty newest chunk
  // alone gives the 1 by 0 struct checked below.
  vectors->chunks().push_back(chunkOf<CoreVectorData>({typedRecord<double>(1, {1.0})}));
  vectors->chunks().push_back(chunkOf<CoreVectorData>({}));
  vectors->lastSample() = typedRecord<double>(2, {2.0});
  auto counters = std::make_shared<qmData<CoreCounterSample>>(true);
  // With chunked output, each of the three chunks, including the empty middle one, becomes one
  // entry of a 1 by 3 cell.
  counters->setChunkedOutput(true);
  counters->chunks().push_back(chunkOf<CoreCounterSample>({{1, 1, 1}}));
  counters->chunks().push_back(chunkOf<CoreCounterSample>({}));
  counters->chunks().push_back(chunkOf<CoreCounterSample>({{3, 3, 3}}));
  // A node with no chunks at all is written as an empty 0 by 0 uint8, as the last check expects.
  auto triggers = std::make_shared<qmData<CoreTriggerSample>>(true);
  const ScipyDump dump = dumpVariables({{"vectors", MATInterface(*vectors, false).element()},
                                        {"counters", MATInterface(*counters, false).element()},
                                        {"triggers", MATInterface(*triggers, false).element()}},
                                       "vector_nodes");
  ASSERT_EQ(dump.status, 0) << dump.output;
  EXPECT_EQ(linesOf(dump, "vectors"), std::vector<std::string>{"vectors struct (1, 0) timestamp,flags,value"});
  EXPECT_TRUE(hasLine(dump, "counters cell (1, 3)")) << dump.output;
  EXPECT_TRUE(hasLine(dump, "counters{[0, 0]}[0, 0].counter int32 (1, 1) [[1]]")) << dump.output;
  EXPECT_TRUE(hasLine(dump, "counters{[0, 1]}[0, 0].counter int32 (1, 0) [[]]")) << dump.output;
  EXPECT_TRUE(hasLine(dump, "counters{[0, 2]}[0, 0].counter int32 (1, 1) [[3]]")) << dump.output;
  EXPECT_EQ(linesOf(dump, "triggers"), std::vector<std::string>{"triggers uint8 (0, 0) []"});
}

}  // namespace mat_vectors_test
}  // namespace test
}  // namespace quelmar
