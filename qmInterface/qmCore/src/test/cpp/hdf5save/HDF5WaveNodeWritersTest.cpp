// What a chunk of each wave and event node (visitor slots 10 to 20) becomes: the column
// writers for a chunk with records, the last-value writers for one without, through whole
// saves read back by h5py.
#include "HDF5FieldWriters.h"

#include "HDF5SaveTestSupport.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace quelmar {
namespace test {
namespace hdf5wavenodewriterstest {

using Lines = std::vector<std::string>;

/// Everything under the group of /n in the file's group 000: a group as
/// "<p> group [members] <attribute>=<value> ...", a data set as "<p> <dtype> <shape> <values>"
/// with the values flattened (strings decoded, records as tuples).
Lines contentOf(const std::string& file) {
  // Runs an h5py script over the file and keeps only the object named 000/n and the objects below
  // it. Group lines list the sorted member names, then the sorted attributes as name=repr. Data
  // set lines give 'str' for string types and otherwise the numpy dtype string such as <f8 or |u1,
  // then the shape, then the values flattened by ravel, so a (2, 2) set prints four values. The
  // expected lists in the tests follow the order in which visititems reports the objects.
  const H5pyResult read = runH5py(file,
                                  "def visit(name, o):\n"
                                  "    if name != '000/n' and not name.startswith('000/n/'):\n"
                                  "        return\n"
                                  "    if isinstance(o, h5py.Group):\n"
                                  "        print('/' + name, 'group', sorted(o.keys()), "
                                  "*[k + '=' + repr(o.attrs[k]) for k in sorted(o.attrs)])\n"
                                  "        return\n"
                                  "    s = h5py.check_string_dtype(o.dtype)\n"
                                  "    values = np.asarray(o[()]).ravel().tolist()\n"
                                  "    if s is not None:\n"
                                  "        values = [v.decode(s.encoding) for v in values]\n"
                                  "    print('/' + name, 'str' if s else o.dtype.str, o.shape, values)\n"
                                  "f.visititems(visit)\n");
  // EXPECT rather than ASSERT: a failing script marks the test as failed but its lines are still
  // returned, and the script output is printed with the failure.
  EXPECT_EQ(read.status, 0) << read.output;
  return read.lines;
}

/// Saves the node alone at /n (file mode chunkFileMode) and returns contentOf its file.
Lines savedNode(const qmNode::Ptr_t& node, int32_t chunkFileMode = 0) {
  // Each call saves into a fresh folder, so no file from an earlier case is read. Only the first
  // file of the returned series, run_00000.h5, is inspected.
  const std::string series = saveH5({{"/n", node}}, freshFolder("wave_node"), 0, chunkFileMode);
  return contentOf(series + "/run_00000.h5");
}

/// One chunk holding records; unchunked output, so every data set is appended to.
template <class T>
qmNode::Ptr_t chunkOf(const std::vector<T>& records) {
  // The records passed become the node's only chunk, so every column holds their values in the
  // order given, record after record.
  auto node = makeH5Node<T>({records});
  // Read back as the timebase=0.25 attribute, but only on the groups that carry node attributes
  // (see OnlyPwaScopeAndSweeperGroupsCarryNodeAttributes).
  node->setTimeBase(0.25);
  return node;
}

/// Two chunks without records, both written into group 000 (file mode 2): the second
/// visit finds the last value in the group.
template <class T>
qmNode::Ptr_t lastOnly(const T& last) {
  // Both record lists are empty. The expected listings still hold one entry per scalar column, for
  // example timestamp (1,) [4] for lastOnly(pwa(4, ...)), although two chunks are visited.
  auto node = makeH5Node<T>({{}, {}}, {5, 6});
  // With both chunks empty, the last sample is the only source of values in the file.
  node->lastSample() = last;
  return node;
}

// Every value follows from the arguments: samplecount is 100 + timestamp, overflow is the
// timestamp, and bin i gets phase 0.5*i, x frequency + i, y -i and count 10*timestamp + i. For
// pwa(3, 3000, 2) that gives countbin 30, 31 and x 3000, 3001. Bin 0 has y -0.0 because negating
// 0.0 keeps the sign bit, which is why the expected y lists start with -0.0.
qmPwaWave pwa(uint64_t timestamp, double frequency, std::size_t bins) {
  qmPwaWave wave;
  wave.timestamp = timestamp;
  wave.samplecount = 100 + timestamp;
  wave.frequency = frequency;
  wave.inputselect = 1;
  wave.oscselect = 2;
  wave.harmonic = 3;
  wave.type = 4;
  wave.mode = 5;
  wave.overflow = static_cast<uint8_t>(timestamp);
  wave.commensurable = 1;
  for (std::size_t i = 0; i < bins; ++i) {
    const double at = static_cast<double>(i);
    wave.bins.push_back({0.5 * at, frequency + at, -at, static_cast<uint32_t>(10 * timestamp + i)});
  }
  return wave;
}

// The enumerator values 0, 1 and 2 are stored as sampleformat, so Int16 reads back as 0 and Float
// as 2. Reordering them changes the expected files.
enum class ScopeFormat { Int16, Int32, Float };

// Per-record fields differ only through the timestamp: firstsampletimestamp is timestamp + 1,
// triggertimestamp is timestamp + 2 and sequencenumber is the timestamp. Each channel array has
// four entries, so two records give data sets of eight.
qmScopeWave scope(uint64_t timestamp, ScopeFormat format) {
  qmScopeWave wave;
  wave.timestamp = timestamp;
  wave.firstsampletimestamp = timestamp + 1;
  wave.triggertimestamp = timestamp + 2;
  wave.dt = 0.5;
  wave.enabledchannels = 2;
  wave.channelenable = {1, 0, 1, 0};
  wave.channelinput = {0, 1, 2, 3};
  wave.triggerenable = 1;
  wave.triggerinput = 7;
  wave.channelbwlimit = {1, 1, 0, 0};
  wave.channelmath = {0, 0, 0, 9};
  wave.channelscaling = {1.0f, 2.0f, 3.0f, 4.0f};
  wave.channeloffset = {0.5, 1.5, 2.5, 3.5};
  wave.sequencenumber = static_cast<uint32_t>(timestamp);
  wave.segmentnumber = 0;
  wave.totalsegments = 1;
  wave.blocknumber = 3;
  wave.totalsamples = 3;
  wave.datatransfermode = 2;
  wave.blockmarker = 1;
  wave.flags = 0;
  // The enumerator is stored as is, so the expected sampleformat column repeats 0, 1 or 2 for each
  // record.
  wave.sampleformat = static_cast<uint8_t>(format);
  wave.samplecount = 0xFFFFFFFFu;  // widened without sign: 4294967295
  // Only the sample vector of the chosen format is filled. It holds the type's minimum, the
  // timestamp and the type's maximum, so any widening or truncation shows at both ends.
  switch (format) {
    case ScopeFormat::Int16: wave.waveint16 = {-32768, static_cast<int16_t>(timestamp), 32767}; break;
    case ScopeFormat::Int32:
      wave.waveint32 = {std::numeric_limits<int32_t>::min(), static_cast<int32_t>(timestamp), 2147483647};
      break;
    case ScopeFormat::Float: wave.wavefloat = {1.5f, static_cast<float>(timestamp), -0.25f}; break;
  }
  return wave;
}

// Two double and three integer signals of three points each, keyed by name. The data sets take
// those names, and grid and settimestamp start at the base or the timestamp so the values of
// different records can be told apart.
CoreSweeperWave sweeper(uint64_t timestamp, double base) {
  CoreSweeperWave wave;
  wave.timestamp = timestamp;
  wave.samplecount = 3;
  wave.flags = 1;
  wave.sampleformat = QM_SWEEP_RESULT_DEMOD;
  wave.sweepmode = 3;
  wave.bandwidthmode = 4;
  // sweeper(2, 20) gives x 21, 22, 23 and grid 20, 20.5, 20.75, the second half of the six-value
  // columns.
  wave.doubleSignals["x"] = {base + 1, base + 2, base + 3};
  wave.doubleSignals["grid"] = {base, base + 0.5, base + 0.75};
  wave.integerSignals["settimestamp"] = {timestamp, timestamp + 1, timestamp + 2};
  wave.integerSignals["count"] = {1, 2, 3};
  wave.integerSignals["nexttimestamp"] = {7, 8, 9};
  return wave;
}

// The format and count given to the constructor decide which double signals exist. The header
// samplecount reads back as 2, and the header fields set below land in the moduleheader sub-group.
CoreSpectrumWave spectrum(uint64_t timestamp) {
  CoreSpectrumWave wave(QM_SPECTRUM_RESULT_FFT, 2);
  wave.timestamp = timestamp;
  wave.flags = 1;
  wave.spectrummode = 2;
  wave.window = 3;
  wave.bandwidth = 10;
  wave.rate = 20;
  wave.center = 30;
  wave.resolution = 40;
  wave.aliasingreject = 50;
  wave.nenbw = 60;
  wave.overlap = 0.5;
  const double base = static_cast<double>(timestamp);
  // Every signal the constructor created gets the same two values, so filter, grid, r, x and y all
  // read back as timestamp and timestamp + 0.5.
  for (auto& signal : wave.doubleSignals) signal.second = {base, base + 0.5};
  wave.integerSignals["count"] = {1, 2};  // never written
  return wave;
}

// Each double field is base plus a distinct offset from 1 to 8, so a value read back names its
// field: impedance(2, 10) gives real 11 and bias 18. realz and imagz come out as data sets named
// real and imag.
CoreImpedanceSample impedance(uint64_t timestamp, double base) {
  CoreImpedanceSample s;
  s.timestamp = timestamp;
  s.realz = base + 1;
  s.imagz = base + 2;
  s.frequency = base + 3;
  s.phase = base + 4;
  // flags at its maximum shows that the u4 column keeps all 32 bits: it reads back as 4294967295.
  s.flags = 0xFFFFFFFFu;
  s.trigger = static_cast<uint32_t>(timestamp);
  s.param0 = base + 5;
  s.param1 = base + 6;
  s.drive = base + 7;
  s.bias = base + 8;
  return s;
}

// Wraps the byte constructor and sets the two header fields that constructor does not take.
CoreVectorData vectorOf(uint64_t timestamp, uint8_t flags, const std::vector<uint8_t>& bytes) {
  CoreVectorData v(bytes);
  v.timestamp = timestamp;
  v.flags = flags;
  return v;
}

// One row of a table test. type labels the trace; node is a factory, so each case builds its own
// node when it runs; expected is the full contentOf listing.
struct NodeCase {
  const char* type;
  std::function<qmNode::Ptr_t()> node;
  Lines expected;
};

// Every record type is saved as one chunk in the default file mode. Scalar fields give one entry
// per record, while variable-length parts such as bins, channels, samples and signals are
// concatenated over the records. For example, PWA bins give 5 + 0 + 2 = 7 entries against 3 scalar
// entries.
TEST(HDF5WaveNodeWriters, ChunkWithRecordsGivesTheDataSetsOfItsRecordType) {
  // Expectations that are easy to miss: CoreVectorData keeps only the last record's bytes, while
  // its flags and timestamp get one entry per record. The sweeper header is written once, as a
  // compound set of shape (1,), for two records. A -1 stored in an unsigned column reads back as
  // the type's maximum.
  const NodeCase cases[] = {
      {"qmPwaWave with 5, 0 and 2 bins",
       [] { return chunkOf<qmPwaWave>({pwa(1, 1000, 5), pwa(2, 2000, 0), pwa(3, 3000, 2)}); },
       {"/000/n group ['binphase', 'commensurable', 'countbin', 'frequency', 'harmonic', 'inputselect', 'mode', "
        "'oscselect', 'overflow', 'samplecount', 'timestamp', 'type', 'x', 'y'] nodetype='qmPwaWave' timebase=0.25",
        "/000/n/binphase <f8 (7,) [0.0, 0.5, 1.0, 1.5, 2.0, 0.0, 0.5]",
        "/000/n/commensurable |u1 (3,) [1, 1, 1]",
        "/000/n/countbin <u4 (7,) [10, 11, 12, 13, 14, 30, 31]",
        "/000/n/frequency <f8 (3,) [1000.0, 2000.0, 3000.0]",
        "/000/n/harmonic <u4 (3,) [3, 3, 3]",
        "/000/n/inputselect <u4 (3,) [1, 1, 1]",
        "/000/n/mode |u1 (3,) [5, 5, 5]",
        "/000/n/oscselect <u4 (3,) [2, 2, 2]",
        "/000/n/overflow |u1 (3,) [1, 2, 3]",
        "/000/n/samplecount <u8 (3,) [101, 102, 103]",
        "/000/n/timestamp <u8 (3,) [1, 2, 3]",
        "/000/n/type |u1 (3,) [4, 4, 4]",
        "/000/n/x <f8 (7,) [1000.0, 1001.0, 1002.0, 1003.0, 1004.0, 3000.0, 3001.0]",
        "/000/n/y <f8 (7,) [-0.0, -1.0, -2.0, -3.0, -4.0, -0.0, -1.0]"}},
      {"qmScopeWave of float samples",
       [] { return chunkOf<qmScopeWave>({scope(1, ScopeFormat::Float), scope(2, ScopeFormat::Float)}); },
       {"/000/n group ['blockmarker', 'blocknumber', 'channelbwlimit', 'channelenable', 'channelinput', "
        "'channelmath', 'channeloffset', 'channelscaling', 'datatransfermode', 'dt', 'enabledchannels', "
        "'firstsampletimestamp', 'flags', 'samplecount', 'sampleformat', 'segmentnumber', 'sequencenumber', "
        "'timestamp', 'totalsamples', 'totalsegments', 'triggerenable', 'triggerinput', 'triggertimestamp', "
        "'wave'] nodetype='qmScopeWave' timebase=0.25",
        "/000/n/blockmarker |u1 (2,) [1, 1]",
        "/000/n/blocknumber <u4 (2,) [3, 3]",
        "/000/n/channelbwlimit |u1 (8,) [1, 1, 0, 0, 1, 1, 0, 0]",
        "/000/n/channelenable |u1 (8,) [1, 0, 1, 0, 1, 0, 1, 0]",
        "/000/n/channelinput |u1 (8,) [0, 1, 2, 3, 0, 1, 2, 3]",
        "/000/n/channelmath |u1 (8,) [0, 0, 0, 9, 0, 0, 0, 9]",
        "/000/n/channeloffset <f8 (8,) [0.5, 1.5, 2.5, 3.5, 0.5, 1.5, 2.5, 3.5]",
        "/000/n/channelscaling <f4 (8,) [1.0, 2.0, 3.0, 4.0, 1.0, 2.0, 3.0, 4.0]",
        "/000/n/datatransfermode |u1 (2,) [2, 2]",
        "/000/n/dt <f8 (2,) [0.5, 0.5]",
        "/000/n/enabledchannels <u4 (2,) [2, 2]",
        "/000/n/firstsampletimestamp <u8 (2,) [2, 3]",
        "/000/n/flags |u1 (2,) [0, 0]",
        "/000/n/samplecount <u8 (2,) [4294967295, 4294967295]",
        "/000/n/sampleformat |u1 (2,) [2, 2]",
        "/000/n/segmentnumber <u4 (2,) [0, 0]",
        "/000/n/sequencenumber <u4 (2,) [1, 2]",
        "/000/n/timestamp <u8 (2,) [1, 2]",
        "/000/n/totalsamples <u8 (2,) [3, 3]",
        "/000/n/totalsegments <u4 (2,) [1, 1]",
        "/000/n/triggerenable |u1 (2,) [1, 1]",
        "/000/n/triggerinput |u1 (2,) [7, 7]",
        "/000/n/triggertimestamp <u8 (2,) [3, 4]",
        "/000/n/wave <f4 (6,) [1.5, 1.0, -0.25, 1.5, 2.0, -0.25]"}},
      {"qmTreeChanged",
       [] { return chunkOf<qmTreeChanged>({{1, 0xFFFFFFFFu, "/dev1/a"}, {2, 0, ""}, {3, 5, "b"}}); },
       {"/000/n group ['action', 'name', 'timestamp']",
        "/000/n/action <u8 (3,) [4294967295, 0, 5]",
        "/000/n/name str (3,) ['/dev1/a', '', 'b']",
        "/000/n/timestamp <u8 (3,) [1, 2, 3]"}},
      {"CoreSweeperWave",
       [] { return chunkOf<CoreSweeperWave>({sweeper(1, 10), sweeper(2, 20)}); },
       {"/000/n group ['count', 'grid', 'nexttimestamp', 'settimestamp', 'sweeperheader', 'timestamp', 'x'] "
        "nodetype='CoreSweeperWave' timebase=0.25",
        "/000/n/count <u8 (6,) [1, 2, 3, 1, 2, 3]",
        "/000/n/grid <f8 (6,) [10.0, 10.5, 10.75, 20.0, 20.5, 20.75]",
        "/000/n/nexttimestamp <u8 (6,) [7, 8, 9, 7, 8, 9]",
        "/000/n/settimestamp <u8 (6,) [1, 2, 3, 2, 3, 4]",
        "/000/n/sweeperheader |V16 (1,) [(3, 1, 1, 3, 4)]",
        "/000/n/timestamp <u8 (2,) [1, 2]",
        "/000/n/x <f8 (6,) [11.0, 12.0, 13.0, 21.0, 22.0, 23.0]"}},
      {"CoreSpectrumWave",
       [] { return chunkOf<CoreSpectrumWave>({spectrum(1), spectrum(2)}); },
       {"/000/n group ['filter', 'grid', 'moduleheader', 'r', 'timestamp', 'x', 'y']",
        "/000/n/filter <f8 (4,) [1.0, 1.5, 2.0, 2.5]",
        "/000/n/grid <f8 (4,) [1.0, 1.5, 2.0, 2.5]",
        "/000/n/moduleheader group ['aliasingreject', 'bandwidth', 'center', 'flags', 'nenbw', 'overlap', 'rate', "
        "'resolution', 'samplecount', 'sampleformat', 'spectrummode', 'window']",
        "/000/n/moduleheader/aliasingreject <f8 (2,) [50.0, 50.0]",
        "/000/n/moduleheader/bandwidth <f8 (2,) [10.0, 10.0]",
        "/000/n/moduleheader/center <f8 (2,) [30.0, 30.0]",
        "/000/n/moduleheader/flags |u1 (2,) [1, 1]",
        "/000/n/moduleheader/nenbw <f8 (2,) [60.0, 60.0]",
        "/000/n/moduleheader/overlap <f8 (2,) [0.5, 0.5]",
        "/000/n/moduleheader/rate <f8 (2,) [20.0, 20.0]",
        "/000/n/moduleheader/resolution <f8 (2,) [40.0, 40.0]",
        "/000/n/moduleheader/samplecount <u8 (2,) [2, 2]",
        "/000/n/moduleheader/sampleformat |u1 (2,) [1, 1]",
        "/000/n/moduleheader/spectrummode |u1 (2,) [2, 2]",
        "/000/n/moduleheader/window |u1 (2,) [3, 3]",
        "/000/n/r <f8 (4,) [1.0, 1.5, 2.0, 2.5]",
        "/000/n/timestamp <u8 (2,) [1, 2]",
        "/000/n/x <f8 (4,) [1.0, 1.5, 2.0, 2.5]",
        "/000/n/y <f8 (4,) [1.0, 1.5, 2.0, 2.5]"}},
      {"CoreAdvisorWave",
       [] {
         // From the expected lines, the constructor arguments land in sampleformat (STEP reads
         // back as 1, BODE as 0), flags, grid, x and y. The timestamp is left unset and reads back
         // as 0.
         return chunkOf<CoreAdvisorWave>({CoreAdvisorWave(QM_ADVISOR_RESULT_STEP, 6, {1, 2}, {3, 4}, {5, 6}),
                                          CoreAdvisorWave(QM_ADVISOR_RESULT_BODE, 7, {7, 8}, {9, 10}, {11, 12})});
       },
       {"/000/n group ['grid', 'moduleheader', 'timestamp', 'x', 'y']",
        "/000/n/grid <f8 (4,) [1.0, 2.0, 7.0, 8.0]",
        "/000/n/moduleheader group ['flags', 'samplecount', 'sampleformat']",
        "/000/n/moduleheader/flags |u1 (2,) [6, 7]",
        "/000/n/moduleheader/samplecount <u8 (2,) [2, 2]",
        "/000/n/moduleheader/sampleformat |u1 (2,) [1, 0]",
        "/000/n/timestamp <u8 (2,) [0, 0]",
        "/000/n/x <f8 (4,) [3.0, 4.0, 9.0, 10.0]",
        "/000/n/y <f8 (4,) [5.0, 6.0, 11.0, 12.0]"}},
      {"CoreAsyncReply",
       [] { return chunkOf<CoreAsyncReply>({{1, 10, 65535, -1, 7}, {2, 20, 3, 0, 0xFFFFFFFFu}}); },
       {"/000/n group ['command', 'resultcode', 'sampletimestamp', 'tag', 'timestamp']",
        "/000/n/command <u2 (2,) [65535, 3]",
        "/000/n/resultcode <u4 (2,) [4294967295, 0]",
        "/000/n/sampletimestamp <u8 (2,) [10, 20]",
        "/000/n/tag <u4 (2,) [7, 4294967295]",
        "/000/n/timestamp <u8 (2,) [1, 2]"}},
      {"CoreVectorData of 4 and 6 bytes",
       [] { return chunkOf<CoreVectorData>({vectorOf(1, 0, {1, 2, 3, 4}), vectorOf(2, 2, {9, 8, 7, 6, 5, 4})}); },
       {"/000/n group ['flags', 'timestamp', 'vector']",
        "/000/n/flags |u1 (2,) [0, 2]",
        "/000/n/timestamp <u8 (2,) [1, 2]",
        "/000/n/vector |u1 (6,) [9, 8, 7, 6, 5, 4]"}},
      {"CoreVectorData of 3 doubles",
       [] {
         // Doubles are kept as their raw bytes: three doubles give a 24-byte u1 column. 1.0 shows
         // as the little-endian bytes ending 240, 63, and -1.0 as bytes ending 240, 191.
         CoreVectorData v(std::vector<double>{1.0, 2.0, -1.0});
         v.timestamp = 5;
         return chunkOf<CoreVectorData>({v});
       },
       {"/000/n group ['flags', 'timestamp', 'vector']",
        "/000/n/flags |u1 (1,) [0]",
        "/000/n/timestamp <u8 (1,) [5]",
        "/000/n/vector |u1 (24,) [0, 0, 0, 0, 0, 0, 240, 63, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 240, 191]"}},
      {"CoreImpedanceSample",
       [] { return chunkOf<CoreImpedanceSample>({impedance(1, 0), impedance(2, 10)}); },
       {"/000/n group ['bias', 'drive', 'flags', 'frequency', 'imag', 'param0', 'param1', 'phase', 'real', "
        "'timestamp', 'trigger']",
        "/000/n/bias <f8 (2,) [8.0, 18.0]",
        "/000/n/drive <f8 (2,) [7.0, 17.0]",
        "/000/n/flags <u4 (2,) [4294967295, 4294967295]",
        "/000/n/frequency <f8 (2,) [3.0, 13.0]",
        "/000/n/imag <f8 (2,) [2.0, 12.0]",
        "/000/n/param0 <f8 (2,) [5.0, 15.0]",
        "/000/n/param1 <f8 (2,) [6.0, 16.0]",
        "/000/n/phase <f8 (2,) [4.0, 14.0]",
        "/000/n/real <f8 (2,) [1.0, 11.0]",
        "/000/n/timestamp <u8 (2,) [1, 2]",
        "/000/n/trigger <u4 (2,) [1, 2]"}},
      {"CoreCounterSample",
       [] { return chunkOf<CoreCounterSample>({{1, -1, 5}, {2, 2147483647, 0xFFFFFFFFu}}); },
       {"/000/n group ['counter', 'timestamp', 'trigger']",
        "/000/n/counter <i4 (2,) [-1, 2147483647]",
        "/000/n/timestamp <u8 (2,) [1, 2]",
        "/000/n/trigger <u4 (2,) [5, 4294967295]"}},
      {"CoreTriggerSample",
       [] {
         // From the expected lines, the fields are timestamp, sampletick, trigger, missedtriggers,
         // awgtrigger, dio and sequenceindex. Every column is u8, so 0x80000000 reads back as
         // 2147483648 and 0xFFFFFFFF as 4294967295, both unsigned.
         return chunkOf<CoreTriggerSample>(
             {{1, 100, 1, 2, 3, 0xFFFFFFFFu, 4}, {2, 200, 0xFFFFFFFFu, 0, 0x80000000u, 0, 5}});
       },
       {"/000/n group ['awgtrigger', 'dio', 'missedtriggers', 'sampletick', 'sequenceindex', 'timestamp', "
        "'trigger']",
        "/000/n/awgtrigger <u8 (2,) [3, 2147483648]",
        "/000/n/dio <u8 (2,) [4294967295, 0]",
        "/000/n/missedtriggers <u8 (2,) [2, 0]",
        "/000/n/sampletick <u8 (2,) [100, 200]",
        "/000/n/sequenceindex <u8 (2,) [4, 5]",
        "/000/n/timestamp <u8 (2,) [1, 2]",
        "/000/n/trigger <u8 (2,) [1, 4294967295]"}},
  };
  // c.node() builds the node fresh for each case, and SCOPED_TRACE adds the case label to any
  // failure inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(savedNode(c.node()), c.expected);
  }
}

// Each format gets one wave data set. Floats stay f4, 32-bit samples stay i4, and 16-bit samples
// are widened into an i4 set, so -32768 and 32767 come back unchanged. channelscaling is f4 in
// every format.
TEST(HDF5WaveNodeWriters, ScopeSamplesOfEachFormatGoToOneWaveDataSet) {
  const struct {
    const char* name;
    ScopeFormat format;
    Lines expected;  // the data sets named "wave" and "channelscaling"
  } cases[] = {
      {"float", ScopeFormat::Float,
       {"/000/n/channelscaling <f4 (8,) [1.0, 2.0, 3.0, 4.0, 1.0, 2.0, 3.0, 4.0]",
        "/000/n/wave <f4 (6,) [1.5, 1.0, -0.25, 1.5, 2.0, -0.25]"}},
      {"32-bit", ScopeFormat::Int32,
       {"/000/n/channelscaling <f4 (8,) [1.0, 2.0, 3.0, 4.0, 1.0, 2.0, 3.0, 4.0]",
        "/000/n/wave <i4 (6,) [-2147483648, 1, 2147483647, -2147483648, 2, 2147483647]"}},
      {"16-bit widened", ScopeFormat::Int16,
       {"/000/n/channelscaling <f4 (8,) [1.0, 2.0, 3.0, 4.0, 1.0, 2.0, 3.0, 4.0]",
        "/000/n/wave <i4 (6,) [-32768, 1, 32767, -32768, 2, 32767]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines selected;
    // rfind with position 0 is a prefix test, so only the wave and channelscaling lines are kept,
    // in the order contentOf gives them.
    for (const auto& line : savedNode(chunkOf<qmScopeWave>({scope(1, c.format), scope(2, c.format)})))
      if (line.rfind("/000/n/wave ", 0) == 0 || line.rfind("/000/n/channelscaling ", 0) == 0)
        selected.push_back(line);
    EXPECT_EQ(selected, c.expected);
  }
}

// Each node has two empty chunks written into the same group (file mode 2). The expected listings
// hold the last sample once: one value per scalar column and one record's worth of each array, for
// example countbin 40, 41 for pwa(4, 500, 2).
TEST(HDF5WaveNodeWriters, ChunkWithoutRecordsLeavesTheLastValueOnce) {
  // Copies with some signals removed. The lambdas below capture them by value, so each case builds
  // its node from its own copy.
  CoreSweeperWave integersOnly = sweeper(4, 0);
  integersOnly.doubleSignals.clear();
  CoreSweeperWave noSignal = sweeper(4, 0);
  noSignal.doubleSignals.clear();
  // With neither double nor integer signals, the sweeper writes nothing at all: its expected
  // listing is empty, without even the group line.
  noSignal.integerSignals.clear();
  const NodeCase cases[] = {
      {"qmPwaWave",
       [] { return lastOnly(pwa(4, 500, 2)); },
       {"/000/n group ['binphase', 'commensurable', 'countbin', 'frequency', 'harmonic', 'inputselect', 'mode', "
        "'oscselect', 'overflow', 'samplecount', 'timestamp', 'type', 'x', 'y']",
        "/000/n/binphase <f8 (2,) [0.0, 0.5]", "/000/n/commensurable |u1 (1,) [1]",
        "/000/n/countbin <u4 (2,) [40, 41]", "/000/n/frequency <f8 (1,) [500.0]", "/000/n/harmonic <u4 (1,) [3]",
        "/000/n/inputselect <u4 (1,) [1]", "/000/n/mode |u1 (1,) [5]", "/000/n/oscselect <u4 (1,) [2]",
        "/000/n/overflow |u1 (1,) [4]", "/000/n/samplecount <u8 (1,) [104]", "/000/n/timestamp <u8 (1,) [4]",
        "/000/n/type |u1 (1,) [4]", "/000/n/x <f8 (2,) [500.0, 501.0]", "/000/n/y <f8 (2,) [-0.0, -1.0]"}},
      {"qmScopeWave of 16-bit samples",
       [] { return lastOnly(scope(4, ScopeFormat::Int16)); },
       {"/000/n group ['blockmarker', 'blocknumber', 'channelbwlimit', 'channelenable', 'channelinput', "
        "'channelmath', 'channeloffset', 'channelscaling', 'datatransfermode', 'dt', 'enabledchannels', "
        "'firstsampletimestamp', 'flags', 'samplecount', 'sampleformat', 'segmentnumber', 'sequencenumber', "
        "'timestamp', 'totalsamples', 'totalsegments', 'triggerenable', 'triggerinput', 'triggertimestamp', "
        "'wave']",
        "/000/n/blockmarker |u1 (1,) [1]", "/000/n/blocknumber <u4 (1,) [3]",
        "/000/n/channelbwlimit |u1 (4,) [1, 1, 0, 0]", "/000/n/channelenable |u1 (4,) [1, 0, 1, 0]",
        "/000/n/channelinput |u1 (4,) [0, 1, 2, 3]", "/000/n/channelmath |u1 (4,) [0, 0, 0, 9]",
        "/000/n/channeloffset <f8 (4,) [0.5, 1.5, 2.5, 3.5]", "/000/n/channelscaling <f4 (4,) [1.0, 2.0, 3.0, 4.0]",
        "/000/n/datatransfermode |u1 (1,) [2]", "/000/n/dt <f8 (1,) [0.5]", "/000/n/enabledchannels <u4 (1,) [2]",
        "/000/n/firstsampletimestamp <u8 (1,) [5]", "/000/n/flags |u1 (1,) [0]",
        "/000/n/samplecount <u8 (1,) [4294967295]", "/000/n/sampleformat |u1 (1,) [0]",
        "/000/n/segmentnumber <u4 (1,) [0]", "/000/n/sequencenumber <u4 (1,) [4]", "/000/n/timestamp <u8 (1,) [4]",
        "/000/n/totalsamples <u8 (1,) [3]", "/000/n/totalsegments <u4 (1,) [1]",
        "/000/n/triggerenable |u1 (1,) [1]", "/000/n/triggerinput |u1 (1,) [7]",
        "/000/n/triggertimestamp <u8 (1,) [6]", "/000/n/wave <i4 (3,) [-32768, 4, 32767]"}},
      {"qmTreeChanged",
       [] { return lastOnly(qmTreeChanged{4, 0xFFFFFFFFu, "/dev1/x"}); },
       {"/000/n group ['action', 'name', 'timestamp']", "/000/n/action <u8 (1,) [4294967295]",
        "/000/n/name str (1,) ['/dev1/x']", "/000/n/timestamp <u8 (1,) [4]"}},
      {"CoreSweeperWave",
       [] { return lastOnly(sweeper(4, 0)); },
       {"/000/n group ['count', 'grid', 'nexttimestamp', 'settimestamp', 'timestamp', 'x']",
        "/000/n/count <u8 (3,) [1, 2, 3]", "/000/n/grid <f8 (3,) [0.0, 0.5, 0.75]",
        "/000/n/nexttimestamp <u8 (3,) [7, 8, 9]", "/000/n/settimestamp <u8 (3,) [4, 5, 6]",
        "/000/n/timestamp <u8 (1,) [4]", "/000/n/x <f8 (3,) [1.0, 2.0, 3.0]"}},
      {"CoreSweeperWave with integer signals only",
       [integersOnly] { return lastOnly(integersOnly); },
       {"/000/n group ['count', 'nexttimestamp', 'settimestamp', 'timestamp']", "/000/n/count <u8 (3,) [1, 2, 3]",
        "/000/n/nexttimestamp <u8 (3,) [7, 8, 9]", "/000/n/settimestamp <u8 (3,) [4, 5, 6]",
        "/000/n/timestamp <u8 (1,) [4]"}},
      {"CoreSweeperWave without signals", [noSignal] { return lastOnly(noSignal); }, {}},
      {"CoreSpectrumWave",
       [] { return lastOnly(spectrum(4)); },
       {"/000/n group ['filter', 'grid', 'moduleheader', 'r', 'timestamp', 'x', 'y']",
        "/000/n/filter <f8 (2,) [4.0, 4.5]", "/000/n/grid <f8 (2,) [4.0, 4.5]",
        "/000/n/moduleheader group ['aliasingreject', 'bandwidth', 'center', 'flags', 'nenbw', 'overlap', 'rate', "
        "'resolution', 'samplecount', 'sampleformat', 'spectrummode', 'window']",
        "/000/n/moduleheader/aliasingreject <f8 (1,) [50.0]", "/000/n/moduleheader/bandwidth <f8 (1,) [10.0]",
        "/000/n/moduleheader/center <f8 (1,) [30.0]", "/000/n/moduleheader/flags |u1 (1,) [1]",
        "/000/n/moduleheader/nenbw <f8 (1,) [60.0]", "/000/n/moduleheader/overlap <f8 (1,) [0.5]",
        "/000/n/moduleheader/rate <f8 (1,) [20.0]", "/000/n/moduleheader/resolution <f8 (1,) [40.0]",
        "/000/n/moduleheader/samplecount <u8 (1,) [2]", "/000/n/moduleheader/sampleformat |u1 (1,) [1]",
        "/000/n/moduleheader/spectrummode |u1 (1,) [2]", "/000/n/moduleheader/window |u1 (1,) [3]",
        "/000/n/r <f8 (2,) [4.0, 4.5]", "/000/n/timestamp <u8 (1,) [4]", "/000/n/x <f8 (2,) [4.0, 4.5]",
        "/000/n/y <f8 (2,) [4.0, 4.5]"}},
      {"CoreAdvisorWave",
       [] { return lastOnly(CoreAdvisorWave(QM_ADVISOR_RESULT_STEP, 6, {1, 2}, {3, 4}, {5, 6})); },
       {"/000/n group ['grid', 'moduleheader', 'timestamp', 'x', 'y']", "/000/n/grid <f8 (2,) [1.0, 2.0]",
        "/000/n/moduleheader group ['flags', 'samplecount', 'sampleformat']",
        "/000/n/moduleheader/flags |u1 (1,) [6]", "/000/n/moduleheader/samplecount <u8 (1,) [2]",
        "/000/n/moduleheader/sampleformat |u1 (1,) [1]", "/000/n/timestamp <u8 (1,) [0]",
        "/000/n/x <f8 (2,) [3.0, 4.0]", "/000/n/y <f8 (2,) [5.0, 6.0]"}},
      {"CoreAdvisorWave without signals",
       [] {
         // BODE with empty signals and the double signals cleared. The expected group keeps only
         // moduleheader and timestamp, with a header samplecount of 0.
         CoreAdvisorWave wave(QM_ADVISOR_RESULT_BODE, 6, {}, {}, {});
         wave.doubleSignals.clear();
         wave.timestamp = 4;
         return lastOnly(wave);
       },
       {"/000/n group ['moduleheader', 'timestamp']",
        "/000/n/moduleheader group ['flags', 'samplecount', 'sampleformat']",
        "/000/n/moduleheader/flags |u1 (1,) [6]", "/000/n/moduleheader/samplecount <u8 (1,) [0]",
        "/000/n/moduleheader/sampleformat |u1 (1,) [0]", "/000/n/timestamp <u8 (1,) [4]"}},
      {"CoreAdvisorWave never received (empty signals)",
       [] { return makeH5Node<CoreAdvisorWave>({{}, {}}, {5, 6}); },
       {"/000/n group ['grid', 'moduleheader', 'timestamp', 'x', 'y']", "/000/n/grid <f8 (0,) []",
        "/000/n/moduleheader group ['flags', 'samplecount', 'sampleformat']",
        "/000/n/moduleheader/flags |u1 (1,) [0]", "/000/n/moduleheader/samplecount <u8 (1,) [0]",
        "/000/n/moduleheader/sampleformat |u1 (1,) [0]", "/000/n/timestamp <u8 (1,) [0]", "/000/n/x <f8 (0,) []",
        "/000/n/y <f8 (0,) []"}},
      {"CoreAsyncReply",
       [] { return lastOnly(CoreAsyncReply{4, 40, 65535, -1, 9}); },
       {"/000/n group ['command', 'resultcode', 'sampletimestamp', 'tag', 'timestamp']",
        "/000/n/command <u2 (1,) [65535]", "/000/n/resultcode <u4 (1,) [4294967295]",
        "/000/n/sampletimestamp <u8 (1,) [40]", "/000/n/tag <u4 (1,) [9]", "/000/n/timestamp <u8 (1,) [4]"}},
      {"CoreVectorData",
       [] { return lastOnly(vectorOf(4, 2, {1, 2, 3})); },
       {"/000/n group ['flags', 'timestamp', 'vector']", "/000/n/flags |u1 (1,) [2]",
        "/000/n/timestamp <u8 (1,) [4]", "/000/n/vector |u1 (3,) [1, 2, 3]"}},
      {"CoreImpedanceSample",
       [] { return lastOnly(impedance(4, 0)); },
       {"/000/n group ['bias', 'drive', 'flags', 'frequency', 'imag', 'param0', 'param1', 'phase', 'real', "
        "'timestamp', 'trigger']",
        "/000/n/bias <f8 (1,) [8.0]", "/000/n/drive <f8 (1,) [7.0]", "/000/n/flags <u4 (1,) [4294967295]",
        "/000/n/frequency <f8 (1,) [3.0]", "/000/n/imag <f8 (1,) [2.0]", "/000/n/param0 <f8 (1,) [5.0]",
        "/000/n/param1 <f8 (1,) [6.0]", "/000/n/phase <f8 (1,) [4.0]", "/000/n/real <f8 (1,) [1.0]",
        "/000/n/timestamp <u8 (1,) [4]", "/000/n/trigger <u4 (1,) [4]"}},
      {"CoreCounterSample",
       [] { return lastOnly(CoreCounterSample{4, -1, 3}); },
       {"/000/n group ['counter', 'timestamp', 'trigger']", "/000/n/counter <i4 (1,) [-1]",
        "/000/n/timestamp <u8 (1,) [4]", "/000/n/trigger <u4 (1,) [3]"}},
      {"CoreTriggerSample",
       [] { return lastOnly(CoreTriggerSample{4, 400, 1, 2, 3, 0xFFFFFFFFu, 5}); },
       {"/000/n group ['awgtrigger', 'dio', 'missedtriggers', 'sampletick', 'sequenceindex', 'timestamp', "
        "'trigger']",
        "/000/n/awgtrigger <u8 (1,) [3]", "/000/n/dio <u8 (1,) [4294967295]", "/000/n/missedtriggers <u8 (1,) [2]",
        "/000/n/sampletick <u8 (1,) [400]", "/000/n/sequenceindex <u8 (1,) [5]", "/000/n/timestamp <u8 (1,) [4]",
        "/000/n/trigger <u8 (1,) [1]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // File mode 2 sends both empty chunks to group 000. Note that a default CoreAdvisorWave still
    // writes grid, x and y as empty (0,) sets, unlike the one whose signals were cleared, and that
    // the sweeper's last value has no sweeperheader set.
    EXPECT_EQ(savedNode(c.node(), 2), c.expected);
  }
}

// makeH5Node with true and 2 gives the chunked layout with two grid rows. The two PWA cases show
// the one-dimensional fallback: countbin has 7 values and frequency has 3, neither divisible by 2.
TEST(HDF5WaveNodeWriters, FixedLayoutShapesByGridRowsAndKeepsTheModuleHeaderGroup) {
  // Chunked output: new fixed data sets, [rows, n / rows] only where the 2 rows divide n.
  auto pwaNode = makeH5Node<qmPwaWave>({{pwa(1, 1000, 5), pwa(2, 2000, 0), pwa(3, 3000, 2)}}, {0}, true, 2);
  Lines pwaShapes;
  for (const auto& line : savedNode(pwaNode))
    if (line.find("/frequency ") != std::string::npos || line.find("/countbin ") != std::string::npos)
      pwaShapes.push_back(line);
  // These are the same shapes, (7,) and (3,), as in the unchunked output of the first test.
  EXPECT_EQ(pwaShapes, (Lines{"/000/n/countbin <u4 (7,) [10, 11, 12, 13, 14, 30, 31]",
                              "/000/n/frequency <f8 (3,) [1000.0, 2000.0, 3000.0]"}));

  // Two spectra give header fields of 2 values and signals of 4, both divisible by 2 rows, so they
  // read back as (2, 1) and (2, 2).
  auto spectrumNode = makeH5Node<CoreSpectrumWave>({{spectrum(1), spectrum(2)}}, {0}, true, 2);
  Lines spectrumShapes;
  for (const auto& line : savedNode(spectrumNode))
    if (line.find("/moduleheader/bandwidth ") != std::string::npos || line.find("/x ") != std::string::npos)
      spectrumShapes.push_back(line);
  EXPECT_EQ(spectrumShapes, (Lines{"/000/n/moduleheader/bandwidth <f8 (2, 1) [10.0, 10.0]",
                                   "/000/n/x <f8 (2, 2) [1.0, 1.5, 2.0, 2.5]"}));

  // The last value of a chunked node takes the one-dimensional dump path, which makes the
  // sub-group as well.
  auto lastSpectrum = makeH5Node<CoreSpectrumWave>({{}}, {0}, true);
  // An empty chunk on a chunked node with a last sample set. Only the moduleheader group line and
  // its window set are compared, and window reads back as a single value of shape (1,).
  lastSpectrum->lastSample() = spectrum(4);
  Lines lastShapes;
  for (const auto& line : savedNode(lastSpectrum))
    if (line.find("/moduleheader ") != std::string::npos || line.find("/moduleheader/window ") != std::string::npos)
      lastShapes.push_back(line);
  EXPECT_EQ(lastShapes, (Lines{"/000/n/moduleheader group ['aliasingreject', 'bandwidth', 'center', 'flags', "
                               "'nenbw', 'overlap', 'rate', 'resolution', 'samplecount', 'sampleformat', "
                               "'spectrummode', 'window']",
                               "/000/n/moduleheader/window |u1 (1,) [3]"}));
}

// In each case some record holds values for which the data sets made from the first record have no
// place. The values that were kept are checked, and the drop must be logged exactly once with a
// message naming the group.
TEST(HDF5WaveNodeWriters, LaterRecordsAreMatchedByNameAndValuesWithoutADataSetAreLoggedOnce) {
  const struct {
    const char* name;
    std::function<qmNode::Ptr_t()> node;
    Lines expected;  // the data sets of the sample or signal values
  } cases[] = {
      {"scope: a float chunk has no column for 32-bit or 16-bit samples",
       [] {
         // Float comes first, so the wave column is f4 and only its three samples, 1.5, 1.0 and
         // -0.25, are kept.
         return chunkOf<qmScopeWave>(
             {scope(1, ScopeFormat::Float), scope(2, ScopeFormat::Int32), scope(3, ScopeFormat::Int16)});
       },
       {"/000/n/wave <f4 (3,) [1.5, 1.0, -0.25]"}},
      {"sweeper: signals by name, an extra signal left out",
       [] {
         // The second record adds signal a and drops count. So count holds only the first record's
         // three values, grid and x hold six, and no set named a appears.
         CoreSweeperWave second = sweeper(2, 20);
         second.doubleSignals["a"] = {5, 5, 5};  // sorts first: matching by place would shift every column
         second.integerSignals.erase("count");
         return chunkOf<CoreSweeperWave>({sweeper(1, 10), second});
       },
       {"/000/n/count <u8 (3,) [1, 2, 3]", "/000/n/grid <f8 (6,) [10.0, 10.5, 10.75, 20.0, 20.5, 20.75]",
        "/000/n/x <f8 (6,) [11.0, 12.0, 13.0, 21.0, 22.0, 23.0]"}},
      {"vector: the bytes of earlier records are replaced",
       [] { return chunkOf<CoreVectorData>({vectorOf(1, 0, {1, 2}), vectorOf(2, 0, {3})}); },
       {"/000/n/vector |u1 (1,) [3]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so the count of 'are left out' messages is per case.
    LogCapture log;
    // Saved in the default file mode, so the columns come from a single chunk visit.
    const Lines content = savedNode(c.node());
    Lines selected;
    for (const auto& line : content)
      for (const char* name : {"/wave ", "/count ", "/grid ", "/x ", "/a ", "/vector "})
        if (line.find(name) != std::string::npos) selected.push_back(line);
    EXPECT_EQ(selected, c.expected);
    // Exactly one message, even where more than one record is dropped, as with both the Int32 and
    // the Int16 scope records.
    EXPECT_EQ(log.count("are left out"), 1u) << log.text();
    EXPECT_TRUE(log.contains("HDF5 save of /000/n")) << log.text();
  }
}

// Only the PWA, scope and sweeper groups get nodetype and timebase. Every other group in this
// table has no attributes at all.
TEST(HDF5WaveNodeWriters, OnlyPwaScopeAndSweeperGroupsCarryNodeAttributes) {
  const struct {
    const char* type;
    // Here the node is built once, when the table is initialised, rather than through a factory.
    qmNode::Ptr_t node;
    const char* nodeType;  // "" for none
  } cases[] = {
      {"qmPwaWave", chunkOf<qmPwaWave>({pwa(1, 1, 1)}), "qmPwaWave"},
      {"qmScopeWave", chunkOf<qmScopeWave>({scope(1, ScopeFormat::Int16)}), "qmScopeWave"},
      {"CoreSweeperWave", chunkOf<CoreSweeperWave>({sweeper(1, 0)}), "CoreSweeperWave"},
      {"qmTreeChanged", chunkOf<qmTreeChanged>({{1, 0, "a"}}), ""},
      {"CoreSpectrumWave", chunkOf<CoreSpectrumWave>({spectrum(1)}), ""},
      {"CoreAdvisorWave", chunkOf<CoreAdvisorWave>({CoreAdvisorWave()}), ""},
      {"CoreAsyncReply", chunkOf<CoreAsyncReply>({CoreAsyncReply()}), ""},
      {"CoreVectorData", chunkOf<CoreVectorData>({CoreVectorData()}), ""},
      {"CoreImpedanceSample", chunkOf<CoreImpedanceSample>({impedance(1, 0)}), ""},
      {"CoreCounterSample", chunkOf<CoreCounterSample>({CoreCounterSample()}), ""},
      {"CoreTriggerSample", chunkOf<CoreTriggerSample>({CoreTriggerSample()}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const Lines content = savedNode(c.node);
    // ASSERT ends the whole test on an empty listing, since front() on an empty vector would be
    // undefined.
    ASSERT_FALSE(content.empty());
    const std::string& group = content.front();
    // The expected suffix of the group line: empty, or the two attributes in the sorted order in
    // which the script prints them.
    const std::string attributes = std::string(c.nodeType).empty()
                                       ? std::string()
                                       : std::string(" nodetype='") + c.nodeType + "' timebase=0.25";
    // The member list ends at the first ']' because no member name contains one, so everything
    // after it is the attribute part, including its leading space.
    EXPECT_EQ(group.substr(group.find(']') + 1), attributes);
  }
}

}  // namespace hdf5wavenodewriterstest
}  // namespace test
}  // namespace quelmar
