"""The basic shapes, windows, chirp, random, marker and root-raised-cosine waveform
functions held against independent references: numpy formulas, scipy's windows, chirp
and sawtooth, a numerically integrated root-raised-cosine spectrum, and small Python
models of the Mersenne twister, the minimal-standard generator, the polar method and the
Galois shift register. The probe program (path in QM_WAVEFORM_PROBE) runs the library's
waveform functions and answers one request line with one JSON line."""
import json
import math
import os
import pathlib
import struct
import sys

import numpy as np
import pytest
import scipy.integrate
import scipy.signal

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[5] / "testsupport" / "python"))
from line_probe import line_probe  # noqa: E402

PI = 3.141592653589793


@pytest.fixture(scope="module")
def running_probe():
    with line_probe(os.environ["QM_WAVEFORM_PROBE"]) as ask:
        yield ask


@pytest.fixture
def probe(running_probe):
    """The probe with a fresh table, so that no test sees another's reused waveforms."""
    assert json.loads(running_probe("reset"))["ok"]
    return running_probe


# --- the conversation ------------------------------------------------------------------------


def token(value):
    if isinstance(value, str):
        return json.dumps(value)
    if isinstance(value, bool):
        return "b1" if value else "b0"
    if isinstance(value, int) and -(2 ** 31) <= value < 2 ** 31:
        return str(value)
    # Doubles travel as their bits, so every last bit arrives.
    return "x" + struct.pack(">d", float(value)).hex()


def request(probe, line):
    answer = json.loads(probe(line))
    if answer.get("error") == "bad_request":
        raise AssertionError(f"{line}: {answer}")
    if "samples" in answer:
        answer["samples"] = np.array([struct.unpack(">d", bytes.fromhex(h))[0] for h in answer["samples"]])
    return answer


def call(probe, name, *args):
    return request(probe, " ".join(["call", name, *map(token, args)]))


def generate(probe, name, *args, warnings=()):
    """The samples of a call that must succeed with exactly these warnings, one channel
    and no markers."""
    answer = call(probe, name, *args)
    assert answer["ok"], answer
    assert answer["warnings"] == list(warnings)
    assert answer["channels"] == 1
    assert answer["markers"] == [0] * len(answer["samples"])
    return answer["samples"]


def close(actual, expected, atol):
    expected = np.asarray(expected, dtype=float)
    assert actual.shape == expected.shape
    np.testing.assert_allclose(actual, expected, rtol=0, atol=atol)


# --- shapes ---------------------------------------------------------------------------------

RNG = np.random.default_rng(20261214)
LENGTHS = [1, 2, 3, 7, 64, 100, 1000, 4097]


def amplitude_forms(*plain):
    """The call without amplitude and with three amplitudes inserted after the length."""
    yield 1.0, plain
    for amplitude in (0.5, -0.75, 1.0):
        yield amplitude, (plain[0], amplitude, *plain[1:])


PERIODIC_CASES = [(n, float(RNG.uniform(-7, 7)), float(RNG.choice([0.0, 0.5, 1.0, 3.25, 17.0])))
                  for n in LENGTHS] + [(8, 0.0, 1.0), (4, 0.0, 1.0), (1000, PI / 3, 250.5)]


@pytest.mark.parametrize("n,phase,periods", PERIODIC_CASES)
@pytest.mark.parametrize("name,ufunc", [("sine", np.sin), ("cosine", np.cos)])
def test_sine_and_cosine(probe, name, ufunc, n, phase, periods):
    i = np.arange(n, dtype=float)
    for amplitude, args in amplitude_forms(n, phase, periods):
        w = (periods + periods) * PI
        close(generate(probe, name, *args), ufunc(i * w / n + phase) * amplitude, 2e-15)


@pytest.mark.parametrize("n,phase,periods", [c for c in PERIODIC_CASES if c[2] > 0] + [(12, -1.0, 0.4)])
@pytest.mark.parametrize("name,width,shift", [("triangle", 0.5, PI / 2), ("sawtooth", 1.0, PI)])
def test_triangle_and_sawtooth_follow_scipy(probe, name, width, shift, n, phase, periods):
    # scipy's waveforms start a period at -1; ours start where a sine of the same phase
    # does, a quarter (triangle) or half (sawtooth) period later.
    i = np.arange(n, dtype=float)
    for amplitude, args in amplitude_forms(n, phase, periods):
        expected = amplitude * scipy.signal.sawtooth(2 * np.pi * i * periods / n + phase + shift, width)
        close(generate(probe, name, *args), expected, 1e-12)


def test_triangle_of_eight_samples(probe):
    assert list(generate(probe, "triangle", 8, 0.0, 1.0)) == pytest.approx([0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5],
                                                                           abs=1e-15)


@pytest.mark.parametrize("name", ["triangle", "sawtooth"])
def test_no_periods_give_silence(probe, name):
    assert list(generate(probe, name, 16, 0.3, 0.0)) == [0.0] * 16


@pytest.mark.parametrize("n,position,beta", [(9, 4, 0.5), (64, 0, 3.0), (101, 50, 0.25), (1000, 999, 7.5), (5, 5, 1)])
def test_sinc(probe, n, position, beta):
    i = np.arange(n, dtype=float)
    x = (i - position) * ((beta + beta) * PI) / n
    with np.errstate(invalid="ignore", divide="ignore"):
        shape = np.where(i == position, 1.0, np.sin(x) / x)
    for amplitude, args in amplitude_forms(n, position, beta):
        close(generate(probe, "sinc", *args), shape * amplitude, 2e-15)


@pytest.mark.parametrize("n,start,end", [(4, 0.0, 1.0), (1, -1.0, 1.0), (100, 0.3, -0.9), (777, 1.0, -1.0),
                                         (5, 0.25, 0.25)])
def test_ramp(probe, n, start, end):
    expected = np.arange(n) * (end - start) / n + start
    close(generate(probe, "ramp", n, start, end), expected, 1e-16)


GAUSS_CASES = [(9, 4.0, 2.0), (64, 31.5, 5.0), (1000, 123.25, 40.0), (257, 128.0, -3.0), (50, 25.0, 0.1)]


@pytest.mark.parametrize("n,position,sigma", GAUSS_CASES)
def test_gauss(probe, n, position, sigma):
    i = np.arange(n, dtype=float)
    for amplitude, args in amplitude_forms(n, position, sigma):
        close(generate(probe, "gauss", *args), amplitude * np.exp(-((i - position) ** 2) / (2 * sigma ** 2)), 2e-16)


@pytest.mark.parametrize("n,position,sigma", GAUSS_CASES)
def test_drag_is_the_gaussian_derivative_scaled_to_its_amplitude(probe, n, position, sigma):
    i = np.arange(n, dtype=float)
    # -d/dt of exp(-(t - mu)^2 / (2 sigma^2)) peaks at 1 / (sigma sqrt(e)) one sigma early.
    derivative = (position - i) / sigma ** 2 * np.exp(-((i - position) ** 2) / (2 * sigma ** 2))
    peak = 1 / (abs(sigma) * math.sqrt(math.e))
    for amplitude, args in amplitude_forms(n, position, sigma):
        expected = amplitude * derivative / peak * np.sign(sigma)
        close(generate(probe, "drag", *args), expected, 1e-15)
    samples = generate(probe, "drag", n, position, sigma)
    if float(position).is_integer() and sigma > 0 and position + sigma < n and float(sigma).is_integer():
        assert samples[int(position - sigma)] == pytest.approx(1.0, abs=1e-15)
        assert samples[int(position + sigma)] == pytest.approx(-1.0, abs=1e-15)


@pytest.mark.parametrize("n", [0, 3, 1000])
def test_zeros_ones_and_rect(probe, n):
    assert list(generate(probe, "zeros", n)) == [0.0] * n
    assert list(generate(probe, "ones", n)) == [1.0] * n
    assert list(generate(probe, "rect", n, -0.3)) == [-0.3] * n


# --- windows and chirp ------------------------------------------------------------------------

WINDOW_LENGTHS = [0, 1, 2, 3, 4, 5, 8, 16, 17, 100, 255, 1000, 4096]


@pytest.mark.parametrize("n", WINDOW_LENGTHS)
@pytest.mark.parametrize("name", ["hann", "hamming"])
def test_windows_match_scipy(probe, name, n):
    reference = getattr(scipy.signal.windows, name)(n, sym=True)
    close(generate(probe, name, n), reference, 1e-15)
    close(generate(probe, name, n, 0.5), 0.5 * reference, 1e-15)


@pytest.mark.parametrize("n", WINDOW_LENGTHS)
def test_blackman_matches_scipy(probe, n):
    close(generate(probe, "blackman", n, 0.16), scipy.signal.windows.blackman(n, sym=True), 1e-15)
    close(generate(probe, "blackman", n, -0.5, 0.16), -0.5 * scipy.signal.windows.blackman(n, sym=True), 1e-15)
    for alpha in (0.0, 0.3, -0.2):
        general = scipy.signal.windows.general_cosine(n, [(1 - alpha) / 2, 0.5, alpha / 2], sym=True)
        close(generate(probe, "blackman", n, alpha), general, 1e-15)


CHIRP_CASES = [(16, 0.0, 0.0, 0.0), (16, 0.25, 0.25, 0.0), (20, 0.1, 0.2, 0.0), (100, 0.01, 0.4, 1.0),
               (1000, 0.3, 0.05, -2.0), (64, 0.0, 0.5, PI), (1, 0.2, 0.3, 0.7), (0, 0.1, 0.2, 0.0)]


@pytest.mark.parametrize("n,f0,f1,phase", CHIRP_CASES)
def test_chirp_matches_scipy_and_pads_to_sixteen(probe, n, f0, f1, phase):
    i = np.arange(n, dtype=float)
    # scipy's linear chirp is a cosine with its phase in degrees.
    swept = scipy.signal.chirp(i, f0=f0, t1=max(n, 1), f1=f1, method="linear", phi=math.degrees(phase) - 90)
    padded = -(-n // 16) * 16
    expected = np.concatenate([swept, np.zeros(padded - n)])
    if phase == 0.0:
        close(generate(probe, "chirp", n, f0, f1), expected, 1e-12)
    close(generate(probe, "chirp", n, f0, f1, phase), expected, 1e-12)
    close(generate(probe, "chirp", n, 0.5, f0, f1, phase), 0.5 * expected, 1e-12)


# --- root-raised cosine ------------------------------------------------------------------------


def rrc_from_spectrum(t, beta):
    """The pulse as the inverse Fourier transform of the square root of the raised-cosine
    spectrum of unit symbol time, integrated numerically."""
    flat = (1 - beta) / 2
    edge = (1 + beta) / 2

    def root_spectrum(f):
        return 1.0 if f <= flat else math.cos(PI / (2 * beta) * (f - flat))

    value = 2 * scipy.integrate.quad(lambda f: math.cos(2 * PI * f * t), 0, flat, epsabs=1e-13)[0]
    if beta > 0:
        value += 2 * scipy.integrate.quad(lambda f: root_spectrum(f) * math.cos(2 * PI * f * t), flat, edge,
                                          epsabs=1e-13, limit=200)[0]
    return value


@pytest.mark.parametrize("n,position,beta,width", [(9, 4.0, 0.5, 1.0), (9, 3.5, 0.5, 1.0), (33, 16.0, 0.25, 0.5),
                                                  (40, 12.3, 0.9, 0.7), (21, 10.0, 0.0, 0.4),
                                                  (16, 8.0, 0.125, 1.0)])
def test_rrc_matches_the_root_raised_cosine_spectrum(probe, n, position, beta, width):
    expected = np.array([rrc_from_spectrum((i - position) * width, beta) for i in range(n)])
    if width == 1.0:
        close(generate(probe, "rrc", n, position, beta), expected, 1e-9)
    close(generate(probe, "rrc", n, -0.5, position, beta, width), -0.5 * expected, 1e-9)


def test_rrc_special_points(probe):
    samples = generate(probe, "rrc", 9, 3.5, 0.5)
    assert samples[3] == samples[4] == pytest.approx(0.578632, abs=1e-6)
    assert generate(probe, "rrc", 9, 4, 0.5)[4] == pytest.approx(1 - 0.5 + 2 / PI, abs=1e-15)


# --- random generators -----------------------------------------------------------------------


class Mt19937_64:
    """The 64-bit Mersenne twister with its published parameters and seeding."""
    MASK = (1 << 64) - 1

    def __init__(self, seed=5489):
        self.state = [seed & self.MASK]
        for k in range(1, 312):
            previous = self.state[-1]
            self.state.append((6364136223846793005 * (previous ^ (previous >> 62)) + k) & self.MASK)
        self.index = 312

    def __call__(self):
        if self.index == 312:
            upper, lower = 0xFFFFFFFF80000000, 0x7FFFFFFF
            for k in range(312):
                x = (self.state[k] & upper) | (self.state[(k + 1) % 312] & lower)
                xa = (x >> 1) ^ (0xB5026F5AA96619E9 if x & 1 else 0)
                self.state[k] = self.state[(k + 156) % 312] ^ xa
            self.index = 0
        y = self.state[self.index]
        self.index += 1
        y ^= (y >> 29) & 0x5555555555555555
        y ^= (y << 17) & 0x71D67FFFEDA60000
        y ^= (y << 37) & 0xFFF7EEE000000000
        y ^= y >> 43
        return y

    def canonical(self):
        return float(self()) * 2.0 ** -64


class MinimalStandard:
    """x(k+1) = 48271 x(k) mod (2^31 - 1) from state 1, two outputs per uniform value."""

    def __init__(self):
        self.x = 1

    def __call__(self):
        self.x = 48271 * self.x % 2147483647
        return self.x

    def canonical(self):
        low, high = self() - 1, self() - 1
        return (float(low) + float(high) * 2147483646.0) / (2147483646.0 * 2147483646.0)


def polar_normals(source, count, mean, deviation, amplitude):
    """The polar method: u * f returned first, v * f kept for the next sample."""
    samples = []
    kept = None
    while len(samples) < count:
        if kept is not None:
            z, kept = kept, None
        else:
            while True:
                u = source.canonical() * 2.0 + -1.0
                v = source.canonical() * 2.0 + -1.0
                s = u * u + v * v
                if s <= 1.0 and s != 0.0:
                    break
            f = math.sqrt(-2.0 * math.log(s) / s)
            z, kept = u * f, v * f
        samples.append((z * deviation + mean) * amplitude)
    return samples


def test_reference_engines_match_their_published_outputs():
    engine = Mt19937_64()
    assert [engine(), engine(), engine()] == [14514284786278117030, 4620546740167642908, 13109570281517897720]
    minimal = MinimalStandard()
    assert [minimal(), minimal()] == [48271, 182605794]


def test_random_uniform_draws_from_the_reseeded_engine(probe):
    assert request(probe, "seed")["ok"]
    model = Mt19937_64()
    first = generate(probe, "randomUniform", 3)
    assert list(first) == [0.573641909735604, -0.4990393186239426, 0.42134245795731107]
    model_first = [model.canonical() * 2.0 - 1.0 for _ in range(3)]
    assert list(first) == model_first
    second = generate(probe, "randomUniform", 1000, 0.25)
    assert list(second) == [model.canonical() * 0.5 - 0.25 for _ in range(1000)]
    assert second.min() >= -0.25 and second.max() < 0.25


def test_random_gauss_uses_the_polar_method_on_the_shared_engine(probe):
    assert request(probe, "seed 12345")["ok"]
    model = Mt19937_64(12345)
    first = generate(probe, "randomGauss", 101, 0.25, 2.0)
    assert list(first) == polar_normals(model, 101, 0.25, 2.0, 1.0)
    # The value kept at the end of an odd length is dropped; the engine goes on.
    second = generate(probe, "randomGauss", 100, 0.5, -1.0, 0.5)
    assert list(second) == polar_normals(model, 100, -1.0, 0.5, 0.5)
    assert not np.array_equal(first[:100], second)


def test_random_gauss_twice_gives_different_waveforms(probe):
    request(probe, "seed")
    first = call(probe, "randomGauss", 100, 0.0, 1.0)
    second = call(probe, "randomGauss", 100, 0.0, 1.0)
    assert first["name"] != second["name"]
    assert not np.array_equal(first["samples"], second["samples"])
    # A new compilation starts from the same seed and draws the same samples again.
    request(probe, "seed")
    assert np.array_equal(call(probe, "randomGauss", 100, 0.0, 1.0)["samples"], first["samples"])


def test_rand_depends_on_its_arguments_alone(probe):
    deprecated = "function 'rand' is deprecated, please use 'randomGauss'"
    first = generate(probe, "rand", 100, 0.0, 1.0, warnings=[deprecated])
    generate(probe, "randomUniform", 5)
    second = generate(probe, "rand", 100, 0.0, 1.0, warnings=[deprecated])
    assert list(first) == list(second)
    assert list(first) == polar_normals(MinimalStandard(), 100, 0.0, 1.0, 1.0)
    scaled = generate(probe, "rand", 7, 0.5, 3.0, 2.0, warnings=[deprecated])
    assert list(scaled) == polar_normals(MinimalStandard(), 7, 3.0, 2.0, 0.5)


# --- markers ---------------------------------------------------------------------------------


def galois_markers(count, bit, polynomial, state):
    markers = []
    for _ in range(count):
        out = state & 1
        state >>= 1
        if out:
            state ^= polynomial
        markers.append(bit if out else 0)
    return markers


@pytest.mark.parametrize("count,bit,polynomial,initial", [(12, 1, 0xB8, 1), (300, 2, 0xB8, 0x5A), (100, 1, 0xD0000001,
                                                                                                     0xFFFFFFFF),
                                                          (64, 2, 0x80200003, 0x80000000), (1, 1, 0, 1)])
def test_lfsr_galois_marker(probe, count, bit, polynomial, initial):
    answer = call(probe, "lfsrGaloisMarker", count, bit, polynomial, initial)
    assert answer["ok"], answer
    assert answer["markers"] == galois_markers(count, bit, polynomial, initial)
    assert list(answer["samples"]) == [0.0] * count
    assert answer["markerUsage"] == [bit if bit in answer["markers"] else 0]


def test_lfsr_of_the_example(probe):
    assert call(probe, "lfsrGaloisMarker", 12, 1, 0xB8, 1)["markers"] == [1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0]


@pytest.mark.parametrize("value,shown,capped", [(5, 5, 1), (-1, 4294967295, 3), (-4, 4294967292, 0), (3, None, 3)])
def test_marker_caps_its_value_to_two_bits(probe, value, shown, capped):
    answer = call(probe, "marker", 4, value)
    assert answer["ok"], answer
    warnings = [] if shown is None else [
        f"marker value {shown} is larger than the maximum possible value 3, will be capped to {capped}"]
    assert answer["warnings"] == warnings
    assert answer["markers"] == [capped] * 4
    assert answer["markerUsage"] == [capped]
    assert list(answer["samples"]) == [0.0] * 4


def test_mask_is_marker_with_its_own_names(probe):
    answer = call(probe, "mask", 4, 2)
    assert answer["warnings"] == ["function 'mask' is deprecated, please use 'marker'"]
    assert answer["markers"] == call(probe, "marker", 4, 2)["markers"]
    error = call(probe, "mask", -1, 2)
    assert (error["error"], error["message"], error["index"]) == ("value", "argument 1 (length) of mask must be "
                                                                  "positive", 1)


# --- errors through the table -----------------------------------------------------------------


@pytest.mark.parametrize("args,kind,message,index", [
    (("zeros", -1), "value", "argument 1 (length) of zeros must be positive", 1),
    (("zeros", 4294967296.0), "value", "argument 1 (length) of zeros out of range, positive overflow", 1),
    (("zeros", "4"), "generator", "argument 1 (length) of zeros must be a const", None),
    (("sine", 8), "generator", "function 'sine' expects 3 argument(s), 1 argument(s) given", None),
    (("sine", 8, 0.0, -1.0), "value", "argument 3 (number of periods) of sine must be positive", 3),
    (("sinc", 9, 4, 0.0), "value", "argument 3 (beta) of sinc is not allowed to be 0", 3),
    (("gauss", 9, 0.5, 4.0, 0.0), "generator", "argument 4 (sigma) of gauss is not allowed to be 0", None),
    (("ramp", 4, -1.5, 1.0), "value", "argument 2 of ramp is out of the allowed range of -1.0 to 1.0", 2),
    (("chirp", 16, 0.1), "generator", "function 'chirp' expects 3 or 4 arguments, 2 argument(s) given", None),
    (("hamming", 8, 1.0, 2.0), "generator", "function 'hamming' expects 1 argument(s), 3 argument(s) given", None),
    (("lfsrGaloisMarker", 12, 3, 0xB8, 1), "generator", "2 (markerBit) value 3 must be 1 or 2", None),
    (("lfsrGaloisMarker", 12, 1, 0xB8, 0), "generator", "argument 4 (initial), LFSR initial value, can't be 0", None),
    (("rrc", 9, 4.0), "generator", "function 'rrc' expects 3 argument(s), 2 argument(s) given", None),
], ids=lambda x: x[0] if isinstance(x, tuple) else None)
def test_errors(probe, args, kind, message, index):
    answer = call(probe, *args)
    assert answer["ok"] is False
    assert (answer["error"], answer["message"]) == (kind, message)
    if index is not None:
        assert answer["index"] == index


@pytest.mark.parametrize("args,warning", [
    (("sine", 64, 1.5, 0.0, 1.0), "sine has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0"),
    (("sinc", 9, 12, 0.5), "argument 2 (position) of sinc is larger than the waveform length"),
    (("gauss", 9, -3.0, 2.0), "argument 2 (position) of gauss is larger than the waveform length"),
    (("drag", 9, 0.5, 12.0, 1.0), "argument 3 (position) of drag is larger than the waveform length"),
    (("rrc", 10, 12.0, 0.3), "argument 2 (position) of rrc is larger than the waveform length"),
    (("rect", 3, -2.0), "rect has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0"),
], ids=lambda x: x[0] if isinstance(x, tuple) else None)
def test_warnings_do_not_stop_the_function(probe, args, warning):
    answer = call(probe, *args)
    assert answer["ok"], answer
    assert answer["warnings"] == [warning]
    assert len(answer["samples"]) == args[1]
