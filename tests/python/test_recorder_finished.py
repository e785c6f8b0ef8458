"""A finished recorder's result is whole and stays as it is, on a loaded machine.

Round after round a continuous recording of two streams is finished and saved at once (or
as soon as finished() says so), saved again a moment later in the other format, and then
read, while the module's threads and two spinning children share two CPUs. Checked each
round:
- both files hold, chunk by chunk, exactly the samples the read returns (the last
  timestamp included): nothing was added to the result after the finish, and no save
  missed a chunk;
- the result holds what the recording took in before the finish: with a buffer period
  longer than the run, every sample still waits in the running period when finish()
  comes;
- a run started after the finish begins with samples that came after it, not with what
  the ended run had taken in;
- a stream subscribed only after some period steps, whose node holds fewer chunks than
  the other's, is saved as whole as the rest.
The streams carry ramps: a sample's value is its index k, its timestamp t0 + k * spacing.
"""

import contextlib
import glob
import os
import random
import subprocess
import sys
import warnings

import numpy as np
import pytest
from module_helpers import chunks_of, mat_node_chunks, wait_for

DEMOD_SPACING, AUX_SPACING = 2100, 7000  # 100 and 30 kSa/s at 210 MHz
DEMOD, AUX = "/dev1/demods/0/sample", "/dev1/auxins/0/sample"
NODES = {DEMOD: "y", AUX: "auxin0"}  # the ramp field of each stream, as a read names it
DEVICES = [{"id": "dev1", "streams": [
    {"path": "demods/0/sample", "kind": "demod", "spacing": DEMOD_SPACING, "fields": {"y": {"gen": "ramp"}}},
    {"path": "auxins/0/sample", "kind": "auxin", "spacing": AUX_SPACING, "fields": {"ch0": {"gen": "ramp"}}}]}]
TICKS_PER_S = 210e6
FORMATS = {"hdf5": (4, ".h5"), "mat": (0, ".mat")}
# Longer than any round: no period step comes before the finish, the whole run waits in
# the running period. The short one gives several chunks and a finish within a period.
LONG_BUFFER_S, SHORT_BUFFER_S = 10.0, 0.15
# What the finished module must have dropped before a new run starts.
PAUSE_BEFORE_RUN_AGAIN_S = 0.3

pytestmark = pytest.mark.parametrize("fake_server", [{"script": {"devices": DEVICES}}], indirect=True)


# A spinning child: below the test's threads in priority, so that it takes every moment
# they leave and preempts none of them for long; it ends with this process, even one
# that is killed, or after ten minutes.
SPINNER = """
import os, time
os.nice(10)
parent, end = os.getppid(), time.monotonic() + 600
while os.getppid() == parent and time.monotonic() < end:
    pass
"""


@contextlib.contextmanager
def threads_started_on(cpus):
    """Threads this thread starts meanwhile (a module's worker, which starts its saver) run
    on cpus only; this thread itself goes on where it ran."""
    before = os.sched_getaffinity(0)
    os.sched_setaffinity(0, cpus)
    try:
        yield
    finally:
        os.sched_setaffinity(0, before)


@pytest.fixture
def two_busy_cpus():
    """Two CPUs, each kept busy by a spinning child process, for the modules' threads."""
    cpus = set(sorted(os.sched_getaffinity(0))[-2:])
    with threads_started_on(cpus):
        spinners = [subprocess.Popen([sys.executable, "-c", SPINNER]) for _ in range(2)]
    try:
        yield cpus
    finally:
        for spinner in spinners:
            spinner.kill()
            spinner.wait()


def device_ticks(daq):
    return daq.getInt("/dev1/status/time")


def wait_device_time(daq, seconds):
    """Returns once the device clock has moved on by seconds."""
    until = device_ticks(daq) + int(seconds * TICKS_PER_S)
    wait_for(lambda: device_ticks(daq) >= until, "the device clock to pass %d" % until)


def wait_streamed(daq, seconds):
    """Returns once this session has received samples of both streams stamped seconds past
    the device's present time. The device clock runs on while a starved server falls behind
    with its streams: a run timed by the clock alone could end before a sample came."""
    until = device_ticks(daq) + int(seconds * TICKS_PER_S)
    reached = set()

    def streamed():
        polled = daq.poll(0.02, 10, 0, True)
        for node in NODES:
            stamps = polled.get(node, {}).get("timestamp", [])
            if len(stamps) and stamps[-1] >= until:
                reached.add(node)
        return len(reached) == len(NODES)

    for node in NODES:
        daq.subscribe(node)
    try:
        wait_for(streamed, "both streams past tick %d" % until)
    finally:
        for node in NODES:
            daq.unsubscribe(node)


def h5_chunks(files, node):
    """The timestamps of every chunk of node, in the order of the files and their groups."""
    import h5py
    chunks = []
    for path in files:
        with h5py.File(path, "r") as f:
            for group in sorted(f, key=int):
                if node.lstrip("/") in f[group]:
                    chunks.append(f[group][node.lstrip("/")]["timestamp"][()])
    return chunks


def mat_chunks(files, node):
    """The timestamps of every chunk of node, in the order of the files and their cells."""
    return [np.asarray(wave["timestamp"]).ravel() for path in files for chunk in mat_node_chunks(path, node)
            for wave in chunk]


def save(recorder, fmt, name, folder):
    """Saves the result in fmt as name; returns every node's chunks as the files hold them."""
    code, extension = FORMATS[fmt]
    recorder.set("trigger/save/fileformat", code)
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always", RuntimeWarning)
        recorder.save(name)
        # The first look takes the queued request over: from then on 0 means written.
        wait_for(lambda: recorder.getInt("trigger/save/save") == 0, "the save of %s to end" % name)
    said = [str(w.message) for w in warned if issubclass(w.category, RuntimeWarning)]
    assert not said, "the save of %s: %s" % (name, said)
    # Every file of the series: a large HDF5 save goes on in a second file.
    files = sorted(glob.glob(os.path.join(str(folder), "**", name + "_[0-9]*" + extension), recursive=True))
    assert files, "the save of %s wrote no file" % name
    reader = h5_chunks if fmt == "hdf5" else mat_chunks
    return {node: reader(files, node) for node in NODES}


def check_saved_is_read(saved, result, what):
    for node in NODES:
        read = [c["timestamp"] for c in chunks_of(result, node)]
        held = saved[node]
        assert len(held) == len(read), "%s: %s holds %d chunks, the read %d" % (what, node, len(held), len(read))
        for i, (file_chunk, read_chunk) in enumerate(zip(held, read)):
            if len(read_chunk) == 0:
                continue  # a period without samples: the writers store its node's last values
            assert np.array_equal(file_chunk, read_chunk), (
                "%s: %s chunk %d holds %d samples up to %s, the read %d up to %s" % (
                    what, node, i, len(file_chunk), file_chunk[-1:], len(read_chunk), read_chunk[-1:]))


def ramp(result, node):
    """The indices of every sample of node, in order; without the placeholders that fill
    a gap the module reported as a loss (the default flags fill holes)."""
    values = [np.asarray(c[NODES[node]]) for c in chunks_of(result, node)]
    k = np.concatenate(values) if values else np.array([])
    return k[~np.isnan(k)]


def finish_and_check(daq, recorder, case, folder, label):
    """Finishes the running recorder as case says, saves it twice and reads it; returns the read."""
    recorder.finish()
    if case["await"]:
        wait_for(recorder.finished, "finished()")
    assert recorder.finished()
    first, second = case["formats"]
    saved_at_once = save(recorder, first, "%s_%s" % (label, first), folder)
    wait_device_time(daq, 0.1)
    saved_later = save(recorder, second, "%s_%s" % (label, second), folder)
    result = recorder.read(True)
    check_saved_is_read(saved_at_once, result, "%s: the %s saved at once" % (label, first))
    check_saved_is_read(saved_later, result, "%s: the %s saved later" % (label, second))
    for node in NODES:
        k = ramp(result, node)
        assert k.size > 0, "%s: the finished recording holds no sample of %s" % (label, node)
        assert np.all(np.diff(k) > 0), "%s: %s holds samples twice or out of order" % (label, node)
    return result


# One row per round (the table runs twice): the buffer period; whether finished() is
# waited for before the first save; the formats of the save at once and the later one;
# whether the module runs again afterwards; whether the second stream is subscribed only
# after some period steps, so that its node holds fewer chunks than the first.
CASES = [
    {"buffer": LONG_BUFFER_S, "await": False, "formats": ("hdf5", "mat"), "again": True, "late": False},
    {"buffer": LONG_BUFFER_S, "await": True, "formats": ("mat", "hdf5"), "again": False, "late": False},
    {"buffer": LONG_BUFFER_S, "await": False, "formats": ("mat", "hdf5"), "again": False, "late": False},
    {"buffer": LONG_BUFFER_S, "await": True, "formats": ("hdf5", "mat"), "again": True, "late": False},
    {"buffer": SHORT_BUFFER_S, "await": False, "formats": ("hdf5", "mat"), "again": True, "late": False},
    {"buffer": SHORT_BUFFER_S, "await": True, "formats": ("mat", "hdf5"), "again": True, "late": True},
    {"buffer": SHORT_BUFFER_S, "await": False, "formats": ("mat", "hdf5"), "again": False, "late": True},
    {"buffer": SHORT_BUFFER_S, "await": True, "formats": ("hdf5", "mat"), "again": False, "late": False},
]


def test_a_finished_recording_is_whole_and_stays_as_it_is(daq, two_busy_cpus, tmp_path):
    rng = random.Random(70)
    for number, case in enumerate(CASES * 2):
        with threads_started_on(two_busy_cpus):
            recorder = daq.record()
        try:
            folder = tmp_path / ("round%d" % number)
            for key, value in {"device": "dev1", "0/type": 0, "buffersize": case["buffer"],
                               "save/directory": str(folder)}.items():
                recorder.set("trigger/" + key, value)
            recorder.subscribe(DEMOD)
            if not case["late"]:
                recorder.subscribe(AUX)
            recorder.execute()
            if case["late"]:
                # Some period steps first: the node made afterwards holds fewer chunks.
                wait_device_time(daq, 3 * case["buffer"])
                recorder.subscribe(AUX)
            wait_streamed(daq, rng.uniform(0.3, 0.9))
            result = finish_and_check(daq, recorder, case, folder, "r%d" % number)
            if not case["again"]:
                continue
            wait_streamed(daq, PAUSE_BEFORE_RUN_AGAIN_S)
            recorder.execute()
            wait_streamed(daq, rng.uniform(0.3, 0.6))
            again = finish_and_check(daq, recorder, dict(case, formats=case["formats"][::-1]), folder,
                                     "r%d_again" % number)
            for node in NODES:
                ended, started = ramp(result, node)[-1], ramp(again, node)[0]
                assert started > ended + 1, (
                    "round %d: the run after the finish begins with sample %d of %s, right after the ended "
                    "run's last, %d, although the finished module dropped what came meanwhile" % (
                        number, started, node, ended))
        finally:
            recorder.clear()
