"""The zoom-FFT module ("zoomFFT") from Python, against the fake server.

The simulated lock-in (tests/fakeserver/device_sim.py) streams demodulator samples that
are the resonance model's constant plus a tone, exactly on the sample grid of the
device clock, so a spectrum's record is known from its last timestamp alone and is
compared with numpy's FFT of the same record. A held stream (released message by
message) makes the preview schedule visible one event at a time.
"""

import csv
import glob
import os
import time

import numpy as np
import pytest
import scipy.signal
from module_helpers import wait_for, save_and_wait

CLOCKBASE = 210e6
TONE_HZ, TONE_AMPLITUDE = 312.5, 0.5  # bin 8 of 256 points at 10 kSa/s
FAST, SLOW = 10000.0, 1000.0  # sample rates of dev1 and dev2, Sa/s
SIM = {"script": {"sweepSim": {
    "devices": [{"id": "dev1", "values": {"demods/0/rate": FAST},
                 "tones": [{"demod": 0, "frequency": TONE_HZ, "amplitude": TONE_AMPLITUDE}]},
                {"id": "dev2", "values": {"demods/0/rate": SLOW}}]}}}
SAMPLE = "/dev1/demods/0/sample"

SIMULATED = pytest.mark.parametrize("fake_server", [SIM], indirect=True)




def make_zoom(daq, device="dev1", **settings):
    zoom = daq.zoomFFT()
    zoom.set("zoomFFT/device", device)
    for key, value in settings.items():
        zoom.set("zoomFFT/" + key, value)
    return zoom


def run(zoom, path=SAMPLE, timeout=30.0):
    zoom.subscribe(path)
    zoom.execute()
    wait_for(zoom.finished, "the spectra", timeout)
    return zoom.read(True)


def waves_of(result, path):
    chunks = result.get(path, []) if result else []
    return [wave for chunk in chunks for wave in chunk]


def lorentzian(f, f0=5000.0, q=10.0, amplitude=1.0):
    """The simulated device's response at its default oscillator frequency."""
    return amplitude / (1 + 2j * q * (f - f0) / f0)


def record_of(last_timestamp, n, interval):
    """The n samples of dev1's demodulator 0 up to the one stamped last_timestamp."""
    ticks = last_timestamp - interval * np.arange(n - 1, -1, -1, dtype=np.int64)
    return lorentzian(10000.0) + TONE_AMPLITUDE * np.exp(2j * np.pi * TONE_HZ * (ticks / CLOCKBASE))


def filter_response(f, tc, order):
    return (1 + (2 * np.pi * f * tc) ** 2) ** (-order / 2)


def complex_spectrum(record, resolution):
    """Mode 0 from numpy: Hann (the default window, symmetric), normalised by its
    coherent gain 0.5; bins N/2 + 1 .. N - 1 first, then 0 .. N/2 - 1."""
    n = len(record)
    spectrum = np.fft.fft(record * scipy.signal.windows.hann(n, sym=True)) / (0.5 * n)
    ordered = np.concatenate([spectrum[n // 2 + 1:], spectrum[:n // 2]])
    grid = (np.arange(n - 1) - (n // 2 - 1)) * resolution
    return grid, ordered


# Parameter, default.
DEFAULTS = [("bit", 15), ("mode", 0), ("loopcount", 1), ("endless", 0), ("absolute", 0), ("window", 1)]


@pytest.mark.parametrize("path, expected", DEFAULTS, ids=[d[0] for d in DEFAULTS])
def test_parameter_defaults(daq, path, expected):
    zoom = daq.zoomFFT()
    assert zoom.getInt("zoomFFT/" + path) == expected
    assert zoom.getDouble("zoomFFT/overlap") == 0.0
    assert zoom.getString("zoomFFT/device") == ""


# Parameter, value set, value it keeps: the overlap is clamped to 0 .. 0.99, the record
# length to 2**4 .. 2**24; a mode above 4 or a window that is no window kind leaves
# the previous value.
CHECKED = [("overlap", 1.5, 0.99), ("overlap", -1.0, 0.0), ("overlap", 0.5, 0.5), ("bit", 30, 24), ("bit", 2, 4),
           ("bit", 12, 12), ("mode", 5, 0), ("mode", 4, 4), ("window", 7, 1), ("window", 2, 2), ("window", 17, 17)]


@pytest.mark.parametrize("path, value, kept", CHECKED, ids=["%s=%s" % c[:2] for c in CHECKED])
def test_checked_parameters(daq, path, value, kept):
    zoom = daq.zoomFFT()
    zoom.set("zoomFFT/" + path, value)
    get = zoom.getDouble if isinstance(value, float) else zoom.getInt
    # The check runs on the module's thread: the value may read as set for a moment.
    wait_for(lambda: get("zoomFFT/" + path) == kept, "%s to read %s" % (path, kept), timeout=5)
    time.sleep(0.1)
    assert get("zoomFFT/" + path) == kept


def module_log(daq):
    folder = daq.getDebugLogpath()
    text = ""
    for name in glob.glob(os.path.join(folder, "**", "*"), recursive=True):
        if os.path.isfile(name):
            with open(name, encoding="utf-8", errors="replace") as f:
                text += f.read()
    return text


@SIMULATED
@pytest.mark.parametrize("device", ["dev1", "DEV1"])
def test_loopcount_3_ends_after_three_spectra(daq, device):
    # The device id is taken in any case: the calculators' paths are lower case, as the
    # samples' paths are.
    daq.setDebugLevel(2)
    zoom = make_zoom(daq, device, bit=8, loopcount=3)
    result = run(zoom)
    waves = waves_of(result, SAMPLE)
    assert len(result[SAMPLE]) == 3 and len(waves) == 3
    for wave in waves:
        assert wave["flags"] & 8 == 8  # full spectra
        assert wave["samplecount"] == 255 and len(wave["grid"]) == 255
    assert zoom.progress() == 1.0
    # A finished module hands out the same results on every read.
    again = waves_of(zoom.read(True), SAMPLE)
    assert [w["timestamp"] for w in again] == [w["timestamp"] for w in waves]
    np.testing.assert_array_equal(again[-1]["r"], waves[-1]["r"])
    wait_for(lambda: "Finished loop 3 out of 3" in module_log(daq), "the log line", timeout=5)


@SIMULATED
def test_complex_spectrum_of_a_tone_matches_numpy(daq):
    zoom = make_zoom(daq, bit=8)
    (wave,) = waves_of(run(zoom), SAMPLE)
    n, interval = 256, int(CLOCKBASE / FAST)
    assert wave["rate"] == pytest.approx(FAST, rel=1e-12)
    assert wave["resolution"] == pytest.approx(FAST / n, rel=1e-12)
    grid, expected = complex_spectrum(record_of(int(wave["timestamp"]), n, interval), FAST / n)
    np.testing.assert_allclose(wave["grid"], grid, rtol=1e-12, atol=1e-9)
    scale = np.abs(expected).max()
    np.testing.assert_allclose(wave["x"], expected.real, rtol=1e-9, atol=1e-9 * scale)
    np.testing.assert_allclose(wave["y"], expected.imag, rtol=1e-9, atol=1e-9 * scale)
    np.testing.assert_allclose(wave["r"], np.abs(expected), rtol=1e-9, atol=1e-9 * scale)
    # The tone lies on bin 8: its full amplitude, less the symmetric window's (N-1)/N.
    peak = int(np.argmax(np.where(wave["grid"] != 0, wave["r"], 0)))
    assert wave["grid"][peak] == TONE_HZ
    # (The resonance's constant leaks into it through the window's side lobes.)
    assert wave["r"][peak] == pytest.approx(TONE_AMPLITUDE * (n - 1) / n, rel=1e-5)
    # The device's defaults: time constant 1 ms, order 4.
    np.testing.assert_allclose(wave["filter"], filter_response(np.abs(grid), 1e-3, 4), rtol=1e-12)
    assert wave["center"] == 10000.0


@SIMULATED
def test_amplitude_spectrum_of_a_tone_matches_numpy(daq):
    zoom = make_zoom(daq, bit=8, mode=1, window=0)
    (wave,) = waves_of(run(zoom), SAMPLE)
    n, interval = 256, int(CLOCKBASE / FAST)
    r = np.abs(record_of(int(wave["timestamp"]), n, interval))
    spectrum = np.fft.rfft(r) / n
    spectrum[1:] *= 2
    assert wave["samplecount"] == n // 2 + 1
    np.testing.assert_allclose(wave["grid"], np.arange(n // 2 + 1) * FAST / n, rtol=1e-12)
    scale = np.abs(spectrum).max()
    np.testing.assert_allclose(wave["x"], spectrum.real, rtol=1e-9, atol=1e-9 * scale)
    np.testing.assert_allclose(wave["y"], spectrum.imag, rtol=1e-9, atol=1e-9 * scale)


@SIMULATED
def test_device_time_constant_change_restarts_the_previews(daq):
    path = "/dev2/demods/0/sample"
    zoom = make_zoom(daq, "dev2", bit=10, endless=1)
    zoom.subscribe(path)
    zoom.execute()
    try:
        wait_for(lambda: zoom.progress() == 1.0, "a full spectrum", timeout=15)
        daq.setDouble("/dev2/demods/0/timeconstant", 0.01)
        # The previews of 16 .. 512 points take half a second at 1 kSa/s.
        wait_for(lambda: zoom.progress() < 1.0, "the previews to restart", timeout=5)

        def preview():
            waves = waves_of(zoom.read(True), path)
            short = [w for w in waves if w["samplecount"] < 1023]
            return short[-1] if short else None

        wave = wait_for(preview, "a preview after the change", timeout=5)
        assert wave["flags"] & 8 == 0
        np.testing.assert_allclose(wave["filter"], filter_response(np.abs(wave["grid"]), 0.01, 4), rtol=1e-12)
        wait_for(lambda: zoom.progress() == 1.0, "the next full spectrum", timeout=15)
        assert not zoom.finished()
    finally:
        zoom.finish()
        daq.setDouble("/dev2/demods/0/timeconstant", 1e-3)


@SIMULATED
def test_spectra_saved_as_csv_read_back(daq, tmp_path):
    zoom = make_zoom(daq, bit=8, **{"save/directory": str(tmp_path), "save/fileformat": 1})
    zoom.subscribe(SAMPLE)
    zoom.execute()
    wait_for(zoom.finished, "the spectrum")
    # Saved before the read: a read of the finished module would leave nothing to save.
    ((name,),) = save_and_wait(zoom, "zoomFFT", "zoom", tmp_path, "dev1_demods_0_sample_00000.csv")
    (wave,) = waves_of(zoom.read(True), SAMPLE)
    # One row per signal: chunk;timestamp;size;fieldname;values...
    with open(name, newline="") as f:
        rows = {row[3]: row[4:] for row in csv.reader(f, delimiter=";") if len(row) > 4 and row[0] != "chunk"}
    np.testing.assert_allclose([float(v) for v in rows["grid"]], wave["grid"], rtol=1e-5)
    # The text keeps six significant digits.
    np.testing.assert_allclose([float(v) for v in rows["r"]], wave["r"], rtol=1e-5, atol=1e-12)


HELD = {"script": {
    "streams": [{"path": "/dev1000/demods/0/sample", "kind": "demod", "hold": True, "messages": 8, "samples": 16,
                 "dt": 100, "periodMs": 1}],
    "nodes": [{"path": "/dev1000/demods/0/timeconstant", "kind": "double", "valueType": 32, "value": 1e-3},
              {"path": "/dev1000/demods/0/order", "kind": "integer", "valueType": 33, "value": 4}]}}


@pytest.mark.parametrize("fake_server", [HELD], indirect=True)
def test_previews_grow_event_by_event(daq):
    # The held stream sends 16 samples x = k, y = -k (k the sample index) per released
    # message, 100 ticks of 1/60 us apart.
    path = "/dev1000/demods/0/sample"
    zoom = make_zoom(daq, "dev1000", bit=6)
    zoom.subscribe(path)
    zoom.execute()
    daq.setInt("/qm/fake/release", 1)
    wait_for(lambda: zoom.progress() == 16 / 64, "the first preview")
    (wave,) = waves_of(zoom.read(True), path)
    assert wave["samplecount"] == 15 and wave["flags"] & 8 == 0
    k = np.arange(16)
    grid, expected = complex_spectrum(k - 1j * k, 60e6 / 100 / 16)
    np.testing.assert_allclose(wave["grid"], grid, rtol=1e-12)
    np.testing.assert_allclose(wave["x"] + 1j * wave["y"], expected, rtol=1e-9, atol=1e-9 * np.abs(expected).max())
    daq.setInt("/qm/fake/release", 1)
    wait_for(lambda: zoom.progress() == 32 / 64, "the second preview")
    assert not zoom.finished()
    daq.setInt("/qm/fake/release", 2)
    wait_for(zoom.finished, "the full spectrum of the default loop count 1")
    waves = waves_of(zoom.read(True), path)
    assert waves[-1]["samplecount"] == 63 and waves[-1]["flags"] & 8 == 8
    assert zoom.progress() == 1.0


@SIMULATED
def test_absolute_grid_is_centred_on_the_demodulation_frequency(daq):
    zoom = make_zoom(daq, bit=8, absolute=1)
    (wave,) = waves_of(run(zoom), SAMPLE)
    n = 256
    assert wave["flags"] & 4 == 4
    assert wave["center"] == 10000.0
    np.testing.assert_allclose(wave["grid"], 10000.0 + (np.arange(n - 1) - (n // 2 - 1)) * FAST / n, rtol=1e-12)


OVERLAPPING = {"script": dict(HELD["script"], streams=[dict(HELD["script"]["streams"][0], messages=12)])}


@pytest.mark.parametrize("fake_server", [OVERLAPPING], indirect=True)
def test_half_overlap_gives_a_spectrum_per_half_record_of_new_samples(daq):
    # 64-point records and 16 samples per event: the first full spectrum after four
    # events, the next after two more (32 new samples), not after one.
    path = "/dev1000/demods/0/sample"
    zoom = make_zoom(daq, "dev1000", bit=6, overlap=0.5, loopcount=2)
    zoom.subscribe(path)
    zoom.execute()
    daq.setInt("/qm/fake/release", 4)
    wait_for(lambda: zoom.progress() == 1.0, "the first full spectrum")
    daq.setInt("/qm/fake/release", 1)
    wait_for(lambda: daq.getInt("/qm/fake/released") == 5, "the fifth event")
    time.sleep(0.3)
    assert not zoom.finished()
    daq.setInt("/qm/fake/release", 1)
    wait_for(zoom.finished, "the second full spectrum")
    waves = waves_of(zoom.read(True), path)
    assert [w["flags"] & 8 for w in waves] == [8, 8]
    # Stamped with the last sample of events 4 and 6, 100 ticks per sample from 1000.
    assert [int(w["timestamp"]) for w in waves] == [1000 + 63 * 100, 1000 + 95 * 100]
    assert waves[1]["overlap"] == 0.5


ENDLESS = {"script": dict(HELD["script"], streams=[dict(HELD["script"]["streams"][0], messages=16)])}


@pytest.mark.parametrize("fake_server", [ENDLESS], indirect=True)
def test_endless_reads_hand_out_each_spectrum_once(daq):
    # Records of 64 points without overlap: a full spectrum every four events.
    path = "/dev1000/demods/0/sample"
    zoom = make_zoom(daq, "dev1000", bit=6, endless=1)
    zoom.subscribe(path)
    zoom.execute()
    try:
        daq.setInt("/qm/fake/release", 2)
        wait_for(lambda: zoom.progress() == 32 / 64, "the second preview")
        (preview,) = waves_of(zoom.read(True), path)
        assert preview["samplecount"] == 31
        stamps = []
        for events in (2, 4, 4):
            done = daq.getInt("/qm/fake/released") + events
            daq.setInt("/qm/fake/release", events)
            wait_for(lambda: daq.getInt("/qm/fake/released") == done, "%d more events" % events)
            # Until the record is full, a read would return the preview again.
            wait_for(lambda: zoom.progress() == 1.0, "a full record")
            waves = wait_for(lambda: waves_of(zoom.read(True), path), "the next spectrum")
            (wave,) = waves
            assert wave["flags"] & 8 == 8 and wave["samplecount"] == 63
            stamps.append(int(wave["timestamp"]))
        # The chunk in progress at the first read came back complete; then one per record.
        assert stamps == [1000 + 63 * 100, 1000 + 127 * 100, 1000 + 191 * 100]
        assert not zoom.finished()
    finally:
        zoom.finish()
