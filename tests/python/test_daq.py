"""The data acquisition module ("dataAcquisitionModule") from Python, against the fake
server's clocked and simulated devices.

dev1 is clocked at 210 MHz and streams 10 kSa/s (21000 ticks apart): demodulator 0 has a
square wave on x (low -1, high 3, rising at every k with k % P == 0) and a ramp on y (the
value of sample k is k, its timestamp T0 + k * SPACING), so a grid row names exactly which
samples it holds; demodulator 1 streams a tone exp(2 pi i k / TONE_PERIOD) as x + iy; the
trigger stream sets its trigger line 1 for 50 samples out of every 100 (rising at k % 100 ==
50). dev2 and dev3 are simulated lock-ins whose demodulator rates the device rounds to a
table (26785.7 for a request of 20000, 13000 as asked); dev3 refuses every write of its
demodulator 0 rate, and the writes of its demodulator 1 rate that do not wait for the reply.

In the exact grid mode (4, the default) trigger times are the crossing sample's own time
and the columns are the samples themselves: with the delay of -0.001 s a row starts ten
samples before its trigger.
"""

import csv
import os
import re
import time

import numpy as np
import pytest
from module_helpers import NativeLog, wait_for, chunks_of, save_and_wait

T0 = 1 << 40
TIMEBASE = 1 / 210e6
SPACING = 21000  # ticks: 10 kSa/s
P = 100  # samples per period of the square wave and the trigger line
TONE_PERIOD = 16  # samples: 625 Hz, bin 16 of a 256-point spectrum at 10 kSa/s
TONE = 1 / (TONE_PERIOD * SPACING * TIMEBASE)
DELAY_SAMPLES = 10  # the default delay of -0.001 s
RATE_TABLE = [1674.0, 13000.0, 26785.7, 107142.9]
EDGE = "/dev1/demods/0/sample"
TONE_PATH = "/dev1/demods/1/sample"
TRIGGER_STREAM = "/dev1/triggers/streams/0/sample"
ODD_PATH = "/dev1/odd/stream"


def demod_settings(device, demod, timeconstant):
    # The module reads a demodulator's time constant and order when its samples are
    # subscribed; the clocked device gets them as plain nodes.
    base = "/%s/demods/%d/" % (device, demod)
    return [{"path": base + "order", "kind": "integer", "valueType": 33, "value": 4},
            {"path": base + "timeconstant", "kind": "double", "valueType": 32, "value": timeconstant},
            {"path": base + "rate", "kind": "double", "valueType": 32, "value": 10000.0}]


SCRIPT = {
    "devices": [{"id": "dev1", "streams": [
        {"path": "demods/0/sample", "kind": "demod", "spacing": SPACING,
         "fields": {"x": {"gen": "square", "low": -1, "high": 3, "period": P}, "y": {"gen": "ramp"}}},
        {"path": "demods/1/sample", "kind": "demod", "spacing": SPACING,
         "fields": {"x": {"gen": "sine", "period": TONE_PERIOD, "phase": 0.25},
                    "y": {"gen": "sine", "period": TONE_PERIOD}}},
        {"path": "triggers/streams/0/sample", "kind": "trigger", "spacing": SPACING,
         "fields": {"trigger": {"gen": "toggle", "mask": 1, "hold": P // 2}}}]}],
    # A filter time constant that is no number: the "filter" output of a spectrum is NaN.
    "nodes": demod_settings("dev1", 0, 1e-3) + demod_settings("dev1", 1, float("nan")) + [
        {"path": ODD_PATH, "kind": "raw", "valueType": 99, "hex": "00" * 16}],
    # A node whose value type no node kind has.
    "streams": [{"path": ODD_PATH, "kind": "raw", "periodMs": 20,
                 "items": [{"valueType": 99, "count": 1, "hex": "00" * 16}] * 200}],
    "sweepSim": {"devices": [{"id": "dev2", "rates": RATE_TABLE}, {"id": "dev3", "rates": RATE_TABLE}],
                 "resonance": {"f0": 5000.0, "q": 10.0, "amplitude": 1.0, "noise": 0.001}},
    "rules": [{"path": "/dev3/demods/0/rate", "set": True, "action": "error", "status": 0x8000},
              {"path": "/dev3/demods/1/rate", "code": 8, "action": "error", "status": 0x8000}],
}

pytestmark = pytest.mark.parametrize("fake_server", [{"script": SCRIPT}], indirect=True)

FORCE_FAILED = "Failed to force device nodes for spectrum operation."


@pytest.fixture
def module(daq):
    m = daq.dataAcquisitionModule()
    try:
        yield m
    finally:
        m.clear()


def configure(module, **settings):
    for key, value in settings.items():
        module.set("dataAcquisitionModule/" + key, value)


def get(module, key, kind=int):
    getter = {int: module.getInt, float: module.getDouble, str: module.getString}[kind]
    return getter("dataAcquisitionModule/" + key)


def header(chunk, key):
    return np.asarray(chunk["header"][key]).item()


def finished(chunk):
    return bool(header(chunk, "flags") & 1)


def run_until_finished(module, paths):
    for path in paths:
        module.subscribe(path)
    module.execute()
    wait_for(module.finished, "the measurement to finish")
    return module.read(True)


def index_of(timestamp):
    k, rest = divmod(int(timestamp) - T0, SPACING)
    assert rest == 0, "timestamp %d is not a sample time of dev1" % timestamp
    return k


def check_ramp_row(timestamps, values):
    """A row copied from the samples: every column holds the ramp at its own time,
    consecutive samples, nothing resampled."""
    np.testing.assert_array_equal(values, [index_of(t) for t in timestamps])
    np.testing.assert_array_equal(np.diff(values), np.ones(len(values) - 1))


# ---- parameters


@pytest.mark.parametrize("key, expected", [
    ("grid/mode", 4), ("flags", 8), ("buffersize", 1.0), ("buffercount", 2), ("spectrum/overlapped", 1),
    ("historylength", 100000), ("type", 1), ("delay", -0.001), ("duration", 0.01), ("refreshrate", 5.0),
    ("grid/cols", 512), ("grid/rows", 1), ("grid/repetitions", 1), ("fft/window", 1), ("enable", 0),
    ("spectrum/frequencyspan", 13000.0), ("holdoff/time", 0.2), ("edge", 1), ("count", 1), ("device", ""),
    ("triggernode", ""),
])
def test_parameter_defaults(module, key, expected):
    assert get(module, key, type(expected)) == expected


# (what is set, in order), (what is read, expected)
REACTIONS = [
    ([("refreshrate", 1000.0)], [("refreshrate", 200.0)]),
    ([("refreshrate", 0.05)], [("refreshrate", 0.1), ("buffersize", 10.0)]),
    ([("refreshrate", 5.0), ("duration", 2.0)], [("buffersize", 0.2), ("buffercount", 12), ("delay", -0.001)]),
    ([("refreshrate", 50.0)], [("buffersize", 0.1)]),
    ([("delay", -5.0)], [("delay", -0.9)]),
    ([("flags", 3)], [("flags", 11)]),
    ([("flags", 4)], [("flags", 12)]),
    ([("grid/waterfall", 1)], [("grid/rowrepetition", 1)]),
    ([("spectrum/frequencyspan", 4.0)], [("refreshrate", 2.0)]),
    ([("spectrum/frequencyspan", 0.15)], [("refreshrate", 0.1), ("buffersize", 10.0)]),
    ([("grid/cols", 1)], [("grid/cols", 2)]),
    ([("grid/cols", 10000000)], [("grid/cols", 8388608)]),
    ([("type", 9), ("edge", 0), ("level", 20.0)], [("type", 8), ("edge", 1), ("level", 10.0)]),
    ([("bits", -1), ("count", 5000000000)], [("bits", 0), ("count", 4294967295)]),
    ([("spectrum/autobandwidth", 1)], [("spectrum/autobandwidth", 0)]),
    ([("forcetrigger", 1)], [("forcetrigger", 0)]),
    ([("fft/window", 3)], [("fft/window", 3)]),
    ([("fft/window", 3), ("fft/window", 7)], [("fft/window", 3)]),  # no window kind 7: reverted
    ([("fft/window", 18)], [("fft/window", 18)]),
]


@pytest.mark.parametrize("sets, reads", REACTIONS, ids=["%s=%s" % s[0][-1] for s in REACTIONS])
def test_parameter_reactions(module, sets, reads):
    for key, value in sets:
        configure(module, **{key: value})
    for key, expected in reads:
        assert get(module, key, type(expected)) == pytest.approx(expected, rel=1e-12)


def test_a_grid_no_machine_holds_is_refused_when_the_run_starts(module):
    configure(module, device="dev1", **{"grid/rows": 16381, "grid/cols": 8388608})
    module.subscribe(EDGE + ".y")
    start = time.monotonic()
    expected = ("Grid too large: 16381 rows ('dataAcquisitionModule/grid/rows') x 8388608 columns "
                "('dataAcquisitionModule/grid/cols') take 6595861807104 bytes (6.6 TB) per recorded signal, more "
                "than the limit of 8589934592 bytes (8.59 GB).")
    with pytest.raises(RuntimeError, match=re.escape(expected)):
        module.execute()
    assert time.monotonic() - start < 2.0
    assert module.finished()


def test_ill_formed_device_id_reaches_the_caller(module):
    with pytest.raises(RuntimeError, match=re.escape("Device serial 'abc' is ill formed")):
        configure(module, device="abc")
        get(module, "type")
    assert get(module, "device", str) == "abc"


def test_a_device_time_base_reruns_the_duration_check(module):
    # Without a device the smallest duration is 0; the device's time base makes it one
    # tick per column.
    configure(module, duration=0.0)
    assert get(module, "duration", float) == 0.0
    configure(module, device="dev1")
    assert get(module, "duration", float) == pytest.approx(512 * TIMEBASE, rel=1e-12)


# ---- triggered capture


def test_edge_triggered_capture_of_three_rows(module):
    configure(module, triggernode=EDGE + ".x", type=1, edge=1, level=1.0, **{
        "holdoff/time": 0.0, "grid/rows": 3, "grid/cols": P, "grid/mode": 4})
    result = run_until_finished(module, [EDGE + ".y", EDGE + ".x"])
    (grid,) = chunks_of(result, EDGE + ".y")
    (x_grid,) = chunks_of(result, EDGE + ".x")
    assert grid["value"].shape == (3, P) and grid["timestamp"].shape == (3, P)
    assert finished(grid) and (header(grid, "gridrows"), header(grid, "gridcols")) == (3, P)
    assert header(grid, "gridmode") == 4
    firsts = []
    for row in range(3):
        check_ramp_row(grid["timestamp"][row], grid["value"][row])
        first = int(grid["value"][row][0])
        # The row starts ten samples before the sample that rose.
        assert (first + DELAY_SAMPLES) % P == 0
        np.testing.assert_array_equal(x_grid["value"][row][:DELAY_SAMPLES], -1.0)
        assert x_grid["value"][row][DELAY_SAMPLES] == 3.0
        firsts.append(first)
    # Without hold-off every edge counts: three rows from three consecutive edges.
    assert np.diff(firsts).tolist() == [P, P]
    # The duration was fitted to the measured spacing: exactly one sample per column.
    assert header(grid, "gridcoldelta") == pytest.approx(SPACING * TIMEBASE, rel=1e-12)
    assert get(module, "duration", float) == pytest.approx(P * SPACING * TIMEBASE, rel=1e-12)
    assert module.progress() == 1.0


def test_hardware_trigger_on_trigger_stream_samples(module):
    configure(module, triggernode=TRIGGER_STREAM + ".trigin1", type=6, edge=1, **{
        "holdoff/time": 0.0, "grid/rows": 2, "grid/cols": P})
    # On a busy machine the start race below is common (half the runs under the address
    # checker with eight copies at once): twenty runs make a capture without it all but sure.
    for _ in range(20):
        result = run_until_finished(module, [EDGE + ".y", TRIGGER_STREAM + ".trigin1"])
        (grid,) = chunks_of(result, EDGE + ".y")
        (line,) = chunks_of(result, TRIGGER_STREAM + ".trigin1")
        assert grid["value"].shape == line["value"].shape == (2, P)
        # The module subscribes its trigger source when it is set, before the test
        # subscribes the demodulator: a trigger in the first milliseconds of the trigger
        # stream can come before the demodulator's first sample, and its row then has
        # empty cells by design. Only that start race is retried; any other content fails.
        if np.all(grid["timestamp"] != 0):
            break
    else:
        pytest.fail("every capture started with a trigger before the demodulator's first sample")
    expected_line = [0.0] * DELAY_SAMPLES + [1.0] * (P // 2) + [0.0] * (P // 2 - DELAY_SAMPLES)
    for row in range(2):
        check_ramp_row(grid["timestamp"][row], grid["value"][row])
        # The line rises at k % 100 == 50, ten samples into the row.
        assert (int(grid["value"][row][0]) + DELAY_SAMPLES) % P == P // 2
        np.testing.assert_array_equal(line["value"][row], expected_line)
        np.testing.assert_array_equal(line["timestamp"][row], grid["timestamp"][row])
    assert int(grid["value"][1][0]) - int(grid["value"][0][0]) == P


def test_unfinished_grid_comes_with_each_read_a_finished_one_once(module):
    # Edges 0.6 s apart at the earliest, segments cut every 0.2 s: a grid of four rows
    # takes about two seconds and grows by a row at a time.
    configure(module, triggernode=EDGE + ".x", type=1, level=1.0, **{
        "holdoff/time": 0.6, "grid/rows": 4, "grid/cols": P})
    module.subscribe(EDGE + ".y")
    module.execute()
    unfinished = []

    def finished_grid():
        chunks = chunks_of(module.read(True), EDGE + ".y")
        assert len(chunks) <= 1
        if chunks and not finished(chunks[0]):
            unfinished.append(chunks[0])
            return None
        return chunks[0] if chunks else None
    grid = wait_for(finished_grid, "a finished grid")
    assert len(unfinished) >= 2
    # Every unfinished copy holds the rows filled so far, and their number only grows.
    filled = [int(np.sum(~np.isnan(c["value"][:, 0]))) for c in unfinished]
    assert filled == sorted(filled) and 1 <= filled[0] and filled[-1] <= 4
    for chunk in unfinished:
        for row in range(int(np.sum(~np.isnan(chunk["value"][:, 0])))):
            np.testing.assert_array_equal(chunk["value"][row], grid["value"][row])
    assert not np.any(np.isnan(grid["value"]))
    # The finished grid was handed out; the next reads have nothing of it.
    wait_for(module.finished, "the module to finish")
    for _ in range(3):
        assert chunks_of(module.read(True), EDGE + ".y") == []


# ---- continuous capture, spectra, saving


def continuous(module, device, paths, **settings):
    configure(module, type=0, **settings)
    if device is not None:
        configure(module, device=device)
    for path in paths:
        module.subscribe(path)
    module.execute()


def test_continuous_capture_saved_as_csv_read_back(module, tmp_path):
    continuous(module, "dev1", [EDGE + ".y"], **{
        "grid/cols": 50, "grid/rows": 2, "save/directory": str(tmp_path), "save/fileformat": 1})
    wait_for(module.finished, "two frames")
    (saved,) = save_and_wait(module, "dataAcquisitionModule", "frames", tmp_path, "*sample*.csv")
    (grid,) = chunks_of(module.read(True), EDGE + ".y")
    assert grid["value"].shape == (2, 50)
    for row in range(2):
        check_ramp_row(grid["timestamp"][row], grid["value"][row])
    # The second frame begins where the first ended (the frame clock starts once the exact
    # mode has fitted the duration to the measured spacing).
    assert grid["value"][1][0] == grid["value"][0][-1] + 1
    files = [f for f in saved if "header" not in os.path.basename(f)]
    assert len(files) == 1
    with open(files[0], newline="") as f:
        rows = list(csv.reader(f, delimiter=";"))
    assert rows[0] == ["chunk", "timestamp", "value"]
    body = rows[1:]
    assert len(body) == 100
    assert [int(r[1]) for r in body] == grid["timestamp"].ravel().tolist()
    # The text keeps six significant digits.
    np.testing.assert_allclose([float(r[2]) for r in body], grid["value"].ravel(), rtol=1e-5)


def test_spectrum_of_a_tone_peaks_at_its_frequency(module):
    # 256 columns of 10 kSa/s: bins 39.0625 Hz apart, the tone on bin 16.
    continuous(module, "dev1", [TONE_PATH + ".xiy.fft.abs.avg", TONE_PATH + ".xiy.fft.abs.filter"],
               **{"grid/cols": 256})
    wait_for(module.finished, "a spectrum")
    result = module.read(True)
    (spectrum,) = chunks_of(result, TONE_PATH + ".xiy.fft.abs.avg")
    (filtered,) = chunks_of(result, TONE_PATH + ".xiy.fft.abs.filter")
    values = spectrum["value"].ravel()
    assert header(spectrum, "flags") & 0x40  # a spectrum
    delta, offset = header(spectrum, "gridcoldelta"), header(spectrum, "gridcoloffset")
    assert delta == pytest.approx(1 / (256 * SPACING * TIMEBASE), rel=1e-9)
    assert offset == pytest.approx(-127 * delta, rel=1e-9)
    peak = int(np.nanargmax(values))
    assert offset + peak * delta == pytest.approx(TONE, rel=1e-9)
    # A pure tone: everything a few bins away is far below the peak.
    far = np.abs(np.arange(len(values)) - peak) > 4
    assert np.nanmax(values[far]) < 1e-3 * values[peak]
    # Without a filter time constant there is no filter response: NaN, not garbage.
    assert np.all(np.isnan(filtered["value"]))
    assert np.isnan(header(filtered, "bandwidth"))


# ---- demodulator settings and rates


def requests_since(fake_server, start, names):
    return [r for r in fake_server.requests()[start:] if r["request"] in names]


def test_a_demodulator_signal_subscribes_its_settings_once(module, fake_server):
    start = fake_server.count()
    base = "/dev2/demods/1/"
    for signal in ("x", "y", "r"):
        module.subscribe(base + "sample." + signal)
    module.subscribe(base + "sample.x")  # again

    def settings_subscribed():
        return [r["path"].lower() for r in requests_since(fake_server, start, ("subscribe", "subscribeAsync"))
                if not r["path"].lower().endswith("/sample")]
    wait_for(lambda: len(settings_subscribed()) >= 3, "the settings subscriptions")
    time.sleep(0.3)
    assert settings_subscribed() == [base + "order", base + "timeconstant", base + "rate"]
    read = {r["path"].lower() for r in requests_since(fake_server, start, ("get", "getAsPollData", "getNodes"))}
    assert {base + "order", base + "timeconstant"} <= read


def rate_sets(fake_server, path, start_order):
    return [s["value"] for s in fake_server.sets() if s["path"].lower() == path and s["order"] > start_order]


def last_set_order(fake_server):
    sets = fake_server.sets()
    return sets[-1]["order"] if sets else 0


def test_a_rate_update_restarts_once_when_it_differs_from_the_span(daq, module, fake_server):
    # The device refuses the module's own rate writes (they do not wait for the reply), so
    # only the user's writes move its rate, from 1674 Sa/s.
    log = NativeLog(daq)
    rate = "/dev3/demods/1/rate"
    continuous(module, "dev3", ["/dev3/demods/1/sample.x"], **{
        "spectrum/enable": 1, "spectrum/frequencyspan": 13000.0, "grid/cols": 64, "endless": 1})
    wait_for(lambda: chunks_of(module.read(True), "/dev3/demods/1/sample.x"), "the capture")
    detected = "Detected sampling rate change on subscribed demodulator %s: %s Hz"

    def module_writes(since):
        return [s["value"] for s in fake_server.sets() if s["path"].lower() == rate and s["order"] > since
                and s["code"] == 8]
    # An update to the span itself: no restart, so no forced write either.
    before = last_set_order(fake_server)
    assert daq.syncSetDouble(rate, 13000.0) == 13000.0
    wait_for(lambda: log.count(detected % (rate, "13000")), "the update of 13000")
    time.sleep(1.0)
    assert module_writes(before) == []
    assert get(module, "spectrum/frequencyspan", float) == 13000.0
    # The device rounds 20000 to 26785.7: the span follows it with one restart, which
    # forces the new span into the device once.
    before = last_set_order(fake_server)
    assert daq.syncSetDouble(rate, 20000.0) == 26785.7
    wait_for(lambda: get(module, "spectrum/frequencyspan", float) == 26785.7, "the span to follow the device")
    wait_for(lambda: module_writes(before), "the forced write")
    wait_for(lambda: log.count(detected % (rate, "26785.7")), "the update of 26785.7")
    time.sleep(1.0)  # room for a second restart, which must not come
    assert module_writes(before) == [26785.7]
    assert log.count(detected % (rate, "26785.7")) == 1
    # The capture goes on.
    wait_for(lambda: chunks_of(module.read(True), "/dev3/demods/1/sample.x"), "a grid after the restart")


def test_a_refused_rate_write_is_logged_and_capture_goes_on(daq, module, fake_server):
    log = NativeLog(daq)
    first = last_set_order(fake_server)
    continuous(module, "dev3", ["/dev3/demods/0/sample.x"], **{"spectrum/enable": 1, "grid/cols": 64})
    wait_for(lambda: log.count(FORCE_FAILED), "the warning of the refused write")
    assert rate_sets(fake_server, "/dev3/demods/0/rate", first) and daq.getDouble("/dev3/demods/0/rate") == 1674.0
    wait_for(module.finished, "a grid of the device's samples")
    (grid,) = chunks_of(module.read(True), "/dev3/demods/0/sample.x")
    assert grid["value"].shape == (1, 64) and not np.any(np.isnan(grid["value"]))


# ---- decisions


def test_without_a_device_nothing_is_captured_until_it_is_set(daq, module):
    log = NativeLog(daq)
    continuous(module, None, [EDGE + ".y"], **{"grid/cols": 50, "endless": 1})
    wait_for(lambda: re.search(r"(?i)warning.*device", log.text()), "the warning")
    time.sleep(1.5)  # room for a capture, which must not come
    assert chunks_of(module.read(True), EDGE + ".y") == []
    configure(module, device="dev1")
    (grid,) = wait_for(lambda: chunks_of(module.read(True), EDGE + ".y"), "frames once the device is set")[-1:]
    check_ramp_row(grid["timestamp"][0], grid["value"][0])


def test_a_node_of_an_unknown_value_type_does_not_stop_the_module(daq, module):
    log = NativeLog(daq)
    continuous(module, "dev1", [EDGE + ".y", ODD_PATH], **{"grid/cols": 50, "endless": 1})
    wait_for(lambda: log.count("Unknown event type"), "the odd node's events")
    time.sleep(0.5)
    # Logged once for its path, however many events came.
    assert log.count("Unknown event type") == 1
    grids = []
    wait_for(lambda: grids.extend(chunks_of(module.read(True), EDGE + ".y")) or len(grids) >= 2,
             "frames after the odd node's events")
    for grid in grids:
        # Frames made before the first period step has measured the spacing (and refitted
        # the duration onto the samples) are interpolated, later ones copied: either way
        # each value is the ramp at its own time.
        t = grid["timestamp"][0].astype(np.int64) - T0
        np.testing.assert_allclose(grid["value"][0], t / SPACING, rtol=0, atol=1e-6)
    assert not module.finished()
