"""The recorder module ("trigger") from Python, against the fake server's clocked devices.

Every stream carries a ramp (y of the demodulators, ch0 of the auxiliary inputs, the PID
values): a sample's value is its index k, and its timestamp is t0 + k * spacing, so a
recorded segment or grid row names exactly which samples it holds. The trigger signals
are square waves and bursts of pulses from the generators, whose edge times follow from
the sample index; the expected segments are computed here from the trigger time that the
module reports, the delay and the duration.
"""

import csv
import re
import time

import numpy as np
import pytest
from module_helpers import wait_for, chunks_of, save_and_wait

T0 = 1 << 40
TB1 = 1 / 210e6
TB3 = 1 / 60e6
AWG_ROW_3 = 3 << 18  # 786432: the row a waveform generator puts into the trigger field
P = 100  # samples per period of the square waves
BURST = 10000  # samples per period of the bursts: one second
BURST_EDGES = (0, 10, 12)  # rising edges of one burst: 1 ms, then 0.2 ms apart
GAPS = [{"at": 0, "drop": 3, "every": 50}]


def square():
    # Low -1, high 3 around the default level 0: a rising edge at every k with k % P == 0,
    # interpolated a quarter of the spacing after sample k - 1.
    return {"x": {"gen": "square", "low": -1, "high": 3, "period": P}, "y": {"gen": "ramp"},
            "trigger": AWG_ROW_3}


def burst():
    pattern = [-1] * BURST
    for k in BURST_EDGES:
        pattern[k] = 3
    return {"x": {"gen": "bits", "pattern": pattern}, "y": {"gen": "ramp"}}


RAMP = {"ch0": {"gen": "ramp"}}
VALUE_RAMP = {"value": {"gen": "ramp"}}

DEVICES = [
    {"id": "dev1", "streams": [
        {"path": "demods/0/sample", "kind": "demod", "spacing": 21000, "fields": square()},
        {"path": "demods/1/sample", "kind": "demod", "spacing": 21000, "fields": burst()},
        {"path": "auxins/0/sample", "kind": "auxin", "spacing": 7000, "fields": RAMP},
        {"path": "pids/0/stream/value", "kind": "double", "spacing": 21000, "fields": VALUE_RAMP, "gaps": GAPS},
        {"path": "pids/0/stream/setpoint", "kind": "double", "spacing": 21000, "fields": VALUE_RAMP,
         "gaps": GAPS},
        {"path": "raw/stream", "kind": "double", "spacing": 21000, "fields": VALUE_RAMP},
        {"path": "imps/0/complex", "kind": "complex", "spacing": 21000, "fields": {"real": {"gen": "ramp"}}},
        {"path": "triggers/streams/0/sample", "kind": "trigger", "spacing": 21000}]},
    {"id": "dev2", "devtype": "PX2LI", "streams": [
        {"path": "auxins/0/sample", "kind": "auxin", "spacing": 7000, "fields": RAMP},
        {"path": "demods/0/sample", "kind": "demod", "spacing": 21000, "fields": {"y": {"gen": "ramp"}}}]},
    {"id": "dev3", "clockbase": 60e6, "streams": [
        {"path": "demods/0/sample", "kind": "demod", "spacing": 6000, "fields": square()},
        {"path": "auxins/0/sample", "kind": "auxin", "spacing": 2000, "fields": RAMP}]},
]
SPACING = {(d["id"], s["path"]): s["spacing"] for d in DEVICES for s in d["streams"]}
TIMEBASE = {"dev1": TB1, "dev2": TB1, "dev3": TB3}

pytestmark = pytest.mark.parametrize("fake_server", [{"script": {"devices": DEVICES}}], indirect=True)

DELAY, DURATION = -0.001, 0.01
DEVICE_NOT_SET = ("Device has not been set. The parameter 'trigger/device' must be set to a device ID in order "
                  "for the recorder module to work.")
NOT_ABSOLUTE = "The parameter 'trigger/0/triggernode' must be an absolute path."



@pytest.fixture
def recorder(daq):
    module = daq.record()
    try:
        yield module
    finally:
        module.clear()


def ticks(seconds, timebase):
    """Seconds as device ticks as the client counts them: truncated toward zero, a
    quotient within 1e-9 of an integer taken as that integer."""
    q = seconds / timebase
    r = round(q)
    return r if abs(q - r) <= 1e-9 * max(1, abs(r)) else int(q)


def path_of(device, relative):
    return "/%s/%s" % (device, relative)


def index_of(device, relative, timestamp):
    k, rest = divmod(int(timestamp) - T0, SPACING[(device, relative)])
    assert rest == 0, "timestamp %d is not on the grid of %s" % (timestamp, relative)
    return k


def segment_indices(device, relative, trigger):
    """The indices a segment of a stream holds: those stamped in [T + delay, T + delay
    + duration), with the sample before that range and the first one at or after it."""
    tb, spacing = TIMEBASE[device], SPACING[(device, relative)]
    start = trigger + ticks(DELAY, tb)
    end = start + ticks(DURATION, tb)
    first = -((T0 - start) // spacing)  # ceil((start - T0) / spacing)
    past = -((T0 - end) // spacing)     # first index stamped at or after end
    return list(range(first - 1, past + 1))


def rising_edge_of(device, trigger, edges=lambda k: k % P == 0, relative="demods/0/sample"):
    """The index of the sample that rose at a trigger time, checked to be an edge of
    the signal: the crossing lies a quarter spacing after the sample before it."""
    spacing = SPACING[(device, relative)]
    k, rest = divmod(int(trigger) - T0 - spacing // 4, spacing)
    assert rest == 0, "trigger time %d is no interpolated crossing" % trigger
    assert edges(k + 1), "trigger time %d is not at a rising edge (sample %d)" % (trigger, k + 1)
    return k + 1



def configure(module, device="dev1", **settings):
    if device is not None:
        module.set("trigger/device", device)
    for key, value in settings.items():
        module.set("trigger/" + key, value)


def run_until_finished(module, paths):
    for path in paths:
        module.subscribe(path)
    module.execute()
    wait_for(module.finished, "the recording to finish")
    return module.read(True)


def header(chunk, key):
    return np.asarray(chunk["header"][key]).item()



def ramp_of(chunk):
    for key in ("y", "auxin0", "value"):  # demodulator, auxiliary input, double samples
        if key in chunk:
            return chunk[key]
    raise KeyError("no ramp field in %s" % sorted(chunk))


def check_segment(chunk, device, relative, trigger):
    expected = segment_indices(device, relative, trigger)
    got = [index_of(device, relative, t) for t in chunk["timestamp"]]
    assert got == expected
    np.testing.assert_array_equal(ramp_of(chunk), expected)


# ---- parameters


@pytest.mark.parametrize("path, expected", [
    ("trigger/buffersize", 1.0), ("trigger/flags", 1), ("trigger/historylength", 100000),
    ("trigger/triggered", 0), ("trigger/0/type", 1), ("trigger/0/edge", 1), ("trigger/0/count", 1),
    ("trigger/0/level", 0.0), ("trigger/0/holdoff/time", 0.2), ("trigger/0/delay", -0.001),
    ("trigger/0/duration", 0.01), ("trigger/0/pulse/max", 0.001), ("trigger/0/source", 2),
    ("trigger/0/hwtrigsource", 4), ("trigger/0/bits", 1), ("trigger/0/bitmask", 1),
    ("trigger/0/eventcount/mode", 1), ("trigger/0/grid/mode", 0), ("trigger/0/grid/operation", 1),
    ("trigger/0/grid/cols", 512), ("trigger/0/grid/rows", 1), ("trigger/0/grid/repetitions", 1),
    ("trigger/device", ""), ("trigger/0/triggernode", ""),
])
def test_parameter_defaults(recorder, path, expected):
    get = {float: recorder.getDouble, int: recorder.getInt, str: recorder.getString}[type(expected)]
    assert get(path) == expected


@pytest.mark.parametrize("args, buffersize, flags", [
    ((), 1.0, 1),
    ((0.5, 100, 0), 1.0, 0),  # the buffer is at least one second
    ((5.0, 100, 8), 5.0, 8),
], ids=["record()", "short duration", "long duration"])
def test_factory_forms_set_buffer_and_flags(daq, args, buffersize, flags):
    if args:
        with pytest.warns(DeprecationWarning, match="timeout value ignored"):
            module = daq.record(*args)
    else:
        module = daq.record()
    try:
        assert module.getDouble("trigger/buffersize") == buffersize
        assert module.getInt("trigger/flags") == flags
    finally:
        module.clear()


@pytest.mark.parametrize("path, value, expected", [
    ("trigger/0/grid/rows", 20000, 16381),        # the grid limits of data acquisition
    ("trigger/0/grid/cols", 9000000, 8388608),
    ("trigger/0/grid/cols", -3, 1),
    ("trigger/0/grid/repetitions", -1, 1),
    ("trigger/forcetrigger", 1, 0),               # a request, not a state
])
def test_integer_parameters_are_adjusted(recorder, path, value, expected):
    recorder.set(path, value)
    assert recorder.getInt(path) == expected


@pytest.mark.parametrize("settings, message", [
    ({"0/triggernode": "dev1/demods/0/sample.x"}, NOT_ABSOLUTE),
    ({"0/path": "demods/0/sample"}, DEVICE_NOT_SET),
], ids=["relative triggernode", "relative path without device"])
def test_trigger_source_errors_reach_the_caller(recorder, settings, message):
    configure(recorder, device=None, **settings)
    with pytest.raises(RuntimeError, match=re.escape(message)):
        recorder.getInt("trigger/0/type")


# ---- segments


@pytest.mark.parametrize("device", ["dev1", "dev3"], ids=["210 MHz", "60 MHz"])
def test_segment_holds_the_samples_from_trigger_plus_delay_over_the_duration(recorder, device):
    demod, auxin = path_of(device, "demods/0/sample"), path_of(device, "auxins/0/sample")
    configure(recorder, device=device, **{"0/triggernode": demod + ".x", "0/count": 2})
    result = run_until_finished(recorder, [demod, auxin])
    segments = chunks_of(result, demod)
    assert len(segments) == 2
    triggers = [int(s["time"]["trigger"]) for s in segments]
    for segment, trigger in zip(segments, triggers):
        rising_edge_of(device, trigger)
        check_segment(segment, device, "demods/0/sample", trigger)
    # The default hold-off of 0.2 s skips the edges between: the edge 0.2 s after the
    # first is the first to pass, its sample being three quarters of a spacing later.
    assert triggers[1] - triggers[0] == ticks(0.2, TIMEBASE[device])
    assert [header(s, k) for s in segments for k in ("flags", "triggernumber", "gridrows")] == [0x39, 0, 0, 0x39, 1, 0]
    first, second = chunks_of(result, auxin)
    check_segment(second, device, "auxins/0/sample", triggers[1])
    # The first edge may come before the other stream's first block: that segment holds
    # what was buffered, the end of the range, and on a slow machine nothing at all.
    expected = segment_indices(device, "auxins/0/sample", triggers[0])
    got = [index_of(device, "auxins/0/sample", t) for t in first["timestamp"]]
    assert got == expected[len(expected) - len(got):]
    np.testing.assert_array_equal(first["auxin0"], got)
    assert recorder.progress() == 1.0


def burst_edge(chunk):
    """(burst number, position among the burst's edges) of a chunk's trigger time."""
    k = rising_edge_of("dev1", int(chunk["time"]["trigger"]), lambda k: k % BURST in BURST_EDGES, "demods/1/sample")
    return k // BURST, BURST_EDGES.index(k % BURST)


def burst_trigger(burst, position):
    spacing = SPACING[("dev1", "demods/1/sample")]
    return T0 + (burst * BURST + BURST_EDGES[position] - 1) * spacing + spacing // 4


# retrigger, historylength, the edges of one burst (by position) that the chunks hold
BURST_CASES = [
    (0, 100000, [[0], [1]]),
    (1, 100000, [[0, 1]]),    # 1 ms apart: the second extends the first segment
    (0, 2, [[1], [2]]),       # three ready events, two kept: the oldest is dropped
]


@pytest.mark.parametrize("retrigger, history, expected", BURST_CASES,
                         ids=["separate", "retrigger merges", "historylength 2"])
def test_close_events_in_one_period(daq, retrigger, history, expected):
    path = "/dev1/demods/1/sample"
    # A period step or the module's start may fall inside a burst (about 1 in 400 runs);
    # the events then come apart by design, so such a run is repeated.
    for _ in range(3):
        module = daq.record()
        try:
            configure(module, **{"0/triggernode": path + ".x", "0/holdoff/time": 0.0, "0/count": 2,
                                 "0/retrigger": retrigger, "historylength": history})
            chunks = chunks_of(run_until_finished(module, [path]), path)
            # Every processed event counts as a recording, merged or not.
            progress = module.progress()
        finally:
            module.clear()
        edges = [burst_edge(c) for c in chunks]
        if [e[1] for e in edges] == [group[0] for group in expected] and len({e[0] for e in edges}) == 1:
            break
    else:
        pytest.fail("three runs in a row saw a period step inside the burst: %s" % edges)
    burst = edges[0][0]
    for chunk, group in zip(chunks, expected):
        segments = [segment_indices("dev1", "demods/1/sample", burst_trigger(burst, g)) for g in group]
        indices = sorted(set().union(*segments))
        got = [index_of("dev1", "demods/1/sample", t) for t in chunk["timestamp"]]
        assert got == indices
        np.testing.assert_array_equal(chunk["y"], indices)
    assert [header(c, "triggernumber") for c in chunks] == [g[0] - expected[0][0] for g in expected]
    assert progress == 1.0


def test_result_keeps_the_newest_historylength_segments(recorder):
    path = "/dev1/demods/0/sample"
    configure(recorder, **{"0/triggernode": path + ".x", "endless": 1, "historylength": 2})
    recorder.subscribe(path)
    recorder.execute()
    # Five events a second (the hold-off): each period step records its newest two, and
    # without a read the steps' segments pile up unless the result is trimmed. About
    # three period steps; fewer on a loaded machine still leave two segments, and should
    # none have passed yet, the first read that finds any is the one checked.
    time.sleep(3.5)
    segments = wait_for(lambda: chunks_of(recorder.read(True), path), "a period step's segments")
    assert len(segments) == 2
    triggers = [int(s["time"]["trigger"]) for s in segments]
    assert triggers[1] - triggers[0] == ticks(0.2, TB1)
    numbers = [header(s, "triggernumber") for s in segments]
    assert numbers[1] == numbers[0] + 1
    for segment, trigger in zip(segments, triggers):
        check_segment(segment, "dev1", "demods/0/sample", trigger)
    assert not recorder.finished()


# ---- grids


# Nearest grid points, one column per sample; each event replaces its row, so that a
# row written twice holds the newest event rather than a mean.
GRID = {"0/grid/mode": 1, "0/grid/cols": 100, "0/grid/operation": 0, "0/holdoff/time": 0.0}


def check_grid_row(timestamps, values, spacing):
    """A filled row: every cell holds the ramp at its time, one sample per column."""
    assert np.all(np.abs(values - (timestamps.astype(np.float64) - T0) / spacing) <= 0.5)
    np.testing.assert_array_equal(np.diff(values), np.ones(len(values) - 1))


def test_four_rows_with_count_two_complete_on_the_fifth_event(recorder):
    path = "/dev1/demods/0/sample"
    configure(recorder, **GRID, **{"0/triggernode": path + ".x", "0/grid/rows": 4, "0/count": 2})
    grids = chunks_of(run_until_finished(recorder, [path]), path)
    assert len(grids) == 2
    spacing = SPACING[("dev1", "demods/0/sample")]
    firsts = []
    for grid in grids:
        assert header(grid, "flags") & 1 and (header(grid, "gridrows"), header(grid, "gridcols")) == (4, 100)
        assert grid["y"].shape == (4, 100)
        # The grid's trigger time is its newest event's; that row starts the delay before it.
        trigger = int(grid["time"]["trigger"])
        rising_edge_of("dev1", trigger)
        newest = int(grid["timestamp"][:, 0].max())
        assert abs(newest - trigger - ticks(DELAY, TB1)) < spacing
        for row in range(4):
            check_grid_row(grid["timestamp"][row], grid["y"][row], spacing)
            firsts.append(int(grid["y"][row][0]))
    # Eight consecutive edges, one per row; the fifth event started the second grid.
    assert np.diff(firsts).tolist() == [P] * 7
    # In grid recording only a new grid counts as a trigger.
    assert [header(g, "triggernumber") for g in grids] == [0, 1]
    assert recorder.progress() == 1.0


@pytest.mark.parametrize("rows, row", [(4, 3), (2, 1)])
def test_awgcontrol_takes_the_row_from_the_trigger_field(recorder, rows, row):
    path = "/dev1/demods/0/sample"
    configure(recorder, **GRID, **{"0/triggernode": path + ".x", "0/grid/rows": rows, "awgcontrol": 1})
    recorder.subscribe(path)
    recorder.execute()

    def grid():
        chunks = chunks_of(recorder.read(True), path)
        return chunks[-1] if chunks else None
    latest = wait_for(grid, "a grid row")
    assert latest["y"].shape == (rows, 100)
    assert header(latest, "activerow") == row
    for r in range(rows):
        if r == row:
            check_grid_row(latest["timestamp"][r], latest["y"][r], SPACING[("dev1", "demods/0/sample")])
        else:
            assert np.all(np.isnan(latest["y"][r]))
    # Row 0 never comes back, so the grid never completes.
    assert not recorder.finished()


@pytest.mark.parametrize("rows, cols, size", [
    (16381, 8388608, "11542758162432 bytes (11.5 TB)"),  # the parameters' own limits
    (50, 8388608, "35232153600 bytes (35.2 GB)"),
], ids=["largest", "fifty rows"])
def test_a_grid_no_machine_holds_is_refused_when_the_run_starts(recorder, rows, cols, size):
    path = "/dev1/demods/0/sample"
    configure(recorder, **{**GRID, "0/triggernode": path + ".x", "0/grid/rows": rows, "0/grid/cols": cols})
    recorder.subscribe(path)
    start = time.monotonic()
    expected = ("Grid too large: %d rows ('trigger/0/grid/rows') x %d columns ('trigger/0/grid/cols') take %s per "
                "recorded signal, more than the limit of 8589934592 bytes (8.59 GB)." % (rows, cols, size))
    with pytest.raises(RuntimeError, match=re.escape(expected)):
        recorder.execute()
    assert time.monotonic() - start < 2.0
    assert recorder.finished()
    assert not [c for c in chunks_of(recorder.read(True), path) if len(c["timestamp"])]


# ---- continuous recording


def collect_chunks(module, paths, wanted):
    """Reads until every path has gathered `wanted` non-empty chunks; returns them per
    path, and per read the chunks of each path."""
    gathered = {p: [] for p in paths}
    per_read = []

    def step():
        result = module.read(True)
        this = {p: chunks_of(result, p) for p in paths}
        per_read.append(this)
        for p in paths:
            gathered[p] += [c for c in this[p] if len(c["timestamp"])]
        return all(len(gathered[p]) >= wanted for p in paths)
    wait_for(step, "%d chunks of %s" % (wanted, ", ".join(paths)))
    return gathered, per_read


def continuous(module, paths, device="dev1"):
    configure(module, device=device, **{"0/type": 0})
    for path in paths:
        module.subscribe(path)
    module.execute()


def test_continuous_recording_gives_one_chunk_per_period(recorder):
    demod, auxin = "/dev1/demods/0/sample", "/dev1/auxins/0/sample"
    continuous(recorder, [demod, auxin])
    gathered, per_read = collect_chunks(recorder, [demod, auxin], 3)
    for read in per_read:
        # Each period step adds one chunk to every node, all with the same header.
        assert len(read[demod]) == len(read[auxin])
        for a, b in zip(read[demod], read[auxin]):
            assert header(a, "createdtimestamp") == header(b, "createdtimestamp")
            assert header(a, "flags") & 1
    for path, relative in ((demod, "demods/0/sample"), (auxin, "auxins/0/sample")):
        values = np.concatenate([ramp_of(c) for c in gathered[path]])
        # Nothing lost or repeated between chunks or reads.
        np.testing.assert_array_equal(np.diff(values), np.ones(len(values) - 1))
        stamps = np.concatenate([c["timestamp"] for c in gathered[path]])
        assert [index_of("dev1", relative, t) for t in (stamps[0], stamps[-1])] == [values[0], values[-1]]
    assert not recorder.finished()


@pytest.mark.parametrize("extra", ["/dev1/raw/stream", "/dev1/imps/0/complex", "/dev1/triggers/streams/0/sample"],
                         ids=["raw path", "complex values", "trigger samples"])
def test_nodes_the_recorder_does_not_keep(recorder, extra):
    demod = "/dev1/demods/0/sample"
    continuous(recorder, [demod, extra])
    seen = set()

    def step():
        result = recorder.read(True)
        seen.update(p for p in result if p.startswith("/dev1"))
        return len([c for c in chunks_of(result, demod) if len(c["timestamp"])])
    # Two reads with data: the module keeps running after the dropped node's events.
    wait_for(step, "demodulator data")
    wait_for(step, "more demodulator data")
    assert seen == {demod}
    assert not recorder.finished()


def test_pid_values_are_equisampled_setpoints_not(recorder):
    value, setpoint = "/dev1/pids/0/stream/value", "/dev1/pids/0/stream/setpoint"
    continuous(recorder, [value, setpoint])
    gathered, _ = collect_chunks(recorder, [value, setpoint], 3)

    def stamps(path):
        return [index_of("dev1", "pids/0/stream/value", t) for c in gathered[path] for t in c["timestamp"]]

    def dropped(k):
        return k % 50 < 3
    filled, kept = stamps(value), stamps(setpoint)
    gaps = len({k // 50 for k in kept})
    # The equisampled node fills the holes (with record() flags 1) with placeholders at
    # the missing times; a hole at the very end of a server block is learned too late,
    # so not necessarily every one.
    assert len({k // 50 for k in filled if dropped(k)}) >= gaps // 2 >= 2
    assert not any(dropped(k) for k in kept)
    assert set(np.diff(kept)) == {1, 4}


@pytest.mark.parametrize("device, streams, moves", [
    ("dev2", ["auxins/0/sample"], False),
    ("dev2", ["auxins/0/sample", "demods/0/sample"], True),
    ("dev1", ["auxins/0/sample"], True),
], ids=["PX2 auxin only", "PX2 with demod", "other family"])
def test_time_follows_the_family_rule(recorder, device, streams, moves):
    paths = [path_of(device, s) for s in streams]
    continuous(recorder, paths, device=device)
    gathered, _ = collect_chunks(recorder, paths, 2)
    # Each period's chunks are stamped with the newest time the module has taken.
    created = [header(c, "createdtimestamp") for c in gathered[paths[-1]]]
    if moves:
        assert T0 < created[0] and np.all(np.diff(created) > 0)
    else:
        # Under PX2 only demodulator and impedance samples move time: it stays at 1.
        assert created == [1] * len(created)


# ---- a forced trigger before any data, no device, saving


def test_forced_trigger_before_any_data_does_not_block_later_events(recorder):
    path = "/dev1/demods/0/sample"
    configure(recorder, **{"0/triggernode": path + ".x"})
    recorder.execute()
    recorder.trigger()  # stamped 1: no data has come yet
    wait_for(lambda: recorder.getInt("trigger/triggered") == 1, "the forced trigger")
    # A blocked event would keep "triggered" at 1 for good.
    wait_for(lambda: recorder.getInt("trigger/triggered") == 0, "the forced event to be taken")
    recorder.subscribe(path)
    wait_for(recorder.finished, "a recorded segment")
    (segment,) = chunks_of(recorder.read(True), path)
    trigger = int(segment["time"]["trigger"])
    rising_edge_of("dev1", trigger)
    check_segment(segment, "dev1", "demods/0/sample", trigger)


def test_without_device_nothing_is_cut_until_it_is_set(recorder):
    path = "/dev1/demods/0/sample"
    configure(recorder, device=None, **{"0/triggernode": path + ".x"})
    recorder.subscribe(path)
    recorder.execute()
    # Edges come every 10 ms; periods pass without a time base to cut them with.
    wait_for(lambda: recorder.getInt("trigger/triggered") == 1, "trigger events")
    time.sleep(2.5)
    assert not recorder.finished()
    assert not [c for c in chunks_of(recorder.read(True), path) if len(c["timestamp"])]
    recorder.set("trigger/device", "dev1")
    wait_for(recorder.finished, "a segment once the device is set")
    (segment,) = chunks_of(recorder.read(True), path)
    check_segment(segment, "dev1", "demods/0/sample", int(segment["time"]["trigger"]))


def test_continuous_recording_runs_without_device(recorder):
    path = "/dev1/demods/0/sample"
    continuous(recorder, [path], device=None)
    gathered, _ = collect_chunks(recorder, [path], 2)
    values = np.concatenate([c["y"] for c in gathered[path]])
    np.testing.assert_array_equal(np.diff(values), np.ones(len(values) - 1))


def test_segments_saved_as_csv_read_back(recorder, tmp_path):
    path = "/dev1/demods/0/sample"
    configure(recorder, **{"0/triggernode": path + ".x", "save/directory": str(tmp_path), "save/fileformat": 1})
    for p in (path, "/dev1/auxins/0/sample"):
        recorder.subscribe(p)
    recorder.execute()
    wait_for(recorder.finished, "a recorded segment")
    # Saved before the read: the first read of a finished recording takes its results.
    files, aux = save_and_wait(recorder, "trigger", "segments", tmp_path, "dev1_demods_0_sample_00000.csv",
                               "dev1_auxins_0_sample_00000.csv")
    (segment,) = chunks_of(recorder.read(True), path)
    assert len(files) == 1
    with open(files[0], newline="") as f:
        rows = list(csv.reader(f, delimiter=";"))
    assert rows[0] == ["chunk", "timestamp", "x", "y", "freq", "phase", "dio", "trigger", "auxin0", "auxin1"]
    body = rows[1:]
    assert len(body) == len(segment["timestamp"])
    assert [int(r[1]) for r in body] == segment["timestamp"].tolist()
    # The text keeps six significant digits.
    np.testing.assert_allclose([float(r[3]) for r in body], segment["y"], rtol=1e-5)
    np.testing.assert_array_equal([float(r[2]) for r in body], segment["x"])
    assert {int(r[7]) for r in body} == {AWG_ROW_3}
    assert len(aux) == 1
