"""The scope module ("scopeModule") from Python, against the fake server's scope streams.

The fake server sends scope shots whose every header field and sample is chosen here
(tests/fakeserver/scope_frames.py), so what the module should make of them follows from
the shot: the samples a channel carries (`channel_samples`), its scaling (gain / 32768
for 16-bit samples, gain / 2**31 for 24-bit ones) and offset, the sample interval
2**rate / clock. Spectra are compared with numpy's rfft of the same float32 record.
Streams marked "hold" send a message only when the test releases it (a set of
/qm/fake/release), so that reads while running see a known state.
"""

import csv
import time

import numpy as np
import pytest
import scipy.interpolate
import scipy.signal

import scope_frames
from module_helpers import wait_for, save_and_wait

DEVICE = "dev1000"
WAVE = "/dev1000/scopes/0/wave"
CLOCK = 60e6  # the shots' sample clock; dev1000's time base is 1/60e6 s as well
LEGACY_DEVICE = "dev12"
LEGACY_WAVE = "/dev12/scopes/0/wave"
LEGACY_TIME = 7000000123




def stream(shots, hold=False, path=WAVE, **extra):
    spec = {"path": path, "kind": "scope", "shots": shots, "periodMs": 2}
    if hold:
        spec["hold"] = True
    spec.update(extra)
    return {"script": {"streams": [spec]}}


def release(daq, n=1):
    daq.setInt("/qm/fake/release", n)


def make_scope(daq, **settings):
    scope = daq.scopeModule()
    for key, value in settings.items():
        scope.set("scopeModule/" + key, value)
    return scope


def start(scope, path=WAVE):
    # Running before the subscription, so that no shot arrives while the module is
    # finished (it would be dropped).
    scope.execute()
    scope.subscribe(path)


def records(scope):
    return scope.getInt("scopeModule/records")


def entries(result, path=WAVE):
    """The history entries of a read: one wave each."""
    chunks = result.get(path, []) if result else []
    out = []
    for chunk in chunks:
        assert len(chunk) == 1, "one wave per history entry"
        out.append(chunk[0])
    return out


def finished_entry(wave):
    return int(np.asarray(wave["header"]["flags"]).ravel()[0]) & 1 == 1


def finish_and_read(scope, path=WAVE):
    scope.finish()
    wait_for(scope.finished, "the module to finish")
    return entries(scope.read(True), path)


# Parameter, default (read after construction).
DEFAULTS = [
    ("historylength", 100), ("clearhistory", 0), ("records", 0), ("error", 0), ("mode", 1), ("lastreplace", 0),
    ("averager/weight", 10), ("averager/restart", 0), ("averager/resamplingmode", 0), ("fft/window", 0),
    ("fft/power", 0), ("fft/spectraldensity", 0),
]


@pytest.mark.parametrize("path, expected", DEFAULTS, ids=[d[0] for d in DEFAULTS])
def test_parameter_defaults(daq, path, expected):
    scope = daq.scopeModule()
    assert scope.getInt("scopeModule/" + path) == expected
    assert scope.getDouble("scopeModule/externalscaling") == 1.0


# Parameter, value set, value it keeps. Window kinds are 0 to 3 and 16 to 18; modes 0
# to 3; resampling modes 0 and 1: anything else leaves the previous value.
CHECKED = [
    ("fft/window", 17, 17), ("fft/window", 18, 18), ("fft/window", 3, 3), ("fft/window", 7, 0),
    ("fft/window", 20, 0), ("fft/window", 19, 0), ("fft/window", -1, 0), ("mode", 3, 3), ("mode", 4, 1),
    ("mode", -1, 1), ("averager/resamplingmode", 1, 1), ("averager/resamplingmode", 2, 0),
]


@pytest.mark.parametrize("path, value, kept", CHECKED, ids=["%s=%d" % c[:2] for c in CHECKED])
def test_checked_parameters_keep_their_previous_value(daq, path, value, kept):
    scope = daq.scopeModule()
    scope.set("scopeModule/" + path, value)
    # The check runs on the module's thread: the value may read as set for a moment.
    wait_for(lambda: scope.getInt("scopeModule/" + path) == kept, "%s to read %d" % (path, kept), timeout=5)
    time.sleep(0.1)
    assert scope.getInt("scopeModule/" + path) == kept


@pytest.mark.parametrize("path", ["records", "error"])
def test_outputs_are_read_only(daq, path):
    scope = daq.scopeModule()
    with pytest.raises(RuntimeError, match="is read-only"):
        scope.set("scopeModule/" + path, 5)


def test_fft_window_17_is_used_when_set_while_running(daq):
    scope = make_scope(daq, mode=3)
    scope.execute()
    scope.set("scopeModule/fft/window", 17)
    wait_for(lambda: scope.getInt("scopeModule/fft/window") == 17, "the window kind")
    scope.set("scopeModule/fft/window", 7)
    time.sleep(0.2)
    assert scope.getInt("scopeModule/fft/window") == 17
    assert not scope.finished()


TWO_CHANNELS = [scope_frames.whole_shot(control=3, sequence=10 + n, seed=n, gains=[0.5, 2.0], lastTS=10 ** 7 * (n + 1),
                                        totalFrames=4, dwords=8) for n in range(3)]
WIDE = [scope_frames.whole_shot(encoding=7, control=3, sequence=20 + n, seed=n, rate=2, offsets=[0.25, -0.5],
                                totalFrames=3, dwords=9, lastTS=10 ** 7 * (n + 1)) for n in range(2)]


@pytest.mark.parametrize("fake_server, shots, unit", [(stream(TWO_CHANNELS), TWO_CHANNELS, 32768.0),
                                                       (stream(WIDE), WIDE, 2.0 ** 31)],
                         indirect=["fake_server"], ids=["int16", "int24"])
def test_pass_through_keeps_every_shot_with_its_samples(daq, shots, unit):
    scope = make_scope(daq, mode=0)
    start(scope)
    wait_for(lambda: records(scope) == len(shots), "%d shots" % len(shots))
    waves = finish_and_read(scope)
    assert len(waves) == len(shots)
    for wave, shot in zip(waves, shots):
        expected = np.array(scope_frames.channel_samples(shot))
        np.testing.assert_array_equal(wave["wave"], expected)
        assert wave["wave"].shape == (2, shot["length"])
        assert wave["channelenable"].tolist() == [1, 1, 0, 0]
        np.testing.assert_allclose(wave["channelscaling"][:2], np.float32(np.array(shot["gains"]) / unit))
        assert wave["dt"] == pytest.approx(2 ** shot["rate"] / CLOCK, rel=1e-12)
        assert wave["sequencenumber"] == shot["sequence"]
        assert wave["totalsamples"] == shot["length"]
        assert wave["flags"] == 0
        assert finished_entry(wave)
    if shots is WIDE:
        np.testing.assert_allclose(waves[0]["channeloffset"][:2], [0.25, -0.5])
    # The module keeps nothing once a finished module was read.
    assert entries(scope.read(True)) == []


LONG = [scope_frames.whole_shot(sequence=5, dwords=16000, totalFrames=70, framesPerMessage=10, lastTS=10 ** 8)]


@pytest.mark.parametrize("fake_server", [stream(LONG)], indirect=True)
def test_shot_longer_than_an_event_arrives_in_blocks_and_makes_one_segment(daq):
    # 2,240,000 samples: more than one client event holds, so the client hands the shot
    # over in two blocks, which the module joins again.
    assert LONG[0]["length"] > scope_frames.block_capacity(2)
    scope = make_scope(daq, mode=0)
    start(scope)
    wait_for(lambda: records(scope) == 1, "the long shot", timeout=60)
    (wave,) = finish_and_read(scope)
    (expected,) = scope_frames.channel_samples(LONG[0])
    assert wave["wave"].shape == (1, len(expected))
    np.testing.assert_array_equal(wave["wave"][0], np.array(expected, dtype=np.int16))
    assert wave["flags"] == 0


HISTORY = [scope_frames.whole_shot(sequence=30 + n, seed=n, lastTS=10 ** 7 * (n + 1)) for n in range(5)]


@pytest.mark.parametrize("fake_server", [stream(HISTORY)], indirect=True)
def test_history_keeps_the_newest_entries(daq):
    scope = make_scope(daq, mode=0, historylength=3)
    start(scope)
    wait_for(lambda: records(scope) == 5, "five shots")
    waves = finish_and_read(scope)
    assert [w["sequencenumber"] for w in waves] == [32, 33, 34]
    for wave, shot in zip(waves, HISTORY[2:]):
        np.testing.assert_array_equal(wave["wave"], np.array(scope_frames.channel_samples(shot)))


# Two recordings of two segments; each channel of a segment a known wave.
RECORDINGS = (scope_frames.recording([0, 1], 2, encoding=6, control=3, gains=[0.5, 2.0], offsets=[0.25, -1.5],
                                     totalFrames=2, dwords=8) +
              scope_frames.recording([0, 1], 2, encoding=6, control=3, gains=[0.5, 2.0], offsets=[0.25, -1.5],
                                     totalFrames=2, dwords=8, sequence=9, lastTS=5 * 10 ** 6))


def calibrated(shots):
    """The moving-average record of a recording without averaging: channel after
    channel, segment after segment, counts x gain / 32768 + offset in float32."""
    out = []
    for k in range(2):
        values = []
        for shot in shots:
            counts = np.array(scope_frames.channel_samples(shot)[k], dtype=np.float32)
            values.append(counts * np.float32(shot["gains"][k] / 32768.0) + np.float32(shot["offsets"][k]))
        out.append(np.concatenate(values))
    return np.array(out)


@pytest.mark.parametrize("fake_server", [stream(RECORDINGS, hold=True)], indirect=True)
def test_reads_while_running_and_after_finish(daq):
    scope = make_scope(daq, mode=1, **{"averager/weight": 1})
    start(scope)
    release(daq)  # segment 0 of the first recording
    wait_for(lambda: scope.progress() == 0.5, "half a recording")
    first = entries(scope.read(True))
    again = entries(scope.read(True))
    # The unfinished record comes back as a copy on every read.
    for read in (first, again):
        (wave,) = read
        assert not finished_entry(wave)
        assert wave["wave"].shape == (2, 32)
        np.testing.assert_allclose(wave["wave"][:, :16], calibrated(RECORDINGS[:1]), rtol=1e-6)
    release(daq)  # segment 1: the recording is complete
    wait_for(lambda: records(scope) == 1, "the first recording")
    (done,) = entries(scope.read(True))
    assert finished_entry(done)
    assert done["channelmath"][:2].tolist() == [0, 0]
    np.testing.assert_allclose(done["wave"], calibrated(RECORDINGS[:2]), rtol=1e-6)
    # A finished entry is handed out once.
    assert entries(scope.read(True)) == []
    release(daq, 2)  # the second recording
    wait_for(lambda: records(scope) == 2, "the second recording")
    (second,) = finish_and_read(scope)
    np.testing.assert_allclose(second["wave"], calibrated(RECORDINGS[2:]), rtol=1e-6)
    assert entries(scope.read(True)) == []


LOST = scope_frames.recording([0, 2], 3, encoding=6, totalFrames=2, dwords=8)


def single_channel(shot):
    (counts,) = scope_frames.channel_samples(shot)
    return np.array(counts, dtype=np.float32) * np.float32(1 / 32768.0)


@pytest.mark.parametrize("fake_server", [stream(LOST)], indirect=True)
def test_lost_segment_flags_the_record_which_still_finishes(daq):
    scope = make_scope(daq, mode=1, **{"averager/weight": 0})
    start(scope)
    wait_for(lambda: records(scope) == 1, "the recording")
    (wave,) = finish_and_read(scope)
    assert finished_entry(wave)
    assert wave["flags"] & 1 == 1  # a segment out of order
    assert wave["wave"].shape == (1, 3 * 32)
    np.testing.assert_allclose(wave["wave"][0, :32], single_channel(LOST[0]), rtol=1e-6)
    assert not wave["wave"][0, 32:64].any()  # the lost segment's part stays 0
    np.testing.assert_allclose(wave["wave"][0, 64:], single_channel(LOST[1]), rtol=1e-6)


# A shot whose first frame was lost reaches the module flagged (the client put zeros in
# its place); then a clean one.
FLAGGED = [dict(scope_frames.whole_shot(encoding=6, totalSegments=1, totalFrames=3, sequence=3), drop=[0]),
           scope_frames.whole_shot(encoding=6, totalSegments=1, totalFrames=3, sequence=4, lastTS=9 * 10 ** 6)]


@pytest.mark.parametrize("fake_server", [stream(FLAGGED, hold=True)], indirect=True)
def test_error_flags_of_a_shot_are_published_and_the_shot_skipped(daq):
    scope = make_scope(daq, mode=1)
    start(scope)
    release(daq)
    wait_for(lambda: scope.getInt("scopeModule/error") == 1, "the error flags")
    assert records(scope) == 0
    release(daq)
    wait_for(lambda: records(scope) == 1, "the clean shot")
    wait_for(lambda: scope.getInt("scopeModule/error") == 0, "the error to clear")
    (wave,) = finish_and_read(scope)
    assert wave["sequencenumber"] == 4 and wave["flags"] & 7 == 0


AVERAGED = [scope_frames.whole_shot(encoding=6, totalSegments=1, sequence=40 + n, lastTS=10 ** 7 * (n + 1),
                                    gains=[2.0, 1.0], wave={"gen": "const", "value": value})
            for n, value in enumerate([0, 8192, 8192])]


@pytest.mark.parametrize("fake_server", [stream(AVERAGED)], indirect=True)
def test_weight_3_averages_successive_recordings(daq):
    # alpha = 2 / (3 + 1): 0, then 0.5 x 0 + 0.5 x 0.5, then 0.5 x 0.25 + 0.5 x 0.5.
    scope = make_scope(daq, mode=1, **{"averager/weight": 3})
    start(scope)
    wait_for(lambda: records(scope) == 3, "three recordings")
    waves = finish_and_read(scope)
    assert [float(w["wave"][0, 0]) for w in waves] == [0.0, 0.25, 0.375]
    for wave, value in zip(waves, [0.0, 0.25, 0.375]):
        assert (wave["wave"] == np.float32(value)).all()
        assert wave["channelmath"][0] == 1


# An int16 sine of 16384 counts at bin 10 of a 1024-sample record (scaling 2**-15).
N = 1024
SINE = scope_frames.whole_shot(encoding=6, totalSegments=1, totalFrames=4, dwords=128, sequence=60,
                               wave={"gen": "sine", "amplitude": 16384, "period": N / 10})
# Window kind -> (scipy's window, coherent gain, normalised noise bandwidth) as published.
WINDOWS = {0: (np.ones, 1.0, 1.0),
           1: (lambda n: scipy.signal.windows.hann(n, sym=True), 0.5, 1.5),
           2: (lambda n: scipy.signal.windows.hamming(n, sym=True), 0.54, 1.36282579),
           3: (lambda n: scipy.signal.windows.blackmanharris(n, sym=True), 0.35875, 2.00435295)}


def numpy_spectrum(counts, window, power, density, dt):
    """The module's spectrum, from numpy: rfft of the windowed float32 record, bins 0
    to N/2 - 1, amplitude of a sine (DC not doubled), then power and densities."""
    make, gain, nenbw = WINDOWS[window]
    n = len(counts)
    half = n // 2
    record = np.float32(make(n)) * (np.array(counts, dtype=np.float32) * np.float32(2.0 ** -15))
    amplitude = np.abs(np.fft.rfft(record.astype(np.float64)))[:half] * (0.5 / (gain * half))
    amplitude[1:] *= 2
    value = amplitude ** 2 if power else amplitude
    enbw = nenbw * 0.5 / half / dt
    if density:
        value = value / (enbw if power else np.sqrt(enbw))
    return value


@pytest.mark.parametrize("fake_server", [stream([SINE])], indirect=True)
@pytest.mark.parametrize("window", [0, 1, 2, 3])
@pytest.mark.parametrize("power, density", [(0, 0), (1, 0), (0, 1), (1, 1)],
                         ids=["amplitude", "power", "amplitude density", "power density"])
def test_fft_spectrum_of_a_sine_matches_numpy(daq, window, power, density):
    scope = make_scope(daq, mode=3, **{"averager/weight": 0, "fft/window": window, "fft/power": power,
                                       "fft/spectraldensity": density})
    start(scope)
    wait_for(lambda: records(scope) == 1, "the spectrum")
    (wave,) = finish_and_read(scope)
    (counts,) = scope_frames.channel_samples(SINE)
    expected = numpy_spectrum(counts, window, power, density, 1 / CLOCK)
    got = wave["wave"][0]
    assert got.shape == (N // 2,)
    np.testing.assert_allclose(got, expected, rtol=1e-5, atol=1e-5 * expected.max())
    assert int(np.argmax(got)) == 10
    assert wave["channelmath"][0] == 2
    if window == 0 and not density:
        assert got[10] == pytest.approx(0.25 if power else 0.5, rel=1e-5)


LEGACY = {"script": {"streams": [{"path": LEGACY_WAVE, "kind": "scope", "statusTime": LEGACY_TIME, "periodMs": 2,
                                  "shots": [scope_frames.whole_shot(sequence=n, seed=n, lastTS=10 ** 7 * (n + 1))
                                            for n in range(1, 4)]}],
                     "nodes": [{"path": "/dev12/system/properties/timebase", "kind": "double", "valueType": 1,
                                "value": 1 / 60e6}]}}


@pytest.mark.parametrize("fake_server", [LEGACY], indirect=True)
def test_api_level_1_time_stamps_count_from_the_device_time(qm, fake_server):
    daq = qm.qmDAQServer(fake_server.host, fake_server.port, 1)
    assert daq.getConnectionAPILevel() == 1
    scope = make_scope(daq, mode=0)
    start(scope, LEGACY_WAVE)
    wait_for(lambda: records(scope) == 3, "three legacy shots")
    waves = finish_and_read(scope, LEGACY_WAVE)
    assert [int(w["timestamp"]) for w in waves] == [LEGACY_TIME, LEGACY_TIME + 1, LEGACY_TIME + 2]
    subscribed = [r["path"].lower() for r in fake_server.requests() if r["request"] in ("subscribe", "subscribeAsync")]
    assert "/dev12/status/time" in subscribed


SAVED = [scope_frames.whole_shot(control=3, sequence=70, totalFrames=2, dwords=6)]


@pytest.mark.parametrize("fake_server", [stream(SAVED)], indirect=True)
def test_records_saved_as_csv_read_back(daq, tmp_path):
    scope = make_scope(daq, mode=0, **{"save/directory": str(tmp_path), "save/fileformat": 1})
    start(scope)
    wait_for(lambda: records(scope) == 1, "the shot")
    scope.finish()
    wait_for(scope.finished, "the module to finish")
    # Saved before the read: the first read of a finished module takes its results.
    ((name,),) = save_and_wait(scope, "scopeModule", "shots", tmp_path, "dev1000_scopes_0_wave_00000.csv")
    (wave,) = entries(scope.read(True))
    with open(name, newline="") as f:
        rows = list(csv.reader(f, delimiter=";"))
    header = rows[0]
    (row,) = [r for r in rows[1:] if r and r[0] != "chunk"]
    column = {name: i for i, name in enumerate(header) if name}
    assert int(row[column["sequencenumber"]]) == 70
    assert int(row[column["timestamp"]]) == int(wave["timestamp"])
    count = int(row[column["samplecount"]])
    values = [int(v) for v in row[column["wave"]:column["wave"] + count]]
    assert count == 2 * SAVED[0]["length"]
    assert values == np.asarray(wave["wave"]).ravel().tolist()


LAST_REPLACED = [scope_frames.whole_shot(encoding=6, totalSegments=1, sequence=80 + n, lastTS=10 ** 7 * (n + 1),
                                         wave={"gen": "const", "value": 4096 * (n + 1)}) for n in range(3)]


@pytest.mark.parametrize("fake_server", [stream(LAST_REPLACED)], indirect=True)
def test_last_replace_keeps_one_entry_that_every_read_returns(daq):
    scope = make_scope(daq, mode=1, lastreplace=1, **{"averager/weight": 0})
    start(scope)
    wait_for(lambda: records(scope) == 3, "three recordings")
    for _ in range(2):
        (wave,) = entries(scope.read(True))
        assert finished_entry(wave)
        assert (wave["wave"] == np.float32(3 * 4096 / 32768)).all()
        assert wave["sequencenumber"] == 82


@pytest.mark.parametrize("fake_server", [stream(HISTORY)], indirect=True)
def test_clear_history_while_finished_keeps_the_history(daq):
    scope = make_scope(daq, mode=0)
    start(scope)
    wait_for(lambda: records(scope) == 5, "five shots")
    scope.finish()
    wait_for(scope.finished, "the module to finish")
    scope.set("scopeModule/clearhistory", 1)
    wait_for(lambda: scope.getInt("scopeModule/clearhistory") == 0, "clearhistory to return to 0", timeout=5)
    assert len(entries(scope.read(True))) == 5


# Samples of 4 ticks (rate 2 at 60 MHz) whose trigger lies a quarter of a sample after
# or before a sample: the averager resamples the record onto the trigger's grid, at
# positions i + f of the samples (f = +-0.25), extrapolating past either end.
RAW = [int(v) for v in np.random.RandomState(5).randint(-20000, 20000, 48)]


def offset_shot(fraction):
    shot = scope_frames.whole_shot(encoding=6, totalSegments=1, rate=2, totalFrames=3, dwords=8, sequence=90,
                                   wave={"gen": "values", "values": RAW})
    # The trigger moves by one tick of the four of a sample.
    shot["triggerBefore"] -= int(fraction * 4)
    return shot


def linear_at(x, positions):
    """Straight lines through neighbouring samples, the end ones extended."""
    b = np.clip(np.floor(positions).astype(int), 0, len(x) - 2)
    t = positions - b
    return x[b] + (x[b + 1] - x[b]) * t


@pytest.mark.parametrize("fake_server, fraction", [(stream([offset_shot(0.25)]), 0.25),
                                                    (stream([offset_shot(-0.25)]), -0.25)],
                         indirect=["fake_server"], ids=["f=+0.25", "f=-0.25"])
@pytest.mark.parametrize("resampling", [0, 1], ids=["linear", "pchip"])
def test_averaged_records_are_resampled_onto_the_trigger_grid(daq, fraction, resampling):
    scope = make_scope(daq, mode=1, **{"averager/weight": 3, "averager/resamplingmode": resampling})
    start(scope)
    wait_for(lambda: records(scope) == 1, "the recording")
    (wave,) = finish_and_read(scope)
    x = np.array(RAW, dtype=np.float64)
    positions = np.arange(len(x)) + fraction
    if resampling == 0:
        expected = linear_at(x, positions)
    else:
        expected = scipy.interpolate.PchipInterpolator(np.arange(len(x)), x, extrapolate=True)(positions)
    expected = expected / 32768.0
    np.testing.assert_allclose(wave["wave"][0], expected, rtol=1e-5, atol=1e-5 * np.abs(expected).max())
    assert wave["channelmath"][0] == 1
