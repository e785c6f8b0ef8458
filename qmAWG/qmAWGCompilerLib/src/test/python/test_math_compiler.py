"""The compile-time math functions held against numpy, with the differences the
language defines: refusals (message 111) where numpy would give NaN or an infinity,
log2 through the natural logarithm, sign from the sign bit, round halves away from zero,
and sum and avg added up in list order. A probe program (path in QM_MATH_PROBE) answers
one request line with one result line."""
import decimal
import math
import os
import pathlib
import random
import struct
import sys

import numpy as np
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[5] / "testsupport" / "python"))
from line_probe import line_probe  # noqa: E402


@pytest.fixture(scope="module")
def probe():
    with line_probe(os.environ["QM_MATH_PROBE"]) as ask:
        yield ask


def double_bits(x):
    return struct.pack(">d", x).hex()


def from_bits(hex_digits):
    return struct.unpack(">d", bytes.fromhex(hex_digits))[0]


def evaluate(probe, name, values):
    """The result as a float, or the refusal's text."""
    answer = probe(" ".join(["evaluate", name] + [double_bits(v) for v in values]))
    status, _, rest = answer.partition(" ")
    if status == "error":
        kind, _, message = rest.partition(" ")
        assert kind == "math", answer
        return message
    assert status == "ok", answer
    return from_bits(rest)


def invalid(name):
    return f"{name}: invalid argument"


def np1(function):
    def apply(x):
        with np.errstate(all="ignore"):
            return float(function(np.float64(x)))
    return apply


def refusing(test, name, function):
    def apply(x):
        return invalid(name) if test(x) else function(x)
    return apply


def round_half_away(x):
    if not math.isfinite(x) or abs(x) >= 2.0 ** 52:  # already whole
        return x
    rounded = float(decimal.Decimal(x).quantize(decimal.Decimal(1), rounding=decimal.ROUND_HALF_UP))
    return math.copysign(rounded, x) if rounded == 0 else rounded


def log2_through_ln(x):
    with np.errstate(all="ignore"):
        return float(np.log(np.float64(x)) / 0.6931471805599453)


OUTSIDE_UNIT = lambda x: x > 1 or x < -1  # noqa: E731
NEGATIVE = lambda x: x < 0  # noqa: E731

# name -> (reference, whether the libraries may differ in the last bits)
UNARY = {
    "abs": (np1(np.abs), False),
    "acos": (refusing(OUTSIDE_UNIT, "acos", np1(np.arccos)), True),
    "acosh": (refusing(lambda x: x < 1, "acosh", np1(np.arccosh)), True),
    "asin": (refusing(OUTSIDE_UNIT, "asin", np1(np.arcsin)), True),
    "asinh": (np1(np.arcsinh), True),
    "atan": (np1(np.arctan), True),
    "atanh": (refusing(lambda x: x >= 1 or x <= -1, "atanh", np1(np.arctanh)), True),
    "cos": (np1(np.cos), True),
    "cosh": (np1(np.cosh), True),
    "exp": (np1(np.exp), True),
    "ln": (refusing(NEGATIVE, "ln", np1(np.log)), True),
    "log": (refusing(NEGATIVE, "log", np1(np.log10)), True),
    "log10": (refusing(NEGATIVE, "log10", np1(np.log10)), True),
    "log2": (refusing(NEGATIVE, "log2", log2_through_ln), True),
    "sign": (lambda x: math.copysign(1.0, x), False),
    "sin": (np1(np.sin), True),
    "sinh": (np1(np.sinh), True),
    "sqrt": (np1(np.sqrt), False),
    "tan": (np1(np.tan), True),
    "tanh": (np1(np.tanh), True),
    "ceil": (np1(np.ceil), False),
    "round": (round_half_away, False),
    "floor": (np1(np.floor), False),
}


def same(result, expected, loose):
    """Exact, except for transcendental functions: numpy's vectorised implementations
    and the C library's may differ by up to 4 units in the last place."""
    if isinstance(expected, str) or isinstance(result, str):
        return result == expected
    if math.isnan(expected):
        return math.isnan(result)
    if not loose or math.isinf(expected) or expected == 0:
        return result == expected and math.copysign(1, result) == math.copysign(1, expected)
    return abs(result - expected) <= 4 * np.spacing(abs(expected))


def arguments(seed):
    rng = random.Random(seed)
    specials = [0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                4503599627370497.0, 100.0, 8.0, 1e-300, 5e-324, -5e-324, 710.0, -745.5, 1e308, -1e308, math.inf,
                -math.inf, math.nan, -math.nan, np.nextafter(1.0, 2.0), np.nextafter(1.0, 0.0),
                np.nextafter(-1.0, -2.0), np.nextafter(-1.0, 0.0), math.pi / 2, math.pi]
    randoms = [rng.uniform(-1.2, 1.2) for _ in range(150)]
    randoms += [rng.uniform(-1, 1) * 10.0 ** rng.uniform(-20, 20) for _ in range(250)]
    return [float(v) for v in specials + randoms]


@pytest.mark.parametrize("name", sorted(UNARY))
def test_unary_functions(probe, name):
    reference, loose = UNARY[name]
    for x in arguments(seed=len(name)):
        result = evaluate(probe, name, [x])
        assert same(result, reference(x), loose), (name, x, result, reference(x))


def sequential_sum(values):
    total = 0.0
    for v in values:
        total += v
    return total


def np_reduce(function):
    def apply(values):
        with np.errstate(all="ignore"):
            return float(function(np.array(values, dtype=np.float64)))
    return apply


LISTS = {
    "sum": sequential_sum,
    "avg": lambda values: sequential_sum(values) / len(values),
    "max": np_reduce(np.max),
    "min": np_reduce(np.min),
}


def value_lists(seed):
    rng = random.Random(seed)
    lists = [[1.0, 2.0, 4.0], [5.0], [-0.0, 0.0], [0.0, -0.0], [1.0, math.nan, 2.0], [math.nan, 1.0],
             [math.inf, -math.inf], [1e308, 1e308], [0.1] * 10, [1e16, 1.0, -1e16]]
    for _ in range(200):
        lists.append([rng.uniform(-1, 1) * 10.0 ** rng.uniform(-5, 5) for _ in range(rng.randint(1, 40))])
    return lists


@pytest.mark.parametrize("name", sorted(LISTS))
def test_list_functions(probe, name):
    for values in value_lists(seed=len(name)):
        result = evaluate(probe, name, values)
        assert same(result, LISTS[name](values), False), (name, values, result)


def test_pow_matches_numpy(probe):
    rng = random.Random(7)
    pairs = [(2.0, 10.0), (-8.0, 1.0 / 3.0), (0.0, -1.0), (-0.0, -1.0), (-1.0, math.inf), (math.nan, 0.0),
             (1.0, math.nan), (-2.0, 0.5), (10.0, 308.5)]
    pairs += [(rng.uniform(-10, 10), rng.uniform(-10, 10)) for _ in range(300)]
    for base, exponent in pairs:
        with np.errstate(all="ignore"):
            expected = float(np.power(np.float64(base), np.float64(exponent)))
        assert same(evaluate(probe, "pow", [base, exponent]), expected, True), (base, exponent)


def test_refusals(probe):
    assert evaluate(probe, "pow", [2.0]) == "function 'pow' accepts exactly two arguments"
    assert evaluate(probe, "pow", [2.0, 3.0, 4.0]) == "function 'pow' accepts exactly two arguments"
    assert evaluate(probe, "sin", [1.0, 2.0]) == "function 'sin' accepts a single argument"
    assert evaluate(probe, "sin", []) == "function 'sin' accepts a single argument"
    assert evaluate(probe, "cube", [1.0]) == "calling unknown function 'cube'"
    assert evaluate(probe, "Sin", [1.0]) == "calling unknown function 'Sin'"
    # An empty list is never admitted by has(); evaluate refuses it rather than guess.
    for name in ("avg", "max", "min"):
        assert evaluate(probe, name, []) == invalid(name)
    assert evaluate(probe, "sum", []) == 0.0


@pytest.mark.parametrize("name", sorted(UNARY) + sorted(LISTS) + ["pow", "cube", "", "SIN"])
def test_has(probe, name):
    def has(count, any_count):
        answer = probe(f"has {name or '-'} {count} {int(any_count)}")
        assert answer in ("ok 0", "ok 1"), answer
        return answer == "ok 1"

    unary, listed = name in UNARY, name in LISTS or name == "pow"
    for count in (0, 1, 2, 5):
        assert has(count, False) == ((unary and count == 1) or (listed and count >= 1)), count
        assert has(count, True) == (unary or listed), count
