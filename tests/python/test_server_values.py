"""Single-value reads and writes of qmDAQServer against the fake data server."""

import socket
import struct

import numpy as np
import pytest

BAD_UTF8 = {"nodes": [{"path": "/qm/test/badtext", "kind": "bytes", "valueType": 38, "hex": "61ff62"}]}


def test_connection_info(daq, qm):
    assert daq.getConnectionAPILevel() == 6
    assert daq.version() == "19.05"
    assert daq.revision() == 64471
    assert isinstance(daq.revision(), int)


def test_keyword_construction_at_api_level_1(qm, fake_server):
    daq = qm.qmDAQServer(host=fake_server.host, port=fake_server.port)
    assert daq.getConnectionAPILevel() == 1
    daq.setDouble(path="/qm/test/double", value=2.5)
    assert daq.getDouble(path="/qm/test/double") == 2.5


def test_default_constructor_connects_to_port_8005(qm):
    probe = socket.socket()
    try:
        if probe.connect_ex(("127.0.0.1", 8005)) == 0:
            pytest.skip("something listens on port 8005")
    finally:
        probe.close()
    with pytest.raises(RuntimeError, match="host '127.0.0.1' and port 8005"):
        qm.qmDAQServer()


def test_api_level_beyond_32_bits_does_not_wrap_into_a_served_level(qm, fake_server):
    assert qm.qmDAQServer(fake_server.host, fake_server.port, 1).getConnectionAPILevel() == 1
    with pytest.raises(RuntimeError):
        qm.qmDAQServer(fake_server.host, fake_server.port, 2 ** 32 + 6)


def test_port_out_of_range_is_refused_before_connecting(qm):
    with pytest.raises(OverflowError):
        qm.qmDAQServer("127.0.0.1", 70000)


def test_qmdaqserver_is_not_copyable(daq):
    import copy
    with pytest.raises(Exception):
        copy.copy(daq)


# (setter, getter, path, value sent, value read back)
ROUND_TRIPS = [
    ("setDouble", "getDouble", "/qm/test/double", 1.25, 1.25),
    ("setDouble", "getDouble", "/qm/test/negdouble", -3.5, -3.5),
    ("setInt", "getInt", "/qm/test/integer", -(2 ** 40), -(2 ** 40)),
    ("setComplex", "getComplex", "/qm/test/complex", complex(0.5, -7.0), complex(0.5, -7.0)),
    ("setString", "getString", "/qm/test/string", "grüße", "grüße"),
    ("setString", "getStringUnicode", "/qm/test/string", "x\U0001F600y", "x\U0001F600y"),
    ("setByte", "getByte", "/qm/test/bytes", b"\x00\xffab", b"\x00\xffab"),
    ("setByte", "getByte", "/qm/test/bytes", bytearray(b"xyz"), b"xyz"),
    ("setByte", "getByte", "/qm/test/bytes", memoryview(b"mem"), b"mem"),
    ("setByte", "getByte", "/qm/test/bytes", "grüße", "grüße".encode()),
    ("asyncSetDouble", "getDouble", "/qm/test/double", 9.5, 9.5),
    ("asyncSetInt", "getInt", "/qm/test/integer", 77, 77),
    ("asyncSetString", "getString", "/qm/test/string", "async", "async"),
    ("syncSetString", "getString", "/qm/test/string", "synced", "synced"),
]


@pytest.mark.parametrize("setter,getter,path,value,expected", ROUND_TRIPS,
                         ids=["%s-%s-%d" % (r[0], r[1], i) for i, r in enumerate(ROUND_TRIPS)])
def test_set_then_get_round_trips(daq, setter, getter, path, value, expected):
    getattr(daq, setter)(path, value)
    daq.sync()  # the async sets are not acknowledged
    result = getattr(daq, getter)(path)
    assert result == expected
    assert type(result) is type(expected)


def test_sync_sets_return_the_applied_value(daq):
    # The node clamps to [0, 1].
    assert daq.syncSetDouble("/dev1000/sigouts/0/amplitudes/0", 3.0) == 1.0
    assert daq.syncSetInt("/dev1000/sigouts/0/on", 5) == 1
    assert daq.getDouble("/dev1000/sigouts/0/amplitudes/0") == 1.0


def test_byte_sets_send_the_bytes_and_their_own_length(daq, fake_server):
    daq.setByte("/qm/test/bytes", "ä€")  # 2 characters, 5 UTF-8 bytes
    sent = fake_server.requests("setBytes")[-1]
    assert bytes.fromhex(sent["value"]) == "ä€".encode()
    assert sent["valueLength"] == 5


def test_set_string_sends_bytes_as_they_are(daq, fake_server):
    daq.setString("/qm/test/string", b"raw\xffbytes")
    assert daq.getByte("/qm/test/string") == b"raw\xffbytes"


# A text with a NUL was cut there (setDouble("/dev1/a\x00/dev1/b", 7) wrote /dev1/a), and
# a lone surrogate in a value was dropped while the set reported success.
REFUSED_TEXTS = [
    (lambda d: d.setDouble("/qm/test/double\x00/qm/test/negdouble", 7.0), ValueError),
    (lambda d: d.setDouble(b"/qm/test/double\x00", 7.0), ValueError),
    (lambda d: d.getDouble("/qm/test/double\x00"), ValueError),
    (lambda d: d.setString("/qm/test/string", "ab\x00tail"), ValueError),
    (lambda d: d.setString("/qm/test/string", b"ab\x00tail"), ValueError),
    (lambda d: d.syncSetString("/qm/test/string", "ab\x00tail"), ValueError),
    (lambda d: d.asyncSetString("/qm/test/string", "ab\x00tail"), ValueError),
    (lambda d: d.set([("/qm/test/string", "ab\x00tail")]), ValueError),
    (lambda d: d.set([("/qm/test/double\x00", 1.0), ("/qm/test/integer", 1)]), ValueError),
    (lambda d: d.subscribe("/qm/test/double\x00"), ValueError),
    (lambda d: d.listNodes("/qm/test\x00"), ValueError),
    (lambda d: d.get("/qm/test/double\x00"), ValueError),
    (lambda d: d.connectDevice("dev1000\x00", "1GbE"), ValueError),
    (lambda d: d.logOn(1, "log\x00name"), ValueError),
    (lambda d: d.setString("/qm/test/string", "\udcff"), UnicodeEncodeError),
    (lambda d: d.syncSetString("/qm/test/string", "a\ud800b"), UnicodeEncodeError),
    (lambda d: d.set([("/qm/test/string", "\udcff")]), UnicodeEncodeError),
    (lambda d: d.setString("/qm/test/string\udcff", "x"), UnicodeEncodeError),  # as it always was for paths
]


@pytest.mark.parametrize("call,error", REFUSED_TEXTS, ids=[str(i) for i in range(len(REFUSED_TEXTS))])
def test_texts_with_nul_or_lone_surrogates_are_refused_before_anything_is_sent(daq, fake_server, call, error):
    before = len(fake_server.frames())
    with pytest.raises(error):
        call(daq)
    assert len(fake_server.frames()) == before


def test_a_host_with_nul_is_refused(qm, fake_server):
    with pytest.raises(ValueError):
        qm.qmDAQServer(fake_server.host + "\x00.example", fake_server.port, 6)
    with pytest.raises(ValueError):
        qm.qmDiscovery().find("dev1000\x00")


@pytest.mark.parametrize("method", ["setString", "syncSetString", "asyncSetString", "setByte"])
def test_text_and_byte_sets_refuse_none(daq, fake_server, method):
    before = len(fake_server.frames())
    with pytest.raises(TypeError):
        getattr(daq, method)("/qm/test/string", None)
    assert len(fake_server.frames()) == before


@pytest.mark.parametrize("fake_server", [{"script": BAD_UTF8}], indirect=True)
def test_text_that_is_no_utf8(daq):
    assert daq.getString("/qm/test/badtext") == "a\ufffdb"
    assert daq.getByte("/qm/test/badtext") == b"a\xffb"
    with pytest.raises(UnicodeDecodeError):
        daq.getStringUnicode("/qm/test/badtext")


@pytest.mark.parametrize("getter", ["getDouble", "getInt", "getString", "getByte", "getComplex"])
def test_missing_node_raises_runtime_error_with_the_status(daq, getter):
    with pytest.raises(RuntimeError) as info:
        getattr(daq, getter)("/qm/test/doesnotexist")
    assert "status code" in str(info.value) or "not found" in str(info.value).lower()


def test_read_only_node_refuses_a_set_with_its_status(daq):
    with pytest.raises(RuntimeError, match="status code"):
        daq.setDouble("/qm/test/readonly", 2.0)


def test_last_error_text(daq):
    assert daq.getLastError() == ""
    daq.setLastError("something went wrong")
    assert daq.getLastError() == "something went wrong"
    daq.setLastError("x" * 4095)
    assert daq.getLastError() == "x" * 4095
    daq.setLastError("x" * 4096)
    with pytest.raises(RuntimeError):
        daq.getLastError()


# numpy scalars where native numbers are taken.
def test_numpy_scalars_as_arguments(daq):
    daq.setInt("/qm/test/integer", np.int64(-12))
    assert daq.getInt("/qm/test/integer") == -12
    daq.setInt("/qm/test/integer", np.int32(13))
    daq.setInt("/qm/test/integer", np.longlong(14))
    assert daq.getInt("/qm/test/integer") == 14
    daq.setDouble("/qm/test/double", np.float32(0.5))
    daq.setDouble("/qm/test/double", np.int64(3))
    assert daq.getDouble("/qm/test/double") == 3.0
    daq.setDouble("/qm/test/double", np.array(4.5))  # zero-dimensional array
    assert daq.getDouble("/qm/test/double") == 4.5
    daq.setInt("/qm/test/integer", np.array(-(2 ** 40), dtype=">i8"))  # and in the other byte order
    assert daq.getInt("/qm/test/integer") == -(2 ** 40)
    assert daq.poll(np.float32(0.01), np.uint64(10)) == {}


@pytest.mark.parametrize("value", [np.uint64(2 ** 32 + 5), np.int64(-1), np.int64(2 ** 40)],
                         ids=["uint64-above-32-bit", "negative", "int64-above-32-bit"])
def test_numpy_scalars_out_of_a_32_bit_range_overflow(daq, value):
    with pytest.raises(OverflowError):
        daq.poll(0.0, value)  # timeout_ms is unsigned 32-bit


# numpy scalars whose kind a parameter does not take: (setter, value).
REFUSED_SCALARS = [
    ("setDouble", np.uint64(3)),
    ("setDouble", np.bool_(True)),
    ("setDouble", np.ulonglong(3)),
    ("setDouble", np.longlong(3)),
    ("setInt", np.float32(1.0)),
    ("setInt", np.uint64(3)),
    ("setInt", np.bool_(False)),
]


@pytest.mark.parametrize("setter,value", REFUSED_SCALARS,
                         ids=["%s-%s" % (m, type(v).__name__) for m, v in REFUSED_SCALARS])
def test_numpy_scalars_of_other_kinds_are_refused(daq, fake_server, setter, value):
    before = len(fake_server.frames())
    with pytest.raises(TypeError):  # the binding's argument mismatch
        getattr(daq, setter)("/qm/test/double", value)
    assert len(fake_server.frames()) == before


def test_debug_log_calls(daq):
    daq.writeDebugLog(1, "not logged before logging starts")
    assert isinstance(daq.getDebugLogpath(), str)



def test_error_text_that_is_no_utf8_still_reaches_python(daq):
    # The message names the path, whose bytes are no UTF-8.
    with pytest.raises(RuntimeError) as info:
        daq.getDouble(b"/qm/test/x\xff")
    assert "/qm/test/x\ufffd" in str(info.value)


SAMPLE_NODES = {"nodes": [
    {"path": "/dev1000/dios/0/input", "kind": "raw", "valueType": 6, "hex": struct.pack("<QII", 777, 0x5A, 0).hex()},
    {"path": "/dev1000/auxins/0/sample", "kind": "raw", "valueType": 5,
     "hex": struct.pack("<Qdd", 888, 1.5, -2.5).hex()},
]}


@pytest.mark.parametrize("fake_server", [{"script": SAMPLE_NODES}], indirect=True)
def test_single_samples_are_dicts_of_one_element_arrays(daq):
    # The fake device's demodulator node holds (1000, 0.5, -0.25, 1e6, 0.1, dio 3, trigger 0, 0.0, 0.0).
    expected = [
        (daq.getSample("/dev1000/demods/0/sample"),
         {"timestamp": (1000, np.uint64), "x": (0.5, np.float64), "y": (-0.25, np.float64),
          "frequency": (1e6, np.float64), "phase": (0.1, np.float64), "dio": (3, np.uint32),
          "trigger": (0, np.uint32), "auxin0": (0.0, np.float64), "auxin1": (0.0, np.float64)}),
        (daq.getDIO("/dev1000/dios/0/input"), {"timestamp": (777, np.uint64), "dio": (0x5A, np.uint32)}),
        (daq.getAuxInSample("/dev1000/auxins/0/sample"),
         {"timestamp": (888, np.uint64), "ch0": (1.5, np.float64), "ch1": (-2.5, np.float64)}),
    ]
    for sample, columns in expected:
        assert sorted(sample) == sorted(columns)
        for key, (value, dtype) in columns.items():
            assert sample[key].dtype == dtype and sample[key].shape == (1,), key
            assert sample[key][0] == value, key
