"""The waveform descriptor of a program image, read back the way its consumers read it:
Python's json.loads must take the text, and writing the parsed document again compactly
must give the same bytes back (the descriptor is compact, with its keys in a fixed order).
The waveforms come from real waveform-function calls in the probe (path in
QM_WAVEFORM_PROBE); the probe also answers the image addresses the table gave them."""
import functools
import json
import operator
import os
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[5] / "testsupport" / "python"))
from line_probe import line_probe  # noqa: E402

KEYS = ["name", "filename", "function", "channels", "marker_bits", "length", "timestamp"]


@pytest.fixture(scope="module")
def probe():
    with line_probe(os.environ["QM_WAVEFORM_PROBE"]) as ask:
        yield ask


@pytest.fixture
def request_(probe):
    """ask(line) -> the parsed answer, which must be a success; every test starts on a new table."""

    def ask(line):
        answer = json.loads(probe(line))
        assert answer["ok"], answer
        return answer

    ask("reset")
    return ask


def descriptor(request_):
    text = request_("json")["json"]
    document = json.loads(text)
    assert json.dumps(document, separators=(",", ":"), ensure_ascii=False) + "\n" == text
    return document


def entry(name, channels, marker_bits, length):
    return {
        "name": name,
        "filename": "",
        "function": "",
        "channels": str(channels),
        "marker_bits": marker_bits,
        "length": str(length),
        "timestamp": "0" * 16,
    }


def test_used_waveforms_are_placed_behind_the_header_and_described(request_):
    request_("line 7")
    first = request_("call sine u1000 1.0 0.0 1.0")["name"]
    unused = request_("call sine u500 1.0 0.0 1.0")["name"]
    second = request_("call sine u64 1.0 0.0 1.0")["name"]
    assert (first, unused, second) == ("__sine_7_0", "__sine_7_1", "__sine_7_2")
    request_(f"use {first}")
    request_(f"use {second}")

    placed = request_("assign")
    # Two used waveforms: 52 + 3 * 32 header bytes rounded up to 192; 2000 bytes of the
    # first rounded up to 2048.
    assert placed["addresses"] == {first: 192, second: 2240}
    assert placed["nextAddress"] == 2368

    document = descriptor(request_)
    assert document == {"waveforms": [entry(first, 1, "0", 1000), entry(second, 1, "0", 64)]}
    assert all(list(item) == KEYS for item in document["waveforms"])


def test_equal_calls_share_one_waveform_and_a_modified_one_is_not_shared(request_):
    first = request_("call sine u64 1.0 0.0 2.0")
    again = request_("call sine u64 1.0 0.0 2.0")
    assert again["name"] == first["name"]
    assert again["useCount"] == 2
    # Another value, or another type of the same number, is another waveform.
    assert request_("call sine u64 1.0 0.0 3.0")["name"] != first["name"]
    assert request_("call sine 64 1.0 0.0 2.0")["name"] != first["name"]

    request_(f"modify {first['name']}")
    fresh = request_("call sine u64 1.0 0.0 2.0")
    assert fresh["name"] != first["name"]
    assert fresh["useCount"] == 1
    assert request_("call sine u64 1.0 0.0 2.0")["name"] == fresh["name"]
    assert request_(f"get {first['name']}")["useCount"] == 2


@pytest.mark.parametrize(
    "usage",
    [[0], [1], [2], [3], [4], [0, 0], [1, 0], [0, 2], [5, 0], [0, 2, 1], [1, 1, 1, 1]],
    ids=lambda usage: "usage " + "-".join(map(str, usage)),
)
def test_marker_bits_are_one_count_for_every_channel(request_, usage):
    # One frame whose markers are the per-channel usage.
    channels = len(usage)
    samples = ",".join(["0.5"] * channels)
    name = request_(f"signal {channels} {samples} {','.join(map(str, usage))}")["name"]
    request_(f"use {name}")
    bits = functools.reduce(operator.or_, (u & 3 for u in usage), 0).bit_length()
    assert descriptor(request_) == {"waveforms": [entry(name, channels, ";".join([str(bits)] * channels), 1)]}


def test_three_channels_with_markers_0_2_1(request_):
    name = request_("signal 3 0.1,0.2,0.3,0.4,0.5,0.6 0,2,1,0,2,1")["name"]
    request_(f"use {name}")
    assert descriptor(request_)["waveforms"][0]["marker_bits"] == "2;2;2"


def test_a_used_waveform_without_samples_is_placed_but_not_described(request_):
    empty = request_("signal 1 - -")["name"]
    full = request_("call ramp u64 0.0 1.0")["name"]
    request_(f"use {empty}")
    request_(f"use {full}")
    placed = request_("assign")
    assert placed["addresses"] == {empty: 192, full: 192}
    assert placed["nextAddress"] == 192 + 128
    assert descriptor(request_) == {"waveforms": [entry(full, 1, "0", 64)]}


def test_without_used_waveforms_the_list_is_an_empty_text(request_):
    request_("call sine u64 1.0 0.0 1.0")
    assert request_("json")["json"] == '{"waveforms":""}\n'
    assert descriptor(request_) == {"waveforms": ""}
    assert request_("assign")["nextAddress"] == 128
