// What a node gives as a whole (no chunks, a cell of chunks, the newest chunk, the last
// value), the shape of a chunk's arrays, and the chunk-header and time structs.
#include "LogCapture.h"
#include "MATArray.h"
#include "MATChunkParts.h"
#include "MATFileTestSupport.h"
#include "MATSubelements.h"
#include "SampleNodes.h"
#include "ValueNodes.h"
#include "qmNodeNone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace quelmar {
namespace test {
namespace {

using Lines = std::vector<std::string>;

// The 25 header field names, in the order the struct line of a dump lists them; gridreserved is
// not among them.
const std::string kHeaderFields =
    "systemtime,createdtimestamp,changedtimestamp,flags,moduleFlags,chunksizebytes,name,status,groupindex,color,"
    "activerow,triggernumber,gridrows,gridcols,gridmode,gridoperation,griddirection,gridrepetitions,gridcoldelta,"
    "gridcoloffset,gridrowdelta,gridrowoffset,bandwidth,center,nenbw";
// The six fields of a chunk's time struct, in dump order.
const std::string kTimeFields = "trigger,dataloss,blockloss,ratechange,invalidtimestamp,mindelta";

/// The lines of one variable with the variable's name cut off, to compare the element
/// of one case with that of another.
Lines relative(const Lines& lines, const std::string& name) {
  // Every line is assumed to begin with the variable's name, and the first name.size() characters
  // are cut unchecked. For example, "noChunks uint8 (0, 0) []" with name "noChunks" becomes "
  // uint8 (0, 0) []". The leading space is kept, so the expected lines start with one.
  Lines cut;
  // std::string::substr throws std::out_of_range if a line is shorter than the name.
  for (const auto& line : lines) cut.push_back(line.substr(name.size()));
  return cut;
}

/// What follows prefix in the lines that start with it.
Lines after(const Lines& lines, const std::string& prefix) {
  Lines kept;
  for (const auto& line : lines) {
    // rfind starting at position 0 can only match at 0, so this is a starts-with test that never
    // scans the rest of the line.
    if (line.rfind(prefix, 0) == 0) kept.push_back(line.substr(prefix.size()));
  }
  return kept;
}

/// Lines of the variable that start with prefix (after the variable's name).
Lines selected(const Lines& lines, const std::string& name, const std::string& prefix) {
  Lines kept;
  // The name is cut first, so prefix is given relative to the variable, as in "[0, 0].header[0,
  // 0].name".
  for (const auto& line : relative(lines, name)) {
    if (line.rfind(prefix, 0) == 0) kept.push_back(line);
  }
  return kept;
}

// The case name is also the variable's name in the shared file, which is why expected is relative
// to it.
struct NodeCase {
  const char* name;
  // A factory rather than a node, so the node is built only when the test runs.
  std::function<qmNode::Ptr_t()> node;
  Lines expected;  // relative to the variable, without the fields of chunk headers
};

// This node has two chunks, {1, 11} and then an empty one, and is not chunked, so only its newest
// chunk counts. Because that chunk is empty, the expected dump shows the last sample instead.
qmNode::Ptr_t integerWithEmptyLastChunk() {
  // Without the chunked flag, only the newest chunk is converted.
  auto node = makeMatNode<CoreInteger>({{{1, 11}}, {}});
  // The empty chunk's own header must not reach the file: the last value gets a zero one.
  node->chunks().back()->header->name = "stale";
  // A 1 x 1 grid would fit the one last value. If this header leaked into the output, the header
  // comparison with zeroHeader below would fail.
  node->chunks().back()->header->gridrows = 1;
  node->chunks().back()->header->gridcols = 1;
  // Timestamp 9 and value -42 are the figures the "integerLastValue" case expects.
  node->lastSample() = {9, -42};
  return node;
}

// This node has the same empty-newest-chunk layout but holds samples, and for samples the empty
// chunk is converted as it is: its header and time struct stay.
qmNode::Ptr_t demodWithEmptyLastChunk() {
  auto node = makeMatNode<qmDemodSample>({{qmDemodSample{}}, {}});
  node->chunks().back()->header->name = "kept";
  // This shows up as dataloss True in the expected time struct, which proves the empty chunk
  // itself was written.
  node->chunks().back()->dataloss = 1;
  node->lastSample().timestamp = 99;  // not used for samples
  return node;
}

// Each expected list leaves out the lines of the header's fields. Those are compared separately
// against zeroHeader.
const NodeCase kNodeCases[] = {
    {"noChunks", [] { return makeMatNode<CoreInteger>({}); }, {" uint8 (0, 0) []"}},
    {"noChunksChunked", [] { return makeMatNode<qmDemodSample>({}, true); }, {" uint8 (0, 0) []"}},
    {"noneNode", [] { return std::make_shared<qmNodeNone>(); }, {" uint8 (0, 0) []"}},
    {"chunkedOneEmpty", [] { return makeMatNode<CoreInteger>({{}}, true); }, {" cell (0, 0)"}},
    {"chunkedOneFull",
     [] {
       // With chunked output, even one chunk becomes a 1 x 1 cell wrapping the chunk struct.
       return makeMatNode<CoreInteger>({{{3, 4}}}, true);
     },
     {" cell (1, 1)", "{[0, 0]} struct (1, 1) header,timestamp,value",
      "{[0, 0]}[0, 0].header struct (1, 1) " + kHeaderFields, "{[0, 0]}[0, 0].timestamp uint64 (1, 1) [[3]]",
      "{[0, 0]}[0, 0].value int64 (1, 1) [[4]]"}},
    {"chunkedMiddleEmpty",
     [] {
       // The empty middle chunk still takes its own cell slot {[0, 1]} with (0, 0) arrays, so the
       // cell is (1, 3): one slot per chunk.
       return makeMatNode<CoreInteger>({{{1, 10}}, {}, {{2, 20}, {3, 30}}}, true);
     },
     {" cell (1, 3)", "{[0, 0]} struct (1, 1) header,timestamp,value",
      "{[0, 0]}[0, 0].header struct (1, 1) " + kHeaderFields, "{[0, 0]}[0, 0].timestamp uint64 (1, 1) [[1]]",
      "{[0, 0]}[0, 0].value int64 (1, 1) [[10]]", "{[0, 1]} struct (1, 1) header,timestamp,value",
      "{[0, 1]}[0, 0].header struct (1, 1) " + kHeaderFields, "{[0, 1]}[0, 0].timestamp uint64 (0, 0) []",
      "{[0, 1]}[0, 0].value int64 (0, 0) []", "{[0, 2]} struct (1, 1) header,timestamp,value",
      "{[0, 2]}[0, 0].header struct (1, 1) " + kHeaderFields, "{[0, 2]}[0, 0].timestamp uint64 (1, 2) [[2, 3]]",
      "{[0, 2]}[0, 0].value int64 (1, 2) [[20, 30]]"}},
    {"newestChunkOnly",
     [] {
       // Not chunked: of (1, 10) and (2, 20), only the newest chunk's sample appears.
       return makeMatNode<CoreInteger>({{{1, 10}}, {{2, 20}}});
     },
     {" struct (1, 1) header,timestamp,value", "[0, 0].header struct (1, 1) " + kHeaderFields,
      "[0, 0].timestamp uint64 (1, 1) [[2]]", "[0, 0].value int64 (1, 1) [[20]]"}},
    {"integerLastValue",
     integerWithEmptyLastChunk,
     {" struct (1, 1) header,timestamp,value", "[0, 0].header struct (1, 1) " + kHeaderFields,
      "[0, 0].timestamp uint64 (1, 1) [[9]]", "[0, 0].value int64 (1, 1) [[-42]]"}},
    {"bytesLastValue",
     [] {
       // The string last value becomes a 1 x 1 cell holding one uint8 per character, so two
       // characters give a (1, 2) row.
       auto node = makeMatNode<std::string>({{}});
       node->lastSample() = "hi";
       return node;
     },
     {" cell (1, 1)", "{[0, 0]} uint8 (1, 2) [[104, 105]]"}},
    {"stringLastValue",
     [] {
       // The CoreString value has no header field; its timestamp and value each sit in a 1 x 1
       // cell.
       auto node = makeMatNode<CoreString>({{}});
       node->lastSample() = {8, "z"};
       return node;
     },
     {" struct (1, 1) timestamp,value", "[0, 0].timestamp cell (1, 1)", "[0, 0].timestamp{[0, 0]} uint64 (1, 1) [[8]]",
      "[0, 0].value cell (1, 1)", "[0, 0].value{[0, 0]} uint8 (1, 1) [[122]]"}},
    {"demodEmptyLastChunk",
     demodWithEmptyLastChunk,
     {" struct (1, 1) header,timestamp,x,y,frequency,phase,bits,auxin0,auxin1,time",
      "[0, 0].header struct (1, 1) " + kHeaderFields, "[0, 0].timestamp uint64 (0, 0) []", "[0, 0].x float64 (0, 0) []",
      "[0, 0].y float64 (0, 0) []", "[0, 0].frequency float64 (0, 0) []", "[0, 0].phase float64 (0, 0) []",
      "[0, 0].bits uint32 (0, 0) []", "[0, 0].auxin0 float64 (0, 0) []", "[0, 0].auxin1 float64 (0, 0) []",
      "[0, 0].time struct (1, 1) " + kTimeFields, "[0, 0].time[0, 0].trigger uint64 (1, 1) [[0]]",
      "[0, 0].time[0, 0].dataloss bool (1, 1) [[True]]", "[0, 0].time[0, 0].blockloss bool (1, 1) [[False]]",
      "[0, 0].time[0, 0].ratechange bool (1, 1) [[False]]", "[0, 0].time[0, 0].invalidtimestamp bool (1, 1) [[False]]",
      "[0, 0].time[0, 0].mindelta uint64 (1, 1) [[0]]"}},
};

// All cases go into one file as separate variables, so scipy runs once. The lines come back
// grouped by variable name.
TEST(MATNodeConversion, NodesGiveTheElementOfTheirChunks) {
  std::vector<std::pair<std::string, MATBase::Ptr_t>> variables;
  // Each case's factory is called once here; the node lives only for this conversion.
  for (const auto& c : kNodeCases) variables.emplace_back(c.name, matElementOf(*c.node()));
  // The conversion of makeChunkHeader() is the reference for an all-zero header that the header
  // checks compare against.
  variables.emplace_back("zeroHeader", makeChunkHeaderStruct(*makeChunkHeader()));
  auto loaded = scipyLinesByVariable(variables);
  for (const auto& c : kNodeCases) {
    SCOPED_TRACE(c.name);
    // withoutHeaderFields removes the per-field header lines, leaving only the header struct line
    // that expected lists.
    EXPECT_EQ(withoutHeaderFields(relative(loaded[c.name], c.name)), c.expected);
  }
  // The last value's stand-in chunk has an all-zero header with an empty name; an
  // empty chunk converted as it is keeps its own header.
  EXPECT_EQ(after(loaded["integerLastValue"], "integerLastValue[0, 0].header[0, 0]."),
            after(loaded["zeroHeader"], "zeroHeader[0, 0]."));
  // Both sides could be empty and still be equal, so the 25-field count proves the comparison
  // above checked something.
  EXPECT_EQ(after(loaded["zeroHeader"], "zeroHeader[0, 0].").size(), 25u);
  // The empty demod chunk's name reaches the file, so its own header was used, not a zero one.
  EXPECT_EQ(selected(loaded["demodEmptyLastChunk"], "demodEmptyLastChunk", "[0, 0].header[0, 0].name"),
            Lines{"[0, 0].header[0, 0].name char (1,) ['6b657074']"});
}

// Converting the same node twice must give identical lines and leave the node as it was. Its empty
// newest chunk must not be removed or filled by the last value.
TEST(MATNodeConversion, ConvertingANodeChangesNothingAndRepeats) {
  const auto node = integerWithEmptyLastChunk();
  const auto first = scipyLinesOf(matElementOf(*node));
  EXPECT_EQ(scipyLinesOf(matElementOf(*node)), first);
  // The cast relies on makeMatNode<CoreInteger> building a qmData<CoreInteger>.
  const auto& typed = static_cast<const qmData<CoreInteger>&>(*node);
  EXPECT_EQ(typed.chunks().size(), 2u);
  EXPECT_TRUE(typed.chunks().back()->samples.empty());
}

// rows and columns are the expected shape. withHeader chooses between passing the header and
// passing nullptr.
struct ShapeCase {
  const char* name;
  std::size_t samples;
  bool withHeader;
  uint32_t gridRows;
  uint32_t gridColumns;
  std::size_t rows;
  std::size_t columns;
};

// The grid is used only when rows times columns equals the sample count. For example, 3 x 4 = 12
// gives (3, 4), but 3 x 5 = 15 falls back to (1, 12). Zero samples give (0, 0) whatever the grid.
const ShapeCase kShapeCases[] = {
    {"row of samples", 12, true, 0, 0, 1, 12},
    {"grid matching the count", 12, true, 3, 4, 3, 4},
    {"grid of another count", 12, true, 3, 5, 1, 12},
    {"grid rows only", 12, true, 0, 12, 1, 12},
    {"single sample on a 1 x 1 grid", 1, true, 1, 1, 1, 1},
    {"no samples", 0, true, 0, 0, 0, 0},
    {"no samples on a 2 x 3 grid", 0, true, 2, 3, 0, 0},
    {"no header", 5, false, 0, 0, 1, 5},
    // 65536 x 65537 wraps to 65536 in 32 bits: taken as a grid, the chunk's 65536
    // samples would be read as 2^32 + 65536.
    {"grid whose 32-bit product wraps", 65536, true, 65536, 65537, 1, 65536},
};

TEST(MATNodeConversion, ChunkShapeFollowsTheGridOnlyWhenItHoldsEverySample) {
  for (const auto& c : kShapeCases) {
    SCOPED_TRACE(c.name);
    // A default-constructed header; only the two grid fields are set for the case.
    ChunkHeader header;
    header.gridrows = c.gridRows;
    header.gridcols = c.gridColumns;
    // With nullptr, there is no grid to consult, so five samples form a (1, 5) row.
    const MATChunkShape shape = chunkMatrixShape(c.samples, c.withHeader ? &header : nullptr);
    EXPECT_EQ(shape.rows, c.rows);
    EXPECT_EQ(shape.columns, c.columns);
  }
}

// This checks the wrapping product through a full chunk conversion, not only through
// chunkMatrixShape.
TEST(MATNodeConversion, WrappedGridProductGivesARow) {
  qmDataChunk<CoreInteger> chunk;
  chunk.samples.resize(65536);
  // Each value equals its index, so the last element shows whether all 65536 samples were written.
  for (std::size_t k = 0; k < chunk.samples.size(); ++k) chunk.samples[k] = {k, static_cast<int64_t>(k)};
  chunk.header->gridrows = 65536;
  chunk.header->gridcols = 65537;
  const auto element = MATInterface(chunk, true).element();
  const auto& structure = static_cast<const MATStruct&>(*element);
  // The struct's fields run header, timestamp, value, so value is the third child counted from
  // firstField.
  const auto& value = static_cast<const MATArray<long long>&>(*structure.children.at(structure.firstField + 2));
  // The array's second child holds its dimensions.
  const auto& dimension = static_cast<const MATDimension&>(*value.children.at(1));
  EXPECT_EQ(dimension.rows, 1);
  EXPECT_EQ(dimension.columns, 65536);
  // 65535 is the index of the final sample, so none was dropped or reordered.
  EXPECT_EQ(value.realData.back(), 65535);
}

// In a 3 x 4 grid, sample k lands in row k / 4, column k % 4. For example, sample 11 goes to row
// 2, column 3.
TEST(MATNodeConversion, GridOfTwelveSamplesIsFilledRowByRow) {
  std::vector<CoreInteger> samples;
  for (int64_t k = 0; k < 12; ++k) samples.push_back({static_cast<uint64_t>(k), k});
  qmDataChunk<CoreInteger> chunk;
  chunk.samples = samples;
  chunk.header->gridrows = 3;
  chunk.header->gridcols = 4;
  // scipyLinesOf names its variable "v", the name that selected cuts off.
  const Lines lines = scipyLinesOf(MATInterface(chunk, true).element());
  // Sample 4 sits in row 1, column 0.
  EXPECT_EQ(selected(lines, "v", "[0, 0].value"),
            Lines{"[0, 0].value int64 (3, 4) [[0, 1, 2, 3], [4, 5, 6, 7], [8, 9, 10, 11]]"});
}

// Every header field gets a distinct value, so a swapped or skipped field shows in the
// line-by-line comparison.
TEST(MATNodeConversion, ChunkHeaderStructHoldsTwentyFiveFields) {
  ChunkHeader header;
  header.systemtime = 1;
  header.createdtimestamp = 2;
  // The top bit set checks that the field stays unsigned 64-bit; it is printed as
  // 9223372036854775808.
  header.changedtimestamp = uint64_t{1} << 63;
  header.flags = 4;
  header.moduleflags = 5;
  header.chunksizebytes = 6;
  header.name = "b&#233;c&#x41;";
  header.status = 7;
  header.groupindex = 8;
  header.color = 9;
  header.activerow = 10;
  header.triggernumber = 11;
  header.gridrows = 12;
  header.gridcols = 13;
  header.gridreserved = 99;  // never written
  header.gridmode = 14;
  header.gridoperation = 15;
  header.griddirection = 16;
  header.gridrepetitions = 17;
  header.gridcoldelta = 18.5;
  header.gridcoloffset = -19.5;
  header.gridrowdelta = 20.5;
  header.gridrowoffset = 21.5;
  header.bandwidth = 22.5;
  header.center = 23.5;
  // Zero in a double field prints as 0.0, unlike the integer fields.
  header.nenbw = 0.0;
  const Lines expected = {
      "v struct (1, 1) " + kHeaderFields,
      "v[0, 0].systemtime uint64 (1, 1) [[1]]",
      "v[0, 0].createdtimestamp uint64 (1, 1) [[2]]",
      "v[0, 0].changedtimestamp uint64 (1, 1) [[9223372036854775808]]",
      "v[0, 0].flags uint32 (1, 1) [[4]]",
      "v[0, 0].moduleFlags uint32 (1, 1) [[5]]",
      "v[0, 0].chunksizebytes uint64 (1, 1) [[6]]",
      // &#233; is é (UTF-8 c3 a9), &#x41; is A.
      "v[0, 0].name char (1,) ['62c3a96341']",
      "v[0, 0].status uint32 (1, 1) [[7]]",
      "v[0, 0].groupindex uint32 (1, 1) [[8]]",
      "v[0, 0].color uint32 (1, 1) [[9]]",
      "v[0, 0].activerow uint32 (1, 1) [[10]]",
      "v[0, 0].triggernumber uint64 (1, 1) [[11]]",
      "v[0, 0].gridrows uint32 (1, 1) [[12]]",
      "v[0, 0].gridcols uint32 (1, 1) [[13]]",
      "v[0, 0].gridmode uint32 (1, 1) [[14]]",
      "v[0, 0].gridoperation uint32 (1, 1) [[15]]",
      "v[0, 0].griddirection uint32 (1, 1) [[16]]",
      "v[0, 0].gridrepetitions uint32 (1, 1) [[17]]",
      "v[0, 0].gridcoldelta float64 (1, 1) [[18.5]]",
      "v[0, 0].gridcoloffset float64 (1, 1) [[-19.5]]",
      "v[0, 0].gridrowdelta float64 (1, 1) [[20.5]]",
      "v[0, 0].gridrowoffset float64 (1, 1) [[21.5]]",
      "v[0, 0].bandwidth float64 (1, 1) [[22.5]]",
      "v[0, 0].center float64 (1, 1) [[23.5]]",
      "v[0, 0].nenbw float64 (1, 1) [[0.0]]",
  };
  // The comparison covers the order of the fields as well as their values.
  EXPECT_EQ(scipyLinesOf(makeChunkHeaderStruct(header)), expected);
}

// With the header pointer emptied, the chunk must still produce a header struct equal to the zero
// one, and its samples must still be written.
TEST(MATNodeConversion, ChunkWithoutHeaderGivesAZeroHeader) {
  qmDataChunk<CoreInteger> chunk;
  chunk.samples = {{1, 2}};
  chunk.header.reset();
  const auto loaded = scipyLinesByVariable(
      {{"headless", MATInterface(chunk, true).element()}, {"zeroHeader", makeChunkHeaderStruct(*makeChunkHeader())}});
  EXPECT_EQ(after(loaded.at("headless"), "headless[0, 0].header[0, 0]."),
            after(loaded.at("zeroHeader"), "zeroHeader[0, 0]."));
  // The count guards against the comparison above passing with two empty lists.
  EXPECT_EQ(after(loaded.at("zeroHeader"), "zeroHeader[0, 0].").size(), 25u);
  EXPECT_EQ(selected(loaded.at("headless"), "headless", "[0, 0].value"), Lines{"[0, 0].value int64 (1, 1) [[2]]"});
}

// Both logged indicators are set here, so the order of the two warnings is checked. blockloss is
// set too and must not add a warning.
TEST(MATNodeConversion, TimeStructWarnsOfDataLossThenOfTimestampDeltas) {
  qmDataChunk<CoreInteger> chunk;
  chunk.trigger = 5;
  chunk.dataloss = 1;
  chunk.blockloss = 1;
  chunk.invalidtimestamp = 1;
  // 2^40 does not fit in 32 bits; the dump must show 1099511627776 unchanged.
  chunk.mindelta = uint64_t{1} << 40;
  MATBase::Ptr_t time;
  {
    LogCapture log;
    time = makeChunkTimeStruct(chunk);
    EXPECT_EQ(log.messages("warning"), (Lines{"Data loss detected. Check data loss indicators.",
                                              "Timestamp delta detected. Timestamp data may be invalid."}));
  }
  const Lines expected = {"v struct (1, 1) " + kTimeFields,
                          "v[0, 0].trigger uint64 (1, 1) [[5]]",
                          "v[0, 0].dataloss bool (1, 1) [[True]]",
                          "v[0, 0].blockloss bool (1, 1) [[True]]",
                          "v[0, 0].ratechange bool (1, 1) [[False]]",
                          "v[0, 0].invalidtimestamp bool (1, 1) [[True]]",
                          "v[0, 0].mindelta uint64 (1, 1) [[1099511627776]]"};
  EXPECT_EQ(scipyLinesOf(time), expected);
  LogCapture quiet;
  chunk.dataloss = 0;
  chunk.invalidtimestamp = 0;
  // The result is discarded: only what this call logs is checked.
  makeChunkTimeStruct(chunk);
  EXPECT_TRUE(quiet.messages("warning").empty());  // block loss and rate change are not logged
}

}  // namespace
}  // namespace test
}  // namespace quelmar
