"""Subscriptions and polling: the numpy arrays of every streamed kind, sample loss,
the argument bounds and the interpreter lock during the wait."""

import math
import signal
import struct
import subprocess
import threading
import time

import numpy as np
import pytest
from launcher import read_ready_line


def raw_stream(path, value_type, records):
    return {"path": path, "kind": "raw", "items": [{"valueType": value_type, "count": len(records),
                                                     "hex": b"".join(records).hex()}]}


AUX = [struct.pack("<Qdd", 1000 + 10 * k, 0.5 * k, -0.5 * k) for k in range(3)]
DIO = [struct.pack("<QII", 2000 + 10 * k, 0xA0 + k, 0) for k in range(2)]
IMPEDANCE = [struct.pack("<QddddIIdddd", 3000 + 10 * k, 1.0 + k, -2.0, 1e3, 0.1, 0x1, k, 5.0, 6.0, 0.7, 0.2)
             for k in range(2)]
COUNTER = [struct.pack("<QiI", 4000 + 10 * k, -5 + k, k) for k in range(3)]
TRIGGER = [struct.pack("<QQIIIII4x", 5000 + 10 * k, 77 + k, 1, 0, 2, 3, k) for k in range(2)]

STREAMS = [
    {"path": "/dev1000/demods/0/sample", "kind": "demod", "messages": 3, "samples": 4},
    {"path": "/qm/s/double", "kind": "double", "messages": 2, "samples": 3, "start": 1.5, "step": 0.5},
    {"path": "/qm/s/integer", "kind": "integer", "messages": 2, "samples": 3, "start": -3},
    {"path": "/qm/s/complex", "kind": "complex", "samples": 2, "start": 2},
    {"path": "/qm/s/vector", "kind": "vector", "elementType": 2, "values": [1, 2, 3, 4, 5]},
    {"path": "/dev1000/scopes/0/wave", "kind": "scope", "shots": [{}]},
    raw_stream("/dev1000/auxins/0/sample", 5, AUX),
    raw_stream("/dev1000/dios/0/input", 6, DIO),
    raw_stream("/dev1000/imps/0/sample", 68, IMPEDANCE),
    raw_stream("/dev1000/cnts/0/sample", 46, COUNTER),
    raw_stream("/dev1000/triggers/0/sample", 47, TRIGGER),
]


def column(values, dtype):
    return np.array(values, dtype=dtype)


def merge_polls(merged, data):
    """Appends one flat poll result to the results gathered so far."""
    for path, chunk in data.items():
        if path not in merged:
            merged[path] = chunk
        elif isinstance(chunk, list):
            merged[path] = list(merged[path]) + chunk if isinstance(merged[path], list) else [merged[path]] + chunk
        else:
            merged[path] = {key: np.concatenate([merged[path][key], value]) if isinstance(value, np.ndarray) else value
                            for key, value in chunk.items()}


def flatten(nested, prefix=""):
    """The flat form of a nested poll result: a node's chunk is the dict that holds arrays."""
    flat = {}
    for key, value in nested.items():
        path = prefix + "/" + key
        if isinstance(value, dict) and not any(isinstance(v, np.ndarray) for v in value.values()):
            flat.update(flatten(value, path))
        else:
            flat[path] = value
    return flat


def poll_until(daq, complete, deadline_s=20.0, poll=None):
    """Gathers polls until `complete` holds: streams go out within milliseconds on an idle
    machine but may take seconds on a loaded one."""
    poll = poll or (lambda: daq.poll(0.1, 100, 0, True))
    merged = {}
    deadline = time.monotonic() + deadline_s
    while not complete(merged):
        assert time.monotonic() < deadline, sorted(merged)
        merge_polls(merged, poll())
    return merged


def assert_columns(chunk, expected):
    for key, array in expected.items():
        assert chunk[key].dtype == array.dtype, key
        assert chunk[key].shape == array.shape, key
        np.testing.assert_array_equal(chunk[key], array, err_msg=key)


@pytest.mark.parametrize("fake_server", [{"script": {"streams": STREAMS}}], indirect=True)
def test_poll_gives_numpy_columns_for_every_streamed_kind(daq):
    paths = [s["path"] for s in STREAMS]
    daq.subscribe(paths)
    lengths = {"/dev1000/demods/0/sample": 12, "/qm/s/double": 6, "/qm/s/integer": 6}
    data = poll_until(daq, lambda got: set(got) >= set(paths) and all(
        got[path]["timestamp"].shape == (n,) for path, n in lengths.items()))
    assert sorted(data) == sorted(paths)

    demod = data["/dev1000/demods/0/sample"]
    assert_columns(demod, {"timestamp": column([1000 + 100 * k for k in range(12)], np.uint64),
                           "x": column(range(12), np.float64), "y": column([-k for k in range(12)], np.float64),
                           "dio": column(range(12), np.uint32), "trigger": column([0] * 12, np.uint32),
                           "auxin0": column([0.25] * 12, np.float64)})
    assert demod["time"]["dataloss"] is False

    assert_columns(data["/qm/s/double"], {"timestamp": column([1000 + 100 * k for k in range(6)], np.uint64),
                                          "value": column([1.5 + 0.5 * k for k in range(6)], np.float64)})
    assert_columns(data["/qm/s/integer"], {"value": column([-3 + k for k in range(6)], np.int64)})
    assert_columns(data["/qm/s/complex"], {"value": column([2 - 2j, 3 - 3j], np.complex128)})

    vector = data["/qm/s/vector"]
    assert isinstance(vector, list) and len(vector) == 1
    assert_columns(vector[0], {"vector": column([1, 2, 3, 4, 5], np.uint32)})

    aux = data["/dev1000/auxins/0/sample"]
    assert_columns(aux, {"timestamp": column([1000, 1010, 1020], np.uint64),
                         "auxin0": column([0, 0.5, 1.0], np.float64),
                         "auxin1": column([0, -0.5, -1.0], np.float64)})
    assert_columns(data["/dev1000/dios/0/input"], {"timestamp": column([2000, 2010], np.uint64),
                                                   "dio": column([0xA0, 0xA1], np.uint32)})
    impedance = data["/dev1000/imps/0/sample"]
    assert_columns(impedance, {"z": column([1 - 2j, 2 - 2j], np.complex128), "trigger": column([0, 1], np.uint32)})
    counter = data["/dev1000/cnts/0/sample"]
    assert counter["timestamp"].shape == (3,) and counter["timestamp"].dtype == np.uint64
    assert counter["counter"].tolist() == [-5, -4, -3]
    trigger = data["/dev1000/triggers/0/sample"]
    assert trigger["timestamp"].tolist() == [5000, 5010]

    scope = data["/dev1000/scopes/0/wave"]
    shots = scope if isinstance(scope, list) else [scope]
    assert len(shots) == 1
    assert isinstance(shots[0], dict) and shots[0]


@pytest.mark.parametrize("fake_server", [{"script": {"streams": STREAMS[:2]}}], indirect=True)
def test_poll_nested_and_flat(daq):
    daq.subscribe("/dev1000/demods/0/sample")
    daq.subscribe(["/qm/s/double"])

    def nested_poll():
        nested = daq.poll(0.1, 100)
        assert type(nested) is dict
        return flatten(nested)

    lengths = {"/dev1000/demods/0/sample": 12, "/qm/s/double": 6}
    data = poll_until(daq, lambda got: all(path in got and got[path]["timestamp"].shape == (n,)
                                           for path, n in lengths.items()), poll=nested_poll)
    assert data["/dev1000/demods/0/sample"]["x"].tolist() == list(range(12))
    assert data["/qm/s/double"]["value"].shape == (6,)
    daq.unsubscribe(["/dev1000/demods/0/sample", "/qm/s/double"])
    daq.sync()
    assert daq.poll(0.05, 10, flat=True) == {}


GAPPY = [{"path": "/dev1000/demods/0/sample", "kind": "demod", "messages": 2, "samples": 5, "gaps": [3],
          "gapTicks": 1000}]


@pytest.mark.parametrize("fake_server", [{"script": {"streams": GAPPY}}], indirect=True)
def test_detected_sample_loss_raises_eof_error_when_asked(daq):
    daq.subscribe("/dev1000/demods/0/sample")
    # The gap is in the first message: the first poll that gets any of the stream throws.
    with pytest.raises(EOFError, match="/dev1000/demods/0/sample"):
        poll_until(daq, lambda got: False, poll=lambda: daq.poll(0.1, 100, 0x4 | 0x8, True))


@pytest.mark.parametrize("fake_server", [{"script": {"streams": GAPPY}}], indirect=True)
def test_detected_sample_loss_is_flagged_without_throw(daq):
    daq.subscribe("/dev1000/demods/0/sample")
    # Gathering ends with the first poll that gets any of the stream: the gap is in its first message.
    data = poll_until(daq, bool, poll=lambda: daq.poll(0.1, 100, 0x8, True))
    assert data["/dev1000/demods/0/sample"]["time"]["dataloss"] is True


# (duration, timeout, message)
BAD_POLL_ARGUMENTS = [
    (-0.001, 10, "Illegal duration"),
    (36000.5, 10, "Illegal duration"),
    (math.nan, 10, "Illegal duration"),
    (0.01, 100001, "Illegal timeout value"),
    (-1.0, 100001, "Illegal duration"),  # the duration is checked first
]


@pytest.mark.parametrize("duration,timeout,message", BAD_POLL_ARGUMENTS,
                         ids=["negative", "above-10h", "nan", "timeout-above-100s", "both"])
def test_poll_refuses_bad_arguments_before_asking_the_server(daq, fake_server, duration, timeout, message):
    start = len(fake_server.frames())
    with pytest.raises(RuntimeError, match=message):
        daq.poll(duration, timeout)
    assert len(fake_server.frames()) == start


@pytest.mark.parametrize("timeout", [100001, 2 ** 31, 2 ** 32 - 1])
def test_poll_event_refuses_the_timeouts_poll_refuses(daq, timeout):
    # pollEvent(2**31) was taken and waited for 24 days.
    with pytest.raises(RuntimeError, match="Illegal timeout value"):
        daq.pollEvent(timeout)


STEADY = [{"path": "/qm/s/double", "kind": "double", "messages": 2000, "periodMs": 2}]


@pytest.mark.parametrize("fake_server", [{"script": {"streams": STEADY}}], indirect=True)
def test_poll_accepts_the_largest_timeout(daq):
    # Data keeps arriving, so the long time-out is never waited for.
    daq.subscribe("/qm/s/double")
    data = daq.poll(0.01, 100000, 0, True)
    assert data["/qm/s/double"]["value"].dtype == np.float64
    # A time-out of 0 still records for the whole recording time; half a second is long
    # enough for a sample to arrive on a loaded machine.
    assert daq.poll(0.5, 0, 0, True)["/qm/s/double"]["value"].size >= 1


@pytest.mark.parametrize("fake_server", [{"script": {"streams": STEADY}}], indirect=True)
def test_poll_event_accepts_the_largest_timeout(daq):
    daq.subscribe("/qm/s/double")
    assert daq.pollEvent(100000)["value"].dtype == np.float64


def test_subscribe_arguments(daq, fake_server):
    start = fake_server.count()
    daq.subscribe(["/qm/s/a", "/qm/s/b"])
    with pytest.raises(RuntimeError, match="Illegal type"):
        daq.subscribe(["/qm/s/c", 5])
    with pytest.raises(AttributeError):
        daq.unsubscribe(5)
    sent = [r["decoded"] for r in fake_server.frames()[start:] if "decoded" in r]
    assert [r["path"] for r in sent if r["request"].startswith("subscribe")] == ["/qm/s/a", "/qm/s/b", "/qm/s/c"]


@pytest.mark.parametrize("wait", [lambda daq: daq.poll(0.5, 10), lambda daq: daq.pollEvent(500)],
                         ids=["poll", "pollEvent"])
def test_another_python_thread_runs_while_the_call_waits(daq, wait):
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    worker = threading.Thread(target=count)
    worker.start()
    try:
        started = time.monotonic()
        wait(daq)
        finished = time.monotonic()
    finally:
        stop.set()
        worker.join()
    assert finished - started >= 0.4
    # Holding the interpreter lock for the wait would leave no tick inside it.
    assert len([t for t in ticks if started < t < finished]) >= 10


WAIT_FOR_CTRL_C = """
import sys
import qmPython
daq = qmPython.qmDAQServer("127.0.0.1", int(sys.argv[1]), 6)
print("waiting", flush=True)
try:
    %s
except KeyboardInterrupt:
    print("interrupted", daq.getDouble("/qm/test/double"), flush=True)  # the session goes on
"""


@pytest.mark.parametrize("wait", ["daq.poll(3600.0, 100000)", "daq.pollEvent(100000)",
                                  "daq.setDeprecated([('/qm/test/negdouble', -2.7)] * 100000)"],
                         ids=["poll", "pollEvent", "set"])
def test_ctrl_c_ends_a_wait_without_the_interpreter_lock(fake_server, wait):
    # The waits ran to their end whatever the user pressed: an hour, 100 s, 10^5 round trips.
    child = subprocess.Popen(["/usr/bin/python3", "-B", "-c", WAIT_FOR_CTRL_C % wait, str(fake_server.port)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        read_ready_line(child, "the waiting child", "waiting")
        time.sleep(0.5)  # into the wait; a signal that comes earlier ends the test just as well
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)  # far below the length of each wait
    finally:
        child.kill()
        child.wait()
    assert out == "interrupted 2.7\n", err
