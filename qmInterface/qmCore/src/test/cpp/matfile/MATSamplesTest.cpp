// The auxiliary-input, DIO, double, complex and PWA chunks as MAT elements, checked by
// what scipy loads from a file holding them: field names, classes, shapes and values.
#include "LogCapture.h"
#include "MATInterface.h"
#include "MATNodeConversion.h"
#include "MATSamplesFile.h"
#include "SampleNodes.h"
#include "ValueNodes.h"
#include "WaveNodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace test {
namespace mat_samples_test {

using mat_samples_file::dumpAsVariable;
using mat_samples_file::kHeaderFieldList;
using mat_samples_file::underPrefix;

/// Above 2^53: a tick that passed through a double would come back changed.
constexpr tickType kBigTick = 18446744073709551600ull;

// Writes through chunk->header without a check, so it relies on makeDataChunk giving a chunk with
// a header. A 0 x 0 grid never matches a sample count, so by default the samples form a row.
template <class T>
typename qmDataChunk<T>::Ptr_t chunkOf(std::vector<T> samples, uint32_t gridRows = 0, uint32_t gridCols = 0) {
  auto chunk = makeDataChunk<T>();
  chunk->samples = std::move(samples);
  chunk->header->gridrows = gridRows;
  chunk->header->gridcols = gridCols;
  return chunk;
}

// Six samples, timestamps 100 to 105 and values 0.5 to 5.5: a 2 x 3 grid holds them all, but 2 x 2
// does not.
std::vector<CoreDouble> sixDoubles() {
  std::vector<CoreDouble> samples;
  for (int k = 0; k < 6; ++k) samples.push_back(CoreDouble{tickType(100 + k), 0.5 + k});
  return samples;
}

// The second bin's values differ from the first's in every field, so each bin array shows its own
// two values.
qmPwaWave pwaWave() {
  qmPwaWave wave;
  wave.timestamp = 11;
  wave.samplecount = 1000;
  wave.frequency = 1e6;
  wave.inputselect = 2;
  wave.oscselect = 3;
  wave.harmonic = 4;
  wave.type = 1;
  wave.mode = 2;
  wave.overflow = 0;
  wave.commensurable = 1;
  // Each bin lists binphase, x, y, countbin, as the expected (1, 2) arrays show: 0.25 goes to
  // binphase and 7 to countbin.
  wave.bins = {{0.25, 1.5, -1.5, 7}, {0.75, 2.5, -2.5, 9}};
  return wave;
}

/// Drops the lines that another test checks: the fields inside the chunk-header structs.
std::vector<std::string> withoutHeaderFields(std::vector<std::string> lines) {
  // The header struct's own line reads "].header struct" and has no "].header[", so it stays while
  // its field lines are dropped.
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("].header[") != std::string::npos; }),
              lines.end());
  return lines;
}

// The one header line every expected chunk dump keeps after withoutHeaderFields.
const std::string kHeaderLine = "x[0, 0].header struct (1, 1) " + kHeaderFieldList;
const std::string kTimeFields = "trigger,dataloss,blockloss,ratechange,invalidtimestamp,mindelta";
// The wave's scalar fields, then its per-bin arrays, in the order scipy lists them.
const std::string kPwaFieldList =
    "timestamp,samplecount,inputselect,oscelect,harmonic,frequency,type,mode,overflow,commensurable,binphase,x,y,"
    "countbin";

/// The time struct of a chunk without loss indicators.
std::vector<std::string> quietTimeLines(const std::string& prefix) {
  // All flags False and trigger and mindelta 0, as in a chunk whose indicators were never set.
  return {prefix + ".time struct (1, 1) " + kTimeFields,
          prefix + ".time[0, 0].trigger uint64 (1, 1) [[0]]",
          prefix + ".time[0, 0].dataloss bool (1, 1) [[False]]",
          prefix + ".time[0, 0].blockloss bool (1, 1) [[False]]",
          prefix + ".time[0, 0].ratechange bool (1, 1) [[False]]",
          prefix + ".time[0, 0].invalidtimestamp bool (1, 1) [[False]]",
          prefix + ".time[0, 0].mindelta uint64 (1, 1) [[0]]"};
}

// Concatenates the parts in the order given.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> lines;
  for (const auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

/// One DIO chunk struct at path without loss indicators, the header's fields left out.
std::vector<std::string> dioStructLines(const std::string& path, const std::string& timestamps,
                                        const std::string& bits) {
  // Header, timestamp, bits, then the quiet time struct. path is the variable or cell element,
  // with "[0, 0]" added for the struct's fields.
  return joined({{path + " struct (1, 1) header,timestamp,bits,time",
                  path + "[0, 0].header struct (1, 1) " + kHeaderFieldList, path + "[0, 0].timestamp " + timestamps,
                  path + "[0, 0].bits " + bits},
                 quietTimeLines(path + "[0, 0]")});
}

struct ConversionCase {
  const char* name;
  std::function<MATBase::Ptr_t()> convert;
  std::vector<std::string> expected;  ///< the dump without the header structs' fields
};

// blockloss and ratechange are set but dataloss and invalidtimestamp are not, so no warning is
// expected. The third timestamp, kBigTick, checks that uint64 ticks come through exactly.
MATBase::Ptr_t auxInChunkWithIndicators() {
  auto chunk = chunkOf<qmAuxInSample>({{1000, 1.5, 10.0}, {2000, -2.25, 20.0}, {kBigTick, 0.0, 30.0}});
  chunk->trigger = 77;
  chunk->blockloss = 1;
  chunk->ratechange = 1;
  chunk->mindelta = 5;
  return MATInterface(*chunk, true).element();
}

// Covers every chunk kind with samples, without samples and on grids, including complex values and
// PWA waves with and without bins.
const std::vector<ConversionCase> kChunkCases = {
    {"aux-in samples with their time struct", auxInChunkWithIndicators,
     {"x struct (1, 1) header,timestamp,ch0,ch1,time", kHeaderLine,
      "x[0, 0].timestamp uint64 (1, 3) [[1000, 2000, 18446744073709551600]]",
      "x[0, 0].ch0 float64 (1, 3) [[1.5, -2.25, 0.0]]", "x[0, 0].ch1 float64 (1, 3) [[10.0, 20.0, 30.0]]",
      "x[0, 0].time struct (1, 1) " + kTimeFields, "x[0, 0].time[0, 0].trigger uint64 (1, 1) [[77]]",
      "x[0, 0].time[0, 0].dataloss bool (1, 1) [[False]]", "x[0, 0].time[0, 0].blockloss bool (1, 1) [[True]]",
      "x[0, 0].time[0, 0].ratechange bool (1, 1) [[True]]",
      "x[0, 0].time[0, 0].invalidtimestamp bool (1, 1) [[False]]",
      "x[0, 0].time[0, 0].mindelta uint64 (1, 1) [[5]]"}},
    {"aux-in chunk without samples keeps header and time",
     [] { return MATInterface(*chunkOf<qmAuxInSample>({}), false).element(); },
     joined({{"x struct (1, 1) header,timestamp,ch0,ch1,time", kHeaderLine, "x[0, 0].timestamp uint64 (0, 0) []",
              "x[0, 0].ch0 float64 (0, 0) []", "x[0, 0].ch1 float64 (0, 0) []"},
             quietTimeLines("x[0, 0]")})},
    {"DIO bits keep their bit patterns",
     [] { return MATInterface(*chunkOf<qmDioSample>({{7, 0xFFFFFFFFu}, {kBigTick, 5}}), true).element(); },
     dioStructLines("x", "uint64 (1, 2) [[7, 18446744073709551600]]", "uint32 (1, 2) [[4294967295, 5]]")},
    {"DIO chunk without samples keeps header and time",
     [] { return MATInterface(*chunkOf<qmDioSample>({}), true).element(); },
     dioStructLines("x", "uint64 (0, 0) []", "uint32 (0, 0) []")},
    {"doubles on a 2 x 3 grid fill row by row",
     [] { return MATInterface(*chunkOf(sixDoubles(), 2, 3), false).element(); },
     {"x struct (1, 1) header,timestamp,value", kHeaderLine,
      "x[0, 0].timestamp uint64 (2, 3) [[100, 101, 102], [103, 104, 105]]",
      "x[0, 0].value float64 (2, 3) [[0.5, 1.5, 2.5], [3.5, 4.5, 5.5]]"}},
    {"doubles on a grid that does not hold them stay a row",
     [] { return MATInterface(*chunkOf(sixDoubles(), 2, 2), false).element(); },
     {"x struct (1, 1) header,timestamp,value", kHeaderLine,
      "x[0, 0].timestamp uint64 (1, 6) [[100, 101, 102, 103, 104, 105]]",
      "x[0, 0].value float64 (1, 6) [[0.5, 1.5, 2.5, 3.5, 4.5, 5.5]]"}},
    {"doubles without a grid are a row",
     [] { return MATInterface(*chunkOf(sixDoubles()), false).element(); },
     {"x struct (1, 1) header,timestamp,value", kHeaderLine,
      "x[0, 0].timestamp uint64 (1, 6) [[100, 101, 102, 103, 104, 105]]",
      "x[0, 0].value float64 (1, 6) [[0.5, 1.5, 2.5, 3.5, 4.5, 5.5]]"}},
    {"double chunk without samples",
     [] { return MATInterface(*chunkOf<CoreDouble>({}), false).element(); },
     {"x struct (1, 1) header,timestamp,value", kHeaderLine, "x[0, 0].timestamp uint64 (0, 0) []",
      "x[0, 0].value float64 (0, 0) []"}},
    {"complex samples give a complex value",
     [] { return MATInterface(*chunkOf<CoreComplex>({{1, 1.0, 2.0}, {2, 3.0, -4.0}}), false).element(); },
     {"x struct (1, 1) header,timestamp,value", kHeaderLine, "x[0, 0].timestamp uint64 (1, 2) [[1, 2]]",
      "x[0, 0].value complex128 (1, 2) [[(1+2j), (3-4j)]]"}},
    {"complex samples on a 2 x 1 grid",
     [] { return MATInterface(*chunkOf<CoreComplex>({{1, 1.0, 2.0}, {2, 3.0, -4.0}}, 2, 1), false).element(); },
     {"x struct (1, 1) header,timestamp,value", kHeaderLine, "x[0, 0].timestamp uint64 (2, 1) [[1], [2]]",
      "x[0, 0].value complex128 (2, 1) [[(1+2j)], [(3-4j)]]"}},
    {"complex chunk without samples gives a real empty value",
     [] { return MATInterface(*chunkOf<CoreComplex>({}), false).element(); },
     {"x struct (1, 1) header,timestamp,value", kHeaderLine, "x[0, 0].timestamp uint64 (0, 0) []",
      "x[0, 0].value float64 (0, 0) []"}},
    {"PWA waves, one without bins",
     [] { return MATInterface(*chunkOf<qmPwaWave>({pwaWave(), qmPwaWave()}), false).element(); },
     {"x struct (1, 2) " + kPwaFieldList,
      "x[0, 0].timestamp uint64 (1, 1) [[11]]",
      "x[0, 0].samplecount uint64 (1, 1) [[1000]]",
      "x[0, 0].inputselect uint32 (1, 1) [[2]]",
      "x[0, 0].oscelect uint32 (1, 1) [[3]]",
      "x[0, 0].harmonic uint32 (1, 1) [[4]]",
      "x[0, 0].frequency float64 (1, 1) [[1000000.0]]",
      "x[0, 0].type uint8 (1, 1) [[1]]",
      "x[0, 0].mode uint8 (1, 1) [[2]]",
      "x[0, 0].overflow uint8 (1, 1) [[0]]",
      "x[0, 0].commensurable uint8 (1, 1) [[1]]",
      "x[0, 0].binphase float64 (1, 2) [[0.25, 0.75]]",
      "x[0, 0].x float64 (1, 2) [[1.5, 2.5]]",
      "x[0, 0].y float64 (1, 2) [[-1.5, -2.5]]",
      "x[0, 0].countbin uint32 (1, 2) [[7, 9]]",
      "x[0, 1].timestamp uint64 (1, 1) [[0]]",
      "x[0, 1].samplecount uint64 (1, 1) [[0]]",
      "x[0, 1].inputselect uint32 (1, 1) [[0]]",
      "x[0, 1].oscelect uint32 (1, 1) [[0]]",
      "x[0, 1].harmonic uint32 (1, 1) [[1]]",
      "x[0, 1].frequency float64 (1, 1) [[0.0]]",
      "x[0, 1].type uint8 (1, 1) [[0]]",
      "x[0, 1].mode uint8 (1, 1) [[0]]",
      "x[0, 1].overflow uint8 (1, 1) [[0]]",
      "x[0, 1].commensurable uint8 (1, 1) [[0]]",
      "x[0, 1].binphase float64 (1, 0) [[]]",
      "x[0, 1].x float64 (1, 0) [[]]",
      "x[0, 1].y float64 (1, 0) [[]]",
      "x[0, 1].countbin uint32 (1, 0) [[]]"}},
    {"PWA chunk without waves keeps its field names",
     [] { return MATInterface(*chunkOf<qmPwaWave>({}), false).element(); },
     {"x struct (1, 0) " + kPwaFieldList}},
};

// Each case gets a file of its own named by its index. A nonzero status means scipy failed to load
// the file; ASSERT_EQ then returns from the whole test, so the remaining cases are skipped.
TEST(MATSamples, ChunksLoadInScipy) {
  int index = 0;
  for (const ConversionCase& c : kChunkCases) {
    SCOPED_TRACE(c.name);
    const ScipyDump dump = dumpAsVariable(c.convert(), "samples_chunk_" + std::to_string(index++));
    ASSERT_EQ(dump.status, 0) << dump.output;
    EXPECT_EQ(withoutHeaderFields(dump.lines), c.expected) << dump.output;
  }
}

TEST(MATSamples, HeaderComesFromTheChunk) {
  // A 1 x 2 grid matches the two samples, and it must appear in fields 12 and 13.
  auto chunk = chunkOf<qmDioSample>({{1, 2}, {3, 4}}, 1, 2);
  chunk->header->systemtime = 42;
  chunk->header->name = "run";
  chunk->header->bandwidth = 1.5;
  const ScipyDump dump = dumpAsVariable(MATInterface(*chunk, true).element(), "samples_header");
  ASSERT_EQ(dump.status, 0) << dump.output;
  // Field indexes follow kHeaderFieldList: 0 is systemtime, 6 name, 12 and 13 the grid, 22
  // bandwidth.
  const auto fields = underPrefix(dump.lines, "x[0, 0].header[0, 0].");
  ASSERT_EQ(fields.size(), 25u) << dump.output;
  EXPECT_EQ(fields[0], "systemtime uint64 (1, 1) [[42]]");
  // The name is shown as the hex of its bytes, three bytes for a three-character name.
  EXPECT_EQ(fields[6], "name char (1,) ['72756e']");
  EXPECT_EQ(fields[12], "gridrows uint32 (1, 1) [[1]]");
  EXPECT_EQ(fields[13], "gridcols uint32 (1, 1) [[2]]");
  EXPECT_EQ(fields[22], "bandwidth float64 (1, 1) [[1.5]]");
}

// A chunk whose header pointer was emptied must not crash the save: its samples are
// written as a row and its header struct is that of an all-zero header.
TEST(MATSamples, ChunkWithoutHeaderGetsAZeroHeader) {
  // Covers four kinds, with both values of the second MATInterface argument.
  const std::vector<std::function<MATBase::Ptr_t()>> conversions = {
      [] {
        auto chunk = chunkOf<qmAuxInSample>({{1, 1.0, 2.0}});
        chunk->header.reset();
        return MATInterface(*chunk, true).element();
      },
      [] {
        auto chunk = chunkOf<qmDioSample>({{1, 2}});
        chunk->header.reset();
        return MATInterface(*chunk, true).element();
      },
      [] {
        auto chunk = chunkOf<CoreDouble>({{1, 2.0}});
        chunk->header.reset();
        return MATInterface(*chunk, false).element();
      },
      [] {
        auto chunk = chunkOf<CoreComplex>({{1, 2.0, 3.0}});
        chunk->header.reset();
        return MATInterface(*chunk, false).element();
      },
  };
  int index = 0;
  for (const auto& convert : conversions) {
    SCOPED_TRACE(index);
    const ScipyDump dump = dumpAsVariable(convert(), "samples_headerless_" + std::to_string(index++));
    ASSERT_EQ(dump.status, 0) << dump.output;
    // The header struct line with all 25 names must be present even though the chunk had no
    // header.
    EXPECT_NE(std::find(dump.lines.begin(), dump.lines.end(), kHeaderLine), dump.lines.end()) << dump.output;
    const auto fields = underPrefix(dump.lines, "x[0, 0].header[0, 0].");
    ASSERT_EQ(fields.size(), 25u) << dump.output;
    for (const std::string& field : fields) {
      // A field counts as zero if it is integer 0, double 0.0, or the empty name.
      const bool zero = field.find("[[0]]") != std::string::npos || field.find("[[0.0]]") != std::string::npos ||
                        field == "name char (0,) []";
      EXPECT_TRUE(zero) << field;
    }
    // The chunk's one sample must still be written, with timestamp 1.
    EXPECT_NE(std::find(dump.lines.begin(), dump.lines.end(), "x[0, 0].timestamp uint64 (1, 1) [[1]]"),
              dump.lines.end())
        << dump.output;
  }
}

/// A node of kind T whose only chunk is empty and whose last sample is set; the node's
/// time base is set to show that ticks are written as they are.
template <class T>
MATBase::Ptr_t nodeWithEmptyLastChunk(const T& last, bool useLastValue) {
  // setTimeBase of 1e-3 would shrink ticks if they were scaled; the kBigTick case expects the tick
  // unchanged.
  auto node = std::make_shared<qmData<T>>(true);
  node->setTimeBase(1e-3);
  node->chunks().push_back(makeDataChunk<T>());
  node->lastSample() = last;
  // With useLastValue true, double and complex write the last sample. Aux-in, DIO and PWA pass
  // false and write the empty chunk.
  return MATInterface(*node, useLastValue).element();
}

// With chunked output, three chunks give a (1, 3) cell of DIO structs, and the empty middle chunk
// has (0, 0) arrays.
MATBase::Ptr_t dioNodeInChunks() {
  auto node = std::make_shared<qmData<qmDioSample>>(true);
  node->setChunkedOutput(true);
  node->chunks().push_back(chunkOf<qmDioSample>({{1, 10}}));
  node->chunks().push_back(makeDataChunk<qmDioSample>());
  node->chunks().push_back(chunkOf<qmDioSample>({{3, 30}, {4, 40}}));
  return MATInterface(*node, false).element();
}

// Node-level cases: the last value versus the empty chunk, and chunked output.
const std::vector<ConversionCase> kNodeCases = {
    {"double node writes its last value from a zero header",
     [] { return nodeWithEmptyLastChunk(CoreDouble{kBigTick, 2.5}, true); },
     {"x struct (1, 1) header,timestamp,value", kHeaderLine,
      "x[0, 0].timestamp uint64 (1, 1) [[18446744073709551600]]", "x[0, 0].value float64 (1, 1) [[2.5]]"}},
    {"complex node writes its last value",
     [] { return nodeWithEmptyLastChunk(CoreComplex{99, 2.5, -1.0}, true); },
     {"x struct (1, 1) header,timestamp,value", kHeaderLine, "x[0, 0].timestamp uint64 (1, 1) [[99]]",
      "x[0, 0].value complex128 (1, 1) [[(2.5-1j)]]"}},
    {"aux-in node writes its empty chunk",
     [] { return nodeWithEmptyLastChunk(qmAuxInSample{99, 1.0, 2.0}, false); },
     joined({{"x struct (1, 1) header,timestamp,ch0,ch1,time", kHeaderLine, "x[0, 0].timestamp uint64 (0, 0) []",
              "x[0, 0].ch0 float64 (0, 0) []", "x[0, 0].ch1 float64 (0, 0) []"},
             quietTimeLines("x[0, 0]")})},
    {"DIO node writes its empty chunk",
     [] { return nodeWithEmptyLastChunk(qmDioSample{99, 3}, false); },
     dioStructLines("x", "uint64 (0, 0) []", "uint32 (0, 0) []")},
    {"PWA node writes its empty chunk",
     [] { return nodeWithEmptyLastChunk(pwaWave(), false); },
     {"x struct (1, 0) " + kPwaFieldList}},
    {"DIO node in chunks, the middle one empty",
     dioNodeInChunks,
     joined({{"x cell (1, 3)"},
             dioStructLines("x{[0, 0]}", "uint64 (1, 1) [[1]]", "uint32 (1, 1) [[10]]"),
             dioStructLines("x{[0, 1]}", "uint64 (0, 0) []", "uint32 (0, 0) []"),
             dioStructLines("x{[0, 2]}", "uint64 (1, 2) [[3, 4]]", "uint32 (1, 2) [[30, 40]]")})},
};

// Same procedure as the chunk cases, with files named samples_node_N.
TEST(MATSamples, NodesLoadInScipy) {
  int index = 0;
  for (const ConversionCase& c : kNodeCases) {
    SCOPED_TRACE(c.name);
    const ScipyDump dump = dumpAsVariable(c.convert(), "samples_node_" + std::to_string(index++));
    ASSERT_EQ(dump.status, 0) << dump.output;
    EXPECT_EQ(withoutHeaderFields(dump.lines), c.expected) << dump.output;
  }
}

// The last value of a double node goes out with an all-zero header, not with the
// header of the consumed chunk.
TEST(MATSamples, LastValueCarriesAZeroHeader) {
  // The chunk has a nonzero systemtime and a name but no samples. The last value must go out with
  // a zero header, not with this one.
  auto node = std::make_shared<qmData<CoreDouble>>(true);
  auto chunk = makeDataChunk<CoreDouble>();
  chunk->header->systemtime = 42;
  chunk->header->name = "old";
  node->chunks().push_back(chunk);
  node->lastSample() = CoreDouble{5, 1.25};
  const ScipyDump dump = dumpAsVariable(MATInterface(*node, true).element(), "samples_last_value_header");
  ASSERT_EQ(dump.status, 0) << dump.output;
  const auto fields = underPrefix(dump.lines, "x[0, 0].header[0, 0].");
  ASSERT_EQ(fields.size(), 25u) << dump.output;
  EXPECT_EQ(fields[0], "systemtime uint64 (1, 1) [[0]]");
  // An empty name prints as a (0,) char array.
  EXPECT_EQ(fields[6], "name char (0,) []");
}

// convert takes the dataloss and invalidtimestamp flags to set on a fresh chunk.
struct LossCase {
  const char* name;
  std::function<void(uint8_t dataloss, uint8_t invalid)> convert;
  bool reported;  ///< whether the kind has a time struct that reports loss
};

template <class T>
std::function<void(uint8_t, uint8_t)> convertWithLoss(T sample) {
  // The sample is captured by value, and each call builds a new chunk, so no flags carry over from
  // one call to the next.
  return [sample](uint8_t dataloss, uint8_t invalid) {
    auto chunk = chunkOf<T>({sample});
    chunk->dataloss = dataloss;
    chunk->invalidtimestamp = invalid;
    // blockloss and ratechange are always set, showing they never cause a warning.
    chunk->blockloss = 1;
    chunk->ratechange = 1;
    // Nothing is called on the object: the warnings come from constructing it.
    const MATInterface converted(*chunk, true);
  };
}

// Only aux-in and DIO chunks have a time struct, so only they are expected to warn.
const LossCase kLossCases[] = {
    {"aux-in", convertWithLoss(qmAuxInSample{1, 2.0, 3.0}), true},
    {"DIO", convertWithLoss(qmDioSample{1, 2}), true},
    {"double", convertWithLoss(CoreDouble{1, 2.0}), false},
    {"complex", convertWithLoss(CoreComplex{1, 2.0, 3.0}), false},
    {"PWA", convertWithLoss(pwaWave()), false},
};

// Each flag combination converts one chunk and must give at most one warning of each kind, data
// loss before timestamp delta.
TEST(MATSamples, LossIndicatorsAreWarnedOncePerChunk) {
  const std::string dataLoss = "Data loss detected. Check data loss indicators.";
  const std::string deltaLoss = "Timestamp delta detected. Timestamp data may be invalid.";
  for (const LossCase& c : kLossCases) {
    SCOPED_TRACE(c.name);
    struct Flags {
      uint8_t dataloss;
      uint8_t invalid;
      std::vector<std::string> warnings;
    };
    // All four combinations of the two flags, each with the warnings it should produce.
    const Flags flagCases[] = {{0, 0, {}}, {1, 0, {dataLoss}}, {0, 1, {deltaLoss}}, {1, 1, {dataLoss, deltaLoss}}};
    for (const Flags& flags : flagCases) {
      LogCapture capture;
      c.convert(flags.dataloss, flags.invalid);
      // Kinds without a time struct must stay silent whatever the flags.
      EXPECT_EQ(capture.messages("warning"), c.reported ? flags.warnings : std::vector<std::string>{})
          << int{flags.dataloss} << "/" << int{flags.invalid};
    }
  }
}

}  // namespace mat_samples_test
}  // namespace test
}  // namespace quelmar
