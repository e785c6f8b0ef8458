"""Listing, sub-tree reads and help of qmDAQServer."""

import io
import json
import sys
import warnings
from collections import OrderedDict

import numpy as np
import pytest


def last_flags(fake_server, request):
    return fake_server.requests(request)[-1]["flags"]


# (positional arguments after the path, keywords, flag word sent)
LIST_FLAGS = [
    ((), {}, 0x2),
    ((0,), {}, 0x0),
    ((), {"recursive": True}, 0x3),
    ((7,), {"all": True}, 0x0),
    ((), {"all": True, "recursive": True}, 0x1),
    ((), {"absolute": False}, 0x0),
    ((), {"leavesonly": True, "settingsonly": True}, 0xE),
    ((), {"streamingonly": 1, "subscribedonly": None}, 0x12),
    ((), {"basechannelonly": True, "getonly": True}, 0xC2),
    ((0,), {"excludestreaming": True, "excludevectors": True}, 0x1100000),
]


@pytest.mark.parametrize("args,kwargs,flags", LIST_FLAGS, ids=[str(i) for i in range(len(LIST_FLAGS))])
def test_list_nodes_flags(daq, fake_server, args, kwargs, flags):
    daq.listNodes("/qm/test", *args, **kwargs)
    assert last_flags(fake_server, "listNodes") == flags


def test_list_nodes_returns_the_server_paths(daq):
    nodes = daq.listNodes("/qm/test", recursive=True)
    assert "/QM/TEST/DOUBLE" in nodes and "/QM/TEST/COMPLEX" in nodes
    assert all(isinstance(n, str) for n in nodes)


def test_list_nodes_path_as_keyword_is_an_index_error(daq):
    with pytest.raises(IndexError):
        daq.listNodes(path="/qm/test")


@pytest.mark.parametrize("call,message", [
    (lambda d: d.listNodes("/qm", 0, 1), "listNodes() takes from 1 to 2 positional arguments but more were given"),
    (lambda d: d.listNodesJSON("/qm", 0, 1),
     "listNodesJSON() takes from 1 to 2 positional arguments but more were given"),
    (lambda d: d.listNodes("/qm", none=True), "got an unexpected flag 'none'"),
    (lambda d: d.listNodes("/qm", bogus=True), "got an unexpected flag 'bogus'"),
    (lambda d: d.listNodesJSON("/qm", recursive=True), "got an unexpected flag 'recursive'"),
    (lambda d: d.listNodesJSON("/qm", leafsonly=False), "got an unexpected flag 'leafsonly'"),
    (lambda d: d.get("/qm", 1), "second positional argument of get() must be boolean"),
    (lambda d: d.get("/qm", True, 8, 1), "get() takes from 1 to 3 positional arguments but more were given"),
], ids=["listNodes-count", "json-count", "none", "bogus", "json-recursive", "json-leafsonly", "get-int-flat",
        "get-count"])
def test_argument_errors_are_type_errors_before_any_request(daq, fake_server, call, message):
    before = len(fake_server.frames())
    with pytest.raises(TypeError) as info:
        call(daq)
    assert str(info.value) == message
    assert len(fake_server.frames()) == before


def test_raw_methods_need_a_path(daq):
    with pytest.raises(TypeError):
        daq.listNodes()


def test_list_nodes_json(daq, fake_server):
    text = daq.listNodesJSON("/qm/test/double")
    assert last_flags(fake_server, "listNodesJSON") == 0
    parsed = json.loads(text)
    assert parsed["/QM/TEST/DOUBLE"]["Type"] == "Double"
    daq.listNodesJSON("/qm/test", 7, settingsonly=True)
    assert last_flags(fake_server, "listNodesJSON") == 0xF  # the mask applies to keywords only


def test_get_flat_and_nested(daq):
    flat = daq.get("/qm/test/double,/qm/test/integer", flat=True)
    assert isinstance(flat, OrderedDict)
    assert list(flat) == ["/qm/test/double", "/qm/test/integer"]
    # A node without timestamps gives its values; a timestamped one a dict of columns.
    np.testing.assert_array_equal(flat["/qm/test/double"], np.array([2.7]))
    assert flat["/qm/test/double"].dtype == np.float64
    integer = flat["/qm/test/integer"]
    assert integer["value"].dtype == np.int64 and integer["timestamp"].dtype == np.uint64
    np.testing.assert_array_equal(integer["value"], [42])
    nested = daq.get("/qm/test/double,/qm/test/integer")
    assert type(nested) is dict and list(nested) == ["qm"]
    np.testing.assert_array_equal(nested["qm"]["test"]["double"], [2.7])
    np.testing.assert_array_equal(nested["qm"]["test"]["integer"]["value"], [42])
    assert list(daq.get("/qm/test/double", True)) == ["/qm/test/double"]
    assert isinstance(daq.get("/qm/test/double", False, flat=True), OrderedDict)  # the keyword wins


def test_get_default_flags_check(daq, fake_server):
    # A path that selects nothing under the default flags (on a device: a streaming
    # node) is reported after the server answered; explicit flags accept the empty result.
    with pytest.raises(TypeError, match=r"get\(\) failed to return any node for path '/qm/none' with default flags"):
        daq.get("/qm/test/double, /qm/none", flat=True)
    assert fake_server.requests("getNodes")[-1]["path"] == "/qm/test/double, /qm/none"
    assert daq.get("/qm/none", settingsonly=True) == {}
    assert daq.get("/qm/none", False, 8) == {}
    with pytest.raises(TypeError):
        daq.get("/qm/none", flat=True)


def test_get_flags(daq, fake_server):
    daq.get("/qm/test/double")
    assert last_flags(fake_server, "getNodes") == 0x8
    daq.get("/qm/test/double", all=True)
    assert last_flags(fake_server, "getNodes") == 0x0
    daq.get("/qm/test/double", False, 0x10, recursive=True)
    assert last_flags(fake_server, "getNodes") == 0x11


def test_get_list_is_deprecated_and_returns_pairs(daq):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pairs = daq.getList("/qm/test/double")
    assert [str(w.message) for w in caught if w.category is DeprecationWarning] == [
        "getList(...) is deprecated in favor of get(...)"]
    assert len(pairs) == 1 and pairs[0][0] == "/qm/test/double"
    np.testing.assert_array_equal(pairs[0][1], [2.7])


def test_get_list_warning_as_error_stops_before_the_server(daq, fake_server):
    before = len(fake_server.frames())
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            daq.getList("/qm/test/double")
    assert len(fake_server.frames()) == before


class RecordingStdout:
    def __init__(self):
        self.writes = []

    def write(self, text):
        self.writes.append(text)
        return len(text)

    def flush(self):
        pass


def test_help_reaches_a_replaced_stdout(daq, monkeypatch):
    out = io.StringIO()
    monkeypatch.setattr(sys, "stdout", out)
    daq.help("/qm/test/double")
    assert "/QM/TEST/DOUBLE" in out.getvalue().upper()
    assert out.getvalue().endswith("\n")


@pytest.mark.parametrize("fake_server", [{"script": {"nodes": [
    {"path": "/qm/long/%04d" % i, "kind": "double", "valueType": 1, "value": 0.0} for i in range(60)]}}],
    indirect=True)
def test_help_writes_in_portions_of_at_most_1000_characters(daq, monkeypatch):
    out = RecordingStdout()
    monkeypatch.setattr(sys, "stdout", out)
    daq.help("/qm/long/*")
    assert out.writes[-1] == "\n"
    text = "".join(out.writes[:-1])
    assert len(text) > 2000
    assert all(len(w) <= 1000 for w in out.writes)
    assert [len(w) for w in out.writes[:-2]] == [1000] * (len(out.writes) - 2)


def test_get_as_event_arrives_with_poll_event(daq):
    daq.getAsEvent("/qm/test/integer")
    event = daq.pollEvent(30000)  # returns as soon as the reply is in
    np.testing.assert_array_equal(event["value"], [42])
