"""Self-tests of the simulated impedance analysers: the LQ and PX2 node sets, the device
under test behind impedance and demodulator samples, vector uploads and the user
document in type-67 blocks, the write log and faults on the n-th access of a node.

The impedances are checked against numpy's admittance form Z = 1 / (1/R + i w C) (for
an open, -i / (w C)), written independently of the server's model."""

import struct

import numpy as np
import pytest

import device_sim
import impedance_device
import wire
from test_device_sim import ManualClock, SimClient

SHORT, OPEN, LOAD = {"kind": "short"}, {"kind": "open", "c": 4.7e-12}, {"kind": "load", "r": 100.0, "c": 1e-9}
CURRENT = 2e-6
DOCUMENT = ('{"header": {"mode": 7, "device": "dev1"}, "traces": [' + ", ".join(
    '{"range": %d, "points": [%d, %d, %d]}' % (k, k, k * k, k * k * k) for k in range(12)) + "]}").encode()
FLAGS_6_24 = (1 << 6) | (1 << 24)
IMPS = "/dev1/imps/0/sample"
VDEMOD, CDEMOD = "/dev1/demods/0/sample", "/dev1/demods/1/sample"


def lq(**impedance):
    return {"id": "dev1", "personality": "LQ", "impedance": impedance}


def script(*devices, **sim):
    return {"sweepSim": dict(sim, devices=list(devices))}


def expected_z(dut, f):
    w = 2 * np.pi * np.asarray(f, dtype=float)
    if dut["kind"] == "open":
        return -1j / (w * dut["c"])
    if dut["kind"] == "short":
        return np.zeros_like(w, dtype=complex)
    return 1.0 / (1.0 / dut["r"] + 1j * w * dut.get("c", 0.0))


class ImpClient(SimClient):
    """Files impedance samples as (timestamp, realz, imagz, frequency, flags, drive)."""

    def file(self, block, marks):
        vt, count, length = struct.unpack_from("<HIH", block)
        if vt != impedance_device.IMP_VALUE_TYPE:
            return super().file(block, marks)
        path = block[8:8 + length].decode()
        records = [struct.unpack_from("<QddddIIdddd", block, 8 + length + 80 * i) for i in range(count)]
        self.samples.setdefault(path, []).extend((r[0], r[1], r[2], r[3], r[5], r[9]) for r in records)

    def get_value(self, path, ref):
        """The value bytes of a plain node's get."""
        assert self.call(4, ref, wire.text(path)) == (wire.MSG_MATCH_COUNT, struct.pack("<I", 1))
        _, _, block = self.read()
        length = struct.unpack_from("<H", block, 6)[0]
        return block[8 + length:]

    def get_int(self, path, ref):
        return struct.unpack_from("<q", self.get_value(path, ref), 8)[0]

    def get_bytes(self, path, ref):
        body = self.get_value(path, ref)
        n = struct.unpack_from("<I", body, 8)[0]
        return body[12:12 + n]

    def vector_messages(self, path, code, ref):
        """The type-67 value messages of a vector node's get (a request code of READS),
        up to a sync behind it."""
        self.request(code, ref, wire.text(path) + READS[code])
        self.request(26, ref + 1)
        found = []
        while True:
            msg_type, r, block = self.read()
            if (msg_type, r) == (wire.MSG_SYNCED, ref + 1):
                return found
            if msg_type == wire.MSG_VALUE:
                vt, count, length = struct.unpack_from("<HIH", block)
                if vt == 50:
                    continue  # the asynchronous get's reply record
                assert (vt, count, block[8:8 + length].decode()) == (67, 1, path)
                found.append(block[8 + length:])


# Request code of a get -> what follows the path: get, get as poll data, its
# asynchronous form (a tag), getNodes (flags).
READS = {4: b"", 5: b"", 30: struct.pack("<I", 7), 37: struct.pack("<I", 0)}


def reassemble(messages):
    """The vector of type-67 value messages, read field by field; also each frame's
    (frame count, index, element type)."""
    whole, heads = None, []
    for body in messages:
        _, length = struct.unpack_from("<QH", body)
        count, index, etype, overall, error, offset, _, extra, _ = struct.unpack_from("<IIiIIIIHH", body, 10)
        assert error == 0
        payload = body[10 + 32 + 4 * extra:10 + length]
        whole = whole if whole is not None else bytearray(overall)
        start = offset * 4
        piece = payload[:overall - start]
        whole[start:start + len(piece)] = piece
        heads.append((count, index, etype))
    return bytes(whole), heads


PERSONALITY_CASES = [
    # device object, devtype, board revision, maxfreq, largest oscillator frequency
    (lq(), "LQ", "1.5", 5e6, 5e6),
    (lq(boardRevision="1.3.1"), "LQ", "1.3.1", 5e6, 5e6),
    ({"id": "dev1", "personality": "LQ", "values": {"system/properties/maxfreq": 5e8}}, "LQ", "1.5", 5e8, 5e8),
    ({"id": "dev1", "personality": "PX2"}, "PX2", "1.0", 5e6, 5e6),
    ({"id": "dev1", "personality": "PX2", "devtype": "PX2-IA"}, "PX2-IA", "1.0", 5e6, 5e6),
]


@pytest.mark.parametrize("fake_server, devtype, board, maxfreq, oscmax",
                         [({"script": script(d)}, t, b, m, o) for d, t, b, m, o in PERSONALITY_CASES],
                         indirect=["fake_server"], ids=["LQ", "LQ 1.3.1", "LQ 500 MHz", "PX2", "PX2 own devtype"])
def test_personality_nodes(fake_server, devtype, board, maxfreq, oscmax):
    c = ImpClient(fake_server)
    assert c.get_bytes("/dev1/features/devtype", 1) == devtype.encode()
    assert c.get_bytes("/dev1/system/boardrevisions/0", 2) == board.encode()
    assert c.get_double("/dev1/system/properties/maxfreq", 3) == maxfreq
    assert c.set_double("/dev1/oscs/0/freq", 1e9, 4, code=20) == oscmax
    # Every node the compensation touches reads back what was written, through any case of its path.
    ints = ["imps/0/mode", "imps/0/auto/bw", "imps/0/calib/user/enable", "imps/0/output/demod", "imps/0/voltage/invert",
            "system/impedance/calib/cablelength", "system/impedance/calib/internal/store", "sigins/0/autorange",
            "zctrls/0/tamp/0/currentgain", "system/impedance/calib/user/valid"]
    doubles = ["system/compdelay/delays/1", "sigouts/0/amplitudes/2", "sigouts/0/range", "currins/0/range",
               "sigins/1/range", "zctrls/0/tamp/0/offset", "system/impedance/freqlimit4T/7/freq",
               "raw/impedance/calib/freqlimit2T/0/range"]
    ref = 10
    for k, rel in enumerate(ints):
        c.set_int("/dev1/" + rel, 40 + k, ref)
        assert c.get_int("/DEV1/" + rel.upper(), ref + 1) == 40 + k, rel
        ref += 2
    for k, rel in enumerate(doubles):
        assert c.set_double("/dev1/" + rel, 0.125 * k, ref) == 0.125 * k
        assert c.get_double("/dev1/" + rel, ref + 1) == 0.125 * k, rel
        ref += 2
    # An output enable is a switch: 7 turns it on, and a switched-off one reads 0.
    for a, value, kept in ((3, 7, 1), (1, 0, 0)):
        c.set_int("/dev1/sigouts/0/enables/%d" % a, value, ref)
        assert c.get_int("/dev1/sigouts/0/enables/%d" % a, ref + 1) == kept
        ref += 2
    assert c.list("/dev1/system/impedance/freqlimit4t/", 0, ref) == [str(k) for k in range(8)]
    c.close()
    assert [s["path"] for s in fake_server.sets()] == ["/dev1/oscs/0/freq"] + ["/dev1/" + p for p in ints + doubles] + \
        ["/dev1/sigouts/0/enables/3", "/dev1/sigouts/0/enables/1"]


def test_frequency_limit_tables_fall_with_the_range():
    regs = impedance_device.registers({}, impedance_device.PERSONALITIES["LQ"], 4)
    for root in ("system/impedance/freqlimit", "raw/impedance/calib/freqlimit"):
        for terminals in ("4t", "2t"):
            ranges = [regs["%s%s/%d/range" % (root, terminals, k)][1] for k in range(8)]
            freqs = [regs["%s%s/%d/freq" % (root, terminals, k)][1] for k in range(8)]
            np.testing.assert_allclose(ranges, 10.0 ** -np.arange(2, 10), rtol=1e-15)
            assert freqs == sorted(freqs, reverse=True)


@pytest.mark.parametrize("fake_server", [{"script": script(lq(duts=[SHORT, OPEN, LOAD], current=CURRENT))}],
                         indirect=True)
def test_gets_follow_the_dut_at_the_oscillator_frequency(fake_server):
    c = ImpClient(fake_server)
    ref = 1
    for select, dut in enumerate([SHORT, OPEN, LOAD]):
        c.set_int("/dev1/fake/dut/select", select, ref)
        for f in (80.0, 1e3, 1e5, 5e6):
            c.set_double("/dev1/oscs/0/freq", f, ref + 1)
            record = struct.unpack("<QddddIIdddd", c.get_value("/dev1/imps/0/sample", ref + 2))
            z = expected_z(dut, f)
            assert record[3] == f
            assert complex(record[1], record[2]) == pytest.approx(z, rel=1e-12, abs=1e-15), (dut, f)
            assert record[4:] == (0.0, 0, 0, 0.0, 0.0, CURRENT, 0.0)
            v = device_sim.DEMOD.unpack(c.get_value("/dev1/demods/0/sample", ref + 3))
            i = device_sim.DEMOD.unpack(c.get_value("/dev1/demods/1/sample", ref + 4))
            assert complex(v[1], v[2]) == pytest.approx(CURRENT * z, rel=1e-12, abs=1e-20)
            assert (i[1], i[2], i[3]) == (CURRENT, 0.0, f)
            ref += 5
    # The demodulator selection moves the voltage to demodulator 2; demodulator 0 shows the resonance again.
    c.set_int("/dev1/imps/0/voltage/demodselect", 2, ref)
    v = device_sim.DEMOD.unpack(c.get_value("/dev1/demods/2/sample", ref + 1))
    assert complex(v[1], v[2]) == pytest.approx(CURRENT * expected_z(LOAD, 5e6), rel=1e-12)
    x = device_sim.DEMOD.unpack(c.get_value("/dev1/demods/0/sample", ref + 2))[1]
    assert x == pytest.approx(device_sim.resonance.Resonance().response(5e6).real, rel=1e-12)
    c.close()


@pytest.mark.parametrize("fake_server", [{"script": script(lq(duts=[SHORT, LOAD], current=CURRENT))}], indirect=True)
def test_streams_follow_sweep_dut_switch_and_flags(fake_server):
    c = ImpClient(fake_server)
    for ref, path in enumerate([IMPS, VDEMOD, CDEMOD], start=1):
        c.subscribe(path, ref)
    ref = 10
    # Steps: (frequency, DUT index, flags); each write's reply comes after every
    # sample made before it, and every sample after it shows the new state.
    steps = [(1e3, 0, 0), (1e3, 1, 0), (1e5, 1, 0), (1e5, 1, FLAGS_6_24), (2e6, 1, 1 << 6)]
    duts = [SHORT, LOAD]
    for f, select, flags in steps:
        c.set_double("/dev1/oscs/0/freq", f, ref)
        c.set_int("/dev1/fake/dut/select", select, ref + 1)
        c.set_int("/dev1/fake/imps/0/flags", flags, ref + 2)
        since = {p: len(c.samples.get(p, [])) for p in (IMPS, VDEMOD, CDEMOD)}
        imps = np.array(c.wait_samples(IMPS, since[IMPS] + 5, ref + 3)[since[IMPS]:])
        v = np.array(c.wait_samples(VDEMOD, since[VDEMOD] + 5, ref + 4)[since[VDEMOD]:])
        i = np.array(c.wait_samples(CDEMOD, since[CDEMOD] + 5, ref + 5)[since[CDEMOD]:])
        z = expected_z(duts[select], f)
        np.testing.assert_allclose(imps[:, 1] + 1j * imps[:, 2], z, rtol=1e-12, atol=1e-15)
        assert np.all(imps[:, 3] == f) and np.all(imps[:, 4] == flags) and np.all(imps[:, 5] == CURRENT)
        np.testing.assert_allclose(v[:, 1] + 1j * v[:, 2], CURRENT * z, rtol=1e-12, atol=1e-20)
        assert np.all(i[:, 1] == CURRENT) and np.all(i[:, 2] == 0.0) and np.all(i[:, 3] == f)
        ref += 6
    stamps = np.array(c.samples[IMPS])[:, 0]
    assert np.all(np.diff(stamps) == round(device_sim.CLOCKBASE / 1674.0))
    c.close()


class EverythingSubscribed:
    def subscribed(self, path):
        return True


def test_batches_equal_sample_by_sample():
    # Records made in one batch, with the state read once where nothing changes, must
    # equal those asked for one by one: also across a DUT switch and a flag change.
    clock = ManualClock()
    dev = device_sim.SimDevice(clock, lq(duts=[SHORT, LOAD]), {})
    streamer = device_sim.SimStreamer(device_sim.Simulation({}), EverythingSubscribed())
    dev.registers["imps/0/demod/rate"].value = 210e6 / 1000
    dev.registers["demods/0/rate"].value = 210e6 / 1000
    # The DUT switch comes last: a batch must not take the state of the other writes' time.
    for tick, rel, value in [(5500, "oscs/0/freq", 3e5), (7000, "fake/imps/0/flags", FLAGS_6_24),
                             (9000, "fake/dut/select", 1)]:
        clock.now = tick
        dev.registers[rel].value = value
    clock.now = 20000
    ticks = range(1000, 20001, 1000)
    imps_cursor = streamer.cursors[IMPS] = device_sim.StreamCursor(1000, None)
    (frame,) = streamer.impedance_frames(dev.impedance, clock.now)
    expected = b"".join(dev.impedance.record(0, t) for t in ticks)
    assert frame.endswith(expected) and len(frame) - len(expected) == 12 + 8 + len(IMPS)
    assert imps_cursor.next_tick == 21000
    (frame,) = streamer.frames_of(dev, 0, VDEMOD, device_sim.StreamCursor(1000, None), clock.now)
    assert frame.endswith(b"".join(dev.sample(0, t, 0, None) for t in ticks))
    # The batch saw each change at its own time.
    records = [struct.unpack_from("<QddddIIdddd", expected, 80 * k) for k in range(len(ticks))]
    assert [(r[0], r[1] != 0.0, r[3], r[5]) for r in records[4:10]] == [
        (5000, False, 1e4, 0), (6000, False, 3e5, 0), (7000, False, 3e5, FLAGS_6_24), (8000, False, 3e5, FLAGS_6_24),
        (9000, True, 3e5, FLAGS_6_24), (10000, True, 3e5, FLAGS_6_24)]


TIMED = script(lq(duts=[SHORT, OPEN]), changes=[{"device": "dev1", "path": "fake/dut/select", "value": 1, "atMs": 300}])


@pytest.mark.parametrize("fake_server", [{"script": TIMED}], indirect=True)
def test_timed_dut_change_switches_the_stream_once(fake_server):
    c = ImpClient(fake_server)
    c.subscribe(IMPS, 1)
    ref = 2
    while not c.samples.get(IMPS) or c.samples[IMPS][-1][2] == 0.0:
        c.wait_samples(IMPS, len(c.samples.get(IMPS, [])) + 20, ref)
        ref += 1
    c.close()
    z = np.array([complex(s[1], s[2]) for s in c.samples[IMPS]])
    opened = np.flatnonzero(z != 0)
    # Short until the change, the open after it, never back.
    assert opened.size and np.all(z[:opened[0]] == 0) and np.array_equal(opened, np.arange(opened[0], len(z)))
    np.testing.assert_allclose(z[opened], expected_z(OPEN, 1e4), rtol=1e-12)


def chunk_payload(path, total, offset, data, element_type=0, size=1):
    return wire.text(path) + struct.pack("<QQIB", total, offset, len(data) // size, element_type) + data


UPLOAD = "/dev1/raw/impedance/calib/user/binarydata"
INTERNAL = "/dev1/raw/impedance/calib/internal/binarydata"
IMAGE = bytes((k * 37 + 11) % 256 for k in range(2500))


@pytest.mark.parametrize("fake_server", [{"script": script(lq())}], indirect=True)
def test_upload_is_recorded_byte_for_byte_in_the_write_log(fake_server):
    c = ImpClient(fake_server)
    c.set_int("/dev1/imps/0/calib/user/enable", 0, 1)
    # Blocks of 1024 bytes, the last shorter; all sent before the first acknowledgement is read.
    pieces = [IMAGE[k:k + 1024] for k in range(0, len(IMAGE), 1024)]
    for k, piece in enumerate(pieces):
        c.request(31, 2, chunk_payload(UPLOAD, len(IMAGE), 1024 * k, piece))
    assert [c.read()[:2] for _ in pieces] == [(wire.MSG_VECTOR_ACK, 2)] * len(pieces)
    c.set_int("/dev1/imps/0/calib/user/enable", 1, 3)
    # A second, uint32 upload to the other node: its element type comes back with it.
    words = struct.pack("<3I", 1, 2, 0xDEADBEEF)
    c.request(31, 4, chunk_payload(INTERNAL, 3, 0, words, element_type=2, size=4))
    assert c.read()[:2] == (wire.MSG_VECTOR_ACK, 4)
    back, heads = reassemble(c.vector_messages(UPLOAD, 4, 5))
    assert back == IMAGE and heads == [(1, 0, 0)]
    back, heads = reassemble(c.vector_messages(INTERNAL, 4, 7))
    assert back == words and heads == [(1, 0, 2)]
    c.close()
    assert [(s["path"], s["code"], s["value"]) for s in fake_server.sets()] == [
        ("/dev1/imps/0/calib/user/enable", 7, 0), (UPLOAD, 31, IMAGE.hex()), ("/dev1/imps/0/calib/user/enable", 7, 1),
        (INTERNAL, 31, words.hex())]


@pytest.mark.parametrize("fake_server", [{"script": script(lq())}], indirect=True)
def test_abandoned_and_misplaced_uploads_change_nothing(fake_server):
    c = ImpClient(fake_server)
    # A cancelled upload: two of three blocks, then a new upload from the start.
    for k in range(2):
        c.request(31, 1, chunk_payload(UPLOAD, 3000, 1000 * k, IMAGE[1000 * k:1000 * (k + 1)]))
        assert c.read()[:2] == (wire.MSG_VECTOR_ACK, 1)
    assert reassemble(c.vector_messages(UPLOAD, 4, 2))[0] == b""
    c.request(31, 4, chunk_payload(UPLOAD, 4, 0, b"abcd"))
    assert c.read()[:2] == (wire.MSG_VECTOR_ACK, 4)
    # A block whose offset leaves a hole is refused rather than patched in.
    c.request(31, 5, chunk_payload(UPLOAD, 8, 0, b"wxyz"))
    assert c.read()[:2] == (wire.MSG_VECTOR_ACK, 5)
    c.request(31, 6, chunk_payload(UPLOAD, 8, 5, b"xyz"))
    assert c.read() == (wire.MSG_ERROR, 6, struct.pack("<H", 0x8000))
    # The user document is read-only.
    c.request(31, 7, chunk_payload("/dev1/system/impedance/calib/user/data", 1, 0, b"x"))
    assert c.read() == (wire.MSG_ERROR, 7, struct.pack("<H", 0x8013))
    assert reassemble(c.vector_messages(UPLOAD, 4, 8))[0] == b"abcd"
    c.close()
    assert [(s["path"], s["value"]) for s in fake_server.sets()] == [(UPLOAD, b"abcd".hex())]


def test_each_upload_block_waits_the_configured_delay(monkeypatch):
    waits = []
    monkeypatch.setattr(impedance_device.time, "sleep", waits.append)
    node = impedance_device.VectorNode(device_sim.SimClock(), UPLOAD, upload_delay=0.05)
    for k in range(3):
        req = {"elementType": 0, "offset": 4 * k, "count": 4, "total": 12, "elements": IMAGE[4 * k:4 * k + 4].hex()}
        status, complete = node.receive_chunk(req)
        assert status == 0 and complete == (IMAGE[:12] if k == 2 else None)
    assert waits == [0.05] * 3


@pytest.mark.parametrize("fake_server, blocks", [
    ({"script": script(lq(userData=DOCUMENT.decode(), userDataBlocks=n))}, n) for n in (1, 3)],
    indirect=["fake_server"], ids=["one block", "three blocks"])
@pytest.mark.parametrize("code", sorted(READS), ids=["get", "get as poll data", "asynchronous", "getNodes"])
def test_user_document_reassembles_from_its_blocks(fake_server, blocks, code):
    c = ImpClient(fake_server)
    assert c.get_int("/dev1/system/impedance/calib/user/valid", 1) == 1
    messages = c.vector_messages("/dev1/system/impedance/calib/user/data", code, 2)
    document, heads = reassemble(messages)
    assert document == DOCUMENT
    assert heads == [(blocks, k, 0) for k in range(blocks)]
    # Every block but the last carries whole 32-bit words of the document.
    sizes = [struct.unpack_from("<H", m, 8)[0] - 32 for m in messages]
    assert all(s % 4 == 0 for s in sizes) and sum(sizes[:-1]) < len(DOCUMENT) <= sum(sizes)
    c.close()


def test_user_document_from_a_file(tmp_path):
    path = tmp_path / "user.cal"
    path.write_bytes(DOCUMENT)
    assert impedance_device.user_document({"userDataFile": str(path)}) == DOCUMENT
    assert impedance_device.user_document({}) == b""


@pytest.mark.parametrize("fake_server", [{"script": script(lq())}], indirect=True)
def test_without_a_document_the_device_has_no_valid_compensation(fake_server):
    c = ImpClient(fake_server)
    assert c.get_int("/dev1/system/impedance/calib/user/valid", 1) == 0
    document, heads = reassemble(c.vector_messages("/dev1/system/impedance/calib/user/data", 4, 2))
    assert (document, heads) == (b"", [(1, 0, 0)])
    c.close()


FAULTS = {"sweepSim": {"devices": [lq()]}, "rules": [
    {"path": "/dev1/imps/0/mode", "read": True, "nth": 2, "action": "error", "status": 0x8000},
    {"path": "/dev1/imps/0/enable", "set": True, "nth": 3, "action": "error", "status": 0x8001}]}


@pytest.mark.parametrize("fake_server", [{"script": FAULTS}], indirect=True)
def test_the_nth_read_or_write_of_a_node_fails(fake_server):
    c = ImpClient(fake_server)
    replies = []
    for ref in range(1, 4):
        c.set_int("/dev1/imps/0/mode", ref, 10 * ref)  # writes do not count as reads
        replies.append(c.call(4, ref, wire.text("/dev1/imps/0/mode")))
        if replies[-1][0] == wire.MSG_MATCH_COUNT:
            c.read()
    assert [r[0] for r in replies] == [wire.MSG_MATCH_COUNT, wire.MSG_ERROR, wire.MSG_MATCH_COUNT]
    assert replies[1][1] == struct.pack("<H", 0x8000)
    answers = [c.call(7, 40 + k, wire.text("/dev1/imps/0/enable") + struct.pack("<q", k)) for k in range(4)]
    assert [a[0] for a in answers] == [wire.MSG_SET_COUNT, wire.MSG_SET_COUNT, wire.MSG_ERROR, wire.MSG_SET_COUNT]
    c.close()
    # The write log holds every write asked for, the failed one too.
    assert [s["value"] for s in fake_server.sets() if s["path"] == "/dev1/imps/0/enable"] == [0, 1, 2, 3]


@pytest.mark.parametrize("device, fragment", [
    ({"id": "dev1", "personality": "MX"}, "unknown sweepSim personality"),
    ({"id": "dev1", "impedance": {}}, "need a personality"),
    (lq(colour=1), "unknown sweepSim impedance keys"),
    (lq(duts=[{"kind": "load"}]), "needs its resistance"),
    (lq(duts=[{"kind": "inductor"}]), "a DUT is"),
    (lq(duts=[{"kind": "load", "r": -1}]), ">= 0"),
    (lq(userDataBlocks=0), "blocks must be >= 1"),
], ids=["unknown personality", "options without personality", "unknown option", "load without r", "unknown kind",
        "negative r", "no blocks"])
def test_bad_impedance_configuration_is_refused(device, fragment):
    with pytest.raises(ValueError, match=fragment):
        device_sim.Simulation({"devices": [device]})
