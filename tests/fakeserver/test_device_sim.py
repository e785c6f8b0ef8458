"""Self-tests of the simulated sweep devices: the resonance model against numpy, the
sample streams, writes seen by the next samples, reply ordering and several sessions."""

import struct
import time

import numpy as np
import pytest

import device_sim
import nodes
import resonance
import wire
from test_fake_server import Client

CLOCKBASE = 210e6
RESONANCE = {"f0": 5000.0, "q": 10.0, "amplitude": 0.5}
SIM = {"sweepSim": {"devices": ["dev1", {"id": "dev2", "demods": 2}], "resonance": RESONANCE}}
SAMPLE = "/dev1/demods/0/sample"


def lorentzian(f, f0, q, amplitude):
    """numpy's reference: a Lorentzian of half width g = f0 / (2Q) in x, its dispersion in y."""
    f = np.asarray(f, dtype=float)
    g = f0 / (2.0 * q)
    d = f - f0
    return amplitude * g * g / (d * d + g * g), -amplitude * g * d / (d * d + g * g)


class SimClient(Client):
    """The minimal client plus the frames the simulation needs; collects streamed samples."""

    def __init__(self, server, line=b"proto bin v4 r64471\n"):
        super().__init__(server, line)
        self.samples = {}  # path -> [(timestamp, x, y, frequency)]

    def read_reply(self, ref, marks=None):
        """Frames up to and including the first of reference `ref`; value messages of
        reference 0 are filed as samples or, when marks is a list, noted there too."""
        while True:
            msg_type, r, block = self.read()
            if (msg_type, r) == (wire.MSG_VALUE, 0):
                self.file(block, marks)
                continue
            if r == ref:
                return msg_type, block

    def file(self, block, marks):
        vt, count, length = struct.unpack_from("<HIH", block)
        path = block[8:8 + length].decode()
        body = block[8 + length:]
        if vt == device_sim.DEMOD_VALUE_TYPE:
            records = [device_sim.DEMOD.unpack_from(body, 64 * i) for i in range(count)]
            self.samples.setdefault(path, []).extend(r[:4] for r in records)
        elif marks is not None:
            marks.append((path, vt, body))

    def call(self, code, ref, payload=b"", marks=None):
        self.request(code, ref, payload)
        return self.read_reply(ref, marks)

    def subscribe(self, path, ref=1):
        assert self.call(11, ref, wire.text(path))[0] == wire.MSG_SUBSCRIBED

    def set_double(self, path, value, ref, code=8, marks=None):
        msg_type, block = self.call(code, ref, wire.text(path) + struct.pack("<d", value), marks)
        assert msg_type == wire.MSG_SET_COUNT
        msg_type, r, value_block = self.read()
        assert (msg_type, r) == (wire.MSG_VALUE, ref)
        return struct.unpack_from("<d", value_block, len(value_block) - 8)[0]

    def set_int(self, path, value, ref, marks=None):
        assert self.call(7, ref, wire.text(path) + struct.pack("<q", value), marks)[0] == wire.MSG_SET_COUNT
        self.read()

    def get_double(self, path, ref):
        assert self.call(4, ref, wire.text(path)) == (wire.MSG_MATCH_COUNT, struct.pack("<I", 1))
        _, _, block = self.read()
        return struct.unpack_from("<d", block, len(block) - 8)[0]

    def wait_samples(self, path, n, ref):
        """Syncs until at least n samples of the path arrived."""
        deadline = time.monotonic() + 5
        while len(self.samples.get(path, [])) < n:
            assert time.monotonic() < deadline, "only %d samples" % len(self.samples.get(path, []))
            time.sleep(0.01)
            assert self.call(26, ref)[0] == wire.MSG_SYNCED
        return self.samples[path]

    def list(self, path, flags, ref):
        msg_type, block = self.call(2, ref, wire.text(path) + struct.pack("<I", flags))
        assert msg_type == wire.MSG_LIST
        return block.rstrip(b"\0").decode().split("\n") if block.rstrip(b"\0") else []


def test_model_is_numpys_lorentzian():
    model = resonance.Resonance(**RESONANCE)
    f = np.array([0.0, 1000.0, 4750.0, 4999.0, 5000.0, 5250.0, 10000.0, 1e6])
    x, y = lorentzian(f, **RESONANCE)
    z = np.array([model.response(v) for v in f])
    np.testing.assert_allclose(z.real, x, rtol=1e-13, atol=1e-16)
    np.testing.assert_allclose(z.imag, y, rtol=1e-13, atol=1e-16)
    np.testing.assert_allclose([model.magnitude(v) for v in f], np.hypot(x, y), rtol=1e-13)
    # Half maximum of x at f0 +- f0/(2Q).
    assert model.response(5250.0).real == pytest.approx(0.25)


def test_noise_and_alternation_statistics():
    model = resonance.Resonance(f0=1000.0, q=2.0, amplitude=1.0, noise=0.01, seed=7)
    rng = model.generator(SAMPLE)
    xy = np.array([model.sample_xy(1100.0, 0.0, k, rng) for k in range(20000)])
    exact = model.response(1100.0)
    assert np.mean(xy[:, 0]) == pytest.approx(exact.real, abs=5e-4)
    assert np.mean(xy[:, 1]) == pytest.approx(exact.imag, abs=5e-4)
    assert np.std(xy, axis=0, ddof=1) == pytest.approx([0.01, 0.01], rel=0.05)
    # Same seed and path: the same draws.
    again = model.generator(SAMPLE.upper())
    assert model.sample_xy(1100.0, 0.0, 0, again) == tuple(xy[0])

    alternating = resonance.Resonance(f0=1000.0, q=2.0, alternate=0.25)
    values = np.array([alternating.sample_xy(900.0, 0.5, k, None)[0] for k in range(6)])
    base = alternating.response(900.0).real + 0.5
    np.testing.assert_allclose(values, base + 0.25 * np.array([1, -1, 1, -1, 1, -1]), rtol=1e-15)
    assert np.std(values, ddof=1) == pytest.approx(0.25 * np.sqrt(6 / 5))


class ManualClock(device_sim.SimClock):
    def __init__(self):
        super().__init__()
        self.now = 0

    def ticks(self):
        return self.now


def test_registers_remember_when_they_were_written():
    # A sample made late but stamped early must see the values of its own time.
    clock = ManualClock()
    dev = device_sim.SimDevice(clock, {"id": "dev1"}, RESONANCE)
    clock.now = 100
    dev.registers["oscs/0/freq"].value = 2000.0
    clock.now = 200
    dev.registers["demods/0/harmonic"].value = 3
    clock.now = 300
    dev.registers["demods/0/oscselect"].value = 1
    dev.registers["oscs/1/freq"].value = 4000.0
    dev.registers["demods/1/oscselect"].value = 5  # beyond the clamp, as a raw write: no oscillator
    clock.now = 1000
    expected = [(50, 10000.0), (100, 2000.0), (199, 2000.0), (200, 6000.0), (299, 6000.0), (300, 12000.0)]
    assert [(t, dev.frequency_at(0, t)) for t, _ in expected] == expected
    assert np.isnan(dev.frequency_at(1, 400))
    t, x, y, f = device_sim.DEMOD.unpack(dev.sample(0, 150, 0, None))[:4]
    assert (t, f) == (150, 2000.0)
    assert (x, y) == tuple(pytest.approx(v, rel=1e-13) for v in lorentzian(2000.0, **RESONANCE))


def test_batches_equal_sample_by_sample():
    # A batch read with the state taken once where nothing changes must give the same
    # records as asking the device sample by sample.
    clock = ManualClock()
    streamer = device_sim.SimStreamer(device_sim.Simulation({}), None)
    dev = device_sim.SimDevice(clock, {"id": "dev1", "values": {"demods/0/rate": 210e6 / 1000}},
                               dict(RESONANCE, noise=0.01, alternate=0.1))
    clock.now = 5500
    dev.registers["oscs/0/freq"].value = 4000.0
    clock.now = 7000
    dev.registers["demods/0/rate"].value = 210e6 / 500
    clock.now = 20000
    cursor = device_sim.StreamCursor(1000, dev.model.generator(SAMPLE))
    (frame,) = streamer.frames_of(dev, 0, SAMPLE, cursor, clock.now)
    rng = dev.model.generator(SAMPLE)
    ticks = list(range(1000, 7000, 1000)) + list(range(7000, 20001, 500))
    expected = b"".join(dev.sample(0, t, k, rng) for k, t in enumerate(ticks))
    assert frame.endswith(expected) and len(frame) - len(expected) == 12 + 8 + len(SAMPLE)
    assert cursor.next_tick == 20500


@pytest.mark.parametrize("options, fragment", [
    ({"devices": ["dev1"], "colour": 1}, "unknown sweepSim keys"),
    ({"devices": [{"id": "lab1"}]}, "devN"),
    ({"devices": ["dev1", "DEV1"]}, "repeat"),
    ({"devices": [{"id": "dev1", "values": {"demods/9/rate": 1}}]}, "no node"),
    ({"resonance": {"f0": 0}}, "f0 > 0"),
    ({"resonance": {"width": 3}}, "unknown resonance"),
    ({"periodMs": 0}, "periodMs"),
    ({"devices": [{"id": "dev1", "tones": [{"demod": 4}]}]}, "no demodulator 4"),
    ({"devices": [{"id": "dev1", "tones": [{"hz": 4}]}]}, "unknown sweepSim tone keys"),
    ({"devices": ["dev1"], "changes": [{"path": "demods/0/tau", "value": 1}]}, "no register"),
    ({"devices": ["dev1"], "changes": [{"path": "demods/0/order", "value": 1, "when": 3}]}, "unknown sweepSim change"),
], ids=["unknown key", "bad id", "repeated id", "unknown value node", "zero f0", "unknown model key", "no period",
        "tone of a missing demodulator", "unknown tone key", "change of a missing register", "unknown change key"])
def test_bad_configuration_is_refused(options, fragment):
    with pytest.raises(ValueError, match=fragment):
        device_sim.Simulation(options)


@pytest.mark.parametrize("fake_server", [{"script": SIM}], indirect=True)
def test_device_registers(fake_server):
    c = SimClient(fake_server)
    assert c.get_double("/dev1/system/properties/timebase", 1) == 1 / CLOCKBASE
    assert c.get_double("/DEV1/system/properties/maxfreq", 2) == 5e8
    assert c.call(4, 3, wire.text("/dev1/features/devtype"))[0] == wire.MSG_MATCH_COUNT
    _, _, block = c.read()
    assert block.endswith(struct.pack("<I", 5) + b"VRZLI")
    # The smallest time constant is what a synchronised set reports and keeps.
    assert c.set_double("/dev1/demods/0/timeconstant", 1e-12, 4, code=20) == 1e-6
    assert c.get_double("/dev1/demods/0/timeconstant", 5) == 1e-6
    # Listings of a device's subtrees give the channel numbers; an absent subtree is empty.
    assert c.list("/dev1/demods/", 0, 6) == ["0", "1", "2", "3"]
    assert c.list("/dev2/demods", 0, 7) == ["0", "1"]
    assert c.list("/dev1/imps/", 0, 8) == []
    assert c.list("/dev1/demods/", 2, 9) == ["/DEV1/DEMODS/0", "/DEV1/DEMODS/1", "/DEV1/DEMODS/2", "/DEV1/DEMODS/3"]
    assert "/DEV1/DEMODS/3/RATE" in c.list("/dev1/demods", 1, 10)
    assert "/QM/TEST/DOUBLE" in c.list("/qm/test", 0, 11)  # other nodes list as before
    c.close()


@pytest.mark.parametrize("fake_server", [{"script": SIM}], indirect=True)
def test_samples_follow_the_model_and_the_oscillator(fake_server):
    c = SimClient(fake_server)
    c.set_int("/dev1/demods/0/harmonic", 2, 1)
    c.set_double("/dev1/oscs/0/freq", 2400.0, 2)
    c.subscribe(SAMPLE, 3)
    first = np.array(c.wait_samples(SAMPLE, 20, 4))
    interval = round(CLOCKBASE / 1674.0)
    assert np.all(np.diff(first[:, 0]) == interval)
    assert np.all(first[:, 3] == 4800.0)
    x, y = lorentzian(4800.0, **RESONANCE)
    np.testing.assert_allclose(first[:, 1], x, rtol=1e-13)
    np.testing.assert_allclose(first[:, 2], y, rtol=1e-13)

    # A write shows in the samples stamped after it: once the new frequency appears it
    # stays, and every sample after the reply has it.
    before = len(c.samples[SAMPLE])
    c.set_double("/dev1/oscs/0/freq", 2600.0, 5)
    after_reply = len(c.samples[SAMPLE])
    c.wait_samples(SAMPLE, after_reply + 10, 6)
    freqs = np.array(c.samples[SAMPLE])[before:, 3]
    switched = np.argmax(freqs == 5200.0)
    assert set(freqs[:switched]) <= {4800.0} and np.all(freqs[switched:] == 5200.0)
    assert np.all(np.array(c.samples[SAMPLE])[after_reply:, 3] == 5200.0)
    stamps = np.array(c.samples[SAMPLE])[:, 0]
    assert np.all(np.diff(stamps) == interval)  # nothing lost or repeated around the write
    c.close()


@pytest.mark.parametrize("fake_server", [{"script": SIM}], indirect=True)
def test_sync_follows_every_sample_produced_before_it(fake_server):
    c = SimClient(fake_server)
    c.subscribe(SAMPLE, 1)
    c.subscribe("/dev1/oscs/0/freq", 2)
    c.wait_samples(SAMPLE, 5, 3)
    # Write and sync in one go: the write's value event carries a device time no
    # earlier than the write; the sync answer must come after every sample up to it.
    marks = []
    c.request(8, 4, wire.text("/dev1/oscs/0/freq") + struct.pack("<d", 7000.0))
    c.request(26, 5)
    c.read_reply(5, marks)
    before_sync = list(c.samples[SAMPLE])
    (path, vt, body), = [m for m in marks if m[0] == "/dev1/oscs/0/freq"]
    write_time, value = struct.unpack("<Qd", body)
    assert (vt, value) == (32, 7000.0)
    c.wait_samples(SAMPLE, len(before_sync) + 5, 6)
    after_sync = c.samples[SAMPLE][len(before_sync):]
    assert after_sync[0][0] > write_time
    assert all(s[3] == 7000.0 for s in after_sync)
    assert all(s[3] == 7000.0 for s in before_sync if s[0] >= write_time)
    c.close()


@pytest.mark.parametrize("fake_server", [{"script": SIM, "kind": "old", "revision": 34346}], indirect=True)
def test_legacy_echo_comes_through_the_device(fake_server):
    c = SimClient(fake_server, b"proto bin\n")
    c.subscribe(SAMPLE, 1)
    c.subscribe("/dev1/status/echoread", 2)
    marks = []
    c.set_double("/dev1/oscs/0/freq", 6000.0, 3)
    c.request(7, 4, wire.text("/dev1/status/echowrite") + struct.pack("<q", 4242))
    c.read_reply(4, marks)
    assert c.read()[:2] == (wire.MSG_VALUE, 4)
    while not marks:
        msg_type, r, block = c.read()
        assert (msg_type, r) == (wire.MSG_VALUE, 0)
        c.file(block, marks)
    (path, vt, body), = marks
    assert (path, vt, struct.unpack("<q", body)[0]) == ("/dev1/status/echoread", 2, 4242)
    c.wait_samples(SAMPLE, len(c.samples.get(SAMPLE, [])) + 2, 5)
    assert c.samples[SAMPLE][-1][3] == 6000.0
    c.close()


@pytest.mark.parametrize("fake_server", [{"script": SIM}], indirect=True)
def test_two_sessions_share_devices_not_subscriptions(fake_server):
    user, module = SimClient(fake_server), SimClient(fake_server)
    module.subscribe(SAMPLE, 1)
    module.subscribe("/dev2/demods/1/sample", 2)
    module.wait_samples(SAMPLE, 3, 3)
    # The user's session writes; the module's session sees it in its samples.
    user.set_double("/dev1/oscs/0/freq", 3000.0, 1)
    module.call(26, 4)
    n = len(module.samples[SAMPLE])
    module.wait_samples(SAMPLE, n + 3, 5)
    assert all(s[3] == 3000.0 for s in module.samples[SAMPLE][n:])
    assert len(module.samples["/dev2/demods/1/sample"]) > 0
    # The user's session subscribed nothing and receives nothing.
    assert user.call(26, 2) == (wire.MSG_SYNCED, b"")
    assert user.samples == {}
    # Unsubscribing in one session stops that session's stream only.
    user.subscribe(SAMPLE, 3)
    assert module.call(13, 6, wire.text(SAMPLE))[0] == wire.MSG_UNSUBSCRIBED
    n = len(module.samples[SAMPLE])
    user.wait_samples(SAMPLE, 3, 4)
    module.call(26, 7)
    time.sleep(0.05)
    module.call(26, 8)
    assert len(module.samples[SAMPLE]) == n
    user.close()
    module.close()


@pytest.mark.parametrize("fake_server", [{"script": {"sweepSim": {
    "speed": 40.0, "devices": [{"id": "dev1", "values": {"demods/0/rate": 200.0}}]}}}], indirect=True)
def test_clock_may_run_faster_than_wall_time(fake_server):
    c = SimClient(fake_server)
    start = time.monotonic()  # before the subscription: no sample is older
    c.subscribe(SAMPLE, 1)
    c.wait_samples(SAMPLE, 2, 2)
    time.sleep(0.25)
    c.call(26, 3)
    wall = time.monotonic() - start
    stamps = np.array(c.samples[SAMPLE])[:, 0]
    device_seconds = (stamps[-1] - stamps[0]) / CLOCKBASE
    assert 40.0 * 0.1 < device_seconds <= 40.0 * wall
    assert np.all(np.diff(stamps) == round(CLOCKBASE / 200.0))
    c.close()


@pytest.mark.parametrize("fake_server", [{"script": {"sweepSim": {"devices": ["dev1"]}}}], indirect=True)
def test_disabled_or_zero_rate_streams_nothing(fake_server):
    c = SimClient(fake_server)
    c.set_double("/dev1/demods/0/rate", 0.0, 1)
    c.subscribe(SAMPLE, 2)
    time.sleep(0.05)
    c.call(26, 3)
    assert SAMPLE not in c.samples
    c.set_double("/dev1/demods/0/rate", 1000.0, 4)
    c.wait_samples(SAMPLE, 3, 5)
    c.set_int("/dev1/demods/0/enable", 0, 6)
    n = len(c.samples[SAMPLE])
    time.sleep(0.05)
    c.call(26, 7)
    assert len(c.samples[SAMPLE]) == n
    c.close()


@pytest.mark.parametrize("fake_server", [{"extra_args": ["--resonance", "2000,5,0.25,0", "--sim-speed", "2"]}],
                         indirect=True)
def test_command_line_selects_the_model(fake_server):
    c = SimClient(fake_server)
    c.set_double("/dev1/oscs/0/freq", 2100.0, 1)
    c.set_double("/dev1/sigouts/0/offset", 0.125, 2)
    assert c.call(4, 3, wire.text(SAMPLE)) == (wire.MSG_MATCH_COUNT, struct.pack("<I", 1))
    _, _, block = c.read()
    vt, count, length = struct.unpack_from("<HIH", block)
    _, x, y, f, *_ = device_sim.DEMOD.unpack_from(block, 8 + length)
    ex, ey = lorentzian(2100.0, 2000.0, 5.0, 0.25)
    assert (vt, count, f) == (3, 1, 2100.0)
    assert (x, y) == (pytest.approx(ex + 0.125, rel=1e-13), pytest.approx(ey, rel=1e-13))
    c.close()


@pytest.mark.parametrize("fake_server", [{"script": {"sweepSim": {"devices": [
    {"id": "dev3", "omit": ["system/properties/minfreq", "features/devtype"]}]}}}], indirect=True)
def test_omitted_registers_are_absent(fake_server):
    c = SimClient(fake_server)
    for ref, path in enumerate(["/dev3/system/properties/minfreq", "/dev3/features/devtype"], 1):
        assert c.call(4, ref, wire.text(path)) == (wire.MSG_MATCH_COUNT, struct.pack("<I", 0))
    assert c.get_double("/dev3/system/properties/maxfreq", 3) == 5e8
    c.close()


@pytest.mark.parametrize("fake_server", [{"script": SIM}], indirect=True)
def test_other_sessions_hear_of_register_changes(fake_server):
    user, module = SimClient(fake_server), SimClient(fake_server)
    order = "/dev1/demods/0/order"
    module.subscribe(order, 1)
    user.subscribe(order, 1)
    heard = []
    module.call(26, 2, marks=heard)
    assert heard == []  # subscribing alone sends nothing
    # The other session hears once per change; the writer only the echo of each of its
    # writes that the reply brings, never a second copy.
    echo = []
    user.set_int(order, 8, 2, echo)
    module.call(26, 10, marks=heard)
    user.set_int(order, 8, 3, echo)  # unchanged: the module hears nothing more
    user.set_int("/dev1/demods/1/order", 2, 4, echo)  # a register the module did not subscribe
    time.sleep(0.03)
    user.call(26, 5, marks=echo)
    module.call(26, 3, marks=heard)
    assert [(p, vt, struct.unpack("<q", b[8:])[0]) for p, vt, b in heard] == [(order, 33, 8)]
    assert [(p, vt, struct.unpack("<q", b[8:])[0]) for p, vt, b in echo] == [(order, 33, 8)] * 2
    assert user.samples == {}
    user.close()
    module.close()


def test_tones_add_to_the_model():
    # x + i*y of a demodulator with tones is the model's value plus each tone's phasor at
    # the sample's device time; other demodulators keep the model alone.
    clock = ManualClock()
    tones = [{"demod": 0, "frequency": 125.0, "amplitude": 0.25}, {"demod": 0, "frequency": -40.0,
                                                                    "amplitude": 0.5, "phase": 0.125}]
    dev = device_sim.SimDevice(clock, {"id": "dev1", "tones": tones}, RESONANCE)
    ticks = np.array([0, 12345, 1680000, 21000000])
    t = ticks / CLOCKBASE
    expected = (complex(*lorentzian(10000.0, **RESONANCE)) + 0.25 * np.exp(2j * np.pi * 125.0 * t) +
                0.5 * np.exp(2j * np.pi * (-40.0 * t + 0.125)))
    got = [device_sim.DEMOD.unpack(dev.sample(0, int(k), 0, None))[1:3] for k in ticks]
    np.testing.assert_allclose([complex(x, y) for x, y in got], expected, rtol=1e-12)
    other = device_sim.DEMOD.unpack(dev.sample(1, 12345, 0, None))[1:3]
    assert other == pytest.approx(lorentzian(10000.0, **RESONANCE), rel=1e-13)
    # The batch path agrees with the sample-by-sample one.
    streamer = device_sim.SimStreamer(device_sim.Simulation({}), None)
    cursor = device_sim.StreamCursor(1000, None)
    dev.model.noise = 0.0
    clock.now = 1000 + 5 * 125448
    (frame,) = streamer.frames_of(dev, 0, SAMPLE, cursor, clock.now)
    interval = dev.streaming(0, 1000)
    expected = b"".join(dev.sample(0, 1000 + k * interval, k, None) for k in range(6))
    assert frame.endswith(expected)


CHANGES = {"sweepSim": {"devices": ["dev1"], "changes": [
    {"device": "dev1", "path": "demods/0/timeconstant", "value": 0.01, "atMs": 300},
    {"device": "dev1", "path": "demods/0/order", "value": 12, "atMs": 400}]}}


@pytest.mark.parametrize("fake_server", [{"script": CHANGES}], indirect=True)
def test_scheduled_setting_changes_reach_subscribers(fake_server):
    # The device changes its own settings: every subscriber hears of it, stamped with
    # the time of the change; the order is clamped to its limit of 8.
    c = SimClient(fake_server)
    c.subscribe("/dev1/demods/0/timeconstant", 1)
    c.subscribe("/dev1/demods/0/order", 2)
    marks = []
    deadline = time.monotonic() + 5
    ref = 3
    while len(marks) < 2:
        assert time.monotonic() < deadline, "changes did not arrive: %r" % marks
        c.call(26, ref, marks=marks)
        ref += 1
        time.sleep(0.02)
    (tc_path, tc_type, tc_body), (order_path, order_type, order_body) = marks
    assert (tc_path, tc_type) == ("/dev1/demods/0/timeconstant", 32)
    assert (order_path, order_type) == ("/dev1/demods/0/order", 33)
    tc_stamp, tc = struct.unpack("<Qd", tc_body)
    order_stamp, order = struct.unpack("<Qq", order_body)
    assert (tc, order) == (0.01, 8)
    assert order_stamp > tc_stamp
    assert c.get_double("/dev1/demods/0/timeconstant", ref) == 0.01
    c.close()


RATES = [1674.0, 13000.0, 26785.7, 107142.9]


@pytest.mark.parametrize("request_rate, stored", [
    (13000.0, 13000.0),    # an entry stays as asked
    (20000.0, 26785.7),    # nearer in ratio to 26785.7 (1.34) than to 13000 (1.54)
    (18000.0, 13000.0),    # 1.38 against 1.49
    (1e9, 107142.9),       # clamped first, then the fastest entry
    (1.0, 1674.0),
    (0.0, 0.0),            # 0 stops the stream on any device
], ids=["entry", "up", "down", "above table", "below table", "zero"])
def test_rate_table_coerces_demodulator_rate_writes(request_rate, stored):
    dev = device_sim.SimDevice(ManualClock(), {"id": "dev1", "rates": RATES, "imps": 1}, RESONANCE)
    status, applied = nodes.NodeTable().set_value(dev.registers["demods/1/rate"], "double", request_rate)
    assert (status, applied, dev.registers["demods/1/rate"].value) == (0, stored, stored)
    _, applied = nodes.NodeTable().set_value(dev.registers["imps/0/demod/rate"], "double", request_rate)
    assert applied == stored
    # Other doubles of the device are not rounded to the table.
    _, tc = nodes.NodeTable().set_value(dev.registers["demods/1/timeconstant"], "double", 13001.0 / 1e6)
    assert tc == 13001.0 / 1e6


RATED = {"sweepSim": {"devices": [{"id": "dev1", "rates": RATES, "gaps": [{"demod": 0, "at": 3, "drop": 2,
                                                                           "every": 10}]}],
                      "resonance": RESONANCE}}


@pytest.mark.parametrize("fake_server", [{"script": RATED}], indirect=True)
def test_rate_table_answers_the_write_and_spaces_the_stream(fake_server):
    c = SimClient(fake_server)
    rate_path = "/dev1/demods/1/rate"
    c.subscribe(rate_path, 1)
    marks = []
    # A synchronised set reports the stored rate, and the echo of the subscribed node has it too.
    msg_type, _ = c.call(20, 2, wire.text(rate_path) + struct.pack("<d", 20000.0), marks)
    assert msg_type == wire.MSG_SET_COUNT
    _, ref, block = c.read()
    assert ref == 2 and struct.unpack_from("<d", block, len(block) - 8)[0] == 26785.7
    assert c.call(26, 3, marks=marks)[0] == wire.MSG_SYNCED
    echoed = [struct.unpack("<Qd", body)[1] for path, vt, body in marks if path == rate_path]
    assert echoed == [26785.7]
    assert c.set_double(rate_path, 13000.0, 4) == 13000.0
    path = "/dev1/demods/1/sample"
    c.subscribe(path, 5)
    stamps = np.array(c.wait_samples(path, 30, 6))[:, 0]
    assert set(np.diff(stamps)) == {round(CLOCKBASE / 13000.0)}
    c.close()


@pytest.mark.parametrize("fake_server", [{"script": RATED}], indirect=True)
def test_gaps_drop_samples_of_one_demodulator(fake_server):
    c = SimClient(fake_server)
    c.subscribe(SAMPLE, 1)
    stamps = np.array(c.wait_samples(SAMPLE, 40, 2))[:, 0]
    interval = round(CLOCKBASE / 1674.0)
    steps = np.diff(stamps) // interval
    # Samples 3, 4, 13, 14, 23, 24, ... are left out: a hole of three intervals after
    # every eighth sample sent, the others one apart.
    assert np.all(np.diff(stamps) % interval == 0)
    assert steps[:8].tolist() == [1, 1, 3, 1, 1, 1, 1, 1]
    assert steps.tolist()[2::8] == [3] * len(steps[2::8])
    assert sorted(set(steps.tolist())) == [1, 3]
    c.close()


@pytest.mark.parametrize("options, fragment", [
    ({"devices": [{"id": "dev1", "rates": []}]}, "rates"),
    ({"devices": [{"id": "dev1", "rates": [1000.0, 0.0]}]}, "rates"),
    ({"devices": [{"id": "dev1", "gaps": [{"demod": 4, "at": 0}]}]}, "gaps"),
], ids=["empty rate table", "zero rate", "gap of a missing demodulator"])
def test_bad_rate_tables_and_gaps_are_refused(options, fragment):
    with pytest.raises(ValueError, match=fragment):
        device_sim.Simulation(options)
