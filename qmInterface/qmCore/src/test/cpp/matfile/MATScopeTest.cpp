// Scope wave chunks as MAT elements in both layouts, checked by what scipy loads from a
// file holding them; unsupported sample formats stop the conversion with their number.
#include "LogCapture.h"
#include "MATInterface.h"
#include "MATNodeConversion.h"
#include "MATSamplesFile.h"
#include "QMException.h"
#include "WaveNodes.h"

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace test {
namespace mat_scope_test {

using mat_samples_file::dumpAsVariable;
using mat_samples_file::kHeaderFieldList;
using mat_samples_file::underPrefix;

const std::string kScopeFieldList =
    "header,wave,timestamp,triggertimestamp,dt,channelenable,channelinput,triggerenable,triggerinput,channelbwlimit,"
    "channelmath,channelscaling,sequencenumber,segmentnumber,blocknumber,totalsamples,datatransfermode,blockmarker,"
    "flags,sampleformat";
const std::string kOldScopeFieldList = "dt,scopechannel,triggerchannel,bwlimit,wave";

/// A wave of the newer kinds with every described field set; its buffer of the sample
/// type holds channels x samples values counting up from -5 (none when values is 0).
qmScopeWave scopeWave(uint8_t sampleformat, uint32_t channels, uint32_t samples) {
  // Every field the newer layouts write is given a distinct value so the expected dump lines can
  // tell them apart, while firstsampletimestamp, enabledchannels, channeloffset, totalsegments and
  // samplecount are absent from kScopeFieldList and so must not appear as struct fields.
  qmScopeWave wave;
  // 2^64 - 16 lies between doubles, which are 2048 apart in this range, so the exact value in the
  // dump shows it was written as uint64 without passing through a double.
  wave.timestamp = 18446744073709551600ull;
  wave.firstsampletimestamp = 1;
  wave.triggertimestamp = 5000;
  wave.dt = 0.5;
  wave.enabledchannels = channels;
  wave.channelenable = {1, 1, 1, 0};
  wave.channelinput = {0, 1, 2, 8};
  wave.triggerenable = 1;
  wave.triggerinput = 2;
  wave.channelbwlimit = {1, 0, 1, 0};
  wave.channelmath = {0, 0, 0, 2};
  // The NaN in the last slot must come through as "nan" in a float32 row rather than being dropped
  // or turned into zero.
  wave.channelscaling = {0.5f, 1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
  wave.channeloffset = {0.1, 0.2, 0.3, 0.4};
  wave.sequencenumber = 7;
  wave.segmentnumber = 1;
  wave.totalsegments = 4;
  wave.blocknumber = 3;
  wave.totalsamples = samples;
  wave.datatransfermode = 2;
  wave.blockmarker = 1;
  wave.flags = 0;
  wave.sampleformat = sampleformat;
  wave.samplecount = samples;
  // Widened to size_t before multiplying, so the count of channels times samples is not computed
  // in 32 bits.
  const std::size_t values = std::size_t{channels} * samples;
  for (std::size_t k = 0; k < values; ++k) {
    // Values count up from -5 in buffer order; 3 channels of 4 samples give -5 through 6, and
    // format 0 stores them as int16.
    const int value = static_cast<int>(k) - 5;
    // Only the low two bits pick the buffer: 1 fills waveint32, 2 fills wavefloat, and both 0 and
    // 3 fill waveint16. Bit 2 (value 4) does not change what is stored, only how the converter
    // shapes it, and format 3 is filled here only so the converter has something to reject.
    switch (sampleformat & 0x3) {
      case 1:
        wave.waveint32.push_back(value);
        break;
      case 2:
        wave.wavefloat.push_back(static_cast<float>(value));
        break;
      default:
        wave.waveint16.push_back(static_cast<int16_t>(value));
        break;
    }
  }
  return wave;
}

// The fold pushes the waves in argument order, so index k of the resulting struct array is the
// k-th argument; with no arguments the chunk holds no waves.
template <class... Waves>
qmDataChunk<qmScopeWave>::Ptr_t scopeChunk(Waves... waves) {
  auto chunk = makeDataChunk<qmScopeWave>();
  (chunk->samples.push_back(std::move(waves)), ...);
  return chunk;
}

/// The scope node of a layout holding the chunk, converted as the MAT writer does.
MATBase::Ptr_t convertNode(bool timestamped, const qmDataChunk<qmScopeWave>::Ptr_t& chunk) {
  // The flag picks the layout: true gives the fields of kScopeFieldList with a header per wave,
  // false gives the five fields of kOldScopeFieldList.
  auto node = makeScopeWaveNode(timestamped);
  node->chunks().push_back(chunk);
  return MATInterface(*node, false).element();
}

TEST(MATScope, TimestampedWaveLoadsInScipy) {
  // Format 0 with 3 channels of 4 samples: the 12 int16 values -5..6 fill the wave matrix channel
  // by channel.
  const ScipyDump dump = dumpAsVariable(convertNode(true, scopeChunk(scopeWave(0, 3, 4))), "scope_full");
  ASSERT_EQ(dump.status, 0) << dump.output;
  // Each channel's run of 4 values becomes one column, so row r, column c holds buffer[c*4 + r];
  // row 1, column 2 is buffer[9] = 4.
  const std::vector<std::string> expected = {
      "x struct (1, 1) " + kScopeFieldList,
      "x[0, 0].header struct (1, 1) " + kHeaderFieldList,
      "x[0, 0].wave int16 (4, 3) [[-5, -1, 3], [-4, 0, 4], [-3, 1, 5], [-2, 2, 6]]",
      "x[0, 0].timestamp uint64 (1, 1) [[18446744073709551600]]",
      "x[0, 0].triggertimestamp uint64 (1, 1) [[5000]]",
      "x[0, 0].dt float64 (1, 1) [[0.5]]",
      "x[0, 0].channelenable uint8 (1, 4) [[1, 1, 1, 0]]",
      "x[0, 0].channelinput uint8 (1, 4) [[0, 1, 2, 8]]",
      "x[0, 0].triggerenable uint8 (1, 1) [[1]]",
      "x[0, 0].triggerinput uint8 (1, 1) [[2]]",
      "x[0, 0].channelbwlimit uint8 (1, 4) [[1, 0, 1, 0]]",
      "x[0, 0].channelmath uint8 (1, 4) [[0, 0, 0, 2]]",
      "x[0, 0].channelscaling float32 (1, 4) [[0.5, 1.0, 2.0, nan]]",
      "x[0, 0].sequencenumber uint32 (1, 1) [[7]]",
      "x[0, 0].segmentnumber uint32 (1, 1) [[1]]",
      "x[0, 0].blocknumber uint32 (1, 1) [[3]]",
      "x[0, 0].totalsamples uint64 (1, 1) [[4]]",
      "x[0, 0].datatransfermode uint8 (1, 1) [[2]]",
      "x[0, 0].blockmarker uint8 (1, 1) [[1]]",
      "x[0, 0].flags uint8 (1, 1) [[0]]",
      "x[0, 0].sampleformat uint8 (1, 1) [[0]]",
  };
  // The lines inside the header struct are dropped, leaving only the header's own line with its
  // field list to compare.
  EXPECT_EQ(mat_samples_file::withoutPrefix(dump.lines, "x[0, 0].header[0, 0]."), expected) << dump.output;
}

struct WaveCase {
  const char* name;
  qmScopeWave wave;
  std::string waveLine;  ///< the "wave" field as the dump shows it
  // Set exactly for the cases where the converter logs one "Scope wave of" warning and writes the
  // buffer as a single 1 x N row.
  bool reshaped;         ///< the buffer disagreed with the wave's counts and became a row
};

// Flag bit 3 (0x08) makes the converter count samples from totalsamples instead of samplecount, so
// the two are set together.
qmScopeWave withFlags(qmScopeWave wave, uint8_t flags, uint64_t totalsamples) {
  wave.flags = flags;
  wave.totalsamples = totalsamples;
  return wave;
}

qmScopeWave withSampleCount(qmScopeWave wave, uint32_t samplecount) {
  wave.samplecount = samplecount;
  return wave;
}

// Only the float buffer is replaced; the new values must still number channels times samples, or
// the wave is reshaped into a row.
qmScopeWave withFloats(qmScopeWave wave, std::vector<float> values) {
  wave.wavefloat.assign(values.begin(), values.end());
  return wave;
}

// A wave matrix takes its shape only when channels times the chosen sample count equals the buffer
// length. Format bit 2 transposes the same buffer, putting each channel in a row. In the bit 3
// cases 3 x 4 = 12 matches, and without bit 3 samplecount 4 is used even though totalsamples is 2.
// 16777217 is already rounded to 16777216 as a float literal. A mismatch such as 3 x 2 = 6 against
// 12 values, or 3 x 5 = 15, gives a 1 x 12 row in buffer order. The reference-mode wave counts 1 x
// 3 against an empty int16 buffer, so its referenced samples are not written.
const std::vector<WaveCase> kWaveCases = {
    {"int16, one column per channel", scopeWave(0, 3, 4),
     "int16 (4, 3) [[-5, -1, 3], [-4, 0, 4], [-3, 1, 5], [-2, 2, 6]]", false},
    {"int16, one column per sample instant", scopeWave(4, 3, 4),
     "int16 (3, 4) [[-5, -2, 1, 4], [-4, -1, 2, 5], [-3, 0, 3, 6]]", false},
    {"flags bit 3 takes totalsamples", withFlags(withSampleCount(scopeWave(0, 3, 4), 2), 0x08, 4),
     "int16 (4, 3) [[-5, -1, 3], [-4, 0, 4], [-3, 1, 5], [-2, 2, 6]]", false},
    {"flags without bit 3 take samplecount", withFlags(scopeWave(0, 3, 4), 0x07, 2),
     "int16 (4, 3) [[-5, -1, 3], [-4, 0, 4], [-3, 1, 5], [-2, 2, 6]]", false},
    {"int32 samples", scopeWave(1, 2, 3), "int32 (3, 2) [[-5, -2], [-4, -1], [-3, 0]]", false},
    {"int32 samples, one column per sample instant", scopeWave(5, 2, 3), "int32 (2, 3) [[-5, -3, -1], [-4, -2, 0]]",
     false},
    {"float samples are widened exactly", withFloats(scopeWave(2, 1, 3), {0.1f, -1.5f, 16777217.0f}),
     "float64 (3, 1) [[0.10000000149011612], [-1.5], [16777216.0]]", false},
    {"float samples, one column per sample instant", scopeWave(6, 2, 3),
     "float64 (2, 3) [[-5.0, -3.0, -1.0], [-4.0, -2.0, 0.0]]", false},
    {"no channels and no samples", scopeWave(0, 0, 0), "int16 (0, 0) []", false},
    {"channels without samples", scopeWave(0, 2, 0), "int16 (0, 2) []", false},
    {"totalsamples that disagree with the buffer give a row", withFlags(scopeWave(0, 3, 4), 0x08, 2),
     "int16 (1, 12) [[-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6]]", true},
    {"a samplecount beyond the buffer gives a row", withSampleCount(scopeWave(4, 3, 4), 5),
     "int16 (1, 12) [[-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6]]", true},
    {"no enabled channels but samples give a row", [] {
       qmScopeWave wave = scopeWave(1, 2, 2);
       // With zero channels the expected product is 0, not the 4 stored values, so the buffer
       // becomes a row.
       wave.enabledchannels = 0;
       return wave;
     }(),
     "int32 (1, 4) [[-5, -4, -3, -2]]", true},
    // 4 x 2^62 wraps to 0 in 64 bits: an empty buffer must not pass for a 2^62-sample wave.
    {"counts whose product wraps give a row", withFlags(scopeWave(0, 4, 0), 0x08, uint64_t{1} << 62),
     "int16 (1, 0) [[]]", true},
    {"a buffer of another sample type is not read", [] {
       qmScopeWave wave = scopeWave(0, 1, 2);
       // The other buffers get lengths that match nothing; format 0 reads only the two int16
       // values and shapes them 2 x 1.
       wave.waveint32 = {1, 2, 3};
       wave.wavefloat = {1.0f};
       return wave;
     }(),
     "int16 (2, 1) [[-5], [-4]]", false},
    {"a wave of a reference-mode record has no samples", [] {
       qmScopeWave wave = scopeWave(0, 1, 0);
       wave.samplecount = 3;
       // Static, so the array still exists when the case is converted after the lambda returns.
       static const int16_t kEventSamples[] = {1, 2, 3};
       wave.refint16 = kEventSamples;
       wave.refsamples = 3;
       return wave;
     }(),
     "int16 (1, 0) [[]]", true},
};

TEST(MATScope, WaveMatrixFollowsFormatAndCounts) {
  int index = 0;
  for (const WaveCase& c : kWaveCases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case keeps each case's warning count separate.
    LogCapture capture;
    const ScipyDump dump =
        dumpAsVariable(convertNode(true, scopeChunk(c.wave)), "scope_wave_" + std::to_string(index++));
    ASSERT_EQ(dump.status, 0) << dump.output;
    EXPECT_EQ(underPrefix(dump.lines, "x[0, 0].wave "), std::vector<std::string>{c.waveLine}) << dump.output;
    // sampleformat is written as given, including bit 2, not masked like the buffer choice.
    EXPECT_EQ(underPrefix(dump.lines, "x[0, 0].sampleformat "),
              std::vector<std::string>{"uint8 (1, 1) [[" + std::to_string(c.wave.sampleformat) + "]]"});
    // Only warnings starting with this text are counted, so other warnings do not affect the
    // reshape check.
    EXPECT_EQ(capture.count(logging::warning, "Scope wave of "), c.reshaped ? 1u : 0u) << capture.text();
  }
}

TEST(MATScope, ReshapedWaveNamesItsCounts) {
  LogCapture capture;
  // The chunk is converted directly rather than through a node; building the interface is enough
  // to log the reshape warning, whose text names samplecount 5, 3 channels, the 12 values held and
  // the 1 x 12 shape.
  const MATInterface converted(*scopeChunk(withSampleCount(scopeWave(0, 3, 4), 5)), true);
  EXPECT_EQ(capture.messages("warning"),
            std::vector<std::string>{"Scope wave of 5 samples on 3 channels holds 12 values; saved as a 1 x 12 row."});
}

TEST(MATScope, EveryWaveCarriesTheChunkHeader) {
  // Two waves give a 1 x 2 struct array; the second, format 1 with 2 channels of 1 sample, tests a
  // wave of another type in the same chunk.
  auto chunk = scopeChunk(scopeWave(0, 1, 2), scopeWave(1, 2, 1));
  chunk->header->systemtime = 42;
  chunk->header->name = "shot";
  const ScipyDump dump = dumpAsVariable(convertNode(true, chunk), "scope_two_waves");
  ASSERT_EQ(dump.status, 0) << dump.output;
  const auto first = underPrefix(dump.lines, "x[0, 0].header[0, 0].");
  // kHeaderFieldList has 25 names, so every header field must be present.
  ASSERT_EQ(first.size(), 25u) << dump.output;
  EXPECT_EQ(first[0], "systemtime uint64 (1, 1) [[42]]");
  // Index 6 is the name field, seventh in the header field list.
  EXPECT_EQ(first[6], "name char (1,) ['73686f74']");
  // The second wave carries the same chunk header as the first, field for field.
  EXPECT_EQ(underPrefix(dump.lines, "x[0, 1].header[0, 0]."), first);
  // One sample on two channels gives one row with a column per channel.
  EXPECT_EQ(underPrefix(dump.lines, "x[0, 1].wave "), std::vector<std::string>{"int32 (1, 2) [[-5, -4]]"});
}

TEST(MATScope, TimestampedWaveWithoutChunkHeaderGetsAZeroHeader) {
  auto chunk = scopeChunk(scopeWave(0, 1, 2));
  // Without a chunk header the timestamped layout still writes all 25 header fields, filled with
  // zeros.
  chunk->header.reset();
  const ScipyDump dump = dumpAsVariable(convertNode(true, chunk), "scope_headerless");
  ASSERT_EQ(dump.status, 0) << dump.output;
  const auto fields = underPrefix(dump.lines, "x[0, 0].header[0, 0].");
  ASSERT_EQ(fields.size(), 25u) << dump.output;
  EXPECT_EQ(fields[0], "systemtime uint64 (1, 1) [[0]]");
  EXPECT_EQ(underPrefix(dump.lines, "x[0, 0].wave "), std::vector<std::string>{"int16 (2, 1) [[-5], [-4]]"});
}

/// A wave of the older kind: one channel of 16-bit samples and a few settings.
qmScopeWave oldWave(std::vector<int16_t> samples) {
  // The older layout writes channelinput[0] as scopechannel, triggerinput as triggerchannel,
  // channelbwlimit[0] as bwlimit, and the int16 buffer as a 1 x N row.
  qmScopeWave wave;
  wave.dt = 0.25;
  wave.enabledchannels = 1;
  wave.channelenable = {1, 0, 0, 0};
  wave.channelinput = {3, 0, 0, 0};
  wave.triggerinput = 1;
  wave.channelbwlimit = {1, 0, 0, 0};
  wave.samplecount = static_cast<uint32_t>(samples.size());
  wave.totalsamples = samples.size();
  wave.waveint16.assign(samples.begin(), samples.end());
  return wave;
}

struct OldCase {
  const char* name;
  qmDataChunk<qmScopeWave>::Ptr_t chunk;
  std::vector<std::string> expected;
};

qmScopeWave withFormat(qmScopeWave wave, uint8_t sampleformat) {
  wave.sampleformat = sampleformat;
  return wave;
}

// The older layout does not reject unsupported formats: format 7 with an empty buffer gives a 1 x
// 0 wave, and format 3 writes its four int16 values as one 1 x 4 row. A format-1 wave writes only
// its empty int16 buffer, and a chunk with no waves gives a 1 x 0 struct array.
const std::vector<OldCase> kOldCases = {
    {"one wave", scopeChunk(oldWave({-3, 0, 32767})),
     {"x struct (1, 1) " + kOldScopeFieldList, "x[0, 0].dt float64 (1, 1) [[0.25]]",
      "x[0, 0].scopechannel uint8 (1, 1) [[3]]", "x[0, 0].triggerchannel uint8 (1, 1) [[1]]",
      "x[0, 0].bwlimit uint8 (1, 1) [[1]]", "x[0, 0].wave int16 (1, 3) [[-3, 0, 32767]]"}},
    {"an empty buffer and an unsupported format",
     scopeChunk(oldWave({-32768}), withFormat(oldWave({}), 7), scopeWave(3, 2, 2)),
     {"x struct (1, 3) " + kOldScopeFieldList, "x[0, 0].dt float64 (1, 1) [[0.25]]",
      "x[0, 0].scopechannel uint8 (1, 1) [[3]]", "x[0, 0].triggerchannel uint8 (1, 1) [[1]]",
      "x[0, 0].bwlimit uint8 (1, 1) [[1]]", "x[0, 0].wave int16 (1, 1) [[-32768]]",
      "x[0, 1].dt float64 (1, 1) [[0.25]]", "x[0, 1].scopechannel uint8 (1, 1) [[3]]",
      "x[0, 1].triggerchannel uint8 (1, 1) [[1]]", "x[0, 1].bwlimit uint8 (1, 1) [[1]]",
      "x[0, 1].wave int16 (1, 0) [[]]", "x[0, 2].dt float64 (1, 1) [[0.5]]",
      "x[0, 2].scopechannel uint8 (1, 1) [[0]]", "x[0, 2].triggerchannel uint8 (1, 1) [[2]]",
      "x[0, 2].bwlimit uint8 (1, 1) [[1]]", "x[0, 2].wave int16 (1, 4) [[-5, -4, -3, -2]]"}},
    {"a 32-bit wave writes only its 16-bit buffer", scopeChunk(scopeWave(1, 2, 2)),
     {"x struct (1, 1) " + kOldScopeFieldList, "x[0, 0].dt float64 (1, 1) [[0.5]]",
      "x[0, 0].scopechannel uint8 (1, 1) [[0]]", "x[0, 0].triggerchannel uint8 (1, 1) [[2]]",
      "x[0, 0].bwlimit uint8 (1, 1) [[1]]", "x[0, 0].wave int16 (1, 0) [[]]"}},
    {"no waves", scopeChunk(), {"x struct (1, 0) " + kOldScopeFieldList}},
};

TEST(MATScope, OlderWavesLoadInScipy) {
  int index = 0;
  for (const OldCase& c : kOldCases) {
    SCOPED_TRACE(c.name);
    const ScipyDump dump = dumpAsVariable(convertNode(false, c.chunk), "scope_old_" + std::to_string(index++));
    ASSERT_EQ(dump.status, 0) << dump.output;
    // The whole dump is compared, so the older layout must add no header or other field beyond its
    // five.
    EXPECT_EQ(dump.lines, c.expected) << dump.output;
  }
}

TEST(MATScope, EmptyChunkGivesAnEmptyStructArray) {
  // The node's last wave is never written in place of its empty last chunk.
  for (const bool timestamped : {true, false}) {
    SCOPED_TRACE(timestamped);
    auto node = makeScopeWaveNode(timestamped);
    node->chunks().push_back(makeDataChunk<qmScopeWave>());
    // The last sample is set to a nonempty wave, yet the dump must still show an empty 1 x 0
    // struct array.
    node->lastSample() = scopeWave(0, 1, 3);
    const ScipyDump dump =
        dumpAsVariable(MATInterface(*node, false).element(), std::string("scope_empty_") + (timestamped ? "1" : "0"));
    ASSERT_EQ(dump.status, 0) << dump.output;
    EXPECT_EQ(dump.lines,
              std::vector<std::string>{"x struct (1, 0) " + (timestamped ? kScopeFieldList : kOldScopeFieldList)});
  }
}

TEST(MATScope, UnsupportedSampleFormatStopsTheConversion) {
  // Both formats have 3 in their low two bits, the combination the converter rejects.
  const uint8_t formats[] = {3, 7};
  for (const uint8_t format : formats) {
    SCOPED_TRACE(int{format});
    // The bad wave follows a good one: nothing of the chunk may come out.
    auto chunk = scopeChunk(scopeWave(0, 1, 2), withFormat(scopeWave(0, 1, 2), format));
    try {
      // The exception must come from the conversion itself; reaching the next line means none was
      // thrown.
      convertNode(true, chunk);
      ADD_FAILURE() << "no exception";
    } catch (const QMException& e) {
      // The message ends with the format as a decimal number.
      EXPECT_STREQ(e.what(), ("Not supported scope sample format " + std::to_string(format)).c_str());
      // The throw_function info names the function that raised the exception; the checks below
      // require it to be the MATInterface constructor for qmScopeWave chunks.
      const char* const* function = boost::get_error_info<boost::throw_function>(e);
      ASSERT_NE(function, nullptr);
      EXPECT_NE(std::string(*function).find("MATInterface::MATInterface("), std::string::npos) << *function;
      EXPECT_NE(std::string(*function).find("qmScopeWave"), std::string::npos) << *function;
    }
  }
}

}  // namespace mat_scope_test
}  // namespace test
}  // namespace quelmar
