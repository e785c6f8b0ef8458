"""List sets, vector sets and the transaction around them."""

import struct
import time

import numpy as np
import pytest


def sent_since(fake_server, start):
    return [r["decoded"] for r in fake_server.frames()[start:] if "decoded" in r]


def transaction_marks(fake_server, start, expected):
    """The open (0) and close (1) marks of the transactions sent since start. An error
    reply may reach the client before the server has logged a request sent after the
    failing one, so this waits a little for the expected marks."""
    deadline = time.monotonic() + 2.0
    while True:
        marks = [r["close"] for r in sent_since(fake_server, start) if r["request"] == "transaction"]
        if marks == expected or time.monotonic() > deadline:
            return marks
        time.sleep(0.01)


def test_list_set_of_several_pairs_is_one_transaction(daq, fake_server):
    start = len(fake_server.frames())
    daq.set([("/qm/test/double", 5), ("/qm/test/string", "txt"), (["/qm/", "test/", "complex"], 1 + 2j),
             ("/qm/test/integer", True)])
    sent = sent_since(fake_server, start)
    assert [r["request"] for r in sent] == ["transaction", "setDouble", "setBytes", "setComplex", "setDouble",
                                            "transaction"]
    assert [r["close"] for r in sent if r["request"] == "transaction"] == [0, 1]
    assert sent[1]["value"] == 5.0 and sent[4]["value"] == 1.0  # ints and bools travel as double
    assert bytes.fromhex(sent[2]["value"]) == b"txt"
    assert sent[3]["path"] == "/qm/test/complex" and (sent[3]["real"], sent[3]["imag"]) == (1.0, 2.0)
    assert daq.getString("/qm/test/string") == "txt"


@pytest.mark.parametrize("items,requests", [
    ([], []),
    ([("/qm/test/double", 1.5)], ["setDouble"]),
], ids=["empty", "one-pair"])
def test_short_lists_are_sent_without_transaction(daq, fake_server, items, requests):
    start = len(fake_server.frames())
    daq.set(items)
    assert [r["request"] for r in sent_since(fake_server, start)] == requests


SHUTDOWN_NODE = {"nodes": [{"path": "/dev1000/system/shutdown", "kind": "integer", "valueType": 2, "value": 0}]}


@pytest.mark.parametrize("fake_server", [{"script": SHUTDOWN_NODE}], indirect=True)
def test_set_deprecated_never_opens_a_transaction(daq, fake_server):
    start = len(fake_server.frames())
    daq.setDeprecated([("/qm/test/double", 1.0), ("/dev1000/system/shutdown", 1)])
    assert [r["request"] for r in sent_since(fake_server, start)] == ["setDouble", "setDouble"]


@pytest.mark.parametrize("path", ["/dev1000/system/shutdown", "DEV7/System/Shutdown/", " /x/raw/system/restart"])
def test_device_reset_nodes_are_refused_in_a_transaction(daq, fake_server, path):
    start = len(fake_server.frames())
    with pytest.raises(ValueError, match="Nodes that trigger a device reset may not be set within a transaction. "):
        daq.set([("/qm/test/double", 1.0), (path, 1)])
    assert sent_since(fake_server, start) == []


# Values that refuse the whole list before anything is sent: (value, exception, message).
BAD_VALUES = [
    ([1, 2, 3], RuntimeError, "Illegal type"),
    ((1.0, 2.0), RuntimeError, "Illegal type"),
    (np.zeros((2, 2)), RuntimeError, r"Illegal number of dimensions in array \(ndim != 1\)"),
    (np.arange(10.0)[::2], RuntimeError, "Numpy array must be contiguous in memory"),
    (np.array([True, False]), RuntimeError, "Illegal numpy array type"),
    (np.array([1j]), RuntimeError, "Illegal numpy array type"),
    (object(), AttributeError, "__len__"),
]


@pytest.mark.parametrize("value,error,message", BAD_VALUES, ids=["list", "tuple", "2d", "strided", "bool", "complex",
                                                                 "object"])
def test_bad_values_send_nothing(daq, fake_server, value, error, message):
    start = len(fake_server.frames())
    with pytest.raises(error, match=message):
        daq.set([("/qm/test/double", 1.0), ("/qm/test/bytes", value)])
    with pytest.raises(error, match=message):
        daq.setVector("/qm/test/bytes", value)
    assert [r["request"] for r in sent_since(fake_server, start)] == ["transaction", "transaction"]


def test_pairs_must_have_two_elements(daq, fake_server):
    start = len(fake_server.frames())
    for set_call in (daq.set, daq.setDeprecated):
        with pytest.raises(RuntimeError, match="Path and value must form a pair in the list."):
            set_call([("/qm/test/double", 1.0), ("/qm/test/integer", 1, 2)])
    assert all(r["request"] == "transaction" for r in sent_since(fake_server, start))


# (array, element type on the wire, element format of struct)
VECTORS = [
    (np.array([1, 255], dtype=np.uint8), 0, "B"),
    (np.array([-1, 2], dtype=np.int8), 0, "b"),
    (np.array([1, 60000], dtype=np.uint16), 1, "H"),
    (np.array([-2, 3], dtype=np.int16), 1, "h"),
    (np.array([7, 2 ** 31], dtype=np.uint32), 2, "I"),
    (np.array([-7], dtype=np.int32), 2, "i"),
    (np.array([2 ** 63 + 1], dtype=np.uint64), 3, "Q"),
    (np.array([-(2 ** 40)], dtype=np.int64), 3, "q"),
    (np.array([0.5, -1.25], dtype=np.float32), 4, "f"),
    (np.array([1e300, -2.5], dtype=np.float64), 5, "d"),
    (np.array([1.5, 2.5], dtype=">f8"), 5, "d"),
    (np.array([1, 2 ** 20], dtype=">i4"), 2, "i"),
]


@pytest.mark.parametrize("array,element_type,fmt", VECTORS, ids=[str(v[0].dtype.str) for v in VECTORS])
def test_vector_sets_send_native_elements(daq, fake_server, array, element_type, fmt):
    for send in (lambda: daq.setVector("/qm/test/bytes", array),
                 lambda: daq.set([("/qm/test/bytes", array), ("/qm/test/double", 1.0)])):
        start = len(fake_server.frames())
        send()
        chunk = [r for r in sent_since(fake_server, start) if r["request"] == "setVectorChunk"][0]
        assert chunk["elementType"] == element_type and chunk["total"] == len(array)
        data = bytes.fromhex(chunk["elements"])
        size = struct.calcsize("<" + fmt)
        values = struct.unpack("<%d%s" % (len(array), fmt), data[:size * len(array)])
        assert list(values) == array.tolist()


@pytest.mark.parametrize("value,payload", [("äb", "äb".encode()), (b"\x00\xff", b"\x00\xff"),
                                           (bytearray(b"xyz"), b"xyz")], ids=["str", "bytes", "bytearray"])
def test_text_vectors_send_their_bytes(daq, fake_server, value, payload):
    start = len(fake_server.frames())
    daq.setVector("/qm/test/bytes", value)
    chunk = [r for r in sent_since(fake_server, start) if r["request"] == "setVectorChunk"][0]
    # Text travels zero-terminated.
    assert chunk["elementType"] == 6 and chunk["total"] == len(payload) + 1
    assert bytes.fromhex(chunk["elements"])[:len(payload) + 1] == payload + b"\0"


def test_a_class_named_ndarray_is_not_read_as_an_array(daq):
    class ndarray(list):
        pass
    with pytest.raises(RuntimeError, match="Illegal type"):
        daq.setVector("/qm/test/bytes", ndarray([1, 2]))


def test_a_set_failing_inside_the_transaction_ends_it(daq, fake_server):
    # The third value fails its conversion after the transaction was opened.
    start = len(fake_server.frames())
    with pytest.raises(RuntimeError, match="Illegal type"):
        daq.set([("/qm/test/double", 1.0), ("/qm/test/integer", 2), ("/qm/test/bytes", [1, 2])])
    sent = sent_since(fake_server, start)
    assert [(r["request"], r["close"]) for r in sent] == [("transaction", 0), ("transaction", 1)]
    daq.setDouble("/qm/test/double", 4.0)
    assert daq.getDouble("/qm/test/double") == 4.0


FAIL_SECOND_SET = {"rules": [{"code": 8, "path": "/qm/test/negdouble", "action": "error", "status": 32768}]}


@pytest.mark.parametrize("fake_server", [{"script": FAIL_SECOND_SET}], indirect=True)
def test_a_server_error_in_a_transaction_reaches_python(daq, fake_server):
    start = len(fake_server.frames())
    with pytest.raises(RuntimeError, match="status code: 32768"):
        daq.set([("/qm/test/double", 1.0), ("/qm/test/negdouble", 2.0), ("/qm/test/integer", 3)])
    assert transaction_marks(fake_server, start, [0, 1]) == [0, 1]
    daq.setDouble("/qm/test/double", 4.0)
    assert daq.getDouble("/qm/test/double") == 4.0
