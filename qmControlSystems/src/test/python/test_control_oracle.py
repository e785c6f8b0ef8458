"""The control-systems library held against numpy and scipy. A probe program (path in
QM_CONTROL_PROBE) answers one request line with one result line from the library; the
references here are computed independently, from numpy.roots, scipy.signal and
root brackets on the frequency response."""
import math
import os
import pathlib
import sys
from fractions import Fraction

import numpy as np
import pytest
from scipy import interpolate, optimize, signal

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "testsupport" / "python"))
from line_probe import line_probe  # noqa: E402

DB3 = 10 ** (-3 / 20)


@pytest.fixture(scope="module")
def probe():
    with line_probe(os.environ["QM_CONTROL_PROBE"]) as ask_line:
        yield lambda *sections: ask_line(" | ".join(sections))


def nums(values):
    return " ".join(repr(float(v)) for v in values)


def ok_sections(answer):
    """The numbers of an "ok" answer, one float array per section."""
    assert answer.startswith("ok"), answer
    return [np.array([float(t) for t in s.split()]) for s in answer[2:].split("|")]


def complexes(flat):
    return flat[0::2] + 1j * flat[1::2]


def assert_same_multiset(got, want, rtol):
    """Pairs the two root sets by least total distance; each pair must agree relative to
    the root's size (at least 1)."""
    got, want = np.asarray(got, complex), np.asarray(want, complex)
    assert len(got) == len(want), (got, want)
    if len(want) == 0:
        return
    cost = np.abs(got[:, None] - want[None, :])
    rows, cols = optimize.linear_sum_assignment(cost)
    scale = np.maximum(1.0, np.abs(want[cols]))
    worst = np.max(cost[rows, cols] / scale)
    assert worst <= rtol, (worst, got, want)


def separated_roots(rng, degree, min_gap=0.3):
    """Real roots and conjugate pairs of moduli 0.3 .. 2.5, no two closer than min_gap."""
    while True:
        found = []
        while len(found) < degree:
            if degree - len(found) >= 2 and rng.random() < 0.6:
                r, phi = rng.uniform(0.3, 2.5), rng.uniform(0.2, math.pi - 0.2)
                candidates = [r * np.exp(1j * phi), r * np.exp(-1j * phi)]
            else:
                candidates = [complex(rng.choice([-1, 1]) * rng.uniform(0.3, 2.5))]
            if all(abs(c - f) >= min_gap for c in candidates for f in found):
                found.extend(candidates)
        return np.array(found)


# --- roots ---------------------------------------------------------------------------


def test_roots_of_random_polynomials_match_numpy(probe):
    rng = np.random.default_rng(20261214)
    for degree in range(1, 31):
        for trial in range(3):
            poly = np.real(np.poly(separated_roots(rng, degree))) * rng.uniform(0.5, 3)
            answer = ok_sections(probe("roots " + nums(poly)))
            assert answer[0][0] == degree, (degree, trial)
            assert_same_multiset(complexes(answer[1]), np.roots(poly), rtol=1e-7)


# Whole coefficient lists, the degree returned, and the roots in their stored order.
HAND_ROOTS = [
    pytest.param([1, -3, 2], 2, [1, 2], id="quadratic formula: smaller root first"),
    pytest.param([1, 0, 1], 2, [1j, -1j], id="pair: positive imaginary part first"),
    pytest.param([1, 0, 0], 2, [0, 0], id="roots at the origin"),
    pytest.param([2, -4], 1, [2], id="linear"),
    pytest.param([5], 0, [], id="constant"),
    pytest.param([0, 1, 1], 0, [], id="leading zero refused"),
    pytest.param([1] + [0] * 100 + [1], -1, [], id="degree 101 refused"),
]


def test_roots_accept_degree_100(probe):
    answer = ok_sections(probe("roots " + nums([1] + [0] * 99 + [-0.5])))
    assert answer[0][0] == 100 and len(answer[1]) == 200


@pytest.mark.parametrize("poly, degree, want", HAND_ROOTS)
def test_roots_hand_cases_in_stored_order(probe, poly, degree, want):
    answer = ok_sections(probe("roots " + nums(poly)))
    assert answer[0][0] == degree
    np.testing.assert_allclose(complexes(answer[1]), np.array(want, complex), atol=1e-14)


def test_fourth_roots_of_one_keep_conjugate_pairs_together(probe):
    answer = ok_sections(probe("roots 1 0 0 0 -1"))
    assert answer[0][0] == 4
    got = complexes(answer[1])
    assert_same_multiset(got, [1, -1, 1j, -1j], rtol=1e-14)
    # A pair is stored at adjacent indices, positive imaginary part first.
    i = int(np.argmax(got.imag))
    assert got[i + 1] == pytest.approx(np.conj(got[i]), abs=1e-14)


@pytest.mark.parametrize("poly", [
    pytest.param(1e-200 * np.poly([1, 2, 3, -4]), id="coefficients near 1e-200"),
    pytest.param(1e200 * np.poly([0.5, -1.5, 2j, -2j, 3]).real, id="coefficients near 1e200"),
])
def test_roots_at_the_limits_match_numpy(probe, poly):
    answer = ok_sections(probe("roots " + nums(poly)))
    assert answer[0][0] == len(poly) - 1
    assert_same_multiset(complexes(answer[1]), np.roots(poly), rtol=1e-9)


# --- zpk, Pade -------------------------------------------------------------------------

ZPK_CASES = [
    pytest.param([1, 2], [2, 6, 4], id="(s+2)/(2s^2+6s+4)"),
    pytest.param([3, 2, 1], [1, 6, 11, 6], id="complex zeros"),
    pytest.param([-2, 0, 8], [0.5, 1, 3, 7, 1], id="zeros +-2, complex poles"),
    pytest.param([4], [1, 0, 1], id="no zeros, imaginary poles"),
    pytest.param([1, 0], [1, 3, 0], id="zero and pole at the origin"),
]


@pytest.mark.parametrize("num, den", ZPK_CASES)
def test_zpk_matches_tf2zpk(probe, num, den):
    gain, zeros, poles = ok_sections(probe("zpk " + nums(num), nums(den)))
    want_z, want_p, want_k = signal.tf2zpk(num, den)
    assert gain[0] == pytest.approx(want_k, rel=1e-12)
    assert_same_multiset(complexes(zeros), want_z, rtol=1e-9)
    assert_same_multiset(complexes(poles), want_p, rtol=1e-9)


def test_zpk_of_zero_numerator_is_empty_with_gain_zero(probe):
    gain, zeros, poles = ok_sections(probe("zpk 0", "1 1"))
    assert gain[0] == 0 and zeros.size == 0 and poles.size == 0


def scaled_to_delay(p, q, delay):
    """Coefficients of exp(-x)'s approximant p(x)/q(x) (highest power first, q(0) = 1)
    with x = s delay; the coefficients of exp(-s delay) itself are too badly scaled for a
    linear solve when the delay is small."""
    scale = delay ** np.arange(len(q) - 1, -1, -1)
    return np.asarray(p, float) * scale, np.asarray(q, float) * scale


def pade_scipy(delay, order):
    taylor = [(-1) ** k / math.factorial(k) for k in range(2 * order + 1)]
    p, q = interpolate.pade(taylor, order)
    return scaled_to_delay(p.coeffs, q.coeffs, delay)


def pade_exact(delay, order):
    """The diagonal approximant in closed form, q_k = (2n-k)! n! / ((2n)! k! (n-k)!) and
    p_k = (-1)^k q_k, in exact integers: scipy's solve is ill-conditioned from order 8."""
    q = [Fraction(math.factorial(2 * order - k) * math.factorial(order),
                  math.factorial(2 * order) * math.factorial(k) * math.factorial(order - k))
         for k in range(order + 1)]
    q_high_first = [float(c) for c in reversed(q)]
    p_high_first = [float(c) * (-1) ** k for k, c in reversed(list(enumerate(q)))]
    return scaled_to_delay(p_high_first, q_high_first, delay)


@pytest.mark.parametrize("delay", [1e-6, 0.1, 0.5, 1.0, 2.5])
@pytest.mark.parametrize("order", [1, 2, 3, 4, 5, 6, 8, 10])
def test_pade_coefficients_match_references(probe, delay, order):
    num, den = ok_sections(probe(f"pade {delay!r} {order}"))
    assert den[0] == 1.0  # monic
    references = [pade_exact(delay, order)] + ([pade_scipy(delay, order)] if order <= 6 else [])
    for want_num, want_den in references:
        # Both rationals normalised to a constant term of 1.
        np.testing.assert_allclose(num / den[-1], want_num / want_den[-1], rtol=1e-9)
        np.testing.assert_allclose(den / den[-1], want_den / want_den[-1], rtol=1e-9)


@pytest.mark.parametrize("delay, order", [(0.5, 0), (0.0, 5)])
def test_pade_coefficients_without_delay_are_one(probe, delay, order):
    num, den = ok_sections(probe(f"pade {delay!r} {order}"))
    assert list(num) == [1.0] and list(den) == [1.0]


@pytest.mark.parametrize("delay, order", [(1e-6, 4), (1, 4), (1.5, 5), (6, 9), (7, 10), (100, 10), (0, 0), (-1, 0),
                                          (float("nan"), 0)])
def test_pade_order(probe, delay, order):
    assert ok_sections(probe(f"padeorder {delay!r}"))[0][0] == order


# --- frequency response ------------------------------------------------------------------

FREQ_CASES = [
    pytest.param([1], [1, 1], 0.0, id="1/(s+1)"),
    pytest.param([1, 2], [2, 6, 4], 1e-3, id="(s+2)/(2s^2+6s+4), delay 1 ms"),
    pytest.param([2], np.poly([-1, -1, -1]), 0.5, id="2/(s+1)^3, delay 0.5 s"),
    pytest.param([1, 0, 4], [1, 0.2, 9], 0.0, id="notch and resonance"),
]


@pytest.mark.parametrize("num, den, delay", FREQ_CASES)
@pytest.mark.parametrize("hz", [False, True])
def test_freq_resp_matches_freqs(probe, num, den, delay, hz):
    freqs = np.logspace(-2, 3, 61)
    w = freqs * 2 * np.pi if hz else freqs
    _, want = signal.freqs(num, den, worN=w)
    want = want * np.exp(-1j * w * delay)
    got = complexes(ok_sections(probe(f"freqresp {delay!r} {int(hz)}", nums(num), nums(den), nums(freqs)))[0])
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-300)


def test_freq_resp_of_discrete_function_matches_freqz(probe):
    # H(z) = (z + 1)/(z - 0.5) z^-2 sampled every 0.1 s; freqz takes the same arrays as
    # coefficients of falling powers of z.
    num, den, sample_time, delay = [1, 1], [1, -0.5], 0.1, 2.0
    freqs = np.linspace(0.1, 30, 40)
    _, want = signal.freqz([0, 0] + num, den + [0, 0], worN=freqs * sample_time)
    got = complexes(ok_sections(probe(f"freqresp {delay!r} 0 {sample_time!r}", nums(num), nums(den),
                                      nums(freqs)))[0])
    np.testing.assert_allclose(got, want, rtol=1e-12)


def response(num, den, delay, w, sample_time=0.0):
    """H at s = i w, or on the unit circle z = exp(i w T) with the delay in samples."""
    if sample_time == 0:
        return np.polyval(num, 1j * w) / np.polyval(den, 1j * w) * np.exp(-1j * w * delay)
    z = np.exp(1j * w * sample_time)
    return np.polyval(num, z) / np.polyval(den, z) * z ** -delay


def crossings(f, w_max=1e3, points=200001):
    """Every sign change of f on a dense logarithmic grid below w_max, refined by brentq."""
    w = np.logspace(-4, math.log10(w_max), points)
    v = f(w)
    return [optimize.brentq(f, w[i], w[i + 1], xtol=1e-15, rtol=1e-14)
            for i in np.nonzero(np.sign(v[:-1]) * np.sign(v[1:]) < 0)[0]]


BANDWIDTH_CASES = [
    pytest.param([1], [1, 1], 0.0, id="1/(s+1)"),
    pytest.param([30], [1, 10], 0.0, id="30/(s+10)"),
    pytest.param([4], [1, 1.2, 4], 0.0, id="resonant second order"),
    pytest.param([1], np.poly([-1, -1, -1]), 0.2, id="1/(s+1)^3 with delay"),
    pytest.param([2, 1], [1, 3, 1], 0.0, id="zero below the poles"),
]


@pytest.mark.parametrize("num, den, delay", BANDWIDTH_CASES)
def test_bandwidth_is_the_first_3db_crossing(probe, num, den, delay):
    dc = abs(np.polyval(num, 0) / np.polyval(den, 0))
    want = crossings(lambda w: np.abs(response(num, den, 0.0, w)) - DB3 * dc)[0]
    for hz, unit in ((0, 1.0), (1, 2 * np.pi)):
        got = ok_sections(probe(f"bandwidth {delay!r} {hz}", nums(num), nums(den)))[0][0]
        assert got == pytest.approx(want / unit, rel=1e-9)


def test_bandwidth_of_first_order_lag(probe):
    assert ok_sections(probe("bandwidth 0 0", "1", "1 1"))[0][0] == pytest.approx(0.99763, abs=5e-6)
    assert ok_sections(probe("bandwidth 0 1", "1", "1 1"))[0][0] == pytest.approx(0.158777, abs=5e-7)


@pytest.mark.parametrize("num, den, want", [([1], [1, 0], "nan"), ([1, 0], [1, 1], "inf")])
def test_bandwidth_of_integrator_and_differentiator(probe, num, den, want):
    assert str(ok_sections(probe("bandwidth 0 0", nums(num), nums(den)))[0][0]) == want


# --- stability margins -------------------------------------------------------------------


def margins_reference(num, den, delay, sample_time):
    """Gain margins where Im H = 0 with Re H < 0, class -1 <= Re H < 0 first; phase
    margins in degrees where |H| = 1. A discrete function is searched below the Nyquist
    frequency."""
    h = lambda w: response(num, den, delay, w, sample_time)  # noqa: E731
    w_max = 1e3 if sample_time == 0 else math.pi / sample_time * (1 - 1e-9)
    phase_cross = [w for w in crossings(lambda w: h(w).imag, w_max) if h(w).real < 0]
    a = [(1 / abs(h(w)), w) for w in phase_cross if h(w).real >= -1]
    b = [(1 / abs(h(w)), w) for w in phase_cross if h(w).real < -1]
    gain = a + b
    phase = []
    for w in crossings(lambda w: np.abs(h(w)) - 1, w_max):
        pm = math.degrees(np.angle(h(w))) + 180
        phase.append((pm - 360 if abs(pm) > 180 else pm, w))
    return gain, phase


MARGIN_CASES = [
    pytest.param([2], np.poly([-1, -1, -1]), 0.0, 0.0, 1, id="2/(s+1)^3 stable, margin 4"),
    pytest.param([10], np.poly([-1, -1, -1]), 0.0, 0.0, 0, id="10/(s+1)^3 unstable, margin 0.8"),
    pytest.param([2], np.poly([-1, -1, -1]), 0.1, 0.0, 1, id="2/(s+1)^3 with delay 0.1 s"),
    pytest.param([5, 5], [1, 2, 0, 0], 0.0, 0.0, 1, id="double integrator with lead"),
    pytest.param([40], np.poly([-1, -2, -5]), 0.0, 0.0, 1, id="three poles, gain 40"),
    pytest.param([0.5], np.poly([0.5, 0.8]), 0.0, 0.1, 1, id="discrete, margin 1.2"),
    pytest.param([1.2], np.poly([0.5, 0.8]), 0.0, 0.1, 0, id="discrete, margin 0.5"),
    pytest.param([0.2, 0.1], np.poly([0.9, 0.6, 0.3]), 0.0, 0.1, 0, id="discrete, two phase crossovers"),
    pytest.param([0.3], np.poly([0.5, 0.8]), 2.0, 0.1, 0, id="discrete, delay of two samples, margin 7.2 before 0.91"),
]


@pytest.mark.parametrize("num, den, delay, sample_time, stable", MARGIN_CASES)
def test_stability_margins_match_crossings(probe, num, den, delay, sample_time, stable):
    stable_flag, gm, gm_freq, pm, pm_freq = ok_sections(probe(f"margins {delay!r} {sample_time!r}", nums(num),
                                                              nums(den)))
    want_gain, want_phase = margins_reference(num, den, delay, sample_time)
    assert stable_flag[0] == stable
    # Margins of at least 1 come first; within a class the root finder's order holds,
    # so compare by frequency.
    assert list(gm) == sorted(gm, key=lambda g: g < 1)
    if delay > 0 and sample_time == 0:
        # The library folds the delay into a Pade approximant, which follows the delay's
        # phase only up to a few radians: of the delay's endless crossings, the first
        # counts.
        want_gain = sorted(want_gain, key=lambda m: m[1])[:1]
        want_phase = sorted(want_phase, key=lambda m: m[1])[:1]
        keep = np.argsort(gm_freq)[:1]
        gm, gm_freq = gm[keep], gm_freq[keep]
        keep = np.argsort(pm_freq)[:1]
        pm, pm_freq = pm[keep], pm_freq[keep]
    for margins, freqs, want in ((gm, gm_freq, want_gain), (pm, pm_freq, want_phase)):
        order = np.argsort(freqs)
        want = sorted(want, key=lambda m: m[1])
        np.testing.assert_allclose(freqs[order], [w for _, w in want], rtol=1e-6)
        np.testing.assert_allclose(margins[order], [m for m, _ in want], rtol=1e-6, atol=1e-6)


def test_margins_of_the_third_order_loops(probe):
    stable, gm, gm_freq, _, _ = ok_sections(probe("margins 0", "2", nums(np.poly([-1, -1, -1]))))
    assert stable[0] == 1
    assert gm == pytest.approx([4.0], rel=1e-9) and gm_freq == pytest.approx([math.sqrt(3)], rel=1e-9)
    stable, gm, _, pm, pm_freq = ok_sections(probe("minmargins 0", "10", nums(np.poly([-1, -1, -1]))))
    assert stable[0] == 0
    assert gm == pytest.approx([0.8], rel=1e-9)
    # |H| = 1 where (1 + w^2)^(3/2) = 10; the phase there is -3 atan(w), beyond -180 degrees.
    w = math.sqrt(10 ** (2 / 3) - 1)
    assert pm_freq == pytest.approx([w], rel=1e-9)
    assert pm == pytest.approx([180 - 3 * math.degrees(math.atan(w))], rel=1e-9)
    assert pm[0] == pytest.approx(-7.0326, abs=1e-4)


def test_minimum_margins_without_crossings_are_infinite(probe):
    assert probe("minmargins 0", "1", "1 1") == "ok 1 | inf | nan | inf | nan"


# --- step responses ----------------------------------------------------------------------

STEP_CASES = [
    pytest.param([1], [1, 1], 0.0, 10.0, 0.0, id="1/(s+1)"),
    pytest.param([1, 2], [1, 1], 0.0, 10.0, 0.0, id="biproper (s+2)/(s+1)"),
    pytest.param([3], [1], 0.0, 10.0, 0.0, id="static gain 3"),
    pytest.param([4], [1, 1.2, 4], 0.0, 15.0, 0.0, id="underdamped second order"),
    pytest.param([2], np.polyadd(np.poly([-1, -1, -1]), [2]), 0.0, 20.0, 0.0, id="closed loop of 2/(s+1)^3"),
    pytest.param([1, 0.5, 0, 2], np.poly([-1, -2, -0.5 + 1j, -0.5 - 1j]).real, 2.0, 22.0, 0.0,
                 id="fourth order from a later start"),
    pytest.param([2, 1, 1], [1, 3, 3, 1], 0.0, 12.0, 0.0, id="biproper third order"),
    pytest.param([-1, 3, 2], [2, 3, 4], 0.0, 10.0, 0.5, id="biproper from state 0.5"),
    pytest.param([1, -1], [1, 2, 1], 0.0, 10.0, 0.0, id="right-half-plane zero"),
]


@pytest.mark.parametrize("num, den, t_start, t_stop, initial", STEP_CASES)
def test_step_response_matches_scipy(probe, num, den, t_start, t_stop, initial):
    n = 250
    t, y = ok_sections(probe(f"step {n} {t_start!r} {t_stop!r} {initial!r}", nums(num), nums(den)))
    np.testing.assert_array_equal(t, t_start + np.arange(n) * ((t_stop - t_start) / (n - 1)))
    order = len(den) - 1
    if order == 0:
        want = np.full(n, num[0] / den[0])
    else:
        # scipy's tf2ss uses the same controllable canonical form, so the same start state.
        _, want = signal.step((num, den), X0=np.full(order, initial), T=t - t_start)
    np.testing.assert_allclose(y, want, rtol=0, atol=1e-4)


# --- malformed requests ------------------------------------------------------------------


@pytest.mark.parametrize("line, fragment", [
    ("", "empty request"),
    ("frobnicate 1 2", "unknown command"),
    ("roots", "at least one coefficient"),
    ("roots 1 x 2", "not a number"),
    ("pade 1 -1", "whole number"),
    ("pade 1", "leading numbers"),
    ("zpk 1 2", "sections"),
    ("step 1e30 0 1 0 | 1 | 1 1", "numPoints"),
    ("step 2.5 0 1 0 | 1 | 1 1", "whole number"),
    ("step 10 0 1 0 | 1 0 0 | 1 1", "improper"),
    ("step 10 0 1 0 | 1 | 0 0", "denominator is zero"),
    ("step 10 0 inf 0 | 1 | 1 1", "finite"),
    ("margins 0 | | ", "error"),
])
def test_malformed_requests_answer_error(probe, line, fragment):
    answer = probe(line)
    assert answer.startswith("error ") and fragment in answer, answer
    assert probe("padeorder 1") == "ok 4"  # still serving


def test_step_with_fewer_than_two_points_is_empty(probe):
    assert probe("step 1 0 1 0", "1", "1 1") == "ok |"
