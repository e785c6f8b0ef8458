// Tree-change, sweeper, spectrum, advisor and async-reply chunks as MAT elements, loaded
// back by scipy: struct arrays of one element per record, wave signals matched by name.
#include "MATInterface.h"

#include "CoreAdvisorWave.h"
#include "CoreSpectrumWave.h"
#include "CoreSweeperWave.h"
#include "DataChunk.h"
#include "LogCapture.h"
#include "MATFileHeader.h"
#include "MATFileTestSupport.h"
#include "MATNodeConversion.h"
#include "MATScipyDump.h"
#include "MATStruct.h"
#include "TestSupport.h"
#include "ValueRecords.h"
#include "qmData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace test {
namespace mat_waves_test {

using Variables = MatVariables;

// Writes and loads the variables in one step through dumpMatVariables.
ScipyDump dumpVariables(const Variables& variables, const std::string& fileName) {
  return dumpMatVariables(variables, fileName);
}

/// The dump's lines of one variable.
std::vector<std::string> linesOf(const ScipyDump& dump, const std::string& variable) {
  std::vector<std::string> lines;
  for (const auto& line : dump.lines) {
    // A name followed by a space, '[' or '{' belongs to the variable. The '{' case admits the
    // lines of a cell's entries, such as "sweeps{[0, 1]}...". Header lines are kept here and
    // removed separately by withoutHeaderFields.
    if (line.compare(0, variable.size(), variable) == 0 && line.size() > variable.size() &&
        (line[variable.size()] == ' ' || line[variable.size()] == '[' || line[variable.size()] == '{')) {
      lines.push_back(line);
    }
  }
  return lines;
}

// Exact whole-line match, for checks on single lines such as header values.
bool hasLine(const ScipyDump& dump, const std::string& line) {
  return std::find(dump.lines.begin(), dump.lines.end(), line) != dump.lines.end();
}

/// The lines without the contents of the chunk-header structs (their field lists stay).
std::vector<std::string> withoutHeaderFields(std::vector<std::string> lines) {
  // Erase-remove drops every line inside a header struct. The header's own "... .header struct (1,
  // 1) ..." line has no '[' after "header", so it stays.
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find(".header[") != std::string::npos; }),
              lines.end());
  return lines;
}

// Must match the dumped field list character for character, since it is joined into expected
// lines.
const std::string kHeaderFields =
    "systemtime,createdtimestamp,changedtimestamp,flags,moduleFlags,chunksizebytes,name,status,groupindex,color,"
    "activerow,triggernumber,gridrows,gridcols,gridmode,gridoperation,griddirection,gridrepetitions,gridcoldelta,"
    "gridcoloffset,gridrowdelta,gridrowoffset,bandwidth,center,nenbw";

// Takes no grid parameters, so header values stay as makeDataChunk leaves them unless a test sets
// them, as the sweeper case does with gridrows 7.
template <class T>
std::shared_ptr<qmDataChunk<T>> chunkOf(std::vector<T> records) {
  auto chunk = makeDataChunk<T>();
  chunk->samples = std::move(records);
  return chunk;
}

// Every wave gets the same metadata (samplecount 2, flags 1, sampleformat 2, sweepmode 3,
// bandwidthmode 4), so expected lines differ between waves only in timestamp and signals.
// samplecount stays 2 whatever the signals' lengths.
CoreSweeperWave sweeperWave(uint64_t timestamp, std::map<std::string, std::vector<double>> doubles,
                            std::map<std::string, std::vector<uint64_t>> integers = {}) {
  CoreSweeperWave wave;
  wave.timestamp = timestamp;
  wave.samplecount = 2;
  wave.flags = 1;
  wave.sampleformat = 2;
  wave.sweepmode = 3;
  wave.bandwidthmode = 4;
  wave.doubleSignals = std::move(doubles);
  wave.integerSignals = std::move(integers);
  return wave;
}

// Each scalar holds a different value, so two swapped fields would show in the dump.
CoreSpectrumWave spectrumWave(uint64_t timestamp, std::map<std::string, std::vector<double>> doubles) {
  CoreSpectrumWave wave;
  wave.timestamp = timestamp;
  wave.samplecount = 2;
  wave.flags = 5;
  wave.sampleformat = 1;
  wave.spectrummode = 2;
  wave.window = 3;
  wave.bandwidth = 1.5;
  wave.rate = 2.5;
  wave.center = 3.5;
  wave.resolution = 4.5;
  wave.aliasingreject = 5.5;
  wave.nenbw = 6.5;
  wave.overlap = 0.25;
  wave.doubleSignals = std::move(doubles);
  return wave;
}

// Signals arrive as a std::map, so they come out in key order and not in the order written: y,
// grid, x becomes the fields grid, x, y.
CoreAdvisorWave advisorWave(uint64_t timestamp, std::map<std::string, std::vector<double>> doubles) {
  CoreAdvisorWave wave;
  wave.timestamp = timestamp;
  wave.samplecount = 2;
  wave.flags = 7;
  wave.sampleformat = 1;
  wave.doubleSignals = std::move(doubles);
  return wave;
}

// Converts one chunk with MATInterface's second argument set to true, as the vectors tests do.
template <class T>
MATBase::Ptr_t convert(const std::shared_ptr<qmDataChunk<T>>& chunk) {
  return MATInterface(*chunk, true).element();
}

/// A conversion with the warnings it logged.
struct Logged {
  MATBase::Ptr_t element;
  std::vector<std::string> warnings;
};

template <class T>
Logged convertLogged(const std::shared_ptr<qmDataChunk<T>>& chunk) {
  // Capture starts before the conversion and is read before log leaves scope, so only this
  // conversion's warnings are collected.
  LogCapture log(logging::warning);
  MATBase::Ptr_t element = convert(chunk);
  return Logged{element, log.messages("warning")};
}

// Tree-change and reply chunks give 1 by N struct arrays, one element per record. An empty chunk
// gives 1 by 0 with the same field names.
TEST(MATWaves, TreeChangeAndAsyncReplyRecordsBecomeStructArrays) {
  struct Case {
    const char* name;
    MATBase::Ptr_t element;
    std::vector<std::string> expected;
  };
  CoreAsyncReply reply;
  // (1 << 40) + 3, printed as 1099511627779 in the dump.
  reply.timestamp = (uint64_t{1} << 40) + 3;
  reply.sampletimestamp = 17;
  reply.command = 65535;
  // -1 appears in the dump as the uint32 4294967295.
  reply.resultcode = -1;
  reply.tag = 9;
  // The fields left unset here come out as zero in the dump.
  CoreAsyncReply second;
  second.command = 2;
  second.resultcode = 4;
  // Names are dumped as the hex of their bytes, and an empty name gives char (0,).
  const Case cases[] = {
      {"two_changes",
       convert(chunkOf<qmTreeChanged>({{11, 1, "/dev1/demods/0"}, {12, 4294967295u, ""}})),
       {"two_changes struct (1, 2) action,name",
        "two_changes[0, 0].action uint32 (1, 1) [[1]]",
        "two_changes[0, 0].name char (1,) ['2f646576312f64656d6f64732f30']",
        "two_changes[0, 1].action uint32 (1, 1) [[4294967295]]",
        "two_changes[0, 1].name char (0,) []"}},
      {"no_changes", convert(chunkOf<qmTreeChanged>({})), {"no_changes struct (1, 0) action,name"}},
      {"replies",
       convert(chunkOf<CoreAsyncReply>({reply, second})),
       {"replies struct (1, 2) timestamp,sampletimestamp,command,resultcode,tag",
        "replies[0, 0].timestamp uint64 (1, 1) [[1099511627779]]",
        "replies[0, 0].sampletimestamp uint64 (1, 1) [[17]]",
        "replies[0, 0].command uint32 (1, 1) [[65535]]",
        "replies[0, 0].resultcode uint32 (1, 1) [[4294967295]]",
        "replies[0, 0].tag uint32 (1, 1) [[9]]",
        "replies[0, 1].timestamp uint64 (1, 1) [[0]]",
        "replies[0, 1].sampletimestamp uint64 (1, 1) [[0]]",
        "replies[0, 1].command uint32 (1, 1) [[2]]",
        "replies[0, 1].resultcode uint32 (1, 1) [[4]]",
        "replies[0, 1].tag uint32 (1, 1) [[0]]"}},
      {"no_replies",
       convert(chunkOf<CoreAsyncReply>({})),
       {"no_replies struct (1, 0) timestamp,sampletimestamp,command,resultcode,tag"}},
  };
  Variables variables;
  for (const auto& c : cases) variables.emplace_back(c.name, c.element);
  const ScipyDump dump = dumpVariables(variables, "records");
  ASSERT_EQ(dump.status, 0) << dump.output;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linesOf(dump, c.name), c.expected);
  }
}

// Each wave kind is laid out as fixed fields, then double signals, then integer signals, each
// group in key order; the sweeper reads frequency, x, count. Only sweeper waves get a header
// field. An empty wave chunk gives 0 by 0 uint8, not a 1 by 0 struct.
TEST(MATWaves, WaveKindsBecomeStructArraysWithSignalFields) {
  struct Case {
    const char* name;
    MATBase::Ptr_t element;
    std::vector<std::string> expected;
  };
  // The second wave's empty "x" becomes 1 by 0 and its count holds a single value, so signal
  // lengths need not agree with samplecount or with each other.
  auto sweeper = chunkOf<CoreSweeperWave>({sweeperWave(100, {{"x", {1.5, 2.5}}, {"frequency", {10, 20}}},
                                                        {{"count", {uint64_t{1} << 50, 3}}}),
                                            sweeperWave(200, {{"x", {}}, {"frequency", {30, 40}}}, {{"count", {5}}})});
  sweeper->header->gridrows = 7;
  // The name holds a character reference. The check at the end of the test expects the header's
  // name as the UTF-8 bytes of the resolved character.
  sweeper->header->name = "sw&#233;ep";
  // The spectrum's integer signals are never filled by its module and never saved.
  CoreSpectrumWave spectrum = spectrumWave(300, {{"r", {0.5, 0.25}}, {"grid", {1, 2}}});
  spectrum.integerSignals["ignored"] = {1, 2};
  const Case cases[] = {
      {"sweeper",
       convert(sweeper),
       {"sweeper struct (1, 2) header,timestamp,samplecount,flags,sampleformat,sweepmode,bandwidthmode,frequency,x,"
        "count",
        "sweeper[0, 0].header struct (1, 1) " + kHeaderFields,
        "sweeper[0, 0].timestamp uint64 (1, 1) [[100]]",
        "sweeper[0, 0].samplecount uint64 (1, 1) [[2]]",
        "sweeper[0, 0].flags uint8 (1, 1) [[1]]",
        "sweeper[0, 0].sampleformat uint8 (1, 1) [[2]]",
        "sweeper[0, 0].sweepmode uint8 (1, 1) [[3]]",
        "sweeper[0, 0].bandwidthmode uint8 (1, 1) [[4]]",
        "sweeper[0, 0].frequency float64 (1, 2) [[10.0, 20.0]]",
        "sweeper[0, 0].x float64 (1, 2) [[1.5, 2.5]]",
        "sweeper[0, 0].count uint64 (1, 2) [[1125899906842624, 3]]",
        "sweeper[0, 1].header struct (1, 1) " + kHeaderFields,
        "sweeper[0, 1].timestamp uint64 (1, 1) [[200]]",
        "sweeper[0, 1].samplecount uint64 (1, 1) [[2]]",
        "sweeper[0, 1].flags uint8 (1, 1) [[1]]",
        "sweeper[0, 1].sampleformat uint8 (1, 1) [[2]]",
        "sweeper[0, 1].sweepmode uint8 (1, 1) [[3]]",
        "sweeper[0, 1].bandwidthmode uint8 (1, 1) [[4]]",
        "sweeper[0, 1].frequency float64 (1, 2) [[30.0, 40.0]]",
        "sweeper[0, 1].x float64 (1, 0) [[]]",
        "sweeper[0, 1].count uint64 (1, 1) [[5]]"}},
      {"spectrum",
       convert(chunkOf<CoreSpectrumWave>({spectrum})),
       {"spectrum struct (1, 1) timestamp,samplecount,flags,sampleformat,spectrummode,window,bandwidth,rate,center,"
        "resolution,aliasingreject,nenbw,overlap,grid,r",
        "spectrum[0, 0].timestamp uint64 (1, 1) [[300]]",
        "spectrum[0, 0].samplecount uint64 (1, 1) [[2]]",
        "spectrum[0, 0].flags uint8 (1, 1) [[5]]",
        "spectrum[0, 0].sampleformat uint8 (1, 1) [[1]]",
        "spectrum[0, 0].spectrummode uint8 (1, 1) [[2]]",
        "spectrum[0, 0].window uint8 (1, 1) [[3]]",
        "spectrum[0, 0].bandwidth float64 (1, 1) [[1.5]]",
        "spectrum[0, 0].rate float64 (1, 1) [[2.5]]",
        "spectrum[0, 0].center float64 (1, 1) [[3.5]]",
        "spectrum[0, 0].resolution float64 (1, 1) [[4.5]]",
        "spectrum[0, 0].aliasingreject float64 (1, 1) [[5.5]]",
        "spectrum[0, 0].nenbw float64 (1, 1) [[6.5]]",
        "spectrum[0, 0].overlap float64 (1, 1) [[0.25]]",
        "spectrum[0, 0].grid float64 (1, 2) [[1.0, 2.0]]",
        "spectrum[0, 0].r float64 (1, 2) [[0.5, 0.25]]"}},
      {"advisor",
       convert(chunkOf<CoreAdvisorWave>({advisorWave(400, {{"y", {-1}}, {"grid", {0}}, {"x", {2}}})})),
       {"advisor struct (1, 1) timestamp,samplecount,flags,sampleformat,grid,x,y",
        "advisor[0, 0].timestamp uint64 (1, 1) [[400]]",
        "advisor[0, 0].samplecount uint64 (1, 1) [[2]]",
        "advisor[0, 0].flags uint8 (1, 1) [[7]]",
        "advisor[0, 0].sampleformat uint8 (1, 1) [[1]]",
        "advisor[0, 0].grid float64 (1, 1) [[0.0]]",
        "advisor[0, 0].x float64 (1, 1) [[2.0]]",
        "advisor[0, 0].y float64 (1, 1) [[-1.0]]"}},
      {"no_sweeps", convert(chunkOf<CoreSweeperWave>({})), {"no_sweeps uint8 (0, 0) []"}},
      {"no_spectra", convert(chunkOf<CoreSpectrumWave>({})), {"no_spectra uint8 (0, 0) []"}},
      {"no_advice", convert(chunkOf<CoreAdvisorWave>({})), {"no_advice uint8 (0, 0) []"}},
  };
  Variables variables;
  for (const auto& c : cases) variables.emplace_back(c.name, c.element);
  const ScipyDump dump = dumpVariables(variables, "waves");
  ASSERT_EQ(dump.status, 0) << dump.output;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Header values are checked separately below, so only each header's field-list line takes part
    // in this comparison.
    EXPECT_EQ(withoutHeaderFields(linesOf(dump, c.name)), c.expected);
  }
  // Every wave of a sweeper chunk carries the chunk's header.
  for (const std::string wave : {"sweeper[0, 0]", "sweeper[0, 1]"}) {
    SCOPED_TRACE(wave);
    EXPECT_TRUE(hasLine(dump, wave + ".header[0, 0].gridrows uint32 (1, 1) [[7]]"));
    EXPECT_TRUE(hasLine(dump, wave + ".header[0, 0].name char (1,) ['7377c3a96570']"));
  }
}

// Field names come from the chunk's first wave. A later wave that lacks one of them gets an empty
// 0 by 0 uint8 in that slot, and signals the first wave lacks are dropped, named in one warning
// per conversion.
TEST(MATWaves, LaterWavesAreMatchedToTheFirstWavesSignalsByName) {
  struct Case {
    const char* name;
    Logged converted;
    std::vector<std::string> expected;
    std::vector<std::string> warnings;  ///< every warning the conversion logs, in order
  };
  // Three waves, so that a signal left out of two of them is still reported once.
  auto missingAndExtra = chunkOf<CoreAdvisorWave>({advisorWave(1, {{"a", {1}}, {"b", {2}}}),
                                                   advisorWave(2, {{"b", {3}}, {"c", {4}}}),
                                                   advisorWave(3, {{"a", {5}}, {"c", {6}}})});
  // Signals named like fixed fields (timestamp, flags), or an integer signal named like a double
  // one (x), are dropped; the double x keeps its value 1. The warning lists each name once,
  // sorted, even though flags occurs in both waves.
  auto fixedNames = chunkOf<CoreSweeperWave>(
      {sweeperWave(1, {{"x", {1}}, {"timestamp", {9}}}, {{"flags", {7}}, {"x", {8}}, {"count", {2}}}),
       sweeperWave(2, {{"x", {3}}}, {{"count", {4}}, {"flags", {6}}})});
  // Both the empty name and "rate", a fixed spectrum field, are dropped. The warning quotes the
  // empty name as ''.
  auto spectrumRate = chunkOf<CoreSpectrumWave>({spectrumWave(1, {{"rate", {9}}, {"", {8}}, {"r", {1}}})});
  const Case cases[] = {
      {"by_name",
       convertLogged(missingAndExtra),
       {"by_name struct (1, 3) timestamp,samplecount,flags,sampleformat,a,b",
        "by_name[0, 0].timestamp uint64 (1, 1) [[1]]",
        "by_name[0, 0].samplecount uint64 (1, 1) [[2]]",
        "by_name[0, 0].flags uint8 (1, 1) [[7]]",
        "by_name[0, 0].sampleformat uint8 (1, 1) [[1]]",
        "by_name[0, 0].a float64 (1, 1) [[1.0]]",
        "by_name[0, 0].b float64 (1, 1) [[2.0]]",
        "by_name[0, 1].timestamp uint64 (1, 1) [[2]]",
        "by_name[0, 1].samplecount uint64 (1, 1) [[2]]",
        "by_name[0, 1].flags uint8 (1, 1) [[7]]",
        "by_name[0, 1].sampleformat uint8 (1, 1) [[1]]",
        "by_name[0, 1].a uint8 (0, 0) []",
        "by_name[0, 1].b float64 (1, 1) [[3.0]]",
        "by_name[0, 2].timestamp uint64 (1, 1) [[3]]",
        "by_name[0, 2].samplecount uint64 (1, 1) [[2]]",
        "by_name[0, 2].flags uint8 (1, 1) [[7]]",
        "by_name[0, 2].sampleformat uint8 (1, 1) [[1]]",
        "by_name[0, 2].a float64 (1, 1) [[5.0]]",
        "by_name[0, 2].b uint8 (0, 0) []"},
       {"Signals 'c' of advisor waves are not saved in the MAT file: the chunk's first wave does not have them."}},
      {"fixed_names",
       convertLogged(fixedNames),
       {"fixed_names struct (1, 2) header,timestamp,samplecount,flags,sampleformat,sweepmode,bandwidthmode,x,count",
        "fixed_names[0, 0].header struct (1, 1) " + kHeaderFields,
        "fixed_names[0, 0].timestamp uint64 (1, 1) [[1]]",
        "fixed_names[0, 0].samplecount uint64 (1, 1) [[2]]",
        "fixed_names[0, 0].flags uint8 (1, 1) [[1]]",
        "fixed_names[0, 0].sampleformat uint8 (1, 1) [[2]]",
        "fixed_names[0, 0].sweepmode uint8 (1, 1) [[3]]",
        "fixed_names[0, 0].bandwidthmode uint8 (1, 1) [[4]]",
        "fixed_names[0, 0].x float64 (1, 1) [[1.0]]",
        "fixed_names[0, 0].count uint64 (1, 1) [[2]]",
        "fixed_names[0, 1].header struct (1, 1) " + kHeaderFields,
        "fixed_names[0, 1].timestamp uint64 (1, 1) [[2]]",
        "fixed_names[0, 1].samplecount uint64 (1, 1) [[2]]",
        "fixed_names[0, 1].flags uint8 (1, 1) [[1]]",
        "fixed_names[0, 1].sampleformat uint8 (1, 1) [[2]]",
        "fixed_names[0, 1].sweepmode uint8 (1, 1) [[3]]",
        "fixed_names[0, 1].bandwidthmode uint8 (1, 1) [[4]]",
        "fixed_names[0, 1].x float64 (1, 1) [[3.0]]",
        "fixed_names[0, 1].count uint64 (1, 1) [[4]]"},
       {"Signals 'flags', 'timestamp', 'x' of sweeper waves are not saved in the MAT file: a struct field needs a "
        "name of its own."}},
      {"spectrum_names",
       convertLogged(spectrumRate),
       {"spectrum_names struct (1, 1) timestamp,samplecount,flags,sampleformat,spectrummode,window,bandwidth,rate,"
        "center,resolution,aliasingreject,nenbw,overlap,r",
        "spectrum_names[0, 0].timestamp uint64 (1, 1) [[1]]",
        "spectrum_names[0, 0].samplecount uint64 (1, 1) [[2]]",
        "spectrum_names[0, 0].flags uint8 (1, 1) [[5]]",
        "spectrum_names[0, 0].sampleformat uint8 (1, 1) [[1]]",
        "spectrum_names[0, 0].spectrummode uint8 (1, 1) [[2]]",
        "spectrum_names[0, 0].window uint8 (1, 1) [[3]]",
        "spectrum_names[0, 0].bandwidth float64 (1, 1) [[1.5]]",
        "spectrum_names[0, 0].rate float64 (1, 1) [[2.5]]",
        "spectrum_names[0, 0].center float64 (1, 1) [[3.5]]",
        "spectrum_names[0, 0].resolution float64 (1, 1) [[4.5]]",
        "spectrum_names[0, 0].aliasingreject float64 (1, 1) [[5.5]]",
        "spectrum_names[0, 0].nenbw float64 (1, 1) [[6.5]]",
        "spectrum_names[0, 0].overlap float64 (1, 1) [[0.25]]",
        "spectrum_names[0, 0].r float64 (1, 1) [[1.0]]"},
       {"Signals '', 'rate' of spectrum waves are not saved in the MAT file: a struct field needs a name of its "
        "own."}},
  };
  Variables variables;
  for (const auto& c : cases) variables.emplace_back(c.name, c.converted.element);
  const ScipyDump dump = dumpVariables(variables, "matched_by_name");
  ASSERT_EQ(dump.status, 0) << dump.output;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(withoutHeaderFields(linesOf(dump, c.name)), c.expected);
  }
  // Warnings were captured when the case table was built, so this loop only compares the stored
  // lists.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.converted.warnings, c.warnings);
  }
}

TEST(MATWaves, NodesOfWaveAndRecordKinds) {
  // Chunked output gives a cell of the chunks' struct arrays.
  auto sweeps = std::make_shared<qmData<CoreSweeperWave>>(true);
  sweeps->setChunkedOutput(true);
  sweeps->chunks().push_back(chunkOf<CoreSweeperWave>({sweeperWave(1, {{"x", {1}}})}));
  sweeps->chunks().push_back(chunkOf<CoreSweeperWave>({sweeperWave(2, {{"x", {2}}}), sweeperWave(3, {{"x", {3}}})}));
  // A record node whose newest chunk is empty is written from that chunk, not its last record.
  auto changes = std::make_shared<qmData<qmTreeChanged>>(true);
  changes->chunks().push_back(chunkOf<qmTreeChanged>({{1, 2, "old"}}));
  changes->chunks().push_back(chunkOf<qmTreeChanged>({}));
  changes->lastSample() = qmTreeChanged{5, 6, "last"};
  // A node built with false whose only chunk is empty also gives 1 by 0; the tag 3 in lastSample
  // never appears.
  auto replies = std::make_shared<qmData<CoreAsyncReply>>(false);
  replies->chunks().push_back(chunkOf<CoreAsyncReply>({}));
  replies->lastSample().tag = 3;
  // A wave node with no chunks is written as an empty 0 by 0 uint8.
  auto spectra = std::make_shared<qmData<CoreSpectrumWave>>(true);
  const Variables variables = {
      {"sweeps", MATInterface(*sweeps, false).element()},
      {"changes", MATInterface(*changes, false).element()},
      {"replies", MATInterface(*replies, false).element()},
      {"spectra", MATInterface(*spectra, false).element()},
  };
  const ScipyDump dump = dumpVariables(variables, "wave_nodes");
  ASSERT_EQ(dump.status, 0) << dump.output;
  const std::string sweeperFields = " header,timestamp,samplecount,flags,sampleformat,sweepmode,bandwidthmode,x";
  const std::vector<std::string> sweepLines = {
      "sweeps cell (1, 2)",
      "sweeps{[0, 0]} struct (1, 1)" + sweeperFields,
      "sweeps{[0, 0]}[0, 0].x float64 (1, 1) [[1.0]]",
      "sweeps{[0, 1]} struct (1, 2)" + sweeperFields,
      "sweeps{[0, 1]}[0, 0].x float64 (1, 1) [[2.0]]",
      "sweeps{[0, 1]}[0, 1].timestamp uint64 (1, 1) [[3]]",
      "sweeps{[0, 1]}[0, 1].x float64 (1, 1) [[3.0]]",
  };
  // Each wave also carries header lines, which are not listed here. Each listed line is checked on
  // its own with hasLine, and a missing one is printed ahead of the whole dump.
  for (const auto& line : sweepLines) {
    EXPECT_TRUE(hasLine(dump, line)) << line << "\n" << dump.output;
  }
  EXPECT_EQ(linesOf(dump, "changes"), std::vector<std::string>{"changes struct (1, 0) action,name"});
  EXPECT_EQ(linesOf(dump, "replies"),
            std::vector<std::string>{"replies struct (1, 0) timestamp,sampletimestamp,command,resultcode,tag"});
  EXPECT_EQ(linesOf(dump, "spectra"), std::vector<std::string>{"spectra uint8 (0, 0) []"});
}

// A sweeper chunk without a header still gives each wave a zeroed header struct, whose name is an
// empty char.
TEST(MATWaves, SweeperChunkWithoutHeaderGetsAZeroHeader) {
  auto chunk = chunkOf<CoreSweeperWave>({sweeperWave(1, {{"x", {1}}})});
  chunk->header.reset();
  const ScipyDump dump = dumpVariables({{"sweep", convert(chunk)}}, "headerless");
  ASSERT_EQ(dump.status, 0) << dump.output;
  EXPECT_TRUE(hasLine(dump, "sweep[0, 0].header[0, 0].gridrows uint32 (1, 1) [[0]]")) << dump.output;
  EXPECT_TRUE(hasLine(dump, "sweep[0, 0].header[0, 0].name char (0,) []")) << dump.output;
}

}  // namespace mat_waves_test
}  // namespace test
}  // namespace quelmar
