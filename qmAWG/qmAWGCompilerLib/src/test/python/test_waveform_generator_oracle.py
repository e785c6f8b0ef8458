"""The waveform generator's entry points and shared signal operations held against numpy
models: interleaving with zero padding, frame reversal, linear interpolation between
frames, the periodic sawtooth/triangle shape and the device sample words; plus the
argument getters' messages and the reuse of generated waveforms. A probe program (path
in QM_WAVEFORM_PROBE) answers one request line with one JSON line; samples come back as
the bits of each double, so equal IEEE operations compare exactly."""
import json
import os
import pathlib
import struct
import sys

import numpy as np
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[5] / "testsupport" / "python"))
from line_probe import line_probe  # noqa: E402

PADDING_WARNING = ("the given waveforms are not of same length, shorter waveforms will be filled with zeros "
                   "to match the length of the longest waveform")


@pytest.fixture(scope="module")
def ask():
    with line_probe(os.environ["QM_WAVEFORM_PROBE"]) as probe:
        def request(line):
            return json.loads(probe(line))
        yield request


@pytest.fixture
def probe(ask):
    assert ask("reset")["ok"]
    return ask


def samples_of(answer):
    return np.array([struct.unpack(">d", bytes.fromhex(h))[0] for h in answer["samples"]], dtype=np.float64)


def listed(values):
    return ",".join(repr(float(v)) for v in values) if len(values) else "-"


def bytes_listed(values):
    return ",".join(str(int(v)) for v in values) if len(values) else "-"


def define(probe, channels, samples, markers):
    answer = probe(f"signal {channels} {listed(samples)} {bytes_listed(markers)}")
    assert answer["ok"], answer
    return answer["name"]


# --- interleave ------------------------------------------------------------------------

def interleave_model(waves, minimum):
    """waves: list of (channels, samples, markers); the numpy layout of interleave."""
    frames = [len(s) // c if c > 1 else len(s) for c, s, _ in waves]
    n = max([f for f, (c, _, _) in zip(frames, waves) if c > 0] + [minimum])
    columns, marker_columns, padded = [], [], False
    for (c, s, m), f in zip(waves, frames):
        block = np.zeros((n, c))
        mblock = np.zeros((n, c), dtype=np.uint8)
        block[:f] = np.asarray(s[:f * c], dtype=np.float64).reshape(f, c)
        mblock[:f] = np.asarray(m[:f * c], dtype=np.uint8).reshape(f, c)
        padded |= f < n and c > 0
        columns.append(block)
        marker_columns.append(mblock)
    return np.hstack(columns).ravel(), np.hstack(marker_columns).ravel(), padded


def test_interleave_of_one_and_two_channels_pads_the_shorter_once(probe):
    one = define(probe, 1, [0.1, 0.2, 0.3, 0.4], [1, 0, 2, 0])
    two = define(probe, 2, [1, 2, 3, 4, 5, 6], [0, 1, 0, 1, 2, 0])
    answer = probe(f'interleave 0 "{one}" "{two}"')
    assert answer["ok"], answer
    assert answer["channels"] == 3
    assert len(answer["samples"]) == 12  # 4 frames of 3 channels
    np.testing.assert_array_equal(samples_of(answer)[-3:], [0.4, 0.0, 0.0])
    assert answer["warnings"] == [PADDING_WARNING]


@pytest.mark.parametrize("seed", range(12))
def test_interleave_matches_the_numpy_layout(probe, seed):
    rng = np.random.default_rng(seed)
    waves = []
    for _ in range(rng.integers(2, 5)):
        channels = int(rng.integers(1, 4))
        count = int(rng.integers(0, 7)) * channels + int(rng.integers(0, channels))  # partial frames too
        waves.append((channels, rng.uniform(-1, 1, count), rng.integers(0, 4, count)))
    minimum = int(rng.integers(0, 9))
    names = [define(probe, c, s, m) for c, s, m in waves]
    answer = probe(f"interleave {minimum} " + " ".join(f'"{n}"' for n in names))
    assert answer["ok"], answer
    expected, expected_markers, padded = interleave_model(waves, minimum)
    assert answer["channels"] == sum(c for c, _, _ in waves)
    np.testing.assert_array_equal(samples_of(answer), expected)
    np.testing.assert_array_equal(answer["markers"], expected_markers)
    usage = np.bitwise_or.reduce(expected_markers.reshape(-1, answer["channels"]), axis=0) \
        if len(expected_markers) else np.zeros(answer["channels"], dtype=np.uint8)
    np.testing.assert_array_equal(answer["markerUsage"], usage)
    assert answer["warnings"] == ([PADDING_WARNING] if padded else [])


@pytest.mark.parametrize("request_line, kind, message, index", [
    ('interleave 0 "a"', "generator",
     "function 'interleave' expects at least 2 argument(s), 1 arguments given", None),
    ('interleave 0 "a" 3 "missing"', "generator",
     "function 'interleave' expects just waveforms (string or wave) as arguments", None),
    ('interleave 0 "a" "a" "missing"', "value", "tried to 'interleave' the unknown waveform 'missing'", 3),
], ids=["one argument", "number before unknown name", "unknown name"])
def test_interleave_errors(probe, request_line, kind, message, index):
    probe("line 0")
    name = define(probe, 1, [0.5], [0])
    answer = probe(request_line.replace('"a"', f'"{name}"'))
    assert (answer["ok"], answer["error"], answer["message"]) == (False, kind, message)
    assert answer.get("index") == index


# --- getters and entry points ----------------------------------------------------------

GETTER_CASES = [
    # (request, expected value or (error kind, message, index))
    ('getter int "2 (x)" 2 "f" -3.7', -3),
    ('getter int "2 (x)" 2 "f" 5e9', ("value", "argument 2 (x) of f out of range, positive overflow", 2)),
    ('getter int "2 (x)" 2 "f" -5e9', ("value", "argument 2 (x) of f out of range, negative overflow", 2)),
    ('getter int "2 (x)" 2 "f" "7"', ("generator", "argument 2 (x) of f must be a const", None)),
    ('getter unsigned "1 (length)" 1 "zeros" -1', ("value", "argument 1 (length) of zeros must be positive", 1)),
    ('getter unsigned "1 (length)" 1 "zeros" -0.5', 0),
    ('getter unsigned "1 (length)" 1 "zeros" 2.7', 2),
    ('getter unsigned "1 (length)" 1 "zeros" 4294967296.0',
     ("value", "argument 1 (length) of zeros out of range, positive overflow", 1)),
    ('getter unsigned "1 (length)" 1 "zeros" none', ("value_conversion", None, None)),
    ('getter double "3 (sigma)" 3 "gauss" "x"', ("generator", "argument 3 (sigma) of gauss must be a const", None)),
    ('getter waveform "1 (wave)" 1 "flip" 3', ("generator", "argument 1 (wave) of flip must be a string", None)),
    ('getter waveform "2 (wave)" 2 "join" "w"', ("value", "tried to 'join' the unknown waveform 'w'", 2)),
]


@pytest.mark.parametrize("request_line, expected", GETTER_CASES, ids=[c[0] for c in GETTER_CASES])
def test_getters(probe, request_line, expected):
    answer = probe(request_line)
    if isinstance(expected, tuple):
        kind, message, index = expected
        assert not answer["ok"] and answer["error"] == kind, answer
        if message is not None:
            assert answer["message"] == message
        assert answer.get("index") == index
    else:
        assert answer["ok"] and answer["value"] == expected, answer


@pytest.mark.parametrize("value, warns", [(1.5, True), (-1.5, True), (1.0, False), (-1.0, False)])
def test_amplitude_getter_warns_and_keeps_the_value(probe, value, warns):
    answer = probe(f'getter amplitude "2 (amplitude)" 2 "sine" {value!r}')
    assert struct.unpack(">d", bytes.fromhex(answer["value"]))[0] == value
    expected = ["sine has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0"]
    assert answer["warnings"] == (expected if warns else [])


def test_entry_points_reuse_deprecate_and_refuse(probe):
    probe("line 7")
    first, second = probe("call sine 64 0 1"), probe("call sine 64 0 1")
    assert first["name"] == second["name"] == "__sine_7_0"
    assert second["useCount"] == 2
    gauss = [probe("call randomGauss 16 0.5 0 0.1")["name"] for _ in range(2)]
    assert gauss[0] != gauss[1]
    mask = probe("call mask 16 1")
    assert mask["warnings"] == ["function 'mask' is deprecated, please use 'marker'"]
    assert mask["markers"] == [1] * 16
    zeros = probe("call zeros -1")
    assert (zeros["error"], zeros["message"], zeros["index"]) == (
        "value", "argument 1 (length) of zeros must be positive", 1)
    unknown = probe("call sawtoothh 8 1")
    assert (unknown["error"], unknown["message"], unknown["index"]) == (
        "value", "calling unknown function 'sawtoothh'", 0)


def test_zeros_filler_is_used_and_shared(probe):
    probe("line 3")
    assert probe("zeros 32")["ok"]
    assert probe("zeros 32")["ok"]
    filler = probe("get __zeros_3_0")
    assert filler["used"] and filler["useCount"] == 2
    np.testing.assert_array_equal(samples_of(filler), np.zeros(32))


# --- pure signal operations --------------------------------------------------------------

def reverse_model(samples, markers, channels):
    n = len(samples)
    drop = n % channels
    frames = np.asarray(samples[drop:]).reshape(-1, channels)[::-1].ravel()
    marks = np.asarray(markers[drop:], dtype=np.uint8).reshape(-1, channels)[::-1].ravel()
    return frames, marks


@pytest.mark.parametrize("channels, count", [(1, 0), (1, 7), (2, 4), (2, 5), (3, 10), (4, 3), (5, 17)])
def test_reverse_against_numpy(probe, channels, count):
    rng = np.random.default_rng(channels * 100 + count)
    samples = rng.uniform(-1, 1, count)
    markers = rng.integers(0, 4, count)
    usage = rng.integers(0, 4, channels)
    answer = probe(f"reverse {channels} {listed(samples)} {bytes_listed(markers)} {bytes_listed(usage)}")
    expected, expected_markers = reverse_model(samples, markers, channels)
    np.testing.assert_array_equal(samples_of(answer), expected)
    np.testing.assert_array_equal(answer["markers"], expected_markers)
    np.testing.assert_array_equal(answer["markerUsage"], usage)  # copied unchanged
    assert answer["channels"] == channels


@pytest.mark.parametrize("steps, channels", [(0, 2), (1, 1), (4, 1), (7, 3), (100, 2)])
def test_interpolate_against_numpy(probe, steps, channels):
    rng = np.random.default_rng(steps + channels)
    start, end = rng.uniform(-1, 1, channels), rng.uniform(-1, 1, channels)
    m_start, m_end = rng.integers(0, 4, channels), rng.integers(0, 4, channels)
    answer = probe(f"interpolate {steps} {listed(start)} {listed(end)} {bytes_listed(m_start)} {bytes_listed(m_end)}")
    i = np.arange(1, steps + 1, dtype=np.float64)[:, None]
    expected = ((end - start) * i / float(steps) + start).ravel() if steps else np.array([])
    np.testing.assert_array_equal(samples_of(answer), expected)
    np.testing.assert_array_equal(answer["markers"], np.tile(m_start | m_end, steps))
    assert answer["channels"] == channels
    if steps:
        np.testing.assert_array_equal(samples_of(answer)[-channels:], end)


def sawtooth_triangle_model(count, a, periods, rise, phase):
    if count == 0:
        return np.array([])
    p = count / periods
    r = rise * p * 0.5
    f = (1.0 - rise) * p
    offset = phase / 6.283185307179586 * p
    x = np.fmod(np.arange(count, dtype=np.float64) + offset, p)
    x = np.where(x < -r, x + p, x)  # a negative phase counts back from the period's end
    with np.errstate(divide="ignore", invalid="ignore"):
        up = x / r * a
        down = (1.0 - (x - r) / f) * (a + a) - a
        back = (x - r - f) / r * a - a
    return np.where(r > x, up, np.where(r + f > x, down, back))


@pytest.mark.parametrize("count, a, periods, rise, phase", [
    (8, 1.0, 1.0, 0.5, 0.0), (8, 1.0, 1.0, 1.0, 0.0), (100, 0.7, 3.0, 0.5, 0.3), (101, -0.4, 2.5, 1.0, -1.1),
    (64, 1.5, 7.0, 0.5, 10.0), (1000, 1.0, 13.7, 1.0, 2.0), (1, 1.0, 1.0, 0.5, 0.0),
    (3, 1.0, 1.0, 0.5, -4.308275556633305), (100, 0.5, 1.0, 0.5, -6.217318614603759), (80, 1.0, 3.0, 1.0, -20.0),
])
def test_sawtooth_triangle_against_numpy(probe, count, a, periods, rise, phase):
    answer = probe(f"sawtoothTriangle {count} {a!r} {periods!r} {rise!r} {phase!r}")
    actual = samples_of(answer)
    np.testing.assert_array_equal(actual, sawtooth_triangle_model(count, a, periods, rise, phase))
    assert np.all(np.abs(actual) <= abs(a) + 1e-12)
    assert answer["markers"] == [0] * count and answer["channels"] == 1


def test_triangle_and_sawtooth_examples(probe):
    triangle = samples_of(probe("sawtoothTriangle 8 1.0 1.0 0.5 0.0"))
    np.testing.assert_array_equal(triangle, [0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5])
    sawtooth = samples_of(probe("sawtoothTriangle 8 1.0 1.0 1.0 0.0"))
    np.testing.assert_array_equal(sawtooth, [0, 0.25, 0.5, 0.75, -1, -0.75, -0.5, -0.25])
    np.testing.assert_array_equal(samples_of(probe("sawtoothTriangle 8 1.0 0.0 0.5 0.0")), np.zeros(8))


# --- sample words ------------------------------------------------------------------------

def word_model(markers, sample, scale, shift, mask):
    if np.isnan(sample):
        return markers & mask
    v = scale if sample > 1.0 else max(-1.0, sample) * scale
    r = int(np.sign(v) * np.floor(abs(v) + 0.5))  # halves away from zero, unlike np.round
    return ((r << shift) + (markers & mask)) & 0xFFFF


def test_sample_words_against_a_python_model(probe):
    rng = np.random.default_rng(5)
    samples = list(rng.uniform(-1.2, 1.2, 300)) + [0.5, -0.5, 4095.5 / 8191, -4095.5 / 8191, 1.0, -1.0, 0.0,
                                                   float("inf"), float("-inf"), float("nan"), 8191.5 / 16383]
    for k, sample in enumerate(samples):
        markers = k % 8
        answer = probe(f"words {markers} {sample!r}")
        assert answer["w14"] == word_model(markers, sample, 8191, 2, 3), sample
        assert answer["w15"] == word_model(markers, sample, 16383, 1, 1), sample
        assert answer["w16"] == word_model(0, sample, 32767, 0, 0), sample


@pytest.mark.parametrize("word", [0, 3, 0x7FFF, 0x8004, 0x8000, 0xFFFF, 0x1FFFF, 0x20004, 0x3FFFF, 0x12345678])
def test_sample_word_decoders(probe, word):
    answer = probe(f"unwords {word}")
    s14 = struct.unpack(">d", bytes.fromhex(answer["s14"]))[0]
    s18 = struct.unpack(">d", bytes.fromhex(answer["s18"]))[0]
    assert s14 == float(np.int16(np.uint16(word & 0xFFFC))) / 32767.0
    assert s18 == float(np.int16(np.uint16((word >> 2) & 0xFFFF))) / 32767.0
    assert answer["m"] == word & 3
