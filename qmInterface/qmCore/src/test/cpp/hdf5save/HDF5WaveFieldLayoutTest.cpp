// The data set names and extractors of the wave and event records: per-bin, per-channel,
// whole-buffer and replaced columns, and records matched to columns by name.
#include "HDF5FieldLayout.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quelmar {
namespace test {
namespace hdf5wavefieldlayouttest {

using Names = std::vector<std::string>;

// Runs the nine name listers on one record, in the order of LayoutCase::expected, so index 0 holds
// the float names and index 8 the string names; each lister appends to its own empty vector.
template <class T>
std::vector<Names> namesByKind(const T& record) {
  std::vector<Names> kinds(9);
  listFloatFieldNames(&record, kinds[0]);
  listDoubleFieldNames(&record, kinds[1]);
  listUInt8FieldNames(&record, kinds[2]);
  listUInt16FieldNames(&record, kinds[3]);
  listUInt32FieldNames(&record, kinds[4]);
  listUInt64FieldNames(&record, kinds[5]);
  listInt32FieldNames(&record, kinds[6]);
  listInt64FieldNames(&record, kinds[7]);
  listStringFieldNames(&record, kinds[8]);
  return kinds;
}

// Only one of the three sample vectors is filled in each case. The "int16 widened" case shows that
// 16-bit samples are listed under int32 as "wave", just like 32-bit ones.
qmScopeWave scopeWith(std::size_t floats, std::size_t int32s, std::size_t int16s) {
  qmScopeWave wave;
  wave.wavefloat.assign(floats, 1.5f);
  wave.waveint32.assign(int32s, -7);
  wave.waveint16.assign(int16s, int16_t{-3});
  return wave;
}

// Each signal gets two values, doubles {1, 2} and integers {3, 4}. The expected names come out
// sorted ("grid" before "x", "count" before "settling") whatever order is passed here.
CoreSweeperWave sweeperWith(const std::vector<std::string>& doubles, const std::vector<std::string>& integers) {
  CoreSweeperWave wave;
  for (const auto& name : doubles) wave.doubleSignals[name] = {1.0, 2.0};
  for (const auto& name : integers) wave.integerSignals[name] = {3, 4};
  return wave;
}

// A label for SCOPED_TRACE, a factory producing the names per kind, and the expected names per
// kind.
struct LayoutCase {
  const char* type;
  std::function<std::vector<Names>()> names;
  std::vector<Names> expected;  // float, double, uint8, uint16, uint32, uint64, int32, int64, string
};

TEST(HDF5WaveFieldLayout, NamesPerKindFollowTheRecordTables) {
  const Names scopeBytes = {"channelenable", "channelinput", "triggerenable", "triggerinput", "channelbwlimit",
                            "channelmath", "datatransfermode", "blockmarker", "flags", "sampleformat"};
  const Names scopeWords = {"enabledchannels", "sequencenumber", "segmentnumber", "totalsegments", "blocknumber"};
  const Names scopeStamps = {"timestamp", "firstsampletimestamp", "triggertimestamp", "totalsamples", "samplecount"};
  const Names spectrumHeader = {"moduleheader/bandwidth",  "moduleheader/rate",           "moduleheader/center",
                                "moduleheader/resolution", "moduleheader/aliasingreject", "moduleheader/nenbw",
                                "moduleheader/overlap"};
  // The spectrum's double names are the seven module header fields followed by its five per-bin
  // arrays.
  Names spectrumDoubles = spectrumHeader;
  spectrumDoubles.insert(spectrumDoubles.end(), {"filter", "grid", "r", "x", "y"});
  const LayoutCase cases[] = {
      {"qmPwaWave",
       [] { return namesByKind(qmPwaWave()); },
       {{},
        {"frequency", "binphase", "x", "y"},
        {"type", "mode", "overflow", "commensurable"},
        {},
        {"inputselect", "oscselect", "harmonic", "countbin"},
        {"timestamp", "samplecount"},
        {},
        {},
        {}}},
      {"qmScopeWave float",
       [] { return namesByKind(scopeWith(3, 0, 0)); },
       {{"channelscaling", "wave"}, {"dt", "channeloffset"}, scopeBytes, {}, scopeWords, scopeStamps, {}, {}, {}}},
      {"qmScopeWave int32",
       [] { return namesByKind(scopeWith(0, 3, 0)); },
       {{"channelscaling"}, {"dt", "channeloffset"}, scopeBytes, {}, scopeWords, scopeStamps, {"wave"}, {}, {}}},
      {"qmScopeWave int16 widened",
       [] { return namesByKind(scopeWith(0, 0, 3)); },
       {{"channelscaling"}, {"dt", "channeloffset"}, scopeBytes, {}, scopeWords, scopeStamps, {"wave"}, {}, {}}},
      {"qmTreeChanged",
       [] { return namesByKind(qmTreeChanged()); },
       {{}, {}, {}, {}, {}, {"timestamp", "action"}, {}, {}, {"name"}}},
      {"CoreSweeperWave",
       [] { return namesByKind(sweeperWith({"x", "grid"}, {"settling", "count"})); },
       {{}, {"grid", "x"}, {}, {}, {}, {"timestamp", "count", "settling"}, {}, {}, {}}},
      {"CoreSpectrumWave",
       [] { return namesByKind(CoreSpectrumWave(QM_SPECTRUM_RESULT_FFT, 2)); },
       {{},
        spectrumDoubles,
        {"moduleheader/flags", "moduleheader/sampleformat", "moduleheader/spectrummode", "moduleheader/window"},
        {},
        {},
        {"timestamp", "moduleheader/samplecount"},
        {},
        {},
        {}}},
      {"CoreAdvisorWave",
       [] { return namesByKind(CoreAdvisorWave()); },
       {{},
        {"grid", "x", "y"},
        {"moduleheader/flags", "moduleheader/sampleformat"},
        {},
        {},
        {"timestamp", "moduleheader/samplecount"},
        {},
        {},
        {}}},
      {"CoreAsyncReply",
       [] { return namesByKind(CoreAsyncReply()); },
       {{}, {}, {}, {"command"}, {"resultcode", "tag"}, {"timestamp", "sampletimestamp"}, {}, {}, {}}},
      {"CoreVectorData",
       [] { return namesByKind(CoreVectorData()); },
       {{}, {}, {"flags", "vector"}, {}, {}, {"timestamp"}, {}, {}, {}}},
      {"CoreImpedanceSample",
       [] { return namesByKind(CoreImpedanceSample()); },
       {{},
        {"real", "imag", "frequency", "phase", "param0", "param1", "drive", "bias"},
        {},
        {},
        {"flags", "trigger"},
        {"timestamp"},
        {},
        {},
        {}}},
      {"CoreCounterSample",
       [] { return namesByKind(CoreCounterSample()); },
       {{}, {}, {}, {}, {"trigger"}, {"timestamp"}, {"counter"}, {}, {}}},
      {"CoreTriggerSample",
       [] { return namesByKind(CoreTriggerSample()); },
       {{}, {}, {}, {}, {}, {"timestamp", "sampletick", "trigger", "missedtriggers", "awgtrigger", "dio", "sequenceindex"}, {}, {}, {}}},
  };
  // SCOPED_TRACE puts the case label on any failure, because every case runs through the same
  // EXPECT_EQ.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.names(), c.expected);
  }
}

// Every collection uses the group "/000/n", which is the path the left-out log message is expected
// to contain.
template <class E, class T>
HDF5Columns<E> collect(const std::vector<T>& records, Names& names) {
  return hdf5CollectColumns<E>(records, names, "/000/n");
}

// The three waves have 5, 0 and 2 bins, so 7 bins in all. Double column 0 (frequency) gets one
// value per wave (3), and columns 1 to 3 get one per bin (7). Among the uint32 columns, harmonic
// holds a default of 1 per wave, and countbin has 7 entries, the last of which is
// waves[2].bins[1].countbin = 9.
TEST(HDF5WaveFieldLayout, PwaBinsAddOneValuePerBinAndHeadersOnePerWave) {
  std::vector<qmPwaWave> waves(3);
  waves[0].bins.resize(5);
  waves[2].bins.resize(2);
  waves[2].bins[1].countbin = 9;
  Names doubles, words;
  const auto d = collect<double>(waves, doubles);
  const auto w = collect<uint32_t>(waves, words);
  EXPECT_EQ(d.at(0).size(), 3u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(d.at(i).size(), 7u);
  EXPECT_EQ(w.at(2), (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(w.at(3).size(), 7u);
  EXPECT_EQ(w.at(3).back(), 9u);
}

// channelscaling gives 4 floats per wave (8 for two waves), while wave concatenates 2 × 1000
// samples. The four byte columns named channel* also give 4 per wave, and triggerenable gives one
// per wave. A float scope has no int32 names, so the int32 collection is empty.
TEST(HDF5WaveFieldLayout, ScopeChannelsGiveFourValuesAndSixteenBitSamplesAreWidened) {
  const std::vector<qmScopeWave> floats = {scopeWith(1000, 0, 0), scopeWith(1000, 0, 0)};
  Names floatNames, byteNames, intNames;
  const auto f = collect<float>(floats, floatNames);
  EXPECT_EQ(f.at(0).size(), 8u);
  EXPECT_EQ(f.at(1).size(), 2000u);
  const auto b = collect<uint8_t>(floats, byteNames);
  for (const std::size_t i : {0, 1, 4, 5}) EXPECT_EQ(b.at(i).size(), 8u);
  EXPECT_EQ(b.at(2).size(), 2u);
  EXPECT_TRUE(collect<int32_t>(floats, intNames).empty());

  // The int16 samples, 2 from the first wave and 1 from the second, are widened into a single
  // int32 column of three -3 values.
  const std::vector<qmScopeWave> shorts = {scopeWith(0, 0, 2), scopeWith(0, 0, 1)};
  Names shortNames;
  EXPECT_EQ(collect<int32_t>(shorts, shortNames), (HDF5Columns<int32_t>{{-3, -3, -3}}));
}

// The first record fixes the columns as grid and x. The second record's values are matched by name
// and its "extra" is dropped. The third has no grid, so grid gets only 2 × 2 values while x gets 3
// × 2. Two records carry "extra", yet "left out" is logged once.
TEST(HDF5WaveFieldLayout, LaterRecordsAreMatchedByNameAndExtraValuesLoggedOnceAndLeftOut) {
  LogCapture log;
  const std::vector<CoreSweeperWave> waves = {sweeperWith({"grid", "x"}, {}), sweeperWith({"x", "extra", "grid"}, {}),
                                              sweeperWith({"x", "extra"}, {})};
  Names names;
  const auto columns = collect<double>(waves, names);
  EXPECT_EQ(names, (Names{"grid", "x"}));
  EXPECT_EQ(columns, (HDF5Columns<double>{{1, 2, 1, 2}, {1, 2, 1, 2, 1, 2}}));
  EXPECT_EQ(log.count("left out"), 1u) << log.text();
  EXPECT_TRUE(log.contains("/000/n")) << log.text();

  // A scope chunk whose first wave holds floats has no int32 column for a later wave: its
  // 32-bit samples are left out, and that is reported too (it once went unreported, the
  // first wave giving no int32 names at all). The float columns leave nothing out.
  const std::vector<qmScopeWave> mixed = {scopeWith(2, 0, 0), scopeWith(0, 3, 0)};
  Names intNames;
  EXPECT_TRUE(collect<int32_t>(mixed, intNames).empty());
  // Exactly one more "left out" line appears: the one for the second wave's int32 samples.
  EXPECT_EQ(log.count("left out"), 2u) << log.text();
  EXPECT_TRUE(log.contains("int32 values")) << log.text();
  Names floatNames;
  // Column 1 is "wave". It holds only the first wave's 2 floats, because the second wave has none,
  // and nothing new is logged.
  EXPECT_EQ(collect<float>(mixed, floatNames).at(1).size(), 2u);
  EXPECT_EQ(log.count("left out"), 2u) << log.text();
}

// Stored values keep their bits: resultcode -1 is read back as uint32 4294967295.
TEST(HDF5WaveFieldLayout, ValuesKeepTheirBitsAndVectorsKeepTheLastRecord) {
  CoreAsyncReply reply;
  reply.resultcode = -1;
  Names replyNames;
  EXPECT_EQ(collect<uint32_t>(std::vector<CoreAsyncReply>{reply}, replyNames).at(0),
            std::vector<uint32_t>{4294967295u});

  std::vector<CoreVectorData> vectors;
  // The three records hold vectors of 4, 2 and 6 bytes, each byte equal to its vector's length.
  for (const std::size_t n : {4, 2, 6}) vectors.emplace_back(std::vector<uint8_t>(n, static_cast<uint8_t>(n)));
  Names vectorNames;
  const auto bytes = collect<uint8_t>(vectors, vectorNames);
  // flags gives one byte per record. The vector column, in contrast, holds only the last record's
  // six bytes of value 6.
  EXPECT_EQ(bytes.at(0).size(), 3u);
  EXPECT_EQ(bytes.at(1), std::vector<uint8_t>(6, 6));

  CoreTriggerSample trigger;
  trigger.dio = 0xFFFFFFFFu;
  Names triggerNames;
  // uint64 column 5 is dio. Its 32-bit all-ones value is widened without sign extension to
  // 4294967295.
  EXPECT_EQ(collect<uint64_t>(std::vector<CoreTriggerSample>{trigger}, triggerNames).at(5),
            std::vector<uint64_t>{4294967295u});
}

}  // namespace hdf5wavefieldlayouttest
}  // namespace test
}  // namespace quelmar
