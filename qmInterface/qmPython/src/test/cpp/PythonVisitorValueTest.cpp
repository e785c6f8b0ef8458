// Value nodes, chunk headers, grid shapes and the chunk-list rule, judged in Python.
#include "PythonVisitorTestSupport.h"

#include "PythonVisitor.h"

#include "EventBuilder.h"
#include "../../main/cpp/PyValueConvert.h"
#include "CreateEmptyNode.h"
#include "ValueNodes.h"
#include "qmNodeNone.h"

#include <cstdint>
#include <string>

namespace quelmar {
namespace test {
namespace {

using python::nodeToPython;

// Builds n CoreDouble records with timestamps 1000, 1001, ... and values first, first + 1, ....
// With the default first = 0.5 and n = 3 that gives (1000, 0.5), (1001, 1.5), (1002, 2.5), which
// the checks match with np.arange(n) + 0.5.
std::vector<CoreDouble> doubles(std::size_t n, double first = 0.5) {
  std::vector<CoreDouble> samples;
  for (std::size_t i = 0; i < n; ++i) {
    samples.push_back({1000 + i, first + static_cast<double>(i)});
  }
  return samples;
}

// A header with only the grid extents and flags set. All other fields keep whatever
// makeChunkHeader gives them.
ChunkHeader::Ptr_t gridHeader(uint32_t rows, uint32_t cols, uint32_t flags) {
  auto header = makeChunkHeader();
  header->gridrows = rows;
  header->gridcols = cols;
  header->flags = flags;
  return header;
}

template <class T>
void setHeader(qmData<T>& node, const ChunkHeader::Ptr_t& header) {
  // Attaches the header to the last chunk, the one converted when chunked output is off. The node
  // needs at least one chunk, since back() on an empty container is undefined.
  node.chunks().back()->header = header;
}

class PythonVisitorValue : public PythonTest {};

// Four chunkless nodes, differing in type, timestamp flag and chunked-output flag, all convert to
// an empty list.
TEST_F(PythonVisitorValue, NodesWithoutChunksGiveEmptyLists) {
  qmNodeNone none;
  ns["none"] = nodeToPython(none);
  ns["plain"] = nodeToPython(*makeNode<CoreDouble>(true, {}));
  ns["chunked"] = nodeToPython(*makeNode<CoreString>(true, {}, true));
  ns["scope"] = nodeToPython(*makeNode<qmTreeChanged>(false, {}, true));
  run("for r in (none, plain, chunked, scope):\n"
      "    assert type(r) is list and r == [], r");
}

// Without chunked output only the last chunk is converted, to a dict. With it, the result is a
// list of one dict per chunk, oldest first. doubles(3, 3.0) gives 3.0, 4.0, 5.0, which is what
// last holds.
TEST_F(PythonVisitorValue, ChunkedOutputListsEveryChunkOldestFirst) {
  auto node = makeNode<CoreDouble>(true, {doubles(1, 1.0), doubles(2, 2.0), doubles(3, 3.0)});
  ns["last"] = nodeToPython(*node);
  // The same node is converted twice, and only this flag changes between the two conversions.
  node->setChunkedOutput(true);
  ns["all"] = nodeToPython(*node);
  run("assert isinstance(last, dict) and list(last['value']) == [3.0, 4.0, 5.0], last\n"
      "assert type(all) is list and len(all) == 3\n"
      "assert [list(c['value']) for c in all] == [[1.0], [2.0, 3.0], [3.0, 4.0, 5.0]]");
}

// A chunk with no records still gives arrays of shape (0,) with their usual dtypes. Only a node
// without chunks gives [].
TEST_F(PythonVisitorValue, EmptyChunkGivesZeroLengthArrays) {
  ns["ts"] = nodeToPython(*makeNode<CoreDouble>(true, {{}}));
  ns["bare"] = nodeToPython(*makeNode<CoreInteger>(false, {{}}));
  run("assert ts['timestamp'].shape == (0,) and ts['value'].shape == (0,)\n"
      "assert bare.shape == (0,) and bare.dtype == np.int64");
}

// The node's timestamped flag picks the form: true gives a dict with 'timestamp' and 'value',
// false gives the value array alone.
TEST_F(PythonVisitorValue, TimestampedFlagChoosesDictOrBareArray) {
  auto doubleTs = makeNode<CoreDouble>(true, {doubles(5)});
  auto doublePlain = makeNode<CoreDouble>(false, {doubles(5)});
  // UINT64_MAX as a timestamp and both int64 limits as values check that the uint64 and int64
  // columns keep every bit.
  std::vector<CoreInteger> ints = {{UINT64_MAX, INT64_MIN}, {7, -1}, {8, INT64_MAX}};
  auto intTs = makeNode<CoreInteger>(true, {ints});
  auto intPlain = makeNode<CoreInteger>(false, {ints});
  setHeader(*intPlain, gridHeader(0, 0, 0x38));  // the header is dropped with the dict
  ns["dts"] = nodeToPython(*doubleTs);
  ns["dplain"] = nodeToPython(*doublePlain);
  ns["its"] = nodeToPython(*intTs);
  ns["iplain"] = nodeToPython(*intPlain);
  run("assert isinstance(dplain, np.ndarray) and dplain.dtype == np.float64 and dplain.shape == (5,)\n"
      "assert np.array_equal(dplain, np.arange(5) + 0.5)\n"
      "assert sorted(dts) == ['timestamp', 'value']\n"
      "assert dts['timestamp'].dtype == np.uint64 and np.array_equal(dts['timestamp'], np.arange(1000, 1005))\n"
      "assert np.array_equal(dts['value'], dplain)\n"
      "assert its['timestamp'].dtype == np.uint64 and its['value'].dtype == np.int64\n"
      "assert its['timestamp'].tolist() == [2**64 - 1, 7, 8]\n"
      "assert its['value'].tolist() == [-2**63, -1, 2**63 - 1]\n"
      "assert isinstance(iplain, np.ndarray) and iplain.tolist() == [-2**63, -1, 2**63 - 1]\n"
      "for a in (dplain, dts['value'], its['value']):\n"
      "    assert a.flags['C_CONTIGUOUS'] and a.flags['OWNDATA']");
}

// 0x38 has bit 3 (0x8) set, so the dict gets 'header' as its first key. 0x30 differs only in that
// bit, and the same node then converts without it. Numeric header fields become one-element arrays
// of their dtype, and name becomes a str.
TEST_F(PythonVisitorValue, HeaderDictOnlyWithFlagBit3) {
  auto header = gridHeader(0, 0, 0x38);
  header->systemtime = UINT64_MAX;
  // Each field gets its own value (11 to 23), so a field filled from the wrong source shows up as
  // a mismatch.
  header->createdtimestamp = 11;
  header->changedtimestamp = 12;
  header->moduleflags = 13;
  header->chunksizebytes = 14;
  header->status = 15;
  header->groupindex = 16;
  header->color = 4294967295u;
  header->activerow = 18;
  header->triggernumber = 19;
  header->gridmode = 20;
  header->gridoperation = 21;
  header->griddirection = 22;
  header->gridrepetitions = 23;
  header->gridcoldelta = 0.25;
  header->gridcoloffset = -1.5;
  header->gridrowdelta = 2.5;
  header->gridrowoffset = 3.5;
  header->bandwidth = 100.0;
  header->center = 1e6;
  header->nenbw = 1.5;
  // gridreserved is set but has no entry in the expected list, so the key check also proves it is
  // left out of the dict.
  header->gridreserved = 99;
  auto node = makeNode<CoreDouble>(true, {doubles(2)});
  setHeader(*node, header);
  ns["headed"] = nodeToPython(*node);
  // The chunk points at this same header object, so the change affects the next conversion. headed
  // still reports flags 0x38, which shows the first result holds its own copies of the values.
  header->flags = 0x30;
  ns["without"] = nodeToPython(*node);
  run("h = headed['header']\n"
      "expected = [('systemtime', np.uint64, 2**64 - 1), ('createdtimestamp', np.uint64, 11),\n"
      "  ('changedtimestamp', np.uint64, 12), ('flags', np.uint32, 0x38), ('moduleflags', np.uint32, 13),\n"
      "  ('chunksizebytes', np.uint64, 14), ('name', str, ''), ('status', np.uint32, 15),\n"
      "  ('groupindex', np.uint32, 16), ('color', np.uint32, 4294967295), ('activerow', np.uint32, 18),\n"
      "  ('triggernumber', np.uint64, 19), ('gridrows', np.uint32, 0), ('gridcols', np.uint32, 0),\n"
      "  ('gridmode', np.uint32, 20), ('gridoperation', np.uint32, 21), ('griddirection', np.uint32, 22),\n"
      "  ('gridrepetitions', np.uint32, 23), ('gridcoldelta', np.float64, 0.25),\n"
      "  ('gridcoloffset', np.float64, -1.5), ('gridrowdelta', np.float64, 2.5),\n"
      "  ('gridrowoffset', np.float64, 3.5), ('bandwidth', np.float64, 100.0), ('center', np.float64, 1e6),\n"
      "  ('nenbw', np.float64, 1.5)]\n"
      "assert list(h) == [k for k, _, _ in expected], list(h)\n"
      "for key, dtype, value in expected:\n"
      "    if dtype is str:\n"
      "        assert h[key] == value and type(h[key]) is str\n"
      "    else:\n"
      "        assert h[key].dtype == dtype and h[key].shape == (1,) and h[key][0] == value, (key, h[key])\n"
      "assert list(headed) == ['header', 'timestamp', 'value']\n"
      "assert 'header' not in without and without['value'].shape == (2,)");
}

// The 12 bytes are r, a two-byte é, sum, another é, a space, 0xFF, a NUL and x (1 + 2 + 3 + 2 + 1
// + 1 + 1 + 1). The é bytes decode, 0xFF becomes U+FFFD, and the NUL is kept.
TEST_F(PythonVisitorValue, HeaderNameIsDecodedLeniently) {
  auto header = gridHeader(0, 0, 0x8);
  header->name = std::string("r\xC3\xA9sum\xC3\xA9 \xFF\0x", 12);
  auto node = makeNode<CoreDouble>(true, {doubles(1)});
  setHeader(*node, header);
  ns["r"] = nodeToPython(*node);
  run("assert r['header']['name'] == 'r\\u00e9sum\\u00e9 \\ufffd\\x00x', repr(r['header']['name'])");
}

// One grid case: the header extents, the number of records, and the shape the arrays must take,
// written as Python tuple source.
struct GridCase {
  const char* name;
  uint32_t rows;
  uint32_t cols;
  std::size_t samples;
  const char* shape;  // Python tuple
};

// A grid without room for every sample (or with a zero extent) would make the copy
// write past the array: such chunks keep the plain (count,) shape.
const GridCase kGrids[] = {
    {"grid filled exactly", 3, 4, 12, "(3, 4)"},
    {"no grid", 0, 0, 12, "(12,)"},
    {"grid larger than the data", 2, 3, 4, "(2, 3)"},
    {"grid smaller than the data", 2, 2, 6, "(6,)"},
    {"only rows given", 5, 0, 3, "(3,)"},
    {"only columns given", 0, 5, 3, "(3,)"},
    {"one row", 1, 4, 4, "(1, 4)"},
};

// For each grid case, three nodes (a timestamped double, a bare integer and a timestamped complex)
// must all take the expected shape. Cells past the records are NaN in float and complex value
// arrays and zero in timestamp and integer arrays.
TEST_F(PythonVisitorValue, GridShapesNeverOverrunTheArray) {
  for (const auto& c : kGrids) {
    SCOPED_TRACE(c.name);
    auto timestamped = makeNode<CoreDouble>(true, {doubles(c.samples)});
    setHeader(*timestamped, gridHeader(c.rows, c.cols, 0));
    auto bare = makeNode<CoreInteger>(false, {{}});
    for (std::size_t i = 0; i < c.samples; ++i) {
      // Values 1 to n let the zero padding be told apart from real data.
      bare->chunks().back()->samples.push_back({i, static_cast<int64_t>(i) + 1});
    }
    setHeader(*bare, gridHeader(c.rows, c.cols, 0));
    // Every record is (1, 2.0, -3.0), so each filled complex cell must equal 2 - 3j.
    auto complexNode = makeNode<CoreComplex>(true, {std::vector<CoreComplex>(c.samples, CoreComplex{1, 2.0, -3.0})});
    setHeader(*complexNode, gridHeader(c.rows, c.cols, 0));
    ns["d"] = nodeToPython(*timestamped);
    ns["i"] = nodeToPython(*bare);
    ns["z"] = nodeToPython(*complexNode);
    ns["n"] = c.samples;
    // The shape text is spliced into the Python source as a tuple literal, for example "(3, 4)".
    run(std::string("shape = ") + c.shape + "\n" +
        "for a in (d['timestamp'], d['value'], i, z['timestamp'], z['value']):\n"
        "    assert a.shape == shape, (a.shape, shape)\n"
        "flat = d['value'].ravel()\n"
        "assert np.array_equal(flat[:n], np.arange(n) + 0.5) and np.isnan(flat[n:]).all()\n"
        "assert np.array_equal(d['timestamp'].ravel()[n:], np.zeros(flat.size - n))\n"
        "assert np.array_equal(i.ravel(), np.r_[np.arange(1, n + 1), np.zeros(i.size - n)])\n"
        "assert (z['value'].ravel()[:n] == 2 - 3j).all() and np.isnan(z['value'].ravel()[n:]).all()\n");
  }
}

TEST_F(PythonVisitorValue, GridTooLargeForNumpyRaisesAPythonError) {
  auto node = makeNode<CoreDouble>(true, {doubles(1)});
  // 4294967295 * 4294967295 is about 1.8e19 cells, above the largest int64 size (about 9.2e18), so
  // numpy cannot build the array. The conversion must surface this as a Python ValueError.
  setHeader(*node, gridHeader(4294967295u, 4294967295u, 0));
  expectPythonError([&] { nodeToPython(*node); }, "ValueError");
}

TEST_F(PythonVisitorValue, GridIsFilledRowByRow) {
  // Values 0 to 5 on a 2-by-3 grid must land row-major: 0, 1, 2 in the first row and 3, 4, 5 in
  // the second.
  auto node = makeNode<CoreDouble>(false, {doubles(6, 0.0)});
  setHeader(*node, gridHeader(2, 3, 0));
  ns["r"] = nodeToPython(*node);
  run("assert np.array_equal(r, np.array([[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]))");
}

TEST_F(PythonVisitorValue, ComplexChunk) {
  // Each record's second and third fields become the real and imaginary parts: (5, 1.0, -2.0)
  // gives 1 - 2j.
  ns["r"] = nodeToPython(*makeNode<CoreComplex>(true, {{{5, 1.0, -2.0}, {6, -0.5, 0.25}}}));
  run("assert list(r) == ['timestamp', 'value']\n"
      "assert r['value'].dtype == np.complex128 and r['value'].tolist() == [1 - 2j, -0.5 + 0.25j]\n"
      "assert r['timestamp'].tolist() == [5, 6]");
}

// Each text becomes a Python str in an object array. The embedded NUL is kept, and the invalid
// 0xFE becomes U+FFFD.
TEST_F(PythonVisitorValue, StringNodeGivesObjectArrayOfText) {
  std::vector<CoreString> texts = {
      {1, "plain"}, {2, ""}, {3, std::string("nul\0inside", 10)}, {4, "caf\xC3\xA9"}, {5, "bad \xFE byte"}};
  ns["r"] = nodeToPython(*makeNode<CoreString>(true, {texts}));
  run("assert r['timestamp'].tolist() == [1, 2, 3, 4, 5]\n"
      "v = r['value']\n"
      "assert v.dtype == object and v.shape == (5,)\n"
      "assert v.tolist() == ['plain', '', 'nul\\x00inside', 'caf\\u00e9', 'bad \\ufffd byte'], v.tolist()\n"
      "assert all(type(t) is str for t in v)");
}

// Three texts on a 2-by-2 grid fill row by row, and the fourth cell of the object array stays
// None.
TEST_F(PythonVisitorValue, StringNodeOnAGridSetsOneTextPerCell) {
  auto node = makeNode<CoreString>(true, {{{1, "a"}, {2, "b"}, {3, "c"}}});
  setHeader(*node, gridHeader(2, 2, 0));
  ns["r"] = nodeToPython(*node);
  run("assert r['value'].shape == (2, 2)\n"
      "assert r['value'].tolist() == [['a', 'b'], ['c', None]], r['value']");
}

TEST_F(PythonVisitorValue, ByteStringNodeGivesListOfText) {
  // A node of plain std::string records converts to a list of str, not a dict of arrays.
  auto node = makeNode<std::string>(false, {{"one", "", "t\xC3\xBCr"}});
  ns["plain"] = nodeToPython(*node);
  // With flags 8 (bit 3 alone), each item becomes its own dict with 'header' and 'value', and
  // every item gets a separate header dict object.
  setHeader(*node, gridHeader(0, 0, 8));
  ns["headed"] = nodeToPython(*node);
  run("assert plain == ['one', '', 't\\u00fcr']\n"
      "assert [sorted(i) for i in headed] == [['header', 'value']] * 3\n"
      "assert [i['value'] for i in headed] == plain\n"
      "assert headed[0]['header'] is not headed[1]['header']\n"
      "assert headed[0]['header']['flags'][0] == 8");
}

// Tree-change records give a list of dicts, with action 4294967295 as an exact Python int. With
// flag bit 3 set, every dict starts with 'header'.
TEST_F(PythonVisitorValue, TreeChangeRecords) {
  auto node = makeNode<qmTreeChanged>(false, {{{0, 4294967295u, "/dev1/x"}, {0, 2, ""}}});
  ns["plain"] = nodeToPython(*node);
  setHeader(*node, gridHeader(0, 0, 0x38));
  ns["headed"] = nodeToPython(*node);
  run("assert plain == [{'action': 4294967295, 'name': '/dev1/x'}, {'action': 2, 'name': ''}], plain\n"
      "assert type(plain[0]['action']) is int\n"
      "assert all(list(i) == ['header', 'action', 'name'] for i in headed)");
}

TEST_F(PythonVisitorValue, AsyncRepliesAreUnsigned) {
  // resultcode is given as -1 but must come out as 4294967295, so it is read as a 32-bit unsigned
  // value like every other field here.
  CoreAsyncReply reply{UINT64_MAX, 77, 65535, -1, 4294967295u};
  ns["r"] = nodeToPython(*makeNode<CoreAsyncReply>(false, {{reply}}));
  run("assert r == [{'timestamp': 2**64 - 1, 'sampletimestamp': 77, 'command': 65535,\n"
      "              'resultcode': 4294967295, 'tag': 4294967295}], r\n"
      "assert list(r[0]) == ['timestamp', 'sampletimestamp', 'command', 'resultcode', 'tag']");
}

// One vector record with timestamp 42, flags 2, the given element type, and the bytes copied in as
// its payload.
CoreVectorData vectorOf(uint32_t type, const std::string& bytes) {
  CoreVectorData data;
  data.elementType = type;
  data.timestamp = 42;
  data.flags = 2;
  data.vector = std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end());
  return data;
}

// One vector case. expected is Python source evaluated with raw bound to the case's bytes.
struct VectorCase {
  const char* name;
  uint32_t type;
  std::string bytes;
  const char* expected;  // Python expression; `raw` holds the bytes
};

// Per the case names, element types 0 to 6 give uint8, uint16, uint32, uint64, float, double and
// text. Trailing bytes that do not fill an element are dropped, text ends at the first NUL or the
// end, and an unknown type gives ''.
const VectorCase kVectors[] = {
    {"uint8", 0, std::string("\x01\xFF\x00", 3), "np.array([1, 255, 0], np.uint8)"},
    {"uint16", 1, std::string("\x01\x02\x03\x04", 4), "np.frombuffer(raw, '<u2')"},
    {"uint16 partial element ignored", 1, std::string("\x01\x02\x03\x04\x05", 5), "np.frombuffer(raw[:4], '<u2')"},
    {"uint32", 2, std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\x01", 8), "np.frombuffer(raw, '<u4')"},
    {"uint64", 3, std::string(16, '\xAB'), "np.frombuffer(raw, '<u8')"},
    {"float", 4, std::string("\x00\x00\xC0\x3F\x00\x00\x80\xBF", 8), "np.array([1.5, -1.0], np.float32)"},
    {"double", 5, std::string("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8), "np.array([1.5])"},
    {"double partial only", 5, "abc", "np.zeros(0)"},
    {"text with terminator", 6, std::string("abc\0", 4), "'abc'"},
    {"text without terminator", 6, "abc", "'abc'"},
    {"only a terminator", 6, std::string("\0", 1), "''"},
    {"empty text", 6, "", "''"},
    {"text that starts with NUL", 6, std::string("\0abc", 4), "''"},
    {"unknown element type", 9, "abcd", "''"},
};

// Each case's single record must give a dict with timestamp, flags and vector. A numeric type
// gives a 1-D array equal to expected in dtype and values, and the text type gives a str.
TEST_F(PythonVisitorValue, VectorElementTypes) {
  for (const auto& c : kVectors) {
    SCOPED_TRACE(c.name);
    ns["r"] = nodeToPython(*makeNode<CoreVectorData>(false, {{vectorOf(c.type, c.bytes)}}));
    ns["raw"] = boost::python::object(boost::python::handle<>(
        PyBytes_FromStringAndSize(c.bytes.data(), static_cast<Py_ssize_t>(c.bytes.size()))));
    run(std::string("expected = ") + c.expected + "\n" +
        "assert list(r[0]) == ['timestamp', 'flags', 'vector'] and r[0]['timestamp'] == 42 and r[0]['flags'] == 2\n"
        "v = r[0]['vector']\n"
        "if isinstance(expected, str):\n"
        "    assert type(v) is str and v == expected, repr(v)\n"
        "else:\n"
        "    assert v.dtype == expected.dtype and v.ndim == 1 and np.array_equal(v, expected), (v, expected)\n");
  }
}

TEST_F(PythonVisitorValue, Slot4ValuesHaveNoTimestamps) {
  qmDataChunk<Slot4Value> chunk;
  chunk.samples = {0, UINT64_MAX};
  // Converted straight from a chunk, Slot4Value records give a dict with only 'value', a uint64
  // array holding both ends of its range.
  ns["r"] = python::chunkToPython(chunk, true);
  run("assert list(r) == ['value'] and r['value'].dtype == np.uint64 and r['value'].tolist() == [0, 2**64 - 1]");
}

// The same byte-array event is read into nodes for API levels 1 and 6. Level 1 gives a bare list
// of text, level 6 a dict with timestamp and value. In both, the lone trailing 0xE2 becomes
// U+FFFD.
TEST_F(PythonVisitorValue, TextNodeKindFollowsTheApiLevel) {
  auto level1 = createEmptyNode(QM_VALUE_BYTE_ARRAY_TS, QM_API_V1);
  auto level6 = createEmptyNode(QM_VALUE_BYTE_ARRAY_TS, QM_API_V6);
  for (auto* node : {level1.get(), level6.get()}) {
    EventBuilder event(QM_VALUE_BYTE_ARRAY_TS, "/dev1/features/serial", 1);
    // The payload is a uint64 123, a uint32 4 and four text bytes. The level 6 check reads 123
    // back as the timestamp.
    event.put<uint64_t>(123).put<uint32_t>(4).bytes("dev\xE2");
    node->appendData(event.event());
  }
  ns["old"] = nodeToPython(*level1);
  ns["new"] = nodeToPython(*level6);
  run("assert old == ['dev\\ufffd'], old\n"
      "assert new['timestamp'].tolist() == [123] and new['value'].tolist() == ['dev\\ufffd']");
}

// Untimestamped double events at level 1 give a bare array of the values. Timestamped ones at
// level 6 give a dict with timestamps 10 and 20.
TEST_F(PythonVisitorValue, DoubleEventsWithAndWithoutTimestamps) {
  auto plain = createEmptyNode(QM_VALUE_DOUBLE, QM_API_V1);
  EventBuilder plainEvent(QM_VALUE_DOUBLE, "/dev1/x", 2);
  // The event was declared with a count of 2, which matches the two doubles put into it.
  plainEvent.put<double>(1.25).put<double>(-3.0);
  plain->appendData(plainEvent.event());
  auto stamped = createEmptyNode(QM_VALUE_DOUBLE_TS, QM_API_V6);
  stamped->appendData(EventBuilder(QM_VALUE_DOUBLE_TS, "/dev1/x").doubles({{10, 1.25}, {20, -3.0}}).event());
  ns["plain"] = nodeToPython(*plain);
  ns["stamped"] = nodeToPython(*stamped);
  run("assert isinstance(plain, np.ndarray) and plain.tolist() == [1.25, -3.0]\n"
      "assert stamped['timestamp'].tolist() == [10, 20] and stamped['value'].tolist() == [1.25, -3.0]");
}

}  // namespace
}  // namespace test
}  // namespace quelmar
