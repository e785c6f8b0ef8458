#!/usr/bin/python3
"""Saving a module result from Python, as a user does: module.save() until save/save is
back to 0, beside scipy.io.savemat, h5py and numpy.savetxt writing the same arrays in
the same run.

The result is a recorder segment of a demodulator stream of the fake data server
(tests/fakeserver), recorded once per size and then saved again and again. Each
repetition saves it as MAT, HDF5 and CSV through module.save(), each followed at once by
its reference writing the same arrays as the module's file of that format holds, with
their types there (taken from a first save of the module in that format, since a read
hands the result over). Besides the demodulator samples the result holds the trigger's
low-pass node (timestamp and value of every sample); the HDF5 file stores "dio" and
"trigger" as 8-byte integers, the MAT file "bits" as 4-byte ones and no "trigger":
  MAT   scipy.io.savemat of one struct per node, of the file's arrays (no compression)
  HDF5  h5py, one data set per array of the file, a group per node (no compression,
        no chunks)
  CSV   numpy.savetxt of the demodulator's ten columns and number formats, ";"-separated
Both sides write from warm memory: the process keeps the memory it frees (glibc's malloc
is told to take large blocks from its heap and never to give them back), and each side
has written each format once before the timed repetitions. Left to itself, glibc maps
every block of 32 MiB or more afresh and unmaps it when freed, so scipy.io.savemat, which
copies each column before writing it, would fault in the pages of every copy at every save
(on a virtual machine whose untouched memory fills at a few hundred MB/s, seconds at 10^7
samples), while the module's writer reuses its small blocks: that would time the memory,
not the writers.
A save is timed from the call of module.save() until save/save reads 0 again after the
file appeared (save/save is a queued set: before the module took it, it still reads 0);
a reference from its call until it returned. The resident memory a save adds is the
process's peak resident size during the save (reset before it through
/proc/self/clear_refs) less the resident size before it, beside the size of the
segment's columns, measured in saves of their own before the timed ones, with the keeping
of freed memory off and the free memory given back first. Every file goes to a folder of its own in
one temporary folder and is deleted before the next one is written. It prints each
repetition's pair with the page faults the process took during each side, then per format and size the medians, their ratio and the range of
the pairs' ratios.

A benchmark, not a test: nothing here checks a time. It stops with an error when the
recording does not come, or a save does not end within a minute.

Usage: save_bench.py [--build DIR] [--sizes N,N] [--repetitions R] [--formats F,F] [--quick]
                    [--server-cpus others|same|N,N]
  --build        build folder with python/qmPython*.so (default: $QM_BUILD_DIR, else
                 <root>/build-bench)
  --sizes        samples of the recorded segment (default 1000000,10000000)
  --repetitions  repetitions of each pair (default 5)
  --formats      of mat, hdf5, csv (default all)
  --folder       where the files go (default: a temporary folder)
  --quick        100,000 samples, one repetition: a check that the road still runs
  --server-cpus  CPUs of the fake server (default: those outside this script's own, where the
                 machine has any: the server is not part of what a save costs, and a data
                 server runs beside its clients, not on their cores)
"""

import argparse
import ctypes
import faulthandler
import glob
import os
import resource
import shutil
import sys
import tempfile
import time
from statistics import median

from bench_memory import memory_status, reset_peak_resident

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))))
API_LEVEL = 6
DEVICE = "dev1"
STREAM = "/dev1/demods/0/sample"
# 1 MSa/s at the default 210 MHz clock: the fake server makes the records a block at a
# time well ahead of that, and a client that stalls for a fifth of a second on a loaded
# machine still loses nothing (the server skips a longer backlog).
SPACING = 210
# A segment short of this share of the samples asked for lost some: it is recorded again.
COMPLETE_SHARE = 0.95
RECORDING_ATTEMPTS = 3
RATE = 210e6 / SPACING
# x is a square wave whose rising edges trigger the recording; the other columns vary
# from sample to sample, so no writer gets away with repeated values.
FIELDS = {
    "x": {"gen": "square", "low": -1.0, "high": 1.0, "period": 1000},
    "y": {"gen": "ramp", "step": -1e-3},
    "frequency": {"gen": "ramp", "start": 1e5, "step": 1.0},
    "phase": 0.25,
    "dio": {"gen": "ramp"},
    "auxin0": {"gen": "ramp", "start": 0.5, "step": 1e-6},
    "auxin1": -0.5,
}
FORMATS = {"mat": 0, "csv": 1, "hdf5": 4}
SAVE_TIMEOUT = 60.0
CSV_FORMATS = {"timestamp": "%d", "x": "%.6g", "y": "%.6g", "frequency": "%.14g", "phase": "%.6g", "dio": "%d",
               "trigger": "%d", "auxin0": "%.6g", "auxin1": "%.6g"}


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.environ.get("QM_BUILD_DIR") or os.path.join(ROOT, "build-bench"))
    parser.add_argument("--sizes", default="1000000,10000000")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--formats", default="mat,hdf5,csv")
    parser.add_argument("--folder", default=None)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--server-cpus", default="others",
                        help="CPUs of the fake server: 'others' (those outside this script's own, when the machine "
                             "has any), 'same', or a list such as 6,7")
    args = parser.parse_args()
    args.sizes = [100000] if args.quick else [int(float(n)) for n in args.sizes.split(",")]
    args.repetitions = 1 if args.quick else max(1, args.repetitions)
    args.formats = [f for f in args.formats.split(",") if f]
    unknown = set(args.formats) - set(FORMATS)
    if unknown:
        parser.error("unknown formats %s" % sorted(unknown))
    return args


def keep_freed_memory(keep):
    """keep: glibc's malloc takes every block from its heap and keeps what is freed, so
    that repeated saves of either side write from pages already in the process. Not
    keep: blocks of some size are mapped and unmapped again, and what is free goes back to
    the system now, so that a save's peak resident size counts the memory it takes."""
    libc = ctypes.CDLL("libc.so.6")
    m_trim_threshold, m_mmap_max = -1, -4
    if keep:
        taken = libc.mallopt(m_mmap_max, 0) and libc.mallopt(m_trim_threshold, 2**31 - 1)
    else:
        taken = libc.mallopt(m_mmap_max, 65536) and libc.mallopt(m_trim_threshold, 128 * 1024)
        libc.malloc_trim(0)
    if not taken:
        sys.exit("save_bench: malloc did not take its settings")


def page_faults():
    """Page faults of the whole process so far: a save that faults in fresh pages is timing
    the memory, not its writer, and the count shows which side did."""
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_minflt + usage.ru_majflt


def wait_for(condition, what, timeout):
    deadline = time.perf_counter() + timeout
    while not condition():
        if time.perf_counter() > deadline:
            sys.exit("save_bench: %s did not come within %g s" % (what, timeout))
        time.sleep(0.0005)


def place_server(server, choice):
    """Moves every thread of the fake server onto the CPUs choice names, as a data server runs
    beside its clients rather than on their cores; returns those CPUs."""
    own = os.sched_getaffinity(0)
    if choice == "same":
        return sorted(own)
    if choice == "others":
        cpus = set(range(os.cpu_count() or 1)) - own
        if not cpus:
            return sorted(own)
    else:
        cpus = {int(c) for c in choice.split(",") if c}
    try:
        for task in os.listdir("/proc/%d/task" % server.process.pid):
            os.sched_setaffinity(int(task), cpus)
    except OSError:
        # CPUs this process may not hand out (a container's own set): the server stays.
        return sorted(own)
    return sorted(cpus)


def record(daq, samples):
    """A finished recorder holding one segment of the stream of about samples samples;
    returns the module and the segment as module.read() gives it."""
    module = daq.record()
    module.set("trigger/device", DEVICE)
    module.set("trigger/0/triggernode", STREAM + ".x")
    module.set("trigger/0/type", 1)  # edge
    module.set("trigger/0/edge", 1)  # rising
    module.set("trigger/0/level", 0.0)
    module.set("trigger/0/count", 1)
    module.set("trigger/0/delay", 0.0)
    module.set("trigger/0/duration", samples / RATE)
    module.subscribe(STREAM)
    module.execute()
    wait_for(module.finished, "the recorded segment", 60 + 3 * samples / RATE)
    return module


def saved_file(folder, suffix):
    (path,) = glob.glob(os.path.join(folder, "**", "*" + suffix), recursive=True)
    return path


def hdf5_arrays(folder):
    """{node path: {name: array}} of the module's own HDF5 file in folder, as stored."""
    import h5py
    nodes = {}

    def take(name, item):
        if isinstance(item, h5py.Dataset) and not name.endswith("/chunkheader"):
            group, _, column = name.rpartition("/")
            # The top level is the file's save number, not part of the node's path.
            nodes.setdefault(group.partition("/")[2], {})[column] = item[()]

    with h5py.File(saved_file(folder, ".h5"), "r") as f:
        f.visititems(take)
    found = [path for path in nodes if path.endswith(STREAM.lstrip("/"))]
    if len(found) != 1:
        sys.exit("save_bench: the saved file holds %d segments, not one" % len(found))
    return nodes


def mat_arrays(folder):
    """{node path: {name: array}} of the module's own MAT file in folder: every node's
    sample arrays as stored (not its header and time structs)."""
    import numpy as np
    import scipy.io
    loaded = scipy.io.loadmat(saved_file(folder, ".mat"), squeeze_me=True, struct_as_record=False)
    nodes = {}

    def walk(path, value):
        if isinstance(value, np.ndarray) and value.dtype == object:
            for index, item in enumerate(value.ravel()):
                walk("%s/%d" % (path, index), item)
            return
        if not hasattr(value, "_fieldnames"):
            return
        if "header" in value._fieldnames:
            nodes[path.lstrip("/")] = {name: getattr(value, name) for name in value._fieldnames
                                       if isinstance(getattr(value, name), np.ndarray)
                                       and getattr(value, name).dtype != object}
            return
        for name in value._fieldnames:
            walk("%s/%s" % (path, name), getattr(value, name))

    for name, value in loaded.items():
        if not name.startswith("__"):
            walk(name, value)
    return nodes


def sample_columns(nodes):
    """The demodulator segment's columns with the sample's own types."""
    import numpy as np
    (columns,) = [c for path, c in nodes.items() if path.endswith(STREAM.lstrip("/"))]
    columns = dict(columns)
    for name in ("dio", "trigger"):
        columns[name] = columns[name].astype(np.uint32)
    return columns


def module_save(module, fmt, folder):
    """Seconds from module.save() until save/save reads 0 after the file appeared, and
    the resident bytes the save added at its peak (None where it cannot be told)."""
    module.set("trigger/save/fileformat", FORMATS[fmt])
    module.set("trigger/save/directory", folder)
    module.getInt("trigger/save/save")  # the sets above are through before the clock starts

    def appeared():
        return bool(glob.glob(os.path.join(folder, "**", "*.*"), recursive=True))

    measured = reset_peak_resident()
    before = memory_status()["VmRSS"]
    start = time.perf_counter()
    module.save("bench")
    # The cheap test first: while the save runs, the folder is not listed at every look.
    wait_for(lambda: module.getInt("trigger/save/save") == 0 and appeared(), "the end of the save", SAVE_TIMEOUT)
    seconds = time.perf_counter() - start
    return seconds, (memory_status()["VmHWM"] - before if measured else None)


def reference_save(fmt, arrays, folder):
    """Seconds the reference writer takes to write the arrays into folder: for MAT and
    HDF5 {node path: {name: array}}, for CSV the segment's columns."""
    os.makedirs(folder)
    if fmt == "mat":
        import scipy.io
        start = time.perf_counter()
        scipy.io.savemat(os.path.join(folder, "bench.mat"),
                         {path.replace("/", "_"): columns for path, columns in arrays.items()})
        return time.perf_counter() - start
    if fmt == "hdf5":
        import h5py
        start = time.perf_counter()
        with h5py.File(os.path.join(folder, "bench.h5"), "w") as f:
            for path, columns in arrays.items():
                group = f.create_group(path)
                for name, values in columns.items():
                    group.create_dataset(name, data=values)
        return time.perf_counter() - start
    columns = arrays
    import numpy as np
    names = [n for n in CSV_FORMATS if n in columns]
    rows = np.zeros(len(columns["timestamp"]), dtype=[("chunk", "<u8")] + [(n, columns[n].dtype) for n in names])
    for n in names:
        rows[n] = columns[n]
    start = time.perf_counter()
    np.savetxt(os.path.join(folder, "bench.csv"), rows, fmt=["%d"] + [CSV_FORMATS[n] for n in names],
               delimiter=";", header=";".join(rows.dtype.names), comments="")
    return time.perf_counter() - start


def folder_bytes(folder):
    return sum(os.path.getsize(p) for p in glob.glob(os.path.join(folder, "**", "*"), recursive=True)
               if os.path.isfile(p))


def main():
    args = arguments()
    faulthandler.dump_traceback_later(600 + 120 * args.repetitions * len(args.sizes), exit=True)
    sys.path.insert(0, os.path.join(args.build, "python"))
    sys.path.insert(0, os.path.join(ROOT, "tests", "fakeserver"))
    os.environ.setdefault("QM_TEST_NORMAL_PRIORITY", "1")
    import qmPython
    from launcher import FakeServerHandle

    script = {"devices": [{"id": DEVICE, "streams": [
        {"path": "demods/0/sample", "kind": "demod", "spacing": SPACING, "fields": FIELDS}]}]}
    server = FakeServerHandle(script=script)
    server_cpus = place_server(server, args.server_cpus)
    top = tempfile.mkdtemp(prefix="qm-savebench-", dir=args.folder)
    summary = []
    try:
        daq = qmPython.qmDAQServer(server.host, server.port, API_LEVEL)
        print("== module.save() of a recorder segment until save/save is 0, beside the reference writer of the same"
              " arrays; %d repetitions, interleaved, memory warm on both sides; files in %s; this script on CPUs %s, the server on %s" % (
                  args.repetitions, top, ",".join(map(str, sorted(os.sched_getaffinity(0)))),
                  ",".join(map(str, server_cpus))), flush=True)
        number = [0]

        def fresh():
            number[0] += 1
            return os.path.join(top, "%d" % number[0])

        for samples in args.sizes:
            for attempt in range(1, RECORDING_ATTEMPTS + 1):
                module = record(daq, samples)
                # A read would hand the result over to the caller, and later saves would
                # find it gone: the references take the arrays from a first save of the
                # module in their format.
                arrays = {}
                for fmt in ("hdf5", "mat"):
                    folder = fresh()
                    module_save(module, fmt, folder)
                    arrays[fmt] = hdf5_arrays(folder) if fmt == "hdf5" else mat_arrays(folder)
                    shutil.rmtree(folder)
                columns = sample_columns(arrays["hdf5"])
                arrays["csv"] = columns
                column_bytes = sum(c.nbytes for c in columns.values())
                count = len(columns["timestamp"])
                if count >= COMPLETE_SHARE * samples or attempt == RECORDING_ATTEMPTS:
                    break
                print("(a segment of %d samples of %d lost some: recorded again)" % (count, samples), flush=True)
                module.clear()
            # The memory a save adds, measured with nothing kept that it could reuse unseen.
            keep_freed_memory(False)
            added = {fmt: [] for fmt in args.formats}
            for _ in range(min(2, args.repetitions)):
                for fmt in args.formats:
                    folder = fresh()
                    resident = module_save(module, fmt, folder)[1]
                    if resident is not None:
                        added[fmt].append(resident)
                    shutil.rmtree(folder)
            keep_freed_memory(True)
            # Each side's first write with freed memory kept, untimed: the saves above gave
            # their memory back, so the module's next save would fault its pages in afresh.
            for fmt in args.formats:
                folder = fresh()
                module_save(module, fmt, folder)
                shutil.rmtree(folder)
                folder = fresh()
                reference_save(fmt, arrays[fmt], folder)
                shutil.rmtree(folder)
            times = {fmt: ([], []) for fmt in args.formats}
            sizes = {}
            for repetition in range(1, args.repetitions + 1):
                for fmt in args.formats:
                    ours_folder, theirs_folder = fresh(), fresh()
                    faults = [page_faults()]
                    ours = module_save(module, fmt, ours_folder)[0]
                    faults.append(page_faults())
                    theirs = reference_save(fmt, arrays[fmt], theirs_folder)
                    faults.append(page_faults())
                    sizes[fmt] = (folder_bytes(ours_folder), folder_bytes(theirs_folder))
                    shutil.rmtree(ours_folder)
                    shutil.rmtree(theirs_folder)
                    times[fmt][0].append(ours)
                    times[fmt][1].append(theirs)
                    print("%d samples, %-4s %d: module.save() %8.1f ms   reference %8.1f ms   ratio %.2f"
                          "   page faults %d / %d" % (count, fmt, repetition, 1e3 * ours, 1e3 * theirs, ours / theirs,
                                                      faults[1] - faults[0], faults[2] - faults[1]), flush=True)
            module.clear()
            for fmt in args.formats:
                ours, theirs = times[fmt]
                ratios = [a / b for a, b in zip(ours, theirs)]
                summary.append((count, fmt, median(ours), median(theirs), min(ratios), max(ratios), sizes[fmt],
                                added[fmt], column_bytes))
        reference_name = {"mat": "scipy.io.savemat", "hdf5": "h5py", "csv": "numpy.savetxt"}
        print("== medians")
        for count, fmt, ours, theirs, low, high, (ours_bytes, theirs_bytes), resident, column_bytes in summary:
            print("%9d samples %-4s module.save() %8.1f ms (%5.0f MB)   %-16s %8.1f ms (%5.0f MB)   ratio %.2f"
                  " (pairs %.2f-%.2f)" % (count, fmt, 1e3 * ours, ours_bytes / 1e6, reference_name[fmt],
                                         1e3 * theirs, theirs_bytes / 1e6, ours / theirs, low, high))
        print("== resident memory added by module.save() at its peak, beside the segment's columns")
        for count, fmt, ours, theirs, low, high, sizes_pair, resident, column_bytes in summary:
            if resident:
                print("%9d samples %-4s %8.1f MB (median; %.1f-%.1f)   columns %8.1f MB   share %.2f" % (
                    count, fmt, median(resident) / 1e6, min(resident) / 1e6, max(resident) / 1e6, column_bytes / 1e6,
                    median(resident) / column_bytes))
            else:
                print("%9d samples %-4s not measured (no /proc/self/clear_refs)" % (count, fmt))
    finally:
        shutil.rmtree(top, ignore_errors=True)
        server.stop()


if __name__ == "__main__":
    main()
