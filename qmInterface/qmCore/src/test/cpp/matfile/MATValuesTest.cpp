// The chunk converters of string, integer and demodulator nodes, read back by scipy:
// names, classes, shapes and values of every field, and the edge cases of each kind.
#include "LogCapture.h"
#include "MATChunkParts.h"
#include "MATFileTestSupport.h"
#include "SampleNodes.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

namespace quelmar {
namespace test {
namespace {

using Lines = std::vector<std::string>;

// The grid counts are written into the chunk header before conversion; zero for both leaves the
// converter's default shape.
template <class T>
MATBase::Ptr_t chunkElement(const std::vector<T>& samples, uint32_t gridRows = 0, uint32_t gridColumns = 0) {
  qmDataChunk<T> chunk;
  chunk.samples = samples;
  chunk.header->gridrows = gridRows;
  chunk.header->gridcols = gridColumns;
  return MATInterface(chunk, true).element();
}

std::vector<CoreInteger> integerRamp(std::size_t n) {
  std::vector<CoreInteger> samples;
  // For n = 6 this gives timestamps 100..105 and values 0, 10, ..., 50, so a grid shape shows
  // where each sample ends up.
  for (std::size_t k = 0; k < n; ++k) samples.push_back({100 + k, static_cast<int64_t>(k) * 10});
  return samples;
}

qmDemodSample demod(uint64_t timestamp, double base, uint32_t dio) {
  qmDemodSample s;
  s.timestamp = timestamp;
  // Each field is base plus a different half, so every dumped value shows which field and sample
  // it came from.
  s.x = base + 0.5;
  s.y = base + 1.5;
  s.frequency = base + 2.5;
  s.phase = base + 3.5;
  // dio is written as the field named bits.
  s.dio = dio;
  s.trigger = 77;  // never written
  s.auxin0 = base + 4.5;
  s.auxin1 = base + 5.5;
  return s;
}

struct Case {
  const char* name;
  std::function<MATBase::Ptr_t()> element;
  // element is built lazily, so all cases are converted in the test body and written to one file.
  Lines expected;  // scipy's lines without the fields inside chunk-header structs
};

// The largest uint64 checks that timestamps keep their full range in the dump.
const uint64_t kTop = std::numeric_limits<uint64_t>::max();

// Each case is named by its own variable. String nodes give a struct of timestamp and value cells
// whose bytes become uint8 rows, and raw byte nodes give a bare cell. Slot4Value samples give a
// plain uint64 row. Integer and demodulator chunks carry a header struct, take the header's grid
// shape row by row, and give (0, 0) fields when empty. The demodulator's time struct still holds
// scalar zeros when the chunk is empty.
const Case kCases[] = {
    {"stringAbEmpty",
     [] {
       return chunkElement<CoreString>({{5, "ab"}, {6, ""}});
     },
     {"stringAbEmpty struct (1, 1) timestamp,value", "stringAbEmpty[0, 0].timestamp cell (1, 2)",
      "stringAbEmpty[0, 0].timestamp{[0, 0]} uint64 (1, 1) [[5]]",
      "stringAbEmpty[0, 0].timestamp{[0, 1]} uint64 (1, 1) [[6]]", "stringAbEmpty[0, 0].value cell (1, 2)",
      "stringAbEmpty[0, 0].value{[0, 0]} uint8 (1, 2) [[97, 98]]",
      "stringAbEmpty[0, 0].value{[0, 1]} uint8 (1, 0) [[]]"}},
    {"stringZeroByte",
     [] {
       // The explicit length keeps the embedded zero byte and the trailing 0xff, which must come
       // back as 0 and 255.
       return chunkElement<CoreString>({{kTop, std::string("a\0b\xff", 4)}});
     },
     {"stringZeroByte struct (1, 1) timestamp,value", "stringZeroByte[0, 0].timestamp cell (1, 1)",
      "stringZeroByte[0, 0].timestamp{[0, 0]} uint64 (1, 1) [[18446744073709551615]]",
      "stringZeroByte[0, 0].value cell (1, 1)", "stringZeroByte[0, 0].value{[0, 0]} uint8 (1, 4) [[97, 0, 98, 255]]"}},
    {"stringNoSamples",
     [] { return chunkElement<CoreString>({}); },
     {"stringNoSamples struct (1, 1) timestamp,value", "stringNoSamples[0, 0].timestamp cell (1, 0)",
      "stringNoSamples[0, 0].value cell (1, 0)"}},
    {"bytesTwo",
     [] {
       return chunkElement<std::string>({"xy", std::string("\0z", 2)});
     },
     {"bytesTwo cell (1, 2)", "bytesTwo{[0, 0]} uint8 (1, 2) [[120, 121]]",
      "bytesTwo{[0, 1]} uint8 (1, 2) [[0, 122]]"}},
    {"bytesNoSamples", [] { return chunkElement<std::string>({}); }, {"bytesNoSamples cell (1, 0)"}},
    {"slot4Values",
     [] {
       return chunkElement<Slot4Value>({0, kTop, uint64_t{1} << 63}, 1, 3);
     },
     // No grid shape for this kind, whatever the header says.
     {"slot4Values uint64 (1, 3) [[0, 18446744073709551615, 9223372036854775808]]"}},
    {"slot4NoSamples", [] { return chunkElement<Slot4Value>({}); }, {"slot4NoSamples uint64 (1, 0) [[]]"}},
    {"integerSigned",
     [] {
       // The timestamp 2^63 + 1 and the smallest int64 check that neither field is narrowed or
       // converted to double.
       return chunkElement<CoreInteger>({{(uint64_t{1} << 63) + 1, -5}, {kTop, std::numeric_limits<int64_t>::min()}});
     },
     {"integerSigned struct (1, 1) header,timestamp,value",
      "integerSigned[0, 0].header struct (1, 1) systemtime,createdtimestamp,changedtimestamp,flags,moduleFlags,"
      "chunksizebytes,name,status,groupindex,color,activerow,triggernumber,gridrows,gridcols,gridmode,gridoperation,"
      "griddirection,gridrepetitions,gridcoldelta,gridcoloffset,gridrowdelta,gridrowoffset,bandwidth,center,nenbw",
      "integerSigned[0, 0].timestamp uint64 (1, 2) [[9223372036854775809, 18446744073709551615]]",
      "integerSigned[0, 0].value int64 (1, 2) [[-5, -9223372036854775808]]"}},
    {"integerGrid",
     [] { return chunkElement<CoreInteger>(integerRamp(6), 2, 3); },
     {"integerGrid struct (1, 1) header,timestamp,value",
      "integerGrid[0, 0].header struct (1, 1) systemtime,createdtimestamp,changedtimestamp,flags,moduleFlags,"
      "chunksizebytes,name,status,groupindex,color,activerow,triggernumber,gridrows,gridcols,gridmode,gridoperation,"
      "griddirection,gridrepetitions,gridcoldelta,gridcoloffset,gridrowdelta,gridrowoffset,bandwidth,center,nenbw",
      // Row 1, column 0 holds sample 3.
      "integerGrid[0, 0].timestamp uint64 (2, 3) [[100, 101, 102], [103, 104, 105]]",
      "integerGrid[0, 0].value int64 (2, 3) [[0, 10, 20], [30, 40, 50]]"}},
    {"integerNoGrid",
     [] { return chunkElement<CoreInteger>(integerRamp(6)); },
     {"integerNoGrid struct (1, 1) header,timestamp,value",
      "integerNoGrid[0, 0].header struct (1, 1) systemtime,createdtimestamp,changedtimestamp,flags,moduleFlags,"
      "chunksizebytes,name,status,groupindex,color,activerow,triggernumber,gridrows,gridcols,gridmode,gridoperation,"
      "griddirection,gridrepetitions,gridcoldelta,gridcoloffset,gridrowdelta,gridrowoffset,bandwidth,center,nenbw",
      "integerNoGrid[0, 0].timestamp uint64 (1, 6) [[100, 101, 102, 103, 104, 105]]",
      "integerNoGrid[0, 0].value int64 (1, 6) [[0, 10, 20, 30, 40, 50]]"}},
    {"demodTwo",
     [] {
       // A dio of all ones must come back as bits 4294967295, showing an unsigned 32-bit field.
       return chunkElement<qmDemodSample>({demod(7, 0, 0xFFFFFFFFu), demod(kTop, 10, 5)});
     },
     {"demodTwo struct (1, 1) header,timestamp,x,y,frequency,phase,bits,auxin0,auxin1,time",
      "demodTwo[0, 0].header struct (1, 1) systemtime,createdtimestamp,changedtimestamp,flags,moduleFlags,"
      "chunksizebytes,name,status,groupindex,color,activerow,triggernumber,gridrows,gridcols,gridmode,gridoperation,"
      "griddirection,gridrepetitions,gridcoldelta,gridcoloffset,gridrowdelta,gridrowoffset,bandwidth,center,nenbw",
      "demodTwo[0, 0].timestamp uint64 (1, 2) [[7, 18446744073709551615]]",
      "demodTwo[0, 0].x float64 (1, 2) [[0.5, 10.5]]", "demodTwo[0, 0].y float64 (1, 2) [[1.5, 11.5]]",
      "demodTwo[0, 0].frequency float64 (1, 2) [[2.5, 12.5]]", "demodTwo[0, 0].phase float64 (1, 2) [[3.5, 13.5]]",
      "demodTwo[0, 0].bits uint32 (1, 2) [[4294967295, 5]]", "demodTwo[0, 0].auxin0 float64 (1, 2) [[4.5, 14.5]]",
      "demodTwo[0, 0].auxin1 float64 (1, 2) [[5.5, 15.5]]",
      "demodTwo[0, 0].time struct (1, 1) trigger,dataloss,blockloss,ratechange,invalidtimestamp,mindelta",
      "demodTwo[0, 0].time[0, 0].trigger uint64 (1, 1) [[0]]",
      "demodTwo[0, 0].time[0, 0].dataloss bool (1, 1) [[False]]",
      "demodTwo[0, 0].time[0, 0].blockloss bool (1, 1) [[False]]",
      "demodTwo[0, 0].time[0, 0].ratechange bool (1, 1) [[False]]",
      "demodTwo[0, 0].time[0, 0].invalidtimestamp bool (1, 1) [[False]]",
      "demodTwo[0, 0].time[0, 0].mindelta uint64 (1, 1) [[0]]"}},
    {"demodNoSamples",
     [] { return chunkElement<qmDemodSample>({}); },
     {"demodNoSamples struct (1, 1) header,timestamp,x,y,frequency,phase,bits,auxin0,auxin1,time",
      "demodNoSamples[0, 0].header struct (1, 1) systemtime,createdtimestamp,changedtimestamp,flags,moduleFlags,"
      "chunksizebytes,name,status,groupindex,color,activerow,triggernumber,gridrows,gridcols,gridmode,gridoperation,"
      "griddirection,gridrepetitions,gridcoldelta,gridcoloffset,gridrowdelta,gridrowoffset,bandwidth,center,nenbw",
      "demodNoSamples[0, 0].timestamp uint64 (0, 0) []", "demodNoSamples[0, 0].x float64 (0, 0) []",
      "demodNoSamples[0, 0].y float64 (0, 0) []", "demodNoSamples[0, 0].frequency float64 (0, 0) []",
      "demodNoSamples[0, 0].phase float64 (0, 0) []", "demodNoSamples[0, 0].bits uint32 (0, 0) []",
      "demodNoSamples[0, 0].auxin0 float64 (0, 0) []", "demodNoSamples[0, 0].auxin1 float64 (0, 0) []",
      "demodNoSamples[0, 0].time struct (1, 1) trigger,dataloss,blockloss,ratechange,invalidtimestamp,mindelta",
      "demodNoSamples[0, 0].time[0, 0].trigger uint64 (1, 1) [[0]]",
      "demodNoSamples[0, 0].time[0, 0].dataloss bool (1, 1) [[False]]",
      "demodNoSamples[0, 0].time[0, 0].blockloss bool (1, 1) [[False]]",
      "demodNoSamples[0, 0].time[0, 0].ratechange bool (1, 1) [[False]]",
      "demodNoSamples[0, 0].time[0, 0].invalidtimestamp bool (1, 1) [[False]]",
      "demodNoSamples[0, 0].time[0, 0].mindelta uint64 (1, 1) [[0]]"}},
};

TEST(MATValues, ChunksLoadInScipyAsBuilt) {
  std::vector<std::pair<std::string, MATBase::Ptr_t>> variables;
  // All elements are built first and written together, so one file holds every case as its own
  // variable.
  for (const auto& c : kCases) variables.emplace_back(c.name, c.element());
  auto loaded = scipyLinesByVariable(variables);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Lines are looked up by variable name, and header contents are removed before comparing.
    EXPECT_EQ(withoutHeaderFields(loaded[c.name]), c.expected);
  }
}

TEST(MATValues, DemodulatorGridPutsSamplesRowByRow) {
  std::vector<qmDemodSample> samples;
  for (uint32_t k = 0; k < 6; ++k) samples.push_back(demod(k, 10.0 * k, k));
  // Six samples on a 3 x 2 grid fill row by row: sample k goes to row k / 2 and column k % 2, so
  // sample 3 sits at row 1, column 1 with x 30.5.
  const Lines lines = scipyLinesOf(chunkElement<qmDemodSample>(samples, 3, 2));
  const Lines expected = {"v[0, 0].timestamp uint64 (3, 2) [[0, 1], [2, 3], [4, 5]]",
                          "v[0, 0].x float64 (3, 2) [[0.5, 10.5], [20.5, 30.5], [40.5, 50.5]]",
                          "v[0, 0].bits uint32 (3, 2) [[0, 1], [2, 3], [4, 5]]"};
  for (const auto& line : expected) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

TEST(MATValues, DemodulatorDataLossIsWrittenAndWarnedOnce) {
  qmDataChunk<qmDemodSample> chunk;
  chunk.samples = {demod(1, 0, 0)};
  // The data-loss, trigger and mindelta values are set on the chunk, not on the sample, and appear
  // in the time struct.
  chunk.dataloss = 1;
  chunk.trigger = 12;
  chunk.mindelta = 34;
  MATBase::Ptr_t element;
  {
    LogCapture log;
    element = MATInterface(chunk, false).element();
    // One data-loss warning for the chunk, whatever its sample count.
    EXPECT_EQ(log.messages("warning"), Lines{"Data loss detected. Check data loss indicators."});
  }
  const Lines lines = scipyLinesOf(element);
  const Lines expected = {"v[0, 0].time[0, 0].trigger uint64 (1, 1) [[12]]",
                          "v[0, 0].time[0, 0].dataloss bool (1, 1) [[True]]",
                          "v[0, 0].time[0, 0].invalidtimestamp bool (1, 1) [[False]]",
                          "v[0, 0].time[0, 0].mindelta uint64 (1, 1) [[34]]", "v[0, 0].x float64 (1, 1) [[0.5]]"};
  for (const auto& line : expected) {
    // Lines are checked only for presence, and the sample's x shows the samples are still written
    // when data was lost.
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

}  // namespace
}  // namespace test
}  // namespace quelmar
