// Streamed sample chunks and single samples, judged in Python against the records'
// wire bytes decoded by numpy on their own.
#include "PythonVisitorTestSupport.h"

#include "PySampleConvert.h"
#include "PythonVisitor.h"

#include "EventBuilder.h"
#include "SampleKinds.h"
#include "LogCapture.h"

#include <string>

namespace quelmar {
namespace test {
namespace {

using python::nodeToPython;

// Fixture with one helper that builds a streamed node from raw wire bytes. The Python checks then
// compare the node's conversion with numpy's own decoding of the same bytes.
class PythonVisitorSample : public PythonTest {
 protected:
  /// Streams records of Kind at timestamps 100, 200, ... into a node made from
  /// events, converts it into ns["r"] and puts the wire bytes into ns["raw"].
  template <class Kind>
  void convertStreamed(std::size_t n) {
    // All records are written into one buffer, and ns["raw"] later gets exactly these bytes, so
    // np.frombuffer decodes the same data the node was built from.
    LittleEndianWriter writer;
    for (std::size_t i = 0; i < n; ++i) {
      // Timestamps run 100, 200, ... because i starts at 0 and the factor is i + 1, so n = 3 gives
      // 100, 200 and 300. The third argument is the same for every record.
      Kind::wire(writer, Kind::make(100 * (i + 1)), 0x5A);
    }
    // This is a reference into the writer's buffer. It stays valid while writer lives, which
    // covers both the event's copy and the PyBytes copy below.
    const std::vector<uint8_t>& bytes = writer.bytes();
    // The event carries the kind's code, a sample path and the record count n, narrowed to
    // uint32_t.
    EventBuilder event(Kind::kCode, "/dev1/stream/0/sample", static_cast<uint32_t>(n));
    event.bytes(std::string(bytes.begin(), bytes.end()));
    // The node is created for the same code at API level 6 and then fed the event, so the records
    // reach the chunk through appendData's parsing and not through a hand-built chunk.
    auto node = createEmptyNode(Kind::kCode, QM_API_V6);
    node->appendData(event.event());
    // nodeToPython is the function under test. Its result and the raw bytes go into the namespace
    // that kCheckColumns reads as r and raw.
    ns["r"] = nodeToPython(*node);
    // handle<> takes over the new reference returned by PyBytes_FromStringAndSize, so the bytes
    // object is released together with the Python object. The call copies the buffer, so raw does
    // not depend on writer afterwards.
    ns["raw"] = boost::python::object(boost::python::handle<>(
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size()))));
  }
};

// Per kind: the wire layout as a numpy dtype, and each dict key with its dtype and
// the expression over the decoded records `w` that it must equal.
const char* const kCheckColumns =
    "w = np.frombuffer(raw, layout)\n"
    "keys = [k for k, _, _ in columns]\n"
    "assert list(r) == keys + (['time'] if has_time else []), list(r)\n"
    "for key, dtype, expected in columns:\n"
    "    a = r[key]\n"
    "    assert a.dtype == dtype and a.shape == (len(w),), (key, a.dtype, a.shape)\n"
    "    assert a.flags['C_CONTIGUOUS'] and a.flags['OWNDATA'], key\n"
    "    assert np.array_equal(a, eval(expected), equal_nan=True), (key, a, eval(expected))\n"
    "if has_time:\n"
    "    assert sorted(r['time']) == sorted(['trigger', 'dataloss', 'blockloss', 'ratechange',\n"
    "                                        'invalidtimestamp', 'mindelta'])\n";

// Three demodulator records. The nine keys must appear in wire order and then 'time', since
// has_time is true.
TEST_F(PythonVisitorSample, DemodulatorChunk) {
  convertStreamed<DemodKind>(3);
  run("layout = np.dtype([('ts', '<u8'), ('x', '<f8'), ('y', '<f8'), ('f', '<f8'), ('p', '<f8'),\n"
      "                   ('dio', '<u4'), ('trig', '<u4'), ('a0', '<f8'), ('a1', '<f8')])\n"
      "columns = [('timestamp', np.uint64, \"w['ts']\"), ('x', np.float64, \"w['x']\"),\n"
      "           ('y', np.float64, \"w['y']\"), ('frequency', np.float64, \"w['f']\"),\n"
      "           ('phase', np.float64, \"w['p']\"), ('dio', np.uint32, \"w['dio']\"),\n"
      "           ('trigger', np.uint32, \"w['trig']\"), ('auxin0', np.float64, \"w['a0']\"),\n"
      "           ('auxin1', np.float64, \"w['a1']\")]\n"
      "has_time = True\n" +
      std::string(kCheckColumns));
}

// The AuxIn wire fields c0 and c1 must come out under the keys auxin0 and auxin1, each equal to
// its decoded column.
TEST_F(PythonVisitorSample, AuxInChunkUsesAuxinKeys) {
  convertStreamed<AuxInKind>(4);
  run("layout = np.dtype([('ts', '<u8'), ('c0', '<f8'), ('c1', '<f8')])\n"
      "columns = [('timestamp', np.uint64, \"w['ts']\"), ('auxin0', np.float64, \"w['c0']\"),\n"
      "           ('auxin1', np.float64, \"w['c1']\")]\n"
      "has_time = True\n" +
      std::string(kCheckColumns));
}

// The 'V4' field pads each numpy record to 16 bytes (8 + 4 + 4). Only ts and bits get keys, so the
// padding never reaches the dict.
TEST_F(PythonVisitorSample, DioChunk) {
  convertStreamed<DioKind>(3);
  run("layout = np.dtype([('ts', '<u8'), ('bits', '<u4'), ('pad', 'V4')])\n"
      "columns = [('timestamp', np.uint64, \"w['ts']\"), ('dio', np.uint32, \"w['bits']\")]\n"
      "has_time = True\n" +
      std::string(kCheckColumns));
}

// The two wire doubles re and im become a single complex128 column 'z', checked against re + 1j *
// im. Every other field maps to one key each.
TEST_F(PythonVisitorSample, ImpedanceChunk) {
  convertStreamed<ImpedanceKind>(2);
  run("layout = np.dtype([('ts', '<u8'), ('re', '<f8'), ('im', '<f8'), ('f', '<f8'), ('p', '<f8'),\n"
      "                   ('flags', '<u4'), ('trig', '<u4'), ('p0', '<f8'), ('p1', '<f8'),\n"
      "                   ('drive', '<f8'), ('bias', '<f8')])\n"
      "columns = [('timestamp', np.uint64, \"w['ts']\"), ('z', np.complex128, \"w['re'] + 1j * w['im']\"),\n"
      "           ('frequency', np.float64, \"w['f']\"), ('phase', np.float64, \"w['p']\"),\n"
      "           ('flags', np.uint32, \"w['flags']\"), ('trigger', np.uint32, \"w['trig']\"),\n"
      "           ('param0', np.float64, \"w['p0']\"), ('param1', np.float64, \"w['p1']\"),\n"
      "           ('drive', np.float64, \"w['drive']\"), ('bias', np.float64, \"w['bias']\")]\n"
      "has_time = True\n" +
      std::string(kCheckColumns));
}

// Counter chunks get no 'time' dict, so has_time is false and the key list must end at 'trigger'.
// The appended assert checks that every decoded counter is negative.
TEST_F(PythonVisitorSample, CounterChunkHasNoLossDict) {
  convertStreamed<CounterKind>(3);
  run("layout = np.dtype([('ts', '<u8'), ('c', '<i4'), ('trig', '<u4')])\n"
      "columns = [('timestamp', np.uint64, \"w['ts']\"), ('counter', np.int32, \"w['c']\"),\n"
      "           ('trigger', np.uint32, \"w['trig']\")]\n"
      "has_time = False\n" +
      std::string(kCheckColumns) + "assert (r['counter'] < 0).all()");
}

// There are seven keys for eight layout fields. 'pad' only fills the numpy record to 40 bytes (8 +
// 8 + 5 * 4 + 4) and gets no key.
TEST_F(PythonVisitorSample, TriggerChunkHasSevenKeys) {
  convertStreamed<TriggerKind>(2);
  run("layout = np.dtype([('ts', '<u8'), ('tick', '<u8'), ('trig', '<u4'), ('missed', '<u4'),\n"
      "                   ('awg', '<u4'), ('dio', '<u4'), ('seq', '<u4'), ('pad', 'V4')])\n"
      "columns = [('timestamp', np.uint64, \"w['ts']\"), ('sampletick', np.uint64, \"w['tick']\"),\n"
      "           ('trigger', np.uint32, \"w['trig']\"), ('missedtriggers', np.uint32, \"w['missed']\"),\n"
      "           ('awgtrigger', np.uint32, \"w['awg']\"), ('dio', np.uint32, \"w['dio']\"),\n"
      "           ('sequenceindex', np.uint32, \"w['seq']\")]\n"
      "has_time = False\n" +
      std::string(kCheckColumns));
}

// Six records with timestamps 1 to 6 sit on a 2-by-3 grid. Every array between 'header' and 'time'
// must take shape (2, 3), filled row by row, so record 4 lands at [1, 0].
TEST_F(PythonVisitorSample, GridShapeAndHeaderApplyToEveryArray) {
  std::vector<qmDemodSample> samples;
  for (tickType t = 1; t <= 6; ++t) {
    samples.push_back(DemodKind::make(t));
  }
  // One inner vector makes one chunk holding all six records, with the node timestamped.
  auto node = makeNode<qmDemodSample>(true, {samples});
  auto header = makeChunkHeader();
  header->gridrows = 2;
  header->gridcols = 3;
  // 0x38 has bit 3 (0x8) set. As HeaderDictOnlyWithFlagBit3 shows, that adds 'header' as the first
  // key, which the check expects.
  header->flags = 0x38;
  // The header goes on the last chunk, which is the one converted while chunked output is off.
  node->chunks().back()->header = header;
  ns["r"] = nodeToPython(*node);
  // r['x'][1, 0] is the fourth record, made at t = 4. Its x is 4.5 by the same rule that gives
  // 77.5 for t = 77 in SingleSamplesAreOneElementArrays.
  run("assert list(r)[0] == 'header' and list(r)[-1] == 'time'\n"
      "for key in list(r)[1:-1]:\n"
      "    assert r[key].shape == (2, 3), (key, r[key].shape)\n"
      "assert r['timestamp'].tolist() == [[1, 2, 3], [4, 5, 6]]\n"
      "assert r['x'][1, 0] == 4.5");
}

// Three counter records sit on a 2-by-4 grid. The array keeps the grid shape, the first three
// cells take the values in order, and the five unfilled cells read as zero.
TEST_F(PythonVisitorSample, CounterGridWithTooFewSamplesPadsWithZeros) {
  auto node = makeNode<CoreCounterSample>(true, {{CounterKind::make(1), CounterKind::make(2), CounterKind::make(3)}});
  auto header = makeChunkHeader();
  header->gridrows = 2;
  header->gridcols = 4;
  node->chunks().back()->header = header;
  ns["r"] = nodeToPython(*node);
  run("assert r['counter'].tolist() == [[-2, -3, -4, 0], [0, 0, 0, 0]], r['counter']");
}

// One row of the loss table: the dataloss and invalidtimestamp bytes to set on the chunk, and the
// warnings one conversion must log, in order.
struct LossCase {
  const char* name;
  uint8_t dataloss;
  uint8_t invalid;
  std::vector<std::string> warnings;
};

// The cases cover neither flag, each flag alone, and both. With both set, the data-loss warning
// must come before the timestamp one.
const LossCase kLossCases[] = {
    {"no loss", 0, 0, {}},
    {"data loss", 1, 0, {"Data loss detected. Check data loss indicators."}},
    {"invalid delta", 0, 1, {"Timestamp delta detected. Timestamp data may be invalid."}},
    {"both, in order", 1, 1,
     {"Data loss detected. Check data loss indicators.", "Timestamp delta detected. Timestamp data may be invalid."}},
};

// For each case the chunk's six loss fields are set, and the node is converted twice under one log
// capture. The 'time' dict is then checked for key order, Python types and values.
TEST_F(PythonVisitorSample, LossIndicatorsAndTheirWarnings) {
  for (const auto& c : kLossCases) {
    SCOPED_TRACE(c.name);
    auto node = makeNode<qmAuxInSample>(true, {{AuxInKind::make(5)}});
    auto& chunk = *node->chunks().back();
    chunk.dataloss = c.dataloss;
    chunk.invalidtimestamp = c.invalid;
    // blockloss and ratechange are fixed at 1 and 0 in every case, so the check can require them
    // to be exactly True and False.
    chunk.blockloss = 1;
    chunk.ratechange = 0;
    // UINT64_MAX checks that trigger reaches Python as an int equal to 2**64 - 1.
    chunk.trigger = UINT64_MAX;
    chunk.mindelta = 0;
    LogCapture log;
    ns["r"] = nodeToPython(*node);
    // The second conversion shows that the warnings are logged on each conversion, which is why
    // the expected list holds the case's warnings twice.
    ns["again"] = nodeToPython(*node);
    std::vector<std::string> expected = c.warnings;
    expected.insert(expected.end(), c.warnings.begin(), c.warnings.end());  // logged on every conversion
    EXPECT_EQ(log.messages("warning"), expected);
    // These assignments store Python bools, which the check needs because it compares with 'is'. A
    // uint8_t stored directly would become an int.
    ns["dataloss"] = c.dataloss != 0;
    ns["invalid"] = c.invalid != 0;
    run("t = r['time']\n"
        "assert list(t) == ['trigger', 'dataloss', 'blockloss', 'ratechange', 'invalidtimestamp', 'mindelta']\n"
        "assert type(t['trigger']) is int and t['trigger'] == 2**64 - 1\n"
        "assert type(t['mindelta']) is int and t['mindelta'] == 0\n"
        "assert t['dataloss'] is dataloss and t['invalidtimestamp'] is invalid\n"
        "assert t['blockloss'] is True and t['ratechange'] is False");
  }
}

// Even with dataloss and invalidtimestamp set to 1, counter and trigger chunks log no warning and
// get no 'time' dict.
TEST_F(PythonVisitorSample, CounterAndTriggerChunksNeverLogLoss) {
  auto counter = makeNode<CoreCounterSample>(true, {{CounterKind::make(1)}});
  counter->chunks().back()->dataloss = 1;
  counter->chunks().back()->invalidtimestamp = 1;
  auto trigger = makeNode<CoreTriggerSample>(true, {{TriggerKind::make(1)}});
  trigger->chunks().back()->dataloss = 1;
  LogCapture log;
  ns["c"] = nodeToPython(*counter);
  ns["t"] = nodeToPython(*trigger);
  EXPECT_TRUE(log.messages("warning").empty());
  run("assert 'time' not in c and 'time' not in t");
}

// Each single-sample converter returns a dict of one-element arrays. The aux dict uses the keys
// ch0 and ch1, unlike the streamed chunk's auxin0 and auxin1.
TEST_F(PythonVisitorSample, SingleSamplesAreOneElementArrays) {
  qmDemodSample demod = DemodKind::make(77);
  // NaN in auxin1 must pass through as NaN in a float64 array.
  demod.auxin1 = kNaN;
  ns["demod"] = python::demodSampleToPython(demod);
  // The fields go in the order timestamp 9, ch0 1.5, ch1 -2.5, which the check on aux['ch1'] ==
  // [-2.5] relies on.
  ns["aux"] = python::auxInSampleToPython(qmAuxInSample{9, 1.5, -2.5});
  // Both fields are at their unsigned maximum, so any narrowing or signed conversion would fail
  // the exact comparisons.
  ns["dio"] = python::dioSampleToPython(qmDioSample{UINT64_MAX, 4294967295u});
  run("assert list(demod) == ['timestamp', 'x', 'y', 'frequency', 'phase', 'dio', 'trigger', 'auxin0', 'auxin1']\n"
      "assert all(a.shape == (1,) for a in demod.values())\n"
      "assert [demod[k].dtype for k in ('timestamp', 'dio', 'trigger')] == [np.uint64, np.uint32, np.uint32]\n"
      "assert demod['timestamp'][0] == 77 and demod['x'][0] == 77.5 and demod['dio'][0] == 7\n"
      "assert np.isnan(demod['auxin1'][0]) and demod['auxin0'].dtype == np.float64\n"
      "assert list(aux) == ['timestamp', 'ch0', 'ch1'] and aux['ch1'].tolist() == [-2.5]\n"
      "assert list(dio) == ['timestamp', 'dio'] and dio['timestamp'][0] == 2**64 - 1\n"
      "assert dio['dio'].dtype == np.uint32 and dio['dio'][0] == 4294967295");
}

}  // namespace
}  // namespace test
}  // namespace quelmar
