// Scope, PWA and module result waves, judged in Python.
#include "PythonVisitorTestSupport.h"

#include "PythonVisitor.h"

#include "LogCapture.h"
#include "ResultWaveNodes.h"
#include "WaveNodes.h"

#include <string>

namespace quelmar {
namespace test {
namespace {

using python::nodeToPython;

// Fixture that turns C++ sample vectors into Python lists. The numpy oracle can then rebuild the
// expected array from exactly the values the wave holds.
class PythonVisitorWave : public PythonTest {
 protected:
  // Each element goes through Boost.Python's conversion one at a time. int16 and int32 values
  // arrive as Python ints and float values as Python floats, so V decides which dtype the oracle
  // is compared against.
  template <class V>
  static boost::python::list pyList(const std::vector<V>& values) {
    boost::python::list list;
    for (const V& value : values) {
      list.append(value);
    }
    return list;
  }
};

/// A scope wave with a 0, 1, 2, ... ramp in the buffer its format reads.
qmScopeWave scopeWave(uint8_t format, uint32_t channels, uint32_t samplecount, std::size_t bufferSize) {
  // All three buffers get a ramp of bufferSize values, so one wave serves whichever format the
  // case picks. With bufferSize 4, int16 holds 0,1,2,3, int32 holds -100000..-99997 so negative
  // values are exercised, and float holds 0,0.5,1,1.5.
  qmScopeWave wave;
  wave.sampleformat = format;
  wave.enabledchannels = channels;
  wave.samplecount = samplecount;
  for (std::size_t i = 0; i < bufferSize; ++i) {
    wave.waveint16.push_back(static_cast<int16_t>(i));
    wave.waveint32.push_back(static_cast<int32_t>(i) - 100000);
    wave.wavefloat.push_back(static_cast<float>(i) * 0.5f);
  }
  return wave;
}

// One row of the table behind ScopeSampleFormats. As the oracle reads format, the low two bits
// choose int16, int32 or float and bit 2 chooses the interleaved layout. channels and samplecount
// set the expected shape, and bufferSize sets the ramp length.
struct ScopeCase {
  const char* name;
  uint8_t format;
  uint32_t channels;
  uint32_t samplecount;
  std::size_t bufferSize;
};

// The edge rows are traced through the oracle as follows. "blocks longer than the count" (by
// channel, 10 values, 2 channels) gives blocks of 5, and the first 3 of each are kept:
// [[0,1,2],[5,6,7]]. "blocks shorter than the count" gives blocks of 4, so the last 2 of 6 columns
// stay 0. "interleaved buffer too short" fills 7 of 12 slots. The "no channels" rows give shapes
// (0,5) and (5,0).
const ScopeCase kScopeCases[] = {
    {"int16 by channel", 0, 2, 1000, 2000},
    {"int32 by channel", 1, 3, 4, 12},
    {"float by channel", 2, 1, 5, 5},
    {"int16 interleaved", 4, 2, 1000, 2000},
    {"int32 interleaved", 5, 4, 3, 12},
    {"float interleaved", 6, 2, 3, 6},
    {"blocks longer than the count", 0, 2, 3, 10},
    {"blocks shorter than the count", 1, 2, 6, 8},
    {"interleaved buffer too short", 6, 3, 4, 7},
    {"no channels", 2, 0, 5, 5},
    {"no channels interleaved", 4, 0, 5, 5},
};

// The oracle: numpy cuts the ramp into channels; positions past the buffer are 0.
const char* const kScopeOracle =
    "dtype = [np.int16, np.int32, np.float32][fmt & 3]\n"
    "buf = np.array(ramp, dtype)\n"
    "if fmt & 4:\n"
    "    want = np.zeros(n * c, dtype)\n"
    "    m = min(n * c, buf.size)\n"
    "    want[:m] = buf[:m]\n"
    "    want = want.reshape(n, c)\n"
    "else:\n"
    "    want = np.zeros((c, n), dtype)\n"
    "    s = buf.size // c if c else 0\n"
    "    for k in range(c):\n"
    "        m = min(n, s)\n"
    "        want[k, :m] = buf[k * s:k * s + m]\n"
    "wave = r[0]['wave']\n"
    "assert wave.dtype == dtype and wave.shape == want.shape, (wave.dtype, wave.shape, want.shape)\n"
    "assert np.array_equal(wave, want), (wave, want)\n"
    "assert wave.flags['C_CONTIGUOUS'] and wave.flags['OWNDATA']\n";

// Every case goes through nodeToPython, and the oracle rebuilds the expected array from the same
// ramp. SCOPED_TRACE names the case that fails. The oracle also requires a C-contiguous array that
// owns its data, so the result may not be a view onto the C++ buffer.
TEST_F(PythonVisitorWave, ScopeSampleFormats) {
  for (const auto& c : kScopeCases) {
    SCOPED_TRACE(c.name);
    qmScopeWave wave = scopeWave(c.format, c.channels, c.samplecount, c.bufferSize);
    auto node = makeNode<qmScopeWave>(true, {{wave}});
    ns["r"] = nodeToPython(*node);
    ns["fmt"] = c.format;
    ns["c"] = c.channels;
    ns["n"] = c.samplecount;
    // The ramp handed to Python comes from the buffer picked by the low two format bits. A
    // by-channel case and its interleaved twin therefore read the same buffer.
    const uint8_t type = c.format & 3;
    ns["ramp"] = type == 0 ? pyList(std::vector<int16_t>(wave.waveint16.begin(), wave.waveint16.end()))
                 : type == 1 ? pyList(std::vector<int32_t>(wave.waveint32.begin(), wave.waveint32.end()))
                             : pyList(std::vector<float>(wave.wavefloat.begin(), wave.wavefloat.end()));
    run(kScopeOracle);
  }
}

// With flag bit 3 (0x8) set, totalsamples (4) replaces samplecount (1) as the samples per channel.
// The 8-value ramp over 2 channels then becomes two rows of 4 when stored by channel, and four
// rows of 2 when interleaved.
TEST_F(PythonVisitorWave, TotalSamplesCountWhenFlagBit3IsSet) {
  qmScopeWave byChannel = scopeWave(0, 2, 1, 8);
  byChannel.flags = 0x8;
  byChannel.totalsamples = 4;
  qmScopeWave interleaved = scopeWave(4, 2, 1, 8);
  interleaved.flags = 0x8;
  interleaved.totalsamples = 4;
  ns["a"] = nodeToPython(*makeNode<qmScopeWave>(true, {{byChannel}}));
  ns["b"] = nodeToPython(*makeNode<qmScopeWave>(true, {{interleaved}}));
  run("assert a[0]['wave'].tolist() == [[0, 1, 2, 3], [4, 5, 6, 7]]\n"
      "assert b[0]['wave'].tolist() == [[0, 1], [2, 3], [4, 5], [6, 7]]\n"
      "assert a[0]['totalsamples'] == 4 and a[0]['flags'] == 8");
}

// With bit 3 set, these totals become the per-channel count. The test requires the resulting
// oversize array to surface as a Python ValueError at conversion time.
TEST_F(PythonVisitorWave, SampleCountTooLargeForNumpyRaisesAPythonError) {
  for (uint64_t total : {uint64_t{1} << 62, UINT64_MAX}) {
    qmScopeWave wave = scopeWave(0, 2, 1, 8);
    wave.flags = 0x8;
    wave.totalsamples = total;
    auto node = makeNode<qmScopeWave>(true, {{wave}});
    expectPythonError([&] { nodeToPython(*node); }, "ValueError");
  }
}

// Every field is filled with boundary values to pin the 20-key order and the type each field maps
// to. channelenable comes out as int8, so 255 reads as -1 and 128 as -128. The full 64-bit
// timestamp survives, and triggerinput arrives as a plain int.
TEST_F(PythonVisitorWave, ScopeFullDict) {
  qmScopeWave wave = scopeWave(2, 1, 2, 2);
  wave.timestamp = UINT64_MAX;
  wave.triggertimestamp = 12;
  wave.dt = 1e-9;
  wave.channelenable = {1, 0, 255, 128};
  wave.channelinput = {3, 4, 5, 6};
  wave.triggerenable = 1;
  wave.triggerinput = 200;
  wave.channelbwlimit = {0, 1, 0, 1};
  wave.channelmath = {7, 0, 0, 0};
  wave.channelscaling = {0.5f, 1.0f, 2.0f, -1.0f};
  wave.channeloffset = {0.1, 0.2, 0.3, 0.4};
  wave.sequencenumber = 4294967295u;
  wave.segmentnumber = 2;
  wave.blocknumber = 3;
  wave.totalsamples = 1ull << 40;
  wave.datatransfermode = 1;
  wave.blockmarker = 1;
  wave.flags = 0x1;
  ns["r"] = nodeToPython(*makeNode<qmScopeWave>(true, {{wave}}));
  run("d = r[0]\n"
      "assert list(d) == ['wave', 'timestamp', 'triggertimestamp', 'dt', 'channelenable', 'channelinput',\n"
      "  'triggerenable', 'triggerinput', 'channelbwlimit', 'channelmath', 'channelscaling', 'channeloffset',\n"
      "  'sequencenumber', 'segmentnumber', 'blocknumber', 'totalsamples', 'datatransfermode', 'blockmarker',\n"
      "  'flags', 'sampleformat'], list(d)\n"
      "assert d['timestamp'] == 2**64 - 1 and d['triggertimestamp'] == 12 and d['dt'] == 1e-9\n"
      "assert d['channelenable'].dtype == np.int8 and d['channelenable'].tolist() == [1, 0, -1, -128]\n"
      "assert d['channelinput'].tolist() == [3, 4, 5, 6] and d['channelmath'].dtype == np.int8\n"
      "assert d['channelbwlimit'].tolist() == [0, 1, 0, 1]\n"
      "assert d['channelscaling'].dtype == np.float32 and d['channelscaling'].tolist() == [0.5, 1.0, 2.0, -1.0]\n"
      "assert d['channeloffset'].dtype == np.float64 and d['channeloffset'].tolist() == [0.1, 0.2, 0.3, 0.4]\n"
      "assert d['triggerenable'] == 1 and d['triggerinput'] == 200 and type(d['triggerinput']) is int\n"
      "assert d['sequencenumber'] == 4294967295 and d['segmentnumber'] == 2 and d['blocknumber'] == 3\n"
      "assert d['totalsamples'] == 2**40 and d['sampleformat'] == 2 and d['flags'] == 1\n"
      "assert d['datatransfermode'] == 1 and d['blockmarker'] == 1");
}

// Formats 3 and 7 both have low bits 3, which selects no buffer. Each such wave logs one error, so
// two are captured. Each still keeps all 20 keys, with 'wave' set to None.
TEST_F(PythonVisitorWave, UnknownScopeFormatGivesNoneAndLogs) {
  LogCapture log;
  ns["r"] = nodeToPython(*makeNode<qmScopeWave>(true, {{scopeWave(3, 1, 4, 4), scopeWave(7, 1, 4, 4)}}));
  EXPECT_EQ(log.messages("error"), std::vector<std::string>(2, "Unknown scope sample format in QMAPIInterfacePython."));
  run("assert [d['wave'] for d in r] == [None, None]\n"
      "assert all(len(d) == 20 for d in r) and r[1]['sampleformat'] == 7");
}

// With false as the first makeNode argument, the result is the five-key dict. bwlimit and
// scopechannel take the first entries of channelbwlimit and channelinput, and triggerinput is
// reported as triggerchannel. The wave holds all 5 buffer values even though samplecount is 2.
// After a header is attached to the last chunk, converting again puts 'header' first.
TEST_F(PythonVisitorWave, OldScopeLayoutGivesTheShortDict) {
  qmScopeWave wave = scopeWave(0, 2, 2, 5);
  wave.channelbwlimit = {1, 0, 0, 0};
  wave.channelinput = {2, 3, 0, 0};
  wave.triggerinput = 9;
  wave.dt = 2.5e-8;
  auto node = makeNode<qmScopeWave>(false, {{wave}});
  ns["r"] = nodeToPython(*node);
  auto header = makeChunkHeader();
  header->flags = 0x38;
  node->chunks().back()->header = header;
  ns["headed"] = nodeToPython(*node);
  run("assert r == [{'wave': r[0]['wave'], 'bwlimit': 1, 'dt': 2.5e-8, 'scopechannel': 2, 'triggerchannel': 9}]\n"
      "assert list(r[0]) == ['wave', 'bwlimit', 'dt', 'scopechannel', 'triggerchannel']\n"
      "assert r[0]['wave'].dtype == np.int16 and r[0]['wave'].tolist() == [0, 1, 2, 3, 4]\n"
      "assert list(headed[0]) == ['header', 'wave', 'bwlimit', 'dt', 'scopechannel', 'triggerchannel']");
}

// The node has two chunks: three waves, then an empty one. With chunked output, each chunk becomes
// its own list, oldest first, so r is [[three dicts], []]. The header on the first chunk leads
// every dict of that chunk, and each dict gets its own header object.
TEST_F(PythonVisitorWave, ChunksOfWavesGiveListsOldestFirst) {
  std::vector<qmScopeWave> waves;
  for (uint64_t t = 1; t <= 3; ++t) {
    waves.push_back(scopeWave(0, 1, 1, 1));
    waves.back().timestamp = t;
  }
  auto node = makeNode<qmScopeWave>(true, {waves, {}});
  auto header = makeChunkHeader();
  header->flags = 0x8;
  node->chunks().front()->header = header;
  node->setChunkedOutput(true);
  ns["r"] = nodeToPython(*node);
  run("assert len(r) == 2 and r[1] == []\n"
      "assert [d['timestamp'] for d in r[0]] == [1, 2, 3]\n"
      "assert all(list(d)[0] == 'header' for d in r[0])\n"
      "assert r[0][0]['header'] is not r[0][1]['header']");
}

// PWA bins are split into four column arrays. countbin is uint32, so 4294967295 survives, and
// samplecount 2^33 shows a 64-bit scalar. The default-constructed wave still yields all 14 keys,
// with zero-length arrays of the same dtypes and harmonic 1.
TEST_F(PythonVisitorWave, PwaWaves) {
  qmPwaWave wave;
  wave.timestamp = 5;
  wave.samplecount = 1ull << 33;
  wave.frequency = 1234.5;
  wave.inputselect = 1;
  wave.oscselect = 2;
  wave.harmonic = 4294967295u;
  wave.type = 1;
  wave.mode = 2;
  wave.overflow = 1;
  wave.commensurable = 1;
  wave.bins = {{0.1, 1.0, -1.0, 7}, {0.2, 2.0, -2.0, 4294967295u}};
  qmPwaWave empty;
  ns["r"] = nodeToPython(*makeNode<qmPwaWave>(false, {{wave, empty}}));
  run("d, e = r\n"
      "assert list(d) == ['binphase', 'x', 'y', 'countbin', 'timestamp', 'samplecount', 'inputselect',\n"
      "  'oscselect', 'harmonic', 'frequency', 'type', 'mode', 'overflow', 'commensurable']\n"
      "assert d['binphase'].tolist() == [0.1, 0.2] and d['x'].tolist() == [1.0, 2.0] and d['y'].tolist() == [-1.0, -2.0]\n"
      "assert d['countbin'].dtype == np.uint32 and d['countbin'].tolist() == [7, 4294967295]\n"
      "assert d['samplecount'] == 2**33 and d['harmonic'] == 4294967295 and d['frequency'] == 1234.5\n"
      "assert (d['type'], d['mode'], d['overflow'], d['commensurable']) == (1, 2, 1, 1)\n"
      "assert all(e[k].shape == (0,) for k in ('binphase', 'x', 'y', 'countbin')) and e['harmonic'] == 1\n"
      "assert e['countbin'].dtype == np.uint32 and len(e) == 14");
}

// Named signals follow the six fixed keys. 'grid' comes out before 'x' even though 'x' was listed
// first, and integer signals become uint64 arrays. For the constructed impedance wave, 'flags' is
// a uint64 array of shape (3,) instead of a scalar, and sampleformat reads 2.
TEST_F(PythonVisitorWave, SweeperWaves) {
  CoreSweeperWave wave;
  wave.timestamp = 9;
  wave.samplecount = 2;
  wave.flags = 3;
  wave.sampleformat = QM_SWEEP_RESULT_DEMOD;
  wave.sweepmode = 1;
  wave.bandwidthmode = 2;
  wave.doubleSignals = {{"x", {1.0, 2.0}}, {"grid", {10.0, 20.0}}};
  wave.integerSignals = {{"count", {5, UINT64_MAX}}};
  CoreSweeperWave impedance(QM_SWEEP_RESULT_IMPEDANCE, 3, 7, 0, 0);
  ns["r"] = nodeToPython(*makeNode<CoreSweeperWave>(true, {{wave, impedance}}));
  run("d, z = r\n"
      "assert list(d) == ['timestamp', 'samplecount', 'flags', 'sampleformat', 'sweepmode', 'bandwidthmode',\n"
      "  'grid', 'x', 'count'], list(d)\n"
      "assert (d['timestamp'], d['samplecount'], d['flags'], d['sampleformat']) == (9, 2, 3, 1)\n"
      "assert d['grid'].dtype == np.float64 and d['grid'].tolist() == [10.0, 20.0] and d['x'].tolist() == [1.0, 2.0]\n"
      "assert d['count'].dtype == np.uint64 and d['count'].tolist() == [5, 2**64 - 1]\n"
      "assert isinstance(z['flags'], np.ndarray) and z['flags'].dtype == np.uint64 and z['flags'].shape == (3,)\n"
      "assert z['sampleformat'] == 2");
}

// The spectrum dict starts with the header, then scalars as Python floats. Its float64 arrays
// filter, grid, r, x and y all have length 2. The integer signal 'hidden' never appears. The
// advisor dict has exactly seven keys, with its three vectors reported as grid, x and y.
TEST_F(PythonVisitorWave, SpectrumAndAdvisorWaves) {
  CoreSpectrumWave spectrum(QM_SPECTRUM_RESULT_FFT, 2);
  spectrum.timestamp = 1;
  spectrum.samplecount = 2;
  spectrum.spectrummode = 1;
  spectrum.window = 3;
  spectrum.bandwidth = 1.5;
  spectrum.rate = 2.5;
  spectrum.center = 3.5;
  spectrum.resolution = 4.5;
  spectrum.aliasingreject = 5.5;
  spectrum.nenbw = 6.5;
  spectrum.overlap = 0.25;
  spectrum.integerSignals = {{"hidden", {1}}};
  CoreAdvisorWave advisor(QM_ADVISOR_RESULT_STEP, 1, {0.0, 1.0}, {2.0, 3.0}, {4.0, 5.0});
  auto header = makeChunkHeader();
  header->flags = 0x38;
  auto spectrumNode = makeNode<CoreSpectrumWave>(true, {{spectrum}});
  spectrumNode->chunks().back()->header = header;
  ns["s"] = nodeToPython(*spectrumNode);
  ns["a"] = nodeToPython(*makeNode<CoreAdvisorWave>(true, {{advisor}}));
  run("d = s[0]\n"
      "assert list(d)[:16] == ['header', 'timestamp', 'samplecount', 'flags', 'sampleformat', 'spectrummode',\n"
      "  'window', 'bandwidth', 'rate', 'center', 'resolution', 'aliasingreject', 'nenbw', 'overlap',\n"
      "  'filter', 'grid'], list(d)\n"
      "assert [d[k] for k in ('bandwidth', 'rate', 'center', 'resolution', 'aliasingreject', 'nenbw', 'overlap')]\\\n"
      "    == [1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 0.25]\n"
      "assert all(type(d[k]) is float for k in ('bandwidth', 'overlap')) and 'hidden' not in d\n"
      "assert all(d[k].dtype == np.float64 and d[k].shape == (2,) for k in ('filter', 'grid', 'r', 'x', 'y'))\n"
      "v = a[0]\n"
      "assert list(v) == ['timestamp', 'samplecount', 'flags', 'sampleformat', 'grid', 'x', 'y'], list(v)\n"
      "assert v['flags'] == 1 and v['sampleformat'] == 1 and v['y'].tolist() == [4.0, 5.0]");
}

}  // namespace
}  // namespace test
}  // namespace quelmar
