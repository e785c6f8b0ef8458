"""The sweeper from Python, against the fake server's simulated lock-in: the swept
resonance is known, so the results are checked against the model computed here."""

import csv
import re
import time

import h5py
import numpy as np
import pytest
import scipy.io
from module_helpers import save_and_wait, wait_for

F0, Q, AMPLITUDE, NOISE = 5000.0, 10.0, 1.0, 1e-3
SIM = {"script": {"sweepSim": {"devices": ["dev1"], "speed": 20,
                               "resonance": {"f0": F0, "q": Q, "amplitude": AMPLITUDE, "noise": NOISE}}}}
SAMPLE = "/dev1/demods/0/sample"

pytestmark = pytest.mark.parametrize("fake_server", [SIM], indirect=True)



def model(f):
    u = 2 * Q * (f - F0) / F0
    return AMPLITUDE / (1 + 1j * u)


def run_sweep(sweeper, timeout=30.0):
    sweeper.execute()
    deadline = time.time() + timeout
    while not sweeper.finished():
        assert time.time() < deadline, "sweep did not finish"
        time.sleep(0.05)


def make_sweeper(daq, points=10, start=1000.0, stop=10000.0, **extra):
    sweeper = daq.sweep()
    settings = {"device": "dev1", "gridnode": "oscs/0/freq", "start": start, "stop": stop,
                "samplecount": points, "averaging/sample": 5, "averaging/tc": 0.0}
    settings.update(extra)
    for key, value in settings.items():
        sweeper.set("sweep/" + key, value)
    sweeper.subscribe(SAMPLE)
    return sweeper


def only_chunk(result):
    assert list(k for k in result if k.startswith("/dev1")) == [SAMPLE]
    chunks = result[SAMPLE]
    assert len(chunks) == 1 and len(chunks[0]) == 1
    return chunks[0][0]


@pytest.mark.parametrize("path, value, expected", [
    ("sweep/samplecount", 1, 2),            # clamped to the lower limit
    ("sweep/samplecount", 10 ** 6, 100000),  # and to the upper one
    ("sweep/loopcount", 0, 1),
    ("sweep/scan", 7, 3),
    ("sweep/historylength", 25, 25),
])
def test_integer_parameters_are_clamped(daq, path, value, expected):
    sweeper = daq.sweep()
    sweeper.set(path, value)
    assert sweeper.getInt(path) == expected


def test_fast_frequency_sweep_follows_the_resonance(daq):
    sweeper = make_sweeper(daq)
    run_sweep(sweeper)
    wave = only_chunk(sweeper.read(True))
    grid = wave["grid"]
    np.testing.assert_allclose(grid, 1000.0 + 1000.0 * np.arange(10))
    expected = model(grid)
    tolerance = 5 * NOISE
    np.testing.assert_allclose(wave["x"], expected.real, atol=tolerance)
    np.testing.assert_allclose(wave["r"], np.abs(expected), atol=tolerance)
    assert np.all(wave["count"] >= 5)
    assert np.all(np.diff(wave["settimestamp"].astype(np.int64)) > 0)
    assert np.all(np.diff(wave["nexttimestamp"].astype(np.int64)) > 0)


@pytest.mark.parametrize("scan", [1, 2, 3])  # binary, bidirectional, reverse
def test_every_point_order_measures_the_same_curve(daq, scan):
    sweeper = make_sweeper(daq, points=8, scan=scan)
    run_sweep(sweeper)
    wave = only_chunk(sweeper.read(True))
    order = np.argsort(wave["grid"])
    np.testing.assert_allclose(np.abs(model(wave["grid"][order])), wave["r"][order], atol=5 * NOISE)


def test_synchronous_sweep_over_an_offset(daq):
    # The model adds the signal-output offset to x: a sweep over it is a straight line.
    sweeper = make_sweeper(daq, points=5, start=0.0, stop=0.4, gridnode="sigouts/0/offset")
    daq.setDouble("/dev1/oscs/0/freq", F0)
    daq.sync()
    run_sweep(sweeper)
    wave = only_chunk(sweeper.read(True))
    np.testing.assert_allclose(wave["grid"], np.linspace(0.0, 0.4, 5))
    np.testing.assert_allclose(wave["x"], AMPLITUDE + wave["grid"], atol=5 * NOISE)


def test_csv_save_reads_back(daq, tmp_path):
    sweeper = make_sweeper(daq, points=4)
    sweeper.set("sweep/save/directory", str(tmp_path))
    sweeper.set("sweep/save/fileformat", 1)
    run_sweep(sweeper)
    # Saved before the read: the first read of a finished sweep takes its results.
    (files,) = save_and_wait(sweeper, "sweep", "resonance", tmp_path, "dev1_demods_0_sample_00000.csv")
    wave = only_chunk(sweeper.read(True))
    assert len(files) == 1, "no CSV file written"
    # One row per field: chunk;timestamp;size;fieldname;values...
    with open(files[0], newline="") as f:
        rows = {row[3]: row[4:] for row in csv.reader(f, delimiter=";") if len(row) > 4 and row[0] != "chunk"}
    np.testing.assert_allclose([float(v) for v in rows["grid"]], wave["grid"])
    # The text keeps six significant digits.
    np.testing.assert_allclose([float(v) for v in rows["r"]], wave["r"], rtol=1e-5)


def test_mat_save_reads_back_in_scipy(daq, tmp_path):
    sweeper = make_sweeper(daq, points=4)
    sweeper.set("sweep/save/directory", str(tmp_path))
    sweeper.set("sweep/save/fileformat", 0)
    run_sweep(sweeper)
    (files,) = save_and_wait(sweeper, "sweep", "resonance", tmp_path, "resonance_00000.mat")
    wave = only_chunk(sweeper.read(True))
    assert len(files) == 1, "no MAT file written"
    assert files[0].endswith("resonance_000/resonance_00000.mat")
    content = scipy.io.loadmat(files[0], mat_dtype=True)
    # The first path level is the variable; each deeper level a 1 x 1 struct.
    assert sorted(k for k in content if not k.startswith("__")) == ["dev1"]
    sample = content["dev1"][0, 0]["demods"][0, 0]["sample"]
    # The result node outputs every chunk: a cell of one chunk, which holds one wave.
    assert sample.dtype == object and sample.shape == (1, 1)
    waves = sample[0, 0]
    assert waves.shape == (1, 1)
    saved = waves[0, 0]
    for signal in ("grid", "x", "y", "r"):
        np.testing.assert_array_equal(saved[signal].ravel(), wave[signal])
    header = saved["header"][0, 0]
    assert header["systemtime"].dtype == np.uint64 and header["name"].dtype.kind == "U"


def test_hdf5_save_reads_back_in_h5py(daq, tmp_path):
    sweeper = make_sweeper(daq, points=4)
    sweeper.set("sweep/save/directory", str(tmp_path))
    sweeper.set("sweep/save/fileformat", 4)
    run_sweep(sweeper)
    (files,) = save_and_wait(sweeper, "sweep", "resonance", tmp_path, "resonance_00000.h5")
    wave = only_chunk(sweeper.read(True))
    assert len(files) == 1, "no HDF5 file written"
    assert files[0].endswith("resonance_000/resonance_00000.h5")
    with h5py.File(files[0], "r") as f:
        # One chunk, so one numbered group; below it one group per level of the node path.
        assert list(f) == ["000"]
        group = f["000" + SAMPLE]
        assert group.attrs["nodetype"] == "CoreSweeperWave"
        signals = [name for name, value in wave.items() if isinstance(value, np.ndarray)]
        assert {"grid", "x", "y", "r", "count", "settimestamp"} <= set(signals)
        for name in signals:
            assert group[name].dtype == wave[name].dtype, name
            np.testing.assert_array_equal(group[name][()], wave[name], err_msg=name)
        np.testing.assert_array_equal(group["timestamp"][()], [wave["timestamp"]])
        (header,) = group["chunkheader"][()]
        for field in ("createdtimestamp", "changedtimestamp", "systemtime", "gridrows", "flags"):
            assert header[field] == wave["header"][field], field
        (sweep,) = group["sweeperheader"][()]
        for field in ("samplecount", "sampleformat", "sweepmode", "bandwidthmode"):
            assert sweep[field] == wave[field], field
        assert set(f.attrs) == {"module", "devicetype", "author", "file creation date", "Solvane Release",
                                "Solvane Version", "Solvane HDF5 Version"}
        assert f.attrs["Solvane HDF5 Version"] == "1.0"


def test_a_sweep_with_nothing_subscribed_is_refused(daq):
    sweeper = daq.sweep()
    sweeper.set("sweep/device", "dev1")
    with pytest.raises(RuntimeError, match=re.escape(
            "Nothing is subscribed: the sweep module has no signal to measure. Subscribe a node (for example "
            "/dev1/demods/0/sample) before execute().")):
        sweeper.execute()
    assert sweeper.finished()


def test_a_sweep_ended_by_an_error_is_finished_once_the_error_was_raised_and_runs_again(daq):
    # A grid node the device does not have: the synchronous set of the first point fails.
    sweeper = make_sweeper(daq, points=4, gridnode="oscs/0/freqq")
    sweeper.execute()
    raised = []

    def ended():
        try:
            finished = sweeper.finished()
        except RuntimeError as e:
            raised.append(str(e))
            return False
        assert not finished or raised, "finished before the error was raised"
        return finished
    wait_for(ended, "the failed sweep to end")
    assert len(raised) == 1 and "/dev1/oscs/0/freqq" in raised[0], raised
    start = time.monotonic()
    sweeper.finish()
    assert time.monotonic() - start < 2.0  # a wait would last the 5 s hand-over time-out
    assert sweeper.finished() and sweeper.progress()[0] == 0.0
    sweeper.set("sweep/gridnode", "oscs/0/freq")
    run_sweep(sweeper)
    wave = only_chunk(sweeper.read(True))
    np.testing.assert_allclose(wave["grid"], np.linspace(1000.0, 10000.0, 4))


def test_calls_fail_once_the_session_is_gone(qm, fake_server):
    daq = qm.qmDAQServer(fake_server.host, fake_server.port, 6)
    sweeper = daq.sweep()
    del daq
    with pytest.raises(RuntimeError, match="Main qmPython interface was removed. Calls to children are illegal."):
        sweeper.getInt("sweep/samplecount")
