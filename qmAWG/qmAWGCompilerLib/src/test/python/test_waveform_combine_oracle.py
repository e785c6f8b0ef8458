"""The waveform functions that combine or transform waveforms, held against numpy and
scipy: numpy models of join, add, multiply, interleave, vect, scale, cut and flip,
np.roll for circshift and scipy.signal.lfilter for filter. A probe program (path in
QM_WAVEFORM_PROBE) registers the input waveforms, runs the functions and answers with the
resulting samples as bits, so the comparisons are exact wherever the operations are the
same IEEE operations in the same order."""
import json
import os
import pathlib
import struct
import sys

import numpy as np
import pytest
import scipy.signal

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[5] / "testsupport" / "python"))
from line_probe import line_probe  # noqa: E402

OVERFLOW = "{} has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0"
PADDED = ("the given waveforms are not of same length, shorter waveforms will be filled with zeros to match the "
          "length of the longest waveform")


@pytest.fixture(scope="module")
def probe():
    with line_probe(os.environ["QM_WAVEFORM_PROBE"]) as ask:
        yield Probe(ask)


class Probe:
    def __init__(self, ask):
        self.ask = ask

    def request(self, line):
        answer = json.loads(self.ask(line))
        assert answer.get("error") != "bad_request", answer
        return answer

    def wave(self, samples, channels=1, markers=None):
        """Registers a waveform; returns its name as a quoted argument."""
        samples = [float(s) for s in np.ravel(samples)]
        markers = [0] * len(samples) if markers is None else [int(m) for m in np.ravel(markers)]
        listed = lambda values: ",".join(repr(v) for v in values) if values else "-"  # noqa: E731
        answer = self.request(f"signal {channels} {listed(samples)} {listed(markers)}")
        assert answer["ok"], answer
        return f'"{answer["name"]}"'

    def call(self, name, *args):
        answer = self.request(f"call {name} {' '.join(str(a) for a in args)}")
        assert answer["ok"], answer
        return Result(answer)


class Result:
    def __init__(self, answer):
        self.channels = answer["channels"]
        self.samples = np.array([struct.unpack(">d", bytes.fromhex(h))[0] for h in answer["samples"]], dtype=float)
        self.markers = np.array(answer["markers"], dtype=np.uint8)
        self.usage = answer["markerUsage"]
        self.warnings = answer["warnings"]


def same_bits(actual, expected):
    expected = np.asarray(expected, dtype=float)
    assert actual.shape == expected.shape
    assert actual.tobytes() == expected.tobytes(), (actual, expected)


RNG = np.random.default_rng(20261214)


def samples(count, scale=0.5):
    return RNG.uniform(-scale, scale, count)


def markers(count):
    return RNG.integers(0, 4, count, dtype=np.uint8)


# --- join ----------------------------------------------------------------------------------


def join_model(parts, channels, steps):
    """Parts as (samples, markers) arrays of frames; transitions from the last frame to the next first."""
    out_s, out_m = [], []
    for p, (s, m) in enumerate(parts):
        out_s.append(s.reshape(-1, channels))
        out_m.append(m.reshape(-1, channels))
        if steps and p + 1 < len(parts):
            last, first = np.concatenate(out_s)[-1], parts[p + 1][0].reshape(-1, channels)[0]
            last_m, first_m = np.concatenate(out_m)[-1], parts[p + 1][1].reshape(-1, channels)[0]
            i = np.arange(1, steps + 1, dtype=float)[:, None]
            out_s.append((first - last) * i / steps + last)
            out_m.append(np.tile(last_m | first_m, (steps, 1)))
    return np.concatenate(out_s).ravel(), np.concatenate(out_m).ravel()


@pytest.mark.parametrize("channels,lengths,steps", [
    (1, [3, 2], 0),
    (1, [3, 2], 4),
    (1, [17, 1, 40], 7),
    (2, [5, 3], 3),
    (3, [4, 4, 2, 6], 1),
], ids=["plain", "four-steps", "three-parts", "two-channels", "three-channels"])
def test_join_matches_concatenation_with_linear_transitions(probe, channels, lengths, steps):
    parts = [(samples(n * channels), markers(n * channels)) for n in lengths]
    names = [probe.wave(s, channels, m) for s, m in parts]
    result = probe.call("join", *names, *([f"u{steps}"] if steps else []))
    expected_s, expected_m = join_model(parts, channels, steps)
    same_bits(result.samples, expected_s)
    assert result.markers.tolist() == expected_m.tolist()
    assert result.channels == channels
    assert result.usage == np.bitwise_or.reduce(expected_m.reshape(-1, channels), axis=0).tolist()


# --- add and multiply ---------------------------------------------------------------------


def add_model(inputs):
    count = max(len(s) for s, _ in inputs)
    total, marker, overflow = np.zeros(count), np.zeros(count, dtype=np.uint8), False
    for s, m in inputs:
        total[:len(s)] += s
        marker[:len(s)] |= m
        overflow |= bool(np.any(np.abs(total[:len(s)]) > 1.0))
    return total, marker, overflow


def multiply_model(inputs):
    count = max(len(s) for s, _ in inputs)
    product, marker, overflow = np.ones(count), np.ones(count, dtype=np.uint8), False
    for s, m in inputs:
        product[:len(s)] *= s
        product[len(s):] = 0.0
        marker[:len(s)] *= m
        marker[len(s):] = 0
        overflow |= bool(np.any(np.abs(product[:len(s)]) > 1.0))
    return product, marker, overflow


@pytest.mark.parametrize("function,model", [("add", add_model), ("multiply", multiply_model)])
@pytest.mark.parametrize("channels,lengths,scale", [
    (1, [8, 8], 0.4),
    (1, [8, 3, 12], 0.4),
    (1, [6, 6, 6], 0.9),
    (2, [10, 4], 1.6),
], ids=["equal", "ragged", "loud", "two-channels"])
def test_add_and_multiply_match_numpy(probe, function, model, channels, lengths, scale):
    inputs = [(samples(n, scale), markers(n)) for n in lengths]
    names = [probe.wave(s, channels, m) for s, m in inputs]
    result = probe.call(function, *names)
    expected_s, expected_m, overflow = model(inputs)
    same_bits(result.samples, expected_s)
    assert result.markers.tolist() == expected_m.tolist()
    assert result.channels == channels
    assert result.warnings == ([OVERFLOW.format(function)] if overflow else [])


# --- interleave and vect ---------------------------------------------------------------------


def test_interleave_of_one_and_two_channels_pads_and_warns_once(probe):
    single = samples(4)
    pair = samples(6).reshape(3, 2)
    pair_markers = markers(6)
    names = probe.wave(single), probe.wave(pair, 2, pair_markers)
    frames = np.column_stack([single, np.vstack([pair, np.zeros((1, 2))])])
    # Side by side the channels stay apart: 4 frames of 3 channels.
    side_by_side = probe.request(f"interleave 0 {' '.join(names)}")
    assert side_by_side["ok"], side_by_side
    assert side_by_side["channels"] == 3
    assert side_by_side["warnings"] == [PADDED]
    same_bits(Result(side_by_side).samples, frames.ravel())
    # The waveform function declares the same samples one channel.
    result = probe.call("interleave", *names)
    assert frames.shape == (4, 3)
    same_bits(result.samples, frames.ravel())
    expected_m = np.column_stack([np.zeros(4, np.uint8), np.vstack([pair_markers.reshape(3, 2), [[0, 0]]])]).ravel()
    assert result.markers.tolist() == expected_m.tolist()
    assert result.channels == 1
    assert result.usage == [int(np.bitwise_or.reduce(expected_m))]
    assert result.warnings == [PADDED]


def test_interleave_of_equal_lengths_alternates_without_warning(probe):
    a, b, c = samples(5), samples(5), samples(5)
    result = probe.call("interleave", probe.wave(a), probe.wave(b), probe.wave(c))
    same_bits(result.samples, np.column_stack([a, b, c]).ravel())
    assert result.warnings == []


@pytest.mark.parametrize("count", [0, 1, 100, 101])
def test_vect_holds_its_numbers(probe, count):
    values = samples(count, 3.0)
    result = probe.call("vect", *(repr(float(v)) for v in values))
    same_bits(result.samples, values)
    assert result.channels == 1
    assert result.warnings == ([
        "using vect with more that 100 arguments is discouraged, use CSV files to define your waveforms instead"
    ] if count > 100 else [])


# --- scale, cut, flip --------------------------------------------------------------------------


@pytest.mark.parametrize("channels,factor", [(1, 2.0), (1, -0.3), (2, 1.75)])
def test_scale_matches_numpy(probe, channels, factor):
    s, m = samples(12, 0.9), markers(12)
    result = probe.call("scale", probe.wave(s, channels, m), repr(factor))
    same_bits(result.samples, s * factor)
    assert result.markers.tolist() == m.tolist()
    assert result.warnings == ([OVERFLOW.format("scale")] if np.any(np.abs(s * factor) > 1.0) else [])


@pytest.mark.parametrize("channels,frames,start,stop", [
    (1, 10, 2, 4), (1, 10, 4, 2), (1, 10, 0, 9), (1, 10, 9, 0), (2, 6, 1, 2), (2, 6, 5, 0), (3, 4, 3, 1),
])
def test_cut_matches_frame_slicing(probe, channels, frames, start, stop):
    s, m = samples(frames * channels), markers(frames * channels)
    result = probe.call("cut", probe.wave(s, channels, m), f"u{start}", f"u{stop}")
    step = 1 if stop >= start else -1
    rows = np.arange(start, stop + step, step)
    same_bits(result.samples, s.reshape(frames, channels)[rows].ravel())
    assert result.markers.tolist() == m.reshape(frames, channels)[rows].ravel().tolist()
    assert result.channels == channels


@pytest.mark.parametrize("channels,frames", [(1, 7), (2, 5), (4, 3)])
def test_flip_matches_reversed_frames(probe, channels, frames):
    s, m = samples(frames * channels), markers(frames * channels)
    result = probe.call("flip", probe.wave(s, channels, m))
    same_bits(result.samples, s.reshape(frames, channels)[::-1].ravel())
    assert result.markers.tolist() == m.reshape(frames, channels)[::-1].ravel().tolist()


# --- circshift and filter -------------------------------------------------------------------------


@pytest.mark.parametrize("channels,frames,n", [
    (1, 4, 1), (1, 4, 5), (1, 9, 0), (2, 3, 1), (2, 3, 2 ** 31 + 1), (3, 5, 4294967295), (1, 7, 4294967295),
])
def test_circshift_matches_np_roll(probe, channels, frames, n):
    s, m = samples(frames * channels), markers(frames * channels)
    result = probe.call("circshift", probe.wave(s, channels, m), f"u{n}")
    same_bits(result.samples, np.roll(s.reshape(frames, channels), -n, axis=0).ravel())
    assert result.markers.tolist() == np.roll(m.reshape(frames, channels), -n, axis=0).ravel().tolist()


@pytest.mark.parametrize("b,a,length", [
    ([1.0], [1.0, -0.5], 8),
    ([1.0], [2.0], 8),
    ([0.2, 0.3, 0.2], [1.0], 40),
    ([0.0675, 0.1349, 0.0675], [1.0, -1.143, 0.4128], 200),
    ([0.5, -0.25, 0.125, 0.4, 0.1], [1.5, 0.3, -0.2], 64),
    ([0.3] * 12, [1.0, 0.1], 5),
    ([1.0, 2.0], [1.0, 0.2, 0.1, 0.05, 0.01, 0.001], 3),
], ids=["pole", "gain", "fir", "butterworth", "unnormalised", "b-longer-than-x", "a-longer-than-x"])
def test_filter_matches_lfilter(probe, b, a, length):
    x = samples(length, 1.0)
    result = probe.call("filter", probe.wave(b), probe.wave(a), probe.wave(x, 1, markers(length)))
    expected = scipy.signal.lfilter(b, a, x)
    np.testing.assert_allclose(result.samples, expected, rtol=1e-12, atol=1e-14)
    assert result.markers.tolist() == [0] * length
    assert result.channels == 1
