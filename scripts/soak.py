#!/usr/bin/python3
"""Soak test of the Python extension against the fake data server (outside CI).

For a given time it keeps running at once, through one session of the built extension:
  - a session poll of a clocked demodulator stream (10 kSa/s, y = the sample's index)
    and of a scope stream (shots numbered from 0);
  - a recorder recording that stream continuously, read every few seconds and saved
    before every fourth read;
  - a data acquisition module capturing the stream continuously onto a grid of four
    frames, started, saved and read over and over;
  - a sweeper sweeping a simulated lock-in, started, saved and read over and over.
Saves rotate through CSV, MAT and HDF5; every file is read back with an independent
reader (the csv module, scipy.io.loadmat, h5py) and its sample counts are checked
against what the module's read returned. Part way through, the server drops every
connection; the session disconnects, connects again and makes its modules anew.

It reports, as it goes and at the end: the process's resident memory over time (and
fails on growth after warm-up), samples lost (timestamps against the known spacing:
none but across the dropped connection, which the library must have reported), the
saves and the files read back. Exit status 0 when all held; 1 on a leak, a hang (any
step or wait beyond its bound; a call that never returns is ended by faulthandler, which
prints every thread's stack and exits with 1), a lost or unreadable save, a gap in the
data or an unreported loss.

Usage: scripts/soak.py --build build [--minutes 30 | --short] [--out DIR] [--keep-files]
"""

import argparse
import csv
import faulthandler
import glob
import os
import shutil
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "fakeserver"))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
sys.dont_write_bytecode = True

import numpy as np  # noqa: E402

from launcher import FakeServerHandle  # noqa: E402
from module_helpers import mat_node_chunks  # noqa: E402

# ---- the server's devices

T0 = 1 << 40  # the clocked device's first tick
TIMEBASE = 1 / 210e6
SPACING = 21000  # ticks: 10 kSa/s
DEMOD = "/dev1/demods/0/sample"
SWEEP_DEMOD = "/dev2/demods/0/sample"
SWEEP_POINTS = 20
DAQ_ROWS, DAQ_COLS = 4, 1000


def demod_settings(device, demod):
    # The data acquisition module reads a demodulator's filter settings when its
    # samples are subscribed; the clocked device has them as plain nodes.
    base = "/%s/demods/%d/" % (device, demod)
    return [{"path": base + "order", "kind": "integer", "valueType": 33, "value": 4},
            {"path": base + "timeconstant", "kind": "double", "valueType": 32, "value": 1e-3},
            {"path": base + "rate", "kind": "double", "valueType": 32, "value": 10000.0}]


SCOPE = "/dev1/scopes/0/wave"
SCOPE_PERIOD_MS = 50  # at most 20 shots a second (the server's pace is the limit), numbered from 0


def server_script(minutes):
    # The scope stream is a list the server makes when a connection subscribes: enough
    # shots for the whole run at its pace, and again from shot 0 after the reconnect.
    shots = int(minutes * 60 * 1000 / SCOPE_PERIOD_MS) + 1000
    return {
        "devices": [{"id": "dev1", "streams": [
            {"path": "demods/0/sample", "kind": "demod", "spacing": SPACING,
             "fields": {"x": {"gen": "square", "low": -1, "high": 3, "period": 100}, "y": {"gen": "ramp"}}}]}],
        "streams": [{"path": SCOPE, "kind": "scope", "whole": True, "shots": [{"sequence": 0, "seed": 0}],
                     "repeat": shots, "periodMs": SCOPE_PERIOD_MS}],
        "nodes": demod_settings("dev1", 0),
        "sweepSim": {"devices": ["dev2"], "speed": 20,
                     "resonance": {"f0": 5000.0, "q": 10.0, "amplitude": 1.0, "noise": 0.001}},
    }

# ---- bounds. Generous: a loaded machine makes the modules slow, never stuck; a step
# or wait beyond its bound is a hang.

STEP_BOUND_S = 30.0  # one call into the extension (a read, a poll, a set); a module read gives up after 8 s
FINISH_BOUND_S = 60.0  # a module's run from execute to finished (about a second unloaded)
SAVE_BOUND_S = 60.0  # a save from the request to its complete files
RECONNECT_BOUND_S = 60.0  # disconnect (which waits for the module threads) and connect
HARD_GRACE_S = 30.0  # beyond a step's bound, faulthandler ends a call that never returns
OUTAGE_S = 2.0  # the server is left without clients this long after the drop
POLL_S = 0.2  # recording time of one session poll
POLL_TIMEOUT_MS = 100
DETECT = 0x8  # poll flag: detect sample loss
RECORDER_READ_EVERY_S = 2.0

# ---- the memory check. The library holds memory between polls by design: the poll's
# sample storage (two to four polls' worth) and the numpy block pool (blocks kept a
# second); both settle within the first polls, and the drop makes every module anew
# part way through. After that a leak shows as steady growth: the least-squares slope of
# RSS over the second half of the run, times that half's length, must stay below
# LEAK_TOLERANCE_MIB. RSS goes back and forth by about 5 MiB around its trend (the
# allocator's arenas, the block pool); 10 MiB is twice that. In a 30-minute run it
# catches growth of 0.7 MiB/min: a few kB kept per poll or per save; keeping each poll's
# result (about 0.15 MB, five polls a second) fails a 2-minute run.
LEAK_TOLERANCE_MIB = 10.0

START = time.monotonic()


def log(text):
    print("[%7.1f s] %s" % (time.monotonic() - START, text), flush=True)


class Failure(Exception):
    """A check of the soak failed: the run stops and reports."""


# ---- watchdog


class Watchdog:
    """Bounds every step. A step that returns late is a hang found; one that never
    returns is ended by faulthandler (from a thread of its own, without the
    interpreter lock) after its bound and a grace, with every thread's stack."""

    def __init__(self):
        self.slowest = {}  # step name -> longest seconds

    def run(self, name, call, bound=STEP_BOUND_S):
        faulthandler.dump_traceback_later(bound + HARD_GRACE_S, exit=True)
        start = time.monotonic()
        try:
            return call()
        finally:
            faulthandler.cancel_dump_traceback_later()
            took = time.monotonic() - start
            self.slowest[name] = max(self.slowest.get(name, 0.0), took)
            if took > bound:
                raise Failure("hang: %s took %.1f s (bound %.0f s)" % (name, took, bound))

    def wait(self, name, condition, bound, pause=0.05):
        """condition()'s first true value; a hang when none comes within bound."""
        deadline = time.monotonic() + bound
        while True:
            value = self.run(name, condition)
            if value:
                return value
            if time.monotonic() > deadline:
                raise Failure("hang: %s not done within %.0f s" % (name, bound))
            time.sleep(pause)


# ---- memory


def rss_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    raise Failure("no VmRSS in /proc/self/status")


class MemoryLog:
    def __init__(self, interval):
        self.interval = interval
        self.samples = []  # (seconds since start, MiB)
        self.next_at = 0.0

    def sample_if_due(self, note):
        now = time.monotonic() - START
        if now < self.next_at:
            return
        self.next_at = now + self.interval
        self.samples.append((now, rss_mib()))
        log("RSS %.1f MiB; %s" % (self.samples[-1][1], note()))

    def growth_after(self, since):
        """(slope in MiB/min, growth over the samples in MiB) of the samples after since."""
        late = [(t, m) for t, m in self.samples if t >= since]
        if len(late) < 3:
            raise Failure("too few memory samples after %.0f s to judge growth" % since)
        t = np.array([s[0] for s in late])
        m = np.array([s[1] for s in late])
        slope = np.polyfit(t, m, 1)[0]
        return slope * 60.0, slope * (t[-1] - t[0])


# ---- sample continuity


class StreamCheck:
    """Follows one stream's samples (y is the sample's index) across polls or reads, one
    epoch per connection: within an epoch a gap is lost data, a repeat or a step back a
    fault; between epochs the gap is what the dropped connection cost. Placeholders (NaN
    values at the times of lost samples, where the library fills holes) count as lost."""

    def __init__(self, name):
        self.name = name
        self.epochs = []
        self.new_epoch()

    def new_epoch(self):
        self.epochs.append({"first": None, "last": None, "samples": 0, "gaps": [], "flagged": 0, "filled": 0})

    def feed(self, timestamps, values, flagged):
        timestamps = np.asarray(timestamps).astype(np.int64)
        values = np.asarray(values, dtype=np.float64)
        if len(values) == 0:
            return
        epoch = self.epochs[-1]
        epoch["flagged"] += bool(flagged)
        filled = np.isnan(values)
        if np.any((timestamps[filled] - T0) % SPACING):
            raise Failure("%s: placeholders off the sample grid" % self.name)
        epoch["filled"] += int(np.sum(filled))
        timestamps, indices = timestamps[~filled], values[~filled].astype(np.int64)
        if len(indices) == 0:
            return
        if np.any(timestamps != T0 + indices * SPACING):
            raise Failure("%s: timestamps off the grid of their sample indices" % self.name)
        if epoch["last"] is None:
            epoch["first"] = int(indices[0])
            sequence = indices
        else:
            sequence = np.concatenate([[epoch["last"]], indices])
        steps = np.diff(sequence)
        if np.any(steps < 1):
            raise Failure("%s: samples repeated or out of order" % self.name)
        for at in np.nonzero(steps > 1)[0]:
            log("%s lost %d samples after index %d (chunk flagged: %s, placeholders in it: %d)" % (
                self.name, int(steps[at]) - 1, int(sequence[at]), bool(flagged), int(np.sum(filled))))
        epoch["gaps"] += [int(s) - 1 for s in steps[steps > 1]]
        epoch["samples"] += len(indices)
        epoch["last"] = int(indices[-1])

    def samples(self):
        return sum(e["samples"] for e in self.epochs)

    def lost_within(self):
        return sum(sum(e["gaps"]) for e in self.epochs)

    def flagged(self):
        return sum(e["flagged"] for e in self.epochs)

    def filled(self):
        return sum(e["filled"] for e in self.epochs)

    def lost_between(self):
        """Samples between the last of one epoch and the first of the next."""
        return [b["first"] - a["last"] - 1 for a, b in zip(self.epochs, self.epochs[1:])
                if a["last"] is not None and b["first"] is not None]


class ShotCheck:
    """Follows the scope shots of the session's poll, one epoch per connection: the
    server numbers them 0, 1, 2, ..., so within an epoch a skipped number is a lost
    shot; a shot flagged by the library (missing frames) or with fewer samples than it
    declares is a damaged one."""

    def __init__(self, name):
        self.name = name
        self.epochs = []
        self.new_epoch()

    def new_epoch(self):
        self.epochs.append({"shots": 0, "last": None, "lost": 0, "damaged": 0})

    def feed(self, shots):
        epoch = self.epochs[-1]
        for shot in shots:
            sequence = int(shot["sequencenumber"])
            if epoch["last"] is not None and sequence <= epoch["last"]:
                raise Failure("%s: shot %d after shot %d" % (self.name, sequence, epoch["last"]))
            skipped = sequence - (epoch["last"] + 1 if epoch["last"] is not None else 0)
            if skipped:
                log("%s lost %d shots before shot %d" % (self.name, skipped, sequence))
            epoch["lost"] += skipped
            wave = np.asarray(shot["wave"])
            # A polled shot's samples run down the first axis, one column per channel.
            if shot["flags"] & 7 or wave.shape[0] != int(shot["totalsamples"]):
                log("%s: shot %d damaged (flags %d, %d of %d samples)" % (
                    self.name, sequence, shot["flags"], wave.shape[0], shot["totalsamples"]))
                epoch["damaged"] += 1
            epoch["shots"] += 1
            epoch["last"] = sequence

    def shots(self):
        return sum(e["shots"] for e in self.epochs)

    def lost(self):
        return sum(e["lost"] for e in self.epochs)

    def damaged(self):
        return sum(e["damaged"] for e in self.epochs)


# ---- saved files read back by independent readers


def series_folders(folder, name):
    """The numbered folders of the saves under one name: name_000, name_001, ..."""
    return set(glob.glob(os.path.join(folder, glob.escape(name) + "_[0-9][0-9][0-9]")))


def new_series_folder(folder, name, before, ext):
    """The series folder that appeared since before and holds a file of the format."""
    for series in sorted(series_folders(folder, name) - before):
        if glob.glob(os.path.join(series, "*." + ext)):
            return series
    return None


def csv_counts(path, wave_rows):
    """Samples per chunk of one node's CSV file. Sample rows: chunk;timestamp;values...;
    wave rows (wave_rows): chunk;timestamp;size;fieldname;values..., one per field, of
    which the grid's is counted."""
    counts = {}
    with open(path, newline="") as f:
        rows = list(csv.reader(f, delimiter=";"))
    if not rows or rows[0][0] != "chunk":
        raise ValueError("no header row")
    for row in rows[1:]:
        chunk = int(row[0])
        if not wave_rows:
            counts[chunk] = counts.get(chunk, 0) + 1
        elif row[3] == "grid":
            counts[chunk] = len(row[4:])
    return [counts[k] for k in sorted(counts)]


def mat_counts(path, node_path, field):
    """Samples per chunk of one node in a MAT file."""
    return [int(np.asarray(wave[field]).size) for chunk in mat_node_chunks(path, node_path) for wave in chunk]


def h5_counts(path, node_path, field):
    """Samples per chunk of one node in an HDF5 file: one numbered group per chunk."""
    import h5py
    with h5py.File(path, "r") as f:
        return [int(f[chunk + node_path][field].size) for chunk in sorted(f)]


FORMATS = [(1, "csv"), (0, "mat"), (4, "h5")]


def read_back(series, ext, node_path, field, wave_rows=False):
    """(files, samples per chunk) of a save; raises on a missing or unreadable file."""
    files = [f for f in sorted(glob.glob(os.path.join(series, "*." + ext)))
             if "_header_" not in os.path.basename(f)]
    if ext == "csv":
        stem = node_path.strip("/").replace("/", "_").replace(".", "_") + "_0"
        files = [f for f in files if os.path.basename(f).startswith(stem)]
    if not files:
        raise ValueError("no %s file" % ext)
    counts = []
    for f in files:
        if ext == "csv":
            counts += csv_counts(f, wave_rows)
        elif ext == "mat":
            counts += mat_counts(f, node_path, field)
        else:
            counts += h5_counts(f, node_path, field)
    return files, counts


class SaveLog:
    """Counts the saves read back. Counts only: a list of every save would itself grow
    the memory the soak watches."""

    def __init__(self, keep):
        self.keep = keep
        self.counts = {}  # (module, format) -> saves read back
        self.total = 0
        self.file_count = 0
        self.sample_count = 0

    def check(self, module, series, ext, node_path, field, expected, wave_rows=False, prefix_of=False):
        """Reads a save back; expected: the samples per chunk the module's read gave
        (with prefix_of, the save may hold only the first of them)."""
        name = os.path.basename(series)
        try:
            files, counts = read_back(series, ext, node_path, field, wave_rows)
        except Exception as e:  # an unreadable file is a finding, not a crash of the soak
            raise Failure("save %s of %s lost or unreadable: %r" % (name, module, e))
        if prefix_of:
            matches = bool(counts) and counts == expected[:len(counts)]
        else:
            matches = counts == expected
        if not matches:
            raise Failure("save %s of %s read back %s samples per chunk, the read gave %s" % (
                name, module, counts, expected))
        self.counts[module, ext] = self.counts.get((module, ext), 0) + 1
        self.total += 1
        self.file_count += len(files)
        self.sample_count += sum(counts)
        if not self.keep:
            shutil.rmtree(series)

    def count(self, module, ext):
        return self.counts.get((module, ext), 0)


# ---- the module drivers: each a small state machine stepped by the main loop, so that
# one thread drives them all (the session's calls must not overlap) while their
# workers run at once.


def chunks_of(result, path):
    chunks = result.get(path, [])
    return chunks if isinstance(chunks, list) else [chunks]


class ModuleDriver:
    prefix = ""
    name = ""
    node = ""  # the subscribed path
    field = ""  # the field whose size counts a saved chunk's samples

    def __init__(self, soak):
        self.soak = soak
        self.dog = soak.dog
        self.module = None
        self.saves = 0
        self.reads = 0
        self.runs = 0
        self.folder = os.path.join(soak.out, self.name)

    def call(self, what, fn, *args):
        return self.dog.run("%s.%s" % (self.name, what), lambda: fn(*args))

    def set(self, key, value):
        self.call("set", self.module.set, self.prefix + "/" + key, value)

    def create(self, factory, settings):
        self.module = self.call("create", factory)
        # The save folder and name are set before the run, once: a change of either
        # restarts a running module, and a restart drops the samples its connection
        # has queued (flagged as lost). Saves under one name go to numbered folders.
        for key, value in settings + [("save/directory", self.folder), ("save/filename", self.name)]:
            self.set(key, value)
        self.call("subscribe", self.module.subscribe, self.node)

    def save(self):
        """Saves the result in the next format in turn; returns (series folder,
        extension) once the files are complete."""
        fileformat, ext = FORMATS[self.saves % len(FORMATS)]
        self.saves += 1
        before = series_folders(self.folder, self.name)
        self.set("save/fileformat", fileformat)
        self.call("save", self.module.save, self.name)
        series = self.dog.wait(self.name + " save files",
                               lambda: new_series_folder(self.folder, self.name, before, ext), SAVE_BOUND_S)
        # save/save falls back to 0 only once the saver has written every file.
        self.dog.wait(self.name + " save end", lambda: self.module.getInt(self.prefix + "/save/save") == 0,
                      SAVE_BOUND_S)
        return series, ext

    def save_and_read(self, save=True):
        """Saves the result first when asked (a read hands the result over), then reads
        it; returns (what save returned or None, the read's result)."""
        saved = self.save() if save else None
        result = self.call("read", self.module.read, True)
        self.reads += 1
        return saved, result

    def execute(self):
        self.call("execute", self.module.execute)
        self.started = time.monotonic()
        self.runs += 1

    def finished(self):
        if self.call("finished", self.module.finished):
            return True
        if time.monotonic() - self.started > FINISH_BOUND_S:
            raise Failure("hang: %s did not finish within %.0f s" % (self.name, FINISH_BOUND_S))
        return False

    def poke(self):
        """One call by handle that must fail once the connection is gone."""
        self.call("read", self.module.read, True)
        self.call("execute", self.module.execute)

    def clear(self):
        if self.module is not None:
            self.call("clear", self.module.clear)
        self.module = None


class RecorderDriver(ModuleDriver):
    """Records continuously: one chunk per second. Every read's chunks must continue the
    stream; before every fourth read a save, whose chunks must be the read's first."""
    prefix, name, node, field = "trigger", "recorder", DEMOD, "timestamp"

    def __init__(self, soak):
        super().__init__(soak)
        self.stream = StreamCheck("recorder")

    def start(self, daq):
        self.create(daq.record, [("device", "dev1"), ("0/type", 0)])
        self.execute()
        self.next_read = time.monotonic() + RECORDER_READ_EVERY_S

    def step(self):
        if time.monotonic() < self.next_read:
            return
        self.next_read = time.monotonic() + RECORDER_READ_EVERY_S
        saved, result = self.save_and_read(self.reads % 4 == 3)
        chunks = [c for c in chunks_of(result, DEMOD) if len(c["timestamp"])]
        for c in chunks:
            self.stream.feed(c["timestamp"], c["y"], c["time"]["dataloss"])
        if saved:
            # The save took the chunks held at its time; the read may hold one newer.
            self.soak.save_log.check(self.name, *saved, DEMOD, self.field,
                                     [len(c["timestamp"]) for c in chunks], prefix_of=True)


class DaqDriver(ModuleDriver):
    """Continuous capture of four frames of 1000 samples; each run is saved and read."""
    prefix, name, node, field = "dataAcquisitionModule", "daq", DEMOD + ".y", "value"

    def start(self, daq):
        # The frame's duration given as the grid fills it: the exact grid mode fits it
        # to the measured spacing only once samples came, and frames placed before
        # that overlap.
        duration = DAQ_COLS * SPACING * TIMEBASE
        self.create(daq.dataAcquisitionModule, [("type", 0), ("device", "dev1"), ("grid/cols", DAQ_COLS),
                                                ("grid/rows", DAQ_ROWS), ("duration", duration)])
        self.execute()

    def step(self):
        if not self.finished():
            return
        saved, result = self.save_and_read()
        (grid,) = chunks_of(result, self.node)
        values, stamps = np.asarray(grid["value"]), np.asarray(grid["timestamp"])
        if values.shape != (DAQ_ROWS, DAQ_COLS):
            raise Failure("daq grid of shape %s" % (values.shape,))
        if np.any(np.isnan(values)):
            raise Failure("daq grid with %d empty cells" % np.sum(np.isnan(values)))
        # Each row holds consecutive samples, and the frames after the first follow each
        # other: the frame clock starts once the first frame's samples came, so a gap
        # may come after the first row, by design.
        for rows in ([0], range(1, DAQ_ROWS)):
            check = StreamCheck("daq rows %s" % list(rows))
            for row in rows:
                check.feed(stamps[row], values[row], False)
            if check.lost_within():
                raise Failure("daq rows %s lost %d samples" % (list(rows), check.lost_within()))
        self.soak.save_log.check(self.name, *saved, self.node, self.field, [values.size])
        self.execute()


class SweeperDriver(ModuleDriver):
    """Frequency sweeps of the simulated lock-in; each is saved and read."""
    prefix, name, node, field = "sweep", "sweeper", SWEEP_DEMOD, "grid"

    def start(self, daq):
        self.create(daq.sweep, [("device", "dev2"), ("gridnode", "oscs/0/freq"), ("start", 1000.0),
                                ("stop", 10000.0), ("samplecount", SWEEP_POINTS), ("averaging/sample", 5),
                                ("averaging/tc", 0.0)])
        self.execute()

    def step(self):
        if not self.finished():
            return
        saved, result = self.save_and_read()
        (chunk,) = chunks_of(result, self.node)
        (wave,) = chunk
        grid = np.sort(np.asarray(wave["grid"]))
        if not np.allclose(grid, np.linspace(1000.0, 10000.0, SWEEP_POINTS)):
            raise Failure("sweeper grid %s" % grid)
        self.soak.save_log.check(self.name, *saved, self.node, self.field, [SWEEP_POINTS],
                                 wave_rows=True)
        self.execute()


class PollDriver:
    """The session's own poll of the stream, with loss detection on."""
    name = "session"

    def __init__(self, soak):
        self.dog = soak.dog
        self.polls = 0
        self.daq = None
        self.stream = StreamCheck("session poll")
        self.scope = ShotCheck("session poll's scope")

    def start(self, daq):
        self.daq = daq
        self.dog.run("session.subscribe", lambda: daq.subscribe([DEMOD, SCOPE]))

    def new_epoch(self):
        self.stream.new_epoch()
        self.scope.new_epoch()

    def step(self):
        result = self.dog.run("session.poll", lambda: self.daq.poll(POLL_S, POLL_TIMEOUT_MS, DETECT, True))
        self.polls += 1
        data = result.get(DEMOD)
        if data is not None:
            self.stream.feed(data["timestamp"], data["y"], data["time"]["dataloss"])
        shots = result.get(SCOPE)
        if shots is not None:
            self.scope.feed(shots if isinstance(shots, list) else [shots])

    def poke(self):
        self.step()


# ---- the run


class Soak:
    def __init__(self, args, qm):
        self.args = args
        self.qm = qm
        self.out = args.out
        self.dog = Watchdog()
        self.save_log = SaveLog(args.keep_files)
        self.memory = MemoryLog(args.rss_interval)
        self.poller = PollDriver(self)
        self.recorder = RecorderDriver(self)
        self.drivers = [self.recorder, DaqDriver(self), SweeperDriver(self)]
        self.drop = None  # what the drop cost and who reported it
        self.server = None
        self.daq = None

    def note(self):
        return "polls %d, shots %d, recorder reads %d, daq runs %d, sweeps %d, saves %d, lost %d" % (
            self.poller.polls, self.poller.scope.shots(), self.recorder.reads, self.drivers[1].runs, self.drivers[2].runs,
            self.save_log.total, self.poller.stream.lost_within() + self.recorder.stream.lost_within())

    def start_session(self):
        self.poller.start(self.daq)
        for driver in self.drivers:
            driver.start(self.daq)

    def round(self):
        self.poller.step()
        for driver in self.drivers:
            driver.step()
        self.memory.sample_if_due(self.note)

    def reported(self, driver):
        """The error text of the first call by handle that failed after the drop; None
        when the calls went on without one for a whole step bound."""
        deadline = time.monotonic() + STEP_BOUND_S
        while time.monotonic() < deadline:
            try:
                driver.poke()
            except RuntimeError as e:
                return str(e)
            time.sleep(0.2)
        return None

    def drop_and_reconnect(self):
        """The server drops every connection; the session and its modules must report
        it. Then the session disconnects, connects again and makes its modules anew."""
        log("the server drops every connection")
        self.server.drop_connections()
        at = time.monotonic() - START
        errors = {d.name: self.reported(d) for d in [self.poller] + self.drivers}
        for name, text in errors.items():
            log("after the drop, %s: %s" % (name, text or "NO ERROR"))
        time.sleep(OUTAGE_S)
        self.dog.run("session.disconnect", self.daq.disconnect, RECONNECT_BOUND_S)
        for driver in self.drivers:
            driver.module = None  # the disconnect ended them
        self.dog.run("session.connect", self.daq.connect, RECONNECT_BOUND_S)
        self.poller.new_epoch()
        self.recorder.stream.new_epoch()
        self.start_session()
        log("reconnected; modules made anew")
        self.drop = {"at": at, "errors": errors}

    def run(self):
        self.server = FakeServerHandle(script=server_script(self.args.minutes))
        try:
            self.daq = self.dog.run("session.open", lambda: self.qm.qmDAQServer(self.server.host, self.server.port, 6))
            self.start_session()
            end = START + self.args.minutes * 60.0
            drop_at = START + self.args.minutes * 60.0 * self.args.drop_at
            while time.monotonic() < end:
                if self.drop is None and time.monotonic() >= drop_at:
                    self.drop_and_reconnect()
                self.round()
            for driver in self.drivers:
                driver.clear()
            self.memory.next_at = 0.0
            self.memory.sample_if_due(self.note)
        finally:
            try:
                self.close()
            finally:
                self.server.stop()

    def close(self):
        """Ends the session while the server is there: disconnect stops the modules and
        waits for their threads without a limit of its own, so it runs under the
        watchdog (at exit it would run unguarded)."""
        for driver in self.drivers:
            driver.module = None
        if self.daq is not None:
            self.dog.run("session.close", self.daq.disconnect, RECONNECT_BOUND_S)

    def verdicts(self):
        """(name, figure, passed) of every check."""
        out = []
        samples = self.memory.samples
        rss = [m for _, m in samples]
        half = self.args.minutes * 60.0 / 2
        slope, growth = self.memory.growth_after(half)
        out.append(("duration", "%.1f min" % ((time.monotonic() - START) / 60.0), True))
        out.append(("RSS first / peak / final", "%.1f / %.1f / %.1f MiB" % (rss[0], max(rss), rss[-1]), True))
        out.append(("RSS growth over the second half", "%+.1f MiB (%+.2f MiB/min; tolerance %.0f MiB)" % (
            growth, slope, LEAK_TOLERANCE_MIB), growth < LEAK_TOLERANCE_MIB))
        for stream in (self.poller.stream, self.recorder.stream):
            out.append(("samples of the %s" % stream.name, "%d" % stream.samples(), stream.samples() > 0))
            out.append(("lost by the %s, within a connection" % stream.name, "%d" % stream.lost_within(),
                        stream.lost_within() == 0))
            out.append(("chunks the %s flagged with data loss" % stream.name, "%d" % stream.flagged(),
                        stream.flagged() == 0))
            out.append(("placeholders in the %s's data" % stream.name, "%d" % stream.filled(), stream.filled() == 0))
            between = stream.lost_between()
            out.append(("lost by the %s across the drop" % stream.name, " ".join(map(str, between)) or "none",
                        self.drop is not None and len(between) == 1 and between[0] > 0))
        scope = self.poller.scope
        out.append(("shots of the %s" % scope.name, "%d" % scope.shots(), scope.shots() > 0))
        out.append(("shots the %s lost, within a connection" % scope.name, "%d" % scope.lost(), scope.lost() == 0))
        out.append(("damaged shots of the %s" % scope.name, "%d" % scope.damaged(), scope.damaged() == 0))
        if self.drop is not None:
            for name, text in self.drop["errors"].items():
                out.append(("%s reported the drop" % name, (text or "no error")[:60], bool(text)))
        else:
            out.append(("the drop", "did not happen", False))
        for driver in self.drivers:
            for _, ext in FORMATS:
                n = self.save_log.count(driver.name, ext)
                out.append(("%s saves as %s read back" % (driver.name, ext), "%d" % n, n > 0))
        out.append(("files read back (samples in them)", "%d (%d)" % (self.save_log.file_count,
                                                                    self.save_log.sample_count),
                    self.save_log.file_count > 0))
        slowest = max(self.dog.slowest.items(), key=lambda kv: kv[1])
        out.append(("slowest step", "%s %.2f s" % slowest, True))
        return out


def print_summary(rows, failure):
    if not rows:
        print("\nFAILED: %s" % failure)
        return
    width = max(len(r[0]) for r in rows)
    print("\n%-*s  %-60s  %s" % (width, "check", "figure", "verdict"))
    print("-" * (width + 72))
    for name, figure, ok in rows:
        print("%-*s  %-60s  %s" % (width, name, figure, "ok" if ok else "FAILED"))
    if failure:
        print("\nstopped early: %s" % failure)


def print_memory(samples):
    print("\nRSS over time (s, MiB):")
    print("  " + ", ".join("%.0f: %.1f" % s for s in samples))


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build folder (holds python/)")
    parser.add_argument("--minutes", type=float, default=30.0, help="length of the run (default 30)")
    parser.add_argument("--short", action="store_true", help="a 2-minute check (same as --minutes 2)")
    parser.add_argument("--drop-at", type=float, default=0.4,
                        help="when the server drops the connections, as a fraction of the run (default 0.4)")
    parser.add_argument("--out", help="folder for the saved files (default: a temporary one)")
    parser.add_argument("--keep-files", action="store_true", help="keep the saved files after reading them back")
    args = parser.parse_args()
    if args.short:
        args.minutes = 2.0
    # A sample every 10 s; more often in a short run, so its second half has enough.
    args.rss_interval = min(10.0, max(1.0, args.minutes * 60.0 / 30.0))
    return args


def main():
    args = parse_args()
    # Module workers would otherwise ask for real-time priority.
    os.environ.setdefault("QM_TEST_NORMAL_PRIORITY", "1")
    sys.path.insert(0, os.path.join(os.path.abspath(args.build), "python"))
    import qmPython
    temporary = None
    if args.out is None:
        temporary = tempfile.TemporaryDirectory(prefix="soak-")
        args.out = temporary.name
    log("soak of %.1f min, files in %s" % (args.minutes, args.out))
    soak = Soak(args, qmPython)
    failure = None
    try:
        soak.run()
    except Failure as e:
        failure = str(e)
        log("FAILED: " + failure)
    except RuntimeError as e:  # the library failed a call the soak did not expect to fail
        failure = "the library raised: %s" % e
        log("FAILED: " + failure)
    rows = []
    try:
        rows = soak.verdicts()
    except Failure as e:
        failure = failure or str(e)
    print_memory(soak.memory.samples)
    print_summary(rows, failure)
    if temporary is not None:
        temporary.cleanup()
    return 0 if failure is None and rows and all(ok for _, _, ok in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
