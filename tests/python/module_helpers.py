"""Helpers of the module tests: waiting for a module's state, reading chunks of a result
and of a MAT file, reading what the modules logged, a FIFO in the place of a user's file,
and what the stress tests of finished results share: two busy CPUs for the modules'
threads, runs timed by the streamed samples, saves read back chunk by chunk."""

import contextlib
import glob
import os
import random
import subprocess
import sys
import time
import uuid
import warnings

import pytest


def wait_for(condition, what, timeout=60.0):
    """condition()'s first true value; fails once timeout seconds passed without one.
    The deadline is generous: a loaded CI machine makes modules slow, never wrong."""
    deadline = time.time() + timeout
    while True:
        value = condition()
        if value:
            return value
        assert time.time() < deadline, "timed out waiting for " + what
        time.sleep(0.02)


@contextlib.contextmanager
def fifo_at(path):
    """A FIFO at path while the block runs. On the way out a reader or writer that waits
    on it (one that would never end) is set free: the FIFO's other end is opened, so its
    open returns, and closed again, so it reads the end of the file."""
    os.mkfifo(path)
    try:
        yield path
    finally:
        os.close(os.open(path, os.O_RDWR | os.O_NONBLOCK))


def chunks_of(result, path):
    """The chunks a read returned for path: a list also where the result holds one."""
    chunks = result.get(path, [])
    return chunks if isinstance(chunks, list) else [chunks]


def save_and_wait(module, prefix, name, folder, *patterns):
    """Saves the module's results as name and waits until the files are complete; returns,
    for each glob pattern, the sorted paths below folder that match it. The save is a
    queued set, so the value 0 of save/save alone may still be the one from before it: the
    files show that the job ran, and save/save falls back to 0 only once the saver has
    written all of them."""
    module.save(name)

    def find(pattern):
        return sorted(glob.glob(os.path.join(str(folder), "**", pattern), recursive=True))

    wait_for(lambda: all(find(p) for p in patterns), "the saved files")
    wait_for(lambda: module.getInt(prefix + "/save/save") == 0, "the save to end")
    return [find(p) for p in patterns]


def mat_node_chunks(path, node_path):
    """The chunks of one node in a module's MAT file, each an array of its waves (one for a
    chunk of samples): each path level a struct, a number the index into its parent's
    struct array, the node a cell of chunks; none when the file holds no such node."""
    import numpy as np
    import scipy.io
    content = scipy.io.loadmat(path, mat_dtype=True)
    parts = node_path.strip("/").replace(".", "_").split("/")
    if parts[0] not in content:
        return []
    node, index = content[parts[0]], 0
    for part in parts[1:]:
        if part.isdigit():
            index = int(part)
            continue
        level = node.ravel()[index]
        if part not in (level.dtype.names or ()):
            return []
        node, index = level[part], 0
    return [np.asarray(chunk).ravel() for chunk in node.ravel()]


class NativeLog:
    """The extension's log file from the moment it is made on: the lines the modules
    write (warnings and status lines) as text."""

    def __init__(self, daq, tag="module test"):
        daq.setDebugLevel(3)
        self.marker = "%s %s" % (tag, uuid.uuid4())
        daq.writeDebugLog(3, self.marker)
        self.folder = daq.getDebugLogpath()

    def text(self):
        for path in glob.glob(os.path.join(self.folder, "*.log")):
            with open(path, encoding="utf-8", errors="replace") as f:
                content = f.read()
            if self.marker in content:
                return content.split(self.marker, 1)[1]
        return ""

    def count(self, fragment):
        return self.text().count(fragment)


# The fake server's device clock: 210 MHz unless a script says otherwise.
TICKS_PER_S = 210e6
# Save formats by name: the value of save/fileformat and the files' extension.
SAVE_FORMATS = {"hdf5": (4, ".h5"), "mat": (0, ".mat")}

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


def device_ticks(daq, device="dev1"):
    return daq.getInt("/%s/status/time" % device)


def wait_device_time(daq, seconds, device="dev1"):
    """Returns once the device clock has moved on by seconds."""
    until = device_ticks(daq, device) + int(seconds * TICKS_PER_S)
    wait_for(lambda: device_ticks(daq, device) >= until, "the device clock to pass %d" % until)


def wait_streamed(daq, nodes, seconds, device="dev1"):
    """Returns once this session has received samples of every node stamped seconds past
    the device's present time. The device clock runs on while a starved server falls behind
    with its streams: a run timed by the clock alone could end before a sample came."""
    until = device_ticks(daq, device) + int(seconds * TICKS_PER_S)
    reached = set()

    def streamed():
        polled = daq.poll(0.02, 10, 0, True)
        for node in nodes:
            stamps = polled.get(node, {}).get("timestamp", [])
            if len(stamps) and stamps[-1] >= until:
                reached.add(node)
        return len(reached) == len(nodes)

    for node in nodes:
        daq.subscribe(node)
    try:
        wait_for(streamed, "every stream past tick %d" % until)
    finally:
        for node in nodes:
            daq.unsubscribe(node)


def h5_chunks(files, node, field):
    """field of every chunk of node, in the order of the files and their groups."""
    import h5py
    import numpy as np
    chunks = []
    for path in files:
        with h5py.File(path, "r") as f:
            for group in sorted(f, key=int):
                if node.lstrip("/") in f[group]:
                    chunks.append(np.asarray(f[group][node.lstrip("/")][field][()]).ravel())
    return chunks


def mat_chunks(files, node, field):
    """field of every chunk of node, in the order of the files and their cells."""
    import numpy as np
    return [np.asarray(wave[field]).ravel() for path in files for chunk in mat_node_chunks(path, node)
            for wave in chunk]


NOTHING_TO_SAVE = "Nothing to save: the module holds no result yet."


def save_and_read_back(module, prefix, fmt, name, folder, nodes, fields):
    """Saves the module's result in fmt as name and waits for the end of the save, which
    must pass without a warning; returns {(node, field): [the field of each chunk of node,
    flat]} as the files hold them, each None when the module said it held nothing to save
    (check_saved_is_read then requires the read to hold nothing either)."""
    code, extension = SAVE_FORMATS[fmt]
    module.set(prefix + "/save/fileformat", code)
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always", RuntimeWarning)
        module.save(name)
        # The first look takes the queued request over: from then on 0 means written. Beside
        # the sanitizer pass's other tests, which write large files, the disk's writeback can
        # hold a writer far longer than the save itself takes.
        wait_for(lambda: module.getInt(prefix + "/save/save") == 0, "the save of %s to end" % name, timeout=300.0)
    said = [str(w.message) for w in warned if issubclass(w.category, RuntimeWarning)]
    if said == [NOTHING_TO_SAVE]:
        return {(node, field): None for node in nodes for field in fields}
    assert not said, "the save of %s: %s" % (name, said)
    # Every file of the series: a large HDF5 save goes on in a second file.
    files = sorted(glob.glob(os.path.join(str(folder), "**", name + "_[0-9]*" + extension), recursive=True))
    assert files, "the save of %s wrote no file" % name
    reader = h5_chunks if fmt == "hdf5" else mat_chunks
    return {(node, field): reader(files, node, field) for node in nodes for field in fields}


def check_saved_is_read(saved, result, what):
    """Every saved chunk (save_and_read_back) holds what the read result holds, NaN for NaN;
    where there was nothing to save, the read holds no chunk either."""
    import numpy as np
    for (node, field), held in saved.items():
        if held is None:
            assert not chunks_of(result, node), "%s: nothing to save, but the read holds %s" % (what, node)
            continue
        read = [np.asarray(c[field]).ravel() for c in chunks_of(result, node)]
        assert len(held) == len(read), "%s: %s holds %d chunks, the read %d" % (what, node, len(held), len(read))
        for i, (file_chunk, read_chunk) in enumerate(zip(held, read)):
            if len(read_chunk) == 0:
                continue  # a period without samples: the writers store its node's last values
            assert np.array_equal(file_chunk, read_chunk, equal_nan=True), (
                "%s: %s chunk %d holds %d %s up to %s, the read %d up to %s" % (
                    what, node, i, len(file_chunk), field, file_chunk[-1:], len(read_chunk), read_chunk[-1:]))


def finish_and_save_twice(daq, module, prefix, case, folder, label, nodes, fields):
    """Finishes the running module (and waits for finished() when case["await"]), saves its
    result at once in case["formats"][0] and a moment later in the other format, reads it,
    and checks that both files hold what the read holds; returns the read."""
    module.finish()
    if case["await"]:
        wait_for(module.finished, "finished()")
    assert module.finished()
    first, second = case["formats"]
    saved_at_once = save_and_read_back(module, prefix, first, "%s_%s" % (label, first), folder, nodes, fields)
    wait_device_time(daq, 0.1)
    saved_later = save_and_read_back(module, prefix, second, "%s_%s" % (label, second), folder, nodes, fields)
    result = module.read(True)
    check_saved_is_read(saved_at_once, result, "%s: the %s saved at once" % (label, first))
    check_saved_is_read(saved_later, result, "%s: the %s saved later" % (label, second))
    return result


def ramp_values(result, path, field):
    """field of every chunk of path, flat and in order, without NaN: neither the placeholders
    that fill a gap the module reported as a loss nor the cells no frame has reached."""
    import numpy as np
    values = [np.asarray(c[field]).ravel() for c in chunks_of(result, path)]
    k = np.concatenate(values) if values else np.array([])
    return k[~np.isnan(k)]


def check_ramps_rise(result, ramps, label, required=None):
    """Every path of ramps ({path: field}) holds values of its ramp, each above the one before:
    none is missing, none is there twice or out of order. Only the paths of required (all when
    None) must hold any."""
    import numpy as np
    for path, field in ramps.items():
        k = ramp_values(result, path, field)
        if k.size == 0 and required is not None and path not in required:
            continue
        assert k.size > 0, "%s: the finished result holds nothing of %s" % (label, path)
        assert np.all(np.diff(k) > 0), "%s: %s holds samples twice or out of order" % (label, path)


def check_run_starts_afresh(ended, started, ramps, label):
    """The run that started must begin with samples that came after a pause behind the ended
    run's last, not with what the ended run had taken in."""
    for path, field in ramps.items():
        ended_values, started_values = ramp_values(ended, path, field), ramp_values(started, path, field)
        if ended_values.size == 0 or started_values.size == 0:
            continue  # a run without this path's samples (check_ramps_rise says whether it may)
        last, first = ended_values[-1], started_values[0]
        assert first > last + 1, (
            "%s: the run after the finish begins with sample %d of %s, right after the ended run's last, %d, "
            "although the finished module dropped what came meanwhile" % (label, first, path, last))


# What a finished module must have dropped before a new run starts.
PAUSE_BEFORE_RUN_AGAIN_S = 0.3


def run_finished_rounds(daq, cpus, tmp_path, cases, streams, ramps, make_module, start_run, finish_and_check):
    """One round per case: a module made by make_module() with its threads on cpus is started by
    start_run(module, case, folder), runs while streams stream for a while, and is finished,
    saved and read by finish_and_check(module, case, folder, label), which returns the read.
    With case["again"] it then runs once more after a pause (finish_and_check sees the case with
    "second_run" set), and the ramps ({path: field}) of the second run must begin with samples
    from after the pause."""
    rng = random.Random(70)
    for number, case in enumerate(cases):
        with threads_started_on(cpus):
            module = make_module()
        try:
            folder = tmp_path / ("round%d" % number)
            start_run(module, case, folder)
            wait_streamed(daq, streams, rng.uniform(0.3, 0.9))
            result = finish_and_check(module, case, folder, "r%d" % number)
            if not case["again"]:
                continue
            wait_streamed(daq, streams, PAUSE_BEFORE_RUN_AGAIN_S)
            module.execute()
            wait_streamed(daq, streams, rng.uniform(0.3, 0.6))
            again = finish_and_check(module, dict(case, formats=case["formats"][::-1], second_run=True), folder,
                                     "r%d_again" % number)
            check_run_starts_afresh(result, again, ramps, "round %d" % number)
        finally:
            module.clear()
