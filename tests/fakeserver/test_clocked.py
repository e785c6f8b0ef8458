"""Self-tests of the clocked devices: record layouts of every sample kind, the time base
and clock of each device, pacing, generators, gaps and the set log."""

import struct
import time

import pytest

import clocked
import wire
from test_fake_server import Client

T0 = 1 << 40
SMALL_T0 = 5000
SPACING = 21000  # 10 kSa/s at 210 MHz
DEV1_NODE_RATE = "/dev1/demods/0/rate"


def signed32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


# kind, path, value type, record layout (written from the client's record definitions,
# not taken from the server), field generators, expected record of index k and tick t.
KINDS = [
    ("demod", "demods/0/sample", 3, "<QddddIIdd",
     {"x": {"gen": "ramp"}, "y": {"gen": "ramp", "step": -1}, "frequency": 1e6, "phase": 0.5,
      "dio": {"gen": "bits", "pattern": [1, 2, 4]}, "trigger": {"gen": "toggle", "mask": 4, "hold": 2},
      "auxin0": {"gen": "ramp", "start": 0.5}, "auxin1": -1.0},
     lambda k, t: (t, k, -k, 1e6, 0.5, [1, 2, 4][k % 3], 4 if (k // 2) % 2 else 0, k + 0.5, -1.0)),
    ("imp", "imps/0/sample", 68, "<QddddIIdddd",
     {"realz": {"gen": "ramp"}, "imagz": 2.0, "frequency": 1e3, "phase": -0.5, "flags": 0x21,
      "trigger": {"gen": "toggle", "mask": 1}, "param0": 3.0, "param1": 4.0, "drive": 5.0, "bias": 6.0},
     lambda k, t: (t, k, 2.0, 1e3, -0.5, 0x21, k % 2, 3.0, 4.0, 5.0, 6.0)),
    ("auxin", "auxins/0/sample", 5, "<Qdd",
     {"ch0": {"gen": "ramp"}, "ch1": {"gen": "square", "low": -1, "high": 1, "period": 4}},
     lambda k, t: (t, k, 1.0 if k % 4 < 2 else -1.0)),
    ("dio", "dios/0/input", 6, "<QII",
     {"bits": {"gen": "bits", "pattern": [0, 0xFF, 0x100]}},
     lambda k, t: (t, [0, 0xFF, 0x100][k % 3], 0)),
    ("counter", "cnts/0/sample", 46, "<QiI",
     {"counter": {"gen": "counter", "start": (1 << 32) - 3}, "trigger": {"gen": "toggle", "mask": 1}},
     lambda k, t: (t, signed32((1 << 32) - 3 + k), k % 2)),
    ("trigger", "triggers/streams/0/sample", 47, "<QQIIIIII",
     {"trigger": {"gen": "toggle", "mask": 1}, "missedTriggers": 7, "awgTrigger": {"gen": "bits", "pattern": [0, 2]},
      "dio": {"gen": "ramp"}, "sequenceIndex": {"gen": "ramp", "step": 2}},
     lambda k, t: (t, t, k % 2, 7, [0, 2][k % 2], k & 0xFFFFFFFF, (2 * k) & 0xFFFFFFFF, 0)),
    ("double", "pids/0/stream/value", 32, "<Qd", {"value": {"gen": "ramp"}}, lambda k, t: (t, k)),
    ("integer", "demods/0/order", 33, "<Qq", {"value": {"gen": "sequence", "values": [3, 3, 4, 4, 7]}},
     lambda k, t: (t, [3, 3, 4, 4, 7][k % 5])),
    ("complex", "impedance/0/value", 34, "<Qdd", {"real": {"gen": "ramp"}, "imag": {"gen": "ramp", "step": -2}},
     lambda k, t: (t, k, -2 * k)),
    ("plainDouble", "plain/double", 1, "<d", {"value": {"gen": "ramp"}}, None),
    ("plainInteger", "plain/integer", 2, "<q", {"value": {"gen": "counter"}}, None),
]

DEVICES = {"devices": [
    {"id": "dev1", "streams": [{"path": path, "kind": kind, "spacing": SPACING, "fields": fields}
                               for kind, path, _, _, fields, _ in KINDS]},
    {"id": "dev2", "clockbase": 60e6, "t0": SMALL_T0, "devtype": "PX2LI",
     "streams": [{"path": "demods/0/sample", "kind": "demod", "spacing": 6000, "fields": {"x": {"gen": "ramp"}},
                  "gaps": [{"at": 0, "drop": 5, "every": 50}], "blockMs": 5}]},
], "nodes": [{"path": DEV1_NODE_RATE, "kind": "double", "valueType": 32, "value": 1000.0},
             {"path": "/dev1/sigouts/0/on", "kind": "integer", "valueType": 33, "value": 0}],
   "rules": [{"code": 8, "path": "/dev1/refused", "action": "error", "status": 0x8000}]}


class StreamClient(Client):
    def subscribe(self, path, ref):
        self.request(11, ref, wire.text(path))
        assert self.read_reply(ref)[0] == wire.MSG_SUBSCRIBED

    def read_reply(self, ref, streamed=None):
        while True:
            msg_type, r, block = self.read()
            if (msg_type, r) == (wire.MSG_VALUE, 0):
                if streamed is not None:
                    streamed.append(block)
                continue
            if r == ref:
                return msg_type, block

    def get_value(self, path, ref, fmt):
        self.request(4, ref, wire.text(path))
        assert self.read_reply(ref) == (wire.MSG_MATCH_COUNT, struct.pack("<I", 1))
        _, _, block = self.read()
        vt, count, length = struct.unpack_from("<HIH", block)
        return vt, struct.unpack_from(fmt, block, 8 + length)

    def value_messages(self, path, seconds):
        """(wall time, value type, count, body) of every value message of a path for a while."""
        out = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            msg_type, ref, block = self.read()
            assert (msg_type, ref) == (wire.MSG_VALUE, 0)
            vt, count, length = struct.unpack_from("<HIH", block)
            if block[8:8 + length].decode() == path:
                out.append((time.monotonic(), vt, count, block[8 + length:]))
        return out


def records(messages, fmt):
    size = struct.calcsize(fmt)
    out = []
    for _, _, count, body in messages:
        assert len(body) == count * size
        out += [struct.unpack_from(fmt, body, size * i) for i in range(count)]
    return out


@pytest.mark.parametrize("fake_server", [{"script": DEVICES}], indirect=True)
@pytest.mark.parametrize("kind,relative,value_type,fmt,fields,expected", KINDS, ids=[k[0] for k in KINDS])
def test_every_sample_kind_has_its_layout_and_generated_fields(fake_server, kind, relative, value_type, fmt,
                                                               fields, expected):
    path = "/dev1/" + relative
    c = StreamClient(fake_server)
    c.subscribe(path, 1)
    # The client's way to find its subscribed nodes sees the stream.
    c.request(2, 2, wire.text("/dev1") + struct.pack("<I", 0x22))
    assert c.read_reply(2)[1].rstrip(b"\0").decode().split("\n") == [path.upper()]
    got = c.value_messages(path, 0.3)
    c.close()
    assert got and {m[1] for m in got} == {value_type}
    recs = records(got, fmt)
    assert len(recs) >= 10
    if expected is None:
        # Untimestamped: consecutive indices, so the ramp and the counter step by one.
        assert [b[0] - a[0] for a, b in zip(recs, recs[1:])] == [1] * (len(recs) - 1)
        return
    for rec in recs:
        k, rest = divmod(rec[0] - T0, SPACING)
        assert rest == 0 and k > 0
        assert rec == expected(k, rec[0])
    assert [b[0] - a[0] for a, b in zip(recs, recs[1:])] == [SPACING] * (len(recs) - 1)


@pytest.mark.parametrize("fake_server", [{"script": DEVICES}], indirect=True)
def test_each_device_has_its_time_base_and_clock(fake_server):
    c = StreamClient(fake_server)
    assert c.get_value("/dev1/system/properties/timebase", 1, "<d") == (1, (1 / 210e6,))
    assert c.get_value("/dev2/system/properties/timebase", 2, "<d") == (1, (1 / 60e6,))
    assert c.get_value("/dev2/clockbase", 3, "<d") == (1, (60e6,))
    assert c.get_value("/qm/clockbase", 4, "<d") == (1, (60e6,))
    c.request(4, 5, wire.text("/dev2/features/devtype"))
    c.read_reply(5)
    assert c.read()[2].endswith(struct.pack("<I", 5) + b"PX2LI")

    wall0 = time.monotonic()
    (_, (d1a,)), (_, (d2a,)) = c.get_value("/dev1/status/time", 6, "<q"), c.get_value("/dev2/status/time", 7, "<q")
    time.sleep(0.3)
    (_, (d1b,)), (_, (d2b,)) = c.get_value("/dev1/status/time", 8, "<q"), c.get_value("/dev2/status/time", 9, "<q")
    wall = time.monotonic() - wall0
    c.close()
    # Each clock runs at its own rate from its own start; the bounds are loose on purpose.
    for (a, b), start, rate in (((d1a, d1b), T0, 210e6), ((d2a, d2b), SMALL_T0, 60e6)):
        assert start < a < b < start + 600 * rate
        assert 0.3 * rate * 0.5 < b - a < wall * rate * 2


@pytest.mark.parametrize("fake_server", [{"script": DEVICES}], indirect=True)
def test_streams_are_paced_to_the_clock_in_blocks_with_gaps(fake_server):
    path = "/dev2/demods/0/sample"
    c = StreamClient(fake_server)
    subscribed = time.monotonic()
    c.subscribe(path, 1)
    got = c.value_messages(path, 0.5)
    _, (now,) = c.get_value("/dev2/status/time", 2, "<q")
    c.close()
    recs = records(got, "<QddddIIdd")
    stamps = [r[0] for r in recs]
    # Blocks of several samples, never a sample ahead of the device's clock.
    assert len(got) >= 5 and len(recs) > 2 * len(got)
    assert stamps[-1] <= now
    # Loose bounds: no sample from before the subscription, none far behind the last block.
    span_device = (stamps[-1] - stamps[0]) / 60e6
    assert 0.2 * (got[-1][0] - got[0][0]) < span_device < 2 * (got[-1][0] - subscribed) + 0.1
    # Every 50th index drops 5: the ramp says which sample each is.
    for stamp, rec in zip(stamps, recs):
        k, rest = divmod(stamp - SMALL_T0, 6000)
        assert rest == 0 and rec[1] == k and k % 50 >= 5
    steps = {b - a for a, b in zip(stamps, stamps[1:])}
    assert steps == {6000, 6 * 6000}


def test_gap_drops_samples_at_an_index():
    devices = clocked.ClockedDevices([{"id": "dev3", "t0": 100, "streams": [
        {"path": "demods/0/sample", "kind": "double", "spacing": 10, "fields": {"value": {"gen": "ramp"}},
         "gaps": [{"at": 3, "drop": 4}, {"at": 12}]}]}])
    stream = devices.streams()[0]
    frames, following = stream.messages(1, 100 + 15 * 10)
    assert following == 16
    (frame,) = frames
    block = frame[wire.HEADER_SIZE:]
    vt, count, length = struct.unpack_from("<HIH", block)
    values = [struct.unpack_from("<Qd", block, 8 + length + 16 * i) for i in range(count)]
    kept = (1, 2, 7, 8, 9, 10, 11, 13, 14, 15)
    assert (vt, count) == (32, len(kept))
    assert values == [(100 + 10 * k, k) for k in kept]


@pytest.mark.parametrize("spec,expected", [
    (2.5, [2.5, 2.5, 2.5]),
    ({"gen": "ramp"}, [0, 1, 2, 3, 4, 5]),
    ({"gen": "ramp", "start": 10, "step": -0.5}, [10, 9.5, 9, 8.5]),
    ({"gen": "square", "low": -1, "high": 2, "period": 5, "duty": 0.4}, [2, 2, -1, -1, -1, 2, 2, -1]),
    ({"gen": "square", "period": 4, "phase": 1}, [1, 0, 0, 1, 1, 0]),
    ({"gen": "pulses", "widths": [1, 3], "every": 4}, [1, 0, 0, 0, 1, 1, 1, 0, 1, 0]),
    ({"gen": "drift", "start": 1.0, "slope": 0.5, "steps": [[2, 10], [4, -20]]}, [1.0, 1.5, 12.0, 12.5, -7.0, -6.5]),
    ({"gen": "bits", "pattern": [1, 6], "hold": 2}, [1, 1, 6, 6, 1]),
    ({"gen": "toggle", "mask": 8, "hold": 3}, [0, 0, 0, 8, 8, 8, 0]),
    ({"gen": "sequence", "values": [1, 2, 2, 1, 3]}, [1, 2, 2, 1, 3, 1]),
    ({"gen": "sequence", "values": [1, 2], "hold": True}, [1, 2, 2, 2]),
    ({"gen": "counter", "start": (1 << 32) - 2}, [(1 << 32) - 2, (1 << 32) - 1, 0, 1]),
    ({"gen": "counter", "step": 3, "modulus": 7}, [0, 3, 6, 2]),
    ({"gen": "sine", "amplitude": 2.0, "period": 4, "offset": 1.0}, [1.0, 3.0, 1.0, -1.0]),
])
def test_generators_of_the_sample_index(spec, expected):
    gen = clocked.generator(spec)
    assert [gen(k, 1000 + k) for k in range(len(expected))] == pytest.approx(expected, abs=1e-12)


def test_field_values_wrap_to_their_width():
    assert [clocked.coerce("i", v) for v in ((1 << 32) - 1, 1 << 31, 5)] == [-1, -(1 << 31), 5]
    assert [clocked.coerce("I", v) for v in (-1, 1 << 32)] == [0xFFFFFFFF, 0]
    assert clocked.RECORD_SIZES == {"demod": 64, "imp": 80, "auxin": 24, "dio": 16, "counter": 16, "trigger": 40,
                                    "double": 16, "integer": 16, "complex": 24, "plainDouble": 8,
                                    "plainInteger": 8}


@pytest.mark.parametrize("options,message", [
    ({"id": "dev1", "streams": [{"path": "x", "kind": "scope"}]}, "unknown sample kind"),
    ({"id": "dev1", "streams": [{"path": "x", "kind": "dio", "fields": {"x": 1}}]}, "no fields"),
    ({"id": "dev1", "timebase": 0}, "above 0"),
    ({"id": "box"}, "devN"),
    ({"id": "dev1", "streams": [{"path": "x", "kind": "double", "fields": {"value": {"gen": "pulses",
                                                                                     "widths": [30]}}}]}, "wider"),
])
def test_bad_device_options_are_refused(options, message):
    with pytest.raises(ValueError, match=message):
        clocked.ClockedDevices([options])


@pytest.mark.parametrize("fake_server", [{"script": DEVICES}], indirect=True)
def test_settings_updates_carry_the_device_clock(fake_server):
    c = StreamClient(fake_server)
    c.subscribe(DEV1_NODE_RATE, 1)
    _, (before,) = c.get_value("/dev1/status/time", 2, "<q")
    c.request(8, 3, wire.text(DEV1_NODE_RATE) + struct.pack("<d", 2000.0))
    assert c.read_reply(3) == (wire.MSG_SET_COUNT, struct.pack("<I", 1))
    assert c.read()[:2] == (wire.MSG_VALUE, 3)
    msg_type, ref, block = c.read()
    _, (after,) = c.get_value("/dev1/status/time", 4, "<q")
    c.close()
    assert (msg_type, ref) == (wire.MSG_VALUE, 0)
    vt, _, length = struct.unpack_from("<HIH", block)
    stamp, value = struct.unpack_from("<Qd", block, 8 + length)
    assert (vt, value) == (32, 2000.0)
    assert T0 < before <= stamp <= after


@pytest.mark.parametrize("fake_server", [{"script": DEVICES}], indirect=True)
def test_every_set_is_logged_in_order(fake_server):
    a, b = StreamClient(fake_server), StreamClient(fake_server)
    sets = [
        (a, 8, DEV1_NODE_RATE, struct.pack("<d", 13000.0), 13000.0),
        (b, 7, "/dev1/sigouts/0/on", struct.pack("<q", 1), 1),
        (a, 8, "/qm/test/readonly", struct.pack("<d", 3.0), 3.0),  # refused, logged all the same
        (b, 48, "/qm/test/complex", struct.pack("<dd", 1.0, -2.0), [1.0, -2.0]),
        (a, 9, "/qm/test/bytes", struct.pack("<I", 2) + b"hi", "6869"),
        (b, 8, "/dev1/refused", struct.pack("<d", 4.0), 4.0),  # answered by a rule's error
        (a, 8, DEV1_NODE_RATE, struct.pack("<d", 7.5), 7.5),
    ]
    for ref, (client, code, path, value, _) in enumerate(sets, 1):
        client.request(code, ref, wire.text(path) + value)
        client.read_reply(ref)
    a.close()
    b.close()
    assert [(s["path"], s["value"], s["order"], s["code"]) for s in fake_server.sets()] == \
        [(path, logged, n, code) for n, (_, code, path, _, logged) in enumerate(sets, 1)]
    assert len({s["conn"] for s in fake_server.sets()}) == 2


def test_spacing_changes_restamp_the_samples_after_them():
    devices = clocked.ClockedDevices([{"id": "dev3", "t0": 100, "streams": [
        {"path": "demods/0/sample", "kind": "double", "spacing": 10, "fields": {"value": {"gen": "ramp"}},
         "spacingChanges": [{"at": 4, "spacing": 25}, {"at": 6, "spacing": 5}], "gaps": [{"at": 7}]}]}])
    stream = devices.streams()[0]
    # Samples 0..4 ten ticks apart, 4..6 twenty-five, then five; sample 7 dropped.
    expected = {0: 100, 1: 110, 2: 120, 3: 130, 4: 140, 5: 165, 6: 190, 8: 200, 9: 205}
    assert [stream.tick(k) for k in range(10)] == [100, 110, 120, 130, 140, 165, 190, 195, 200, 205]
    frames, following = stream.messages(0, 205)
    assert following == 10
    (frame,) = frames
    block = frame[wire.HEADER_SIZE:]
    _, count, length = struct.unpack_from("<HIH", block)
    assert [struct.unpack_from("<Qd", block, 8 + length + 16 * i) for i in range(count)] == \
        [(tick, k) for k, tick in expected.items()]
    # A new subscriber starts after the present tick, wherever it falls.
    assert [stream.first_after(now) for now in (50, 99, 100, 139, 140, 164, 165, 190, 194, 300)] == \
        [0, 0, 1, 4, 5, 5, 6, 7, 7, 29]


@pytest.mark.parametrize("changes", [[{"at": 0, "spacing": 5}], [{"at": 3, "spacing": 0}],
                                     [{"at": 3, "spacing": 5}, {"at": 3, "spacing": 6}]],
                         ids=["at sample 0", "zero spacing", "repeated index"])
def test_bad_spacing_changes_are_refused(changes):
    with pytest.raises(ValueError, match="spacing changes"):
        clocked.ClockedDevices([{"id": "dev1", "streams": [{"path": "x", "kind": "double",
                                                            "spacingChanges": changes}]}])


REFUSED_SETS = {"devices": [{"id": "dev1"}],
                "nodes": [{"path": DEV1_NODE_RATE, "kind": "double", "valueType": 32, "value": 1000.0}],
                "rules": [{"path": DEV1_NODE_RATE, "set": True, "action": "error", "status": 0x8000}]}


@pytest.mark.parametrize("fake_server", [{"script": REFUSED_SETS}], indirect=True)
def test_refused_sets_leave_gets_and_subscriptions_alone(fake_server):
    c = StreamClient(fake_server)
    c.subscribe(DEV1_NODE_RATE, 1)
    for ref, code in ((2, 8), (3, 20)):
        c.request(code, ref, wire.text(DEV1_NODE_RATE) + struct.pack("<d", 2000.0))
        assert c.read_reply(ref) == (wire.MSG_ERROR, struct.pack("<H", 0x8000))
    assert c.get_value(DEV1_NODE_RATE, 4, "<Qd")[1][1] == 1000.0
    c.close()
    assert [(s["path"], s["code"]) for s in fake_server.sets()] == [(DEV1_NODE_RATE, 8), (DEV1_NODE_RATE, 20)]


# Field generators of every form, including values the column form must leave to the
# per-sample one (huge integers, NaN, mixed lists), for the record bytes check below.
COLUMN_CASES = [
    ("demod", {"x": {"gen": "ramp", "start": 0.25, "step": -0.5}, "y": {"gen": "ramp", "start": 3, "step": 7},
               "frequency": {"gen": "sine", "amplitude": 2.0, "period": 7, "offset": 1.0, "phase": 0.1},
               "phase": {"gen": "drift", "start": 1.0, "slope": 0.5, "steps": [[2, 10], [40, -20.5]]},
               "dio": {"gen": "bits", "pattern": [1, 6, 0xFFFFFFFF], "hold": 3},
               "trigger": {"gen": "toggle", "mask": 8, "hold": 5},
               "auxin0": {"gen": "square", "low": -1, "high": 2.5, "period": 5, "duty": 0.4, "phase": 1.5},
               "auxin1": {"gen": "pulses", "widths": [1, 3], "every": 4, "high": 9}}),
    ("counter", {"counter": {"gen": "counter", "start": (1 << 32) - 3, "step": 5}, "trigger": {"gen": "ramp"}}),
    ("counter", {"counter": {"gen": "counter", "step": 3, "modulus": 7}, "trigger": {"gen": "tick"}}),
    ("trigger", {"trigger": {"gen": "sequence", "values": [1, 2, 2.0, 1, 3]}, "missedTriggers": -1,
                 "awgTrigger": {"gen": "sequence", "values": [5, 6], "hold": True}, "dio": 2.75,
                 "sequenceIndex": {"gen": "ramp", "start": -10}}),
    ("integer", {"value": {"gen": "ramp", "start": 1 << 70, "step": 1 << 65}}),
    ("integer", {"value": {"gen": "sequence", "values": [1 << 64, -(1 << 63), 3]}}),
    ("integer", {"value": {"gen": "ramp", "start": 2.5, "step": 1.25}}),
    ("double", {"value": {"gen": "bits", "pattern": [1.5, 1 << 60]}}),
    ("double", {"value": {"gen": "square", "period": 4, "phase": 1}}),
    ("plainInteger", {"value": {"gen": "sequence", "values": [float("nan")]}}),
    ("imp", {"realz": {"gen": "tick"}, "flags": {"gen": "counter", "modulus": 1 << 40}, "bias": True}),
]


@pytest.mark.parametrize("kind,fields", COLUMN_CASES, ids=[c[0] + str(i) for i, c in enumerate(COLUMN_CASES)])
def test_streamed_records_are_the_per_sample_records(kind, fields):
    devices = clocked.ClockedDevices([{"id": "dev3", "t0": 100, "streams": [
        {"path": "x/sample", "kind": kind, "spacing": 10, "fields": fields,
         "spacingChanges": [{"at": 5000, "spacing": 3}], "gaps": [{"at": 3, "drop": 4, "every": 97}, {"at": 12}]}]}])
    stream = devices.streams()[0]
    for start, count in ((0, 9000), (4990, 5)):
        now = stream.tick(start + count - 1)
        if kind == "plainInteger":
            with pytest.raises(ValueError):
                stream.messages(start, now)
            continue
        frames, following = stream.messages(start, now)
        assert following == start + count
        kept = [k for k in range(start, start + count) if not stream.dropped(k)]
        expected = [wire.frame(wire.MSG_VALUE, 0, wire.node_value(stream.value_type, stream.path,
                                                                  b"".join(stream.record(k) for k in part),
                                                                  len(part)))
                    for part in (kept[i:i + clocked.MAX_RECORDS_PER_MESSAGE]
                                 for i in range(0, len(kept), clocked.MAX_RECORDS_PER_MESSAGE))]
        assert frames == expected


def test_a_backlog_beyond_a_block_is_cut_and_skipped():
    devices = clocked.ClockedDevices([{"id": "dev3", "t0": 100, "streams": [
        {"path": "x/sample", "kind": "double", "spacing": 1, "fields": {"value": {"gen": "ramp"}},
         "gaps": [{"at": 0, "drop": 1, "every": 2}]}]}])
    stream = devices.streams()[0]
    backlog = 3 * clocked.MAX_RECORDS_PER_BLOCK
    frames, following = stream.messages(0, 100 + backlog - 1)
    assert following == backlog
    values = []
    for frame in frames:
        block = frame[wire.HEADER_SIZE:]
        _, count, length = struct.unpack_from("<HIH", block)
        values += [v for _, v in struct.iter_unpack("<Qd", block[8 + length:8 + length + 16 * count])]
    # Every other sample is dropped: the block holds the first ones that are kept.
    assert values == [float(k) for k in range(1, 2 * clocked.MAX_RECORDS_PER_BLOCK, 2)]
