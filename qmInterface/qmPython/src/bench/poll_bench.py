#!/usr/bin/python3
"""Python poll at wire speed: qmDAQServer.poll against the replay server (tests/replay),
beside the plain C++ reader of the same stream in the same run.

First the poll as a short script sees it, counted from the subscribe: a fresh
interpreter connects, subscribes and polls for three seconds (all of them counted),
against the plain reader transposing the same stream into nine columns for as long,
interleaved, COLD_REPETITIONS times; it prints each pair, the medians, the ratio of the
medians, the samples of each second, the share of the poll's CPU time spent in the
kernel and the memory the session holds once idle: the resident memory, beyond what the
process held before the subscribe, after it unsubscribed and polled until the stream's
last samples were drained (with nothing polled after that, storage and blocks kept for
reuse stay where they are).

Then, warm: for the plain reader (samples counted; samples transposed into nine columns)
and for the Python poll: samples per second and CPU time per sample, and the ratio of
the poll to the column reader. These poll figures are taken after a second of polls
that are not counted: a poll keeps its sample storage and the blocks of dropped
results for the next one, so a long measurement runs on warm memory.
Then the memory of a few large polls (tens of MB each; each result dropped before the
next poll, as in the speed loop; after a second of the same polls), per poll, as ratios
to its payload (the bytes of the numpy arrays returned):
  growth     (peak resident memory during the poll - resident memory before it)
  transient  (peak resident memory during the poll - resident memory right after it
             returns, the result still alive)
  held       resident memory kept once the result is dropped, beyond what the process
             held before its first large poll (storage and blocks kept for reuse)
The peak comes from Linux's peak-RSS reset ("5" into /proc/self/clear_refs, then VmHWM
from /proc/self/status). The memory polls run in a process of their own, started with
MALLOC_MMAP_THRESHOLD_=131072, so that freed large buffers go back to the system and the
resident size follows what is in use. Room reserved but never written is not resident
and is not counted. The speed figures run with the allocator's defaults, as a user's
script does.

A benchmark, not a test: nothing here checks a time. It stops with an error only when
the stream itself is broken (timestamps not equidistant) or the server does not start.

Usage: poll_bench.py [--build DIR] [--seconds S] [--quick] [--cold-only]
  --build     build folder with tests/replay/qmReplay and python/qmPython*.so
              (default: $QM_BUILD_DIR, else <root>/build-bench)
  --seconds   seconds per warm figure (default 5)
  --quick     a few seconds in all, for a check that the road still runs
  --cold-only the figures counted from the subscribe only
"""

import argparse
import faulthandler
import gc
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
from statistics import median

from bench_memory import memory_status, reset_peak_resident

MMAP_THRESHOLD = "131072"
STREAM_PATH = "/dev1234/demods/0/sample"
API_LEVEL = 6
POLL_SECONDS = 0.1
POLL_TIMEOUT_MS = 10
# Polls after the unsubscribe, at most, until one returns no samples of the stream.
IDLE_DRAIN_POLLS = 50
# Payload aimed at by the memory poll: large enough for page granularity not to matter.
MEMORY_PAYLOAD_BYTES = 48e6
MEMORY_POLL_LIMITS = (0.1, 5.0)  # seconds
MEMORY_POLLS = 4
WARM_UP_SECONDS = 1.0
COLD_SECONDS = 3.0
COLD_REPETITIONS = 5
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))))


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.environ.get("QM_BUILD_DIR") or os.path.join(ROOT, "build-bench"))
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--cold-only", action="store_true")
    # Internal: the memory polls' own process (see the module docstring).
    parser.add_argument("--memory-port", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--memory-duration", type=float, help=argparse.SUPPRESS)
    parser.add_argument("--memory-polls", type=int, default=MEMORY_POLLS, help=argparse.SUPPRESS)
    parser.add_argument("--memory-warm-up", type=float, default=WARM_UP_SECONDS, help=argparse.SUPPRESS)
    # Internal: the process of one poll counted from the subscribe.
    parser.add_argument("--cold-port", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--cold-seconds", type=float, default=COLD_SECONDS, help=argparse.SUPPRESS)
    return parser.parse_args()


class ReplayServer:
    """`qmReplay serve` as a child process; it stops when its standard input closes,
    so it also goes when this process dies."""

    def __init__(self, binary):
        sys.path.insert(0, os.path.join(ROOT, "tests", "fakeserver"))
        from launcher import read_ready_line
        # Its error output goes to a file: a pipe nobody reads could fill and stop it.
        self.errors = tempfile.NamedTemporaryFile(prefix="qm-replay-", suffix=".stderr")
        self.process = subprocess.Popen([binary, "serve", "--stdin-lifeline"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.errors, text=True)
        # The tests' limit and report: a start that fails says why, with the server's output.
        self.port = int(read_ready_line(self.process, "the replay server", "PORT ", self.errors.name))

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.errors.close()


def plain_reader(binary, port, seconds, columns):
    """The figures `qmReplay read` prints, as a dict of floats."""
    command = [binary, "read", "--port", str(port), "--seconds", str(seconds)] + (["--columns"] if columns else [])
    done = subprocess.run(command, capture_output=True, text=True, timeout=seconds + 60, check=True)
    return {name: float(value) for name, value in (line.split() for line in done.stdout.splitlines())}


def payload_bytes(value, np):
    if isinstance(value, np.ndarray):
        return value.nbytes
    if isinstance(value, dict):
        return sum(payload_bytes(v, np) for v in value.values())
    if isinstance(value, list):
        return sum(payload_bytes(v, np) for v in value)
    return 0


def samples_of(data):
    chunk = data.get(STREAM_PATH)
    return 0 if chunk is None else chunk["timestamp"].size


def check_equidistant(data, np):
    """Exits when the stream's timestamps are not equidistant: the equipment is broken
    and no figure would mean anything."""
    steps = np.diff(data[STREAM_PATH]["timestamp"])
    if steps.size and not np.all(steps == steps[0]):
        sys.exit("poll_bench: the replay stream is not equidistant (%d different steps)" % np.unique(steps).size)


def python_poll(daq, seconds, warm_up):
    start = time.perf_counter()
    while time.perf_counter() - start < warm_up:
        daq.poll(POLL_SECONDS, POLL_TIMEOUT_MS, 0, True)
    samples = 0
    polls = 0
    wall_start = time.perf_counter()
    cpu_start = time.process_time()
    while True:
        data = daq.poll(POLL_SECONDS, POLL_TIMEOUT_MS, 0, True)
        samples += samples_of(data)
        polls += 1
        del data
        wall = time.perf_counter() - wall_start
        if wall >= seconds:
            break
    cpu = time.process_time() - cpu_start
    return {"samples_per_second": samples / wall, "cpu_ns_per_sample": 1e9 * cpu / max(samples, 1),
            "polls": polls, "samples": samples}


def cold_poll(args, qmPython):
    """In a fresh process: connects, subscribes and polls for --cold-seconds, counting
    everything from the subscribe on; prints one JSON line."""
    daq = qmPython.qmDAQServer("127.0.0.1", args.cold_port, API_LEVEL)
    per_second = [0] * (int(args.cold_seconds + 0.999) + 1)
    samples = 0
    gc.collect()
    resident_start = memory_status()["VmRSS"]
    times_start = os.times()
    faults_start = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    start = time.perf_counter()
    daq.subscribe(STREAM_PATH)
    while True:
        data = daq.poll(POLL_SECONDS, POLL_TIMEOUT_MS, 0, True)
        wall = time.perf_counter() - start
        got = samples_of(data)
        del data
        samples += got
        per_second[min(int(wall), len(per_second) - 1)] += got
        if wall >= args.cold_seconds:
            break
    times_end = os.times()
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults_start
    daq.unsubscribe(STREAM_PATH)
    for _ in range(IDLE_DRAIN_POLLS):
        data = daq.poll(POLL_SECONDS, POLL_TIMEOUT_MS, 0, True)
        got = samples_of(data)
        del data
        if got == 0:
            break
    gc.collect()
    idle = memory_status()["VmRSS"] - resident_start
    print(json.dumps({"samples_per_second": samples / wall, "samples": samples, "wall": wall, "faults": faults,
                      "user": times_end.user - times_start.user, "system": times_end.system - times_start.system,
                      "per_second": per_second[:int(args.cold_seconds + 0.999)], "idle_bytes": idle}), flush=True)


def run_cold_poll(args, port, seconds):
    command = [sys.executable, "-B", os.path.abspath(__file__), "--build", args.build, "--cold-port", str(port),
               "--cold-seconds", str(seconds)]
    done = subprocess.run(command, capture_output=True, text=True, check=True, timeout=120 + 10 * seconds)
    return json.loads(done.stdout.strip().splitlines()[-1])


def cold_figures(args, binary, port, seconds, repetitions):
    """The poll counted from the subscribe beside the plain column reader, interleaved."""
    print("== Python poll counted from the subscribe (a fresh process each time), %.1f s, beside the plain column"
          " reader for as long, %d times interleaved" % (seconds, repetitions), flush=True)
    readers, polls, ratios, idle = [], [], [], []
    for repetition in range(1, repetitions + 1):
        columns = plain_reader(binary, port, seconds, columns=True)
        poll = run_cold_poll(args, port, seconds)
        readers.append(columns["samples_per_second"])
        polls.append(poll["samples_per_second"])
        ratios.append(poll["samples_per_second"] / columns["samples_per_second"])
        idle.append(poll["idle_bytes"])
        cpu = poll["user"] + poll["system"]
        print("%d: poll %10.4g samples/s (per second: %s; CPU %.2f s, %.0f %% of it in the kernel; %d page faults;"
              " idle after the unsubscribe %.1f MB)   plain column reader %10.4g samples/s   ratio %.3f" % (
                  repetition, poll["samples_per_second"], " ".join("%.3g" % n for n in poll["per_second"]), cpu,
                  100 * poll["system"] / max(cpu, 1e-9), poll["faults"], idle[-1] / 1e6,
                  columns["samples_per_second"], ratios[-1]),
              flush=True)
    print("%-52s %10.4g samples/s" % ("median, Python poll from the subscribe", median(polls)))
    print("%-52s %10.4g samples/s" % ("median, plain column reader", median(readers)))
    print("%-52s %10.4f (pairs %.3f-%.3f)" % ("poll from the subscribe / plain column reader",
                                               median(polls) / median(readers), min(ratios), max(ratios)))
    print("%-52s %10.1f MB (%.1f-%.1f)" % ("median, held idle after the unsubscribe", median(idle) / 1e6,
                                           min(idle) / 1e6, max(idle) / 1e6), flush=True)


def memory_poll(daq, duration, np, baseline):
    """One poll of the given recording time, measured as the module docstring says."""
    gc.collect()
    if not reset_peak_resident():
        raise OSError("the kernel did not take the reset of the peak resident size")
    before = memory_status()["VmRSS"]
    start = time.perf_counter()
    data = daq.poll(duration, POLL_TIMEOUT_MS, 0, True)
    wall = time.perf_counter() - start
    after = memory_status()
    payload = max(payload_bytes(data, np), 1)
    samples = samples_of(data)
    del data
    gc.collect()
    dropped = memory_status()["VmRSS"]
    return {"payload": payload, "samples": samples, "wall": wall,
            "growth": (after["VmHWM"] - before) / payload,
            "transient": (after["VmHWM"] - after["VmRSS"]) / payload,
            "held": (dropped - baseline) / payload}


def memory_polls(args, np, qmPython):
    """The memory figures, in the process started by run_memory_polls."""
    daq = qmPython.qmDAQServer("127.0.0.1", args.memory_port, API_LEVEL)
    daq.subscribe(STREAM_PATH)
    daq.poll(POLL_SECONDS, POLL_TIMEOUT_MS, 0, True)  # the stream flows
    gc.collect()
    baseline = memory_status()["VmRSS"]
    start = time.perf_counter()
    while time.perf_counter() - start < args.memory_warm_up:
        daq.poll(args.memory_duration, POLL_TIMEOUT_MS, 0, True)
    for number in range(1, args.memory_polls + 1):
        memory = memory_poll(daq, args.memory_duration, np, baseline)
        print("poll %d (%.2f s) returned after %.2f s: payload %.1f MB, %d samples; per payload byte:"
              " growth %.2f, transient %.2f, held %.2f" % (
                  number, args.memory_duration, memory["wall"], memory["payload"] / 1e6, memory["samples"],
                  memory["growth"], memory["transient"], memory["held"]), flush=True)


def run_memory_polls(args, port, duration, polls, warm_up):
    environment = dict(os.environ, MALLOC_MMAP_THRESHOLD_=MMAP_THRESHOLD)
    command = [sys.executable, "-B", os.path.abspath(__file__), "--build", args.build, "--memory-port", str(port),
               "--memory-duration", str(duration), "--memory-polls", str(polls), "--memory-warm-up", str(warm_up)]
    subprocess.run(command, env=environment, check=True, timeout=120 + 10 * duration * polls)


def main():
    args = arguments()
    seconds = 0.3 if args.quick else args.seconds
    # A hung poll or server must not hang the run that started this script.
    faulthandler.dump_traceback_later(240 + 10 * seconds + 4 * COLD_REPETITIONS * COLD_SECONDS, exit=True)
    binary = os.path.join(args.build, "tests", "replay", "qmReplay")
    sys.path.insert(0, os.path.join(args.build, "python"))
    import numpy as np
    import qmPython

    if args.memory_port is not None:
        memory_polls(args, np, qmPython)
        return
    if args.cold_port is not None:
        cold_poll(args, qmPython)
        return

    server = ReplayServer(binary)
    try:
        cold_figures(args, binary, server.port, 0.5 if args.quick else COLD_SECONDS,
                     1 if args.quick else COLD_REPETITIONS)
        if args.cold_only:
            return
        print("== Python poll against the replay server (127.0.0.1:%d), warm, %.1f s per figure" % (server.port,
                                                                                                    seconds))
        count = plain_reader(binary, server.port, seconds, columns=False)
        columns = plain_reader(binary, server.port, seconds, columns=True)
        if columns["timestamp_gaps"]:
            sys.exit("poll_bench: the plain reader saw %d timestamp gaps" % columns["timestamp_gaps"])

        daq = qmPython.qmDAQServer("127.0.0.1", server.port, API_LEVEL)
        daq.subscribe(STREAM_PATH)
        check_equidistant(daq.poll(POLL_SECONDS, POLL_TIMEOUT_MS, 0, True), np)  # and the stream flows
        poll = python_poll(daq, seconds, 0.0 if args.quick else WARM_UP_SECONDS)
        del daq

        rows = [("plain reader, samples counted", count), ("plain reader, nine columns", columns),
                ("Python poll(%g s), %d polls" % (POLL_SECONDS, poll["polls"]), poll)]
        for name, figures in rows:
            print("%-40s %10.4g samples/s %9.1f ns CPU/sample" % (name, figures["samples_per_second"],
                                                                   figures["cpu_ns_per_sample"]))
        print("%-40s %10.4f" % ("Python poll / plain column reader", poll["samples_per_second"] /
                                columns["samples_per_second"]), flush=True)

        duration = 0.2 if args.quick else min(max(MEMORY_PAYLOAD_BYTES / 64 / max(poll["samples_per_second"], 1),
                                                  MEMORY_POLL_LIMITS[0]), MEMORY_POLL_LIMITS[1])
        run_memory_polls(args, server.port, duration, 1 if args.quick else MEMORY_POLLS,
                         0.0 if args.quick else WARM_UP_SECONDS)
    finally:
        server.stop()


if __name__ == "__main__":
    main()
