"""The compiler's compile-time Value conversions held against Python's own: numpy's
int32/uint32 views for the double-to-integer rules, the C library's strtol, strtoul and
strtod (through ctypes, with errno) for texts, and '%f' for printing doubles. A probe
program (path in QM_VALUE_PROBE) answers one request line with one result line."""
import ctypes
import ctypes.util
import errno
import math
import os
import pathlib
import sys
import struct

import numpy as np
import pytest

TWO31 = 2.0 ** 31
TWO32 = 2.0 ** 32

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[5] / "testsupport" / "python"))
from line_probe import line_probe  # noqa: E402

LIBC = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
LIBC.strtol.restype = ctypes.c_long
LIBC.strtol.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int]
LIBC.strtoul.restype = ctypes.c_ulong
LIBC.strtoul.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int]
LIBC.strtod.restype = ctypes.c_double
LIBC.strtod.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]


@pytest.fixture(scope="module")
def probe():
    with line_probe(os.environ["QM_VALUE_PROBE"]) as ask:
        yield ask


# --- encoding of requests and answers --------------------------------------------------


def double_bits(x):
    return struct.pack(">d", x).hex()


def from_bits(hex_digits):
    return struct.unpack(">d", bytes.fromhex(hex_digits))[0]


def text_hex(data):
    return data.hex() if data else "-"


def value(kind, payload):
    if kind == "double":
        return f"double {double_bits(payload)}"
    if kind == "string":
        return f"string {text_hex(payload)}"
    if kind == "bool":
        return f"bool {int(payload)}"
    return f"{kind} {payload}"


def ask_value(probe, operation, kind, payload):
    """The probe's answer as a Python value, or the name of the error."""
    answer = probe(f"{operation} {value(kind, payload)}")
    status, _, result = answer.partition(" ")
    if status == "error":
        assert not result.startswith("bad_request"), answer
        return result
    assert status == "ok", answer
    if operation == "toDouble":
        return from_bits(result)
    if operation == "toString":
        return b"" if result == "-" else bytes.fromhex(result)
    return int(result)


# --- references --------------------------------------------------------------------------


def signed_view(unsigned):
    return int(np.array([unsigned], dtype=np.uint32).view(np.int32)[0])


def low32(number):
    """The low 32 bits of a 64-bit number, as an unsigned 32-bit number."""
    return number & 0xFFFFFFFF


def ref_double_to_uint(x):
    if math.isnan(x):
        return 0
    if x <= -1.0:
        return "negative_overflow"
    if x >= TWO32:
        return "positive_overflow"
    return int(np.array([max(math.trunc(x), 0)], dtype=np.uint32)[0])


def ref_double_to_int(x):
    if math.isnan(x):
        return -(2 ** 31)
    if x <= -TWO31 - 1.0:
        return "negative_overflow"
    if x < TWO31:
        return int(np.array([math.trunc(x)], dtype=np.int32)[0])
    unsigned = ref_double_to_uint(x)
    return unsigned if isinstance(unsigned, str) else signed_view(unsigned)


def c_call(function, data):
    """Calls a C conversion and returns (result, characters used, errno)."""
    buffer = ctypes.create_string_buffer(data)
    end = ctypes.c_char_p()
    ctypes.set_errno(0)
    result = function(buffer, ctypes.byref(end), *([10] if function is not LIBC.strtod else []))
    used = ctypes.cast(end, ctypes.c_void_p).value - ctypes.addressof(buffer)
    return result, used, ctypes.get_errno()


def ref_text(function, data):
    result, used, error = c_call(function, data)
    if used == 0:
        return "invalid_argument"
    if error == errno.ERANGE:
        return "out_of_range"
    return result


def ref_text_to_int(data):
    number = ref_text(LIBC.strtol, data)
    return number if isinstance(number, str) else signed_view(low32(number))


def ref_text_to_uint(data):
    number = ref_text(LIBC.strtoul, data)
    return number if isinstance(number, str) else low32(number)


def ref_double_text(x):
    # C's printf keeps the sign of a NaN, which Python's '%f' drops.
    if math.isnan(x):
        return b"-nan" if math.copysign(1.0, x) < 0 else b"nan"
    return ("%f" % x).encode()


# --- tables of inputs ----------------------------------------------------------------------


def neighbours(x):
    return [float(np.nextafter(x, -math.inf)), x, float(np.nextafter(x, math.inf))]


EDGE_DOUBLES = [
    0.0, -0.0, 0.3, -0.3, 0.999999, -0.999999, 1.0, -1.0, -1.5, 2.5, -2.5, 1e-320, -1e-320,
    *neighbours(TWO31), *neighbours(-TWO31), *neighbours(-TWO31 - 1.0), *neighbours(TWO32), *neighbours(TWO32 - 1.0),
    *neighbours(-1.0), 2147483647.9, -2147483648.9, 3000000000.5, 4294967295.9, 1e20, -1e20, 1.7976931348623157e308,
    -1.7976931348623157e308, math.inf, -math.inf, math.nan, -math.nan,
    struct.unpack(">d", bytes.fromhex("7ff0000000000001"))[0],  # a signalling-pattern NaN
    struct.unpack(">d", bytes.fromhex("fff8000000000123"))[0],  # a negative NaN with payload
]


def random_doubles(count=400, seed=20261214):
    rng = np.random.default_rng(seed)
    spread = [rng.uniform(-3e9, 5e9, count // 4), rng.uniform(-2.0, 2.0, count // 4),
              rng.normal(0.0, 1e12, count // 4), rng.uniform(TWO31 - 100, TWO32 + 100, count // 4)]
    return [float(x) for part in spread for x in part]


DOUBLES = EDGE_DOUBLES + random_doubles()
DOUBLE_IDS = [double_bits(x) for x in DOUBLES]

EDGE_TEXTS = [
    b"", b" ", b"0", b"-0", b"+0", b"12abc", b" -7", b"\t\n\v\f\r 42", b"+ 5", b"- 5", b"--5", b"+-5", b"abc",
    b"4294967297", b"4294967295", b"4294967296", b"-1", b"-2147483648", b"-2147483649", b"2147483648",
    b"9223372036854775807", b"9223372036854775808", b"-9223372036854775808", b"-9223372036854775809",
    b"18446744073709551615", b"18446744073709551616", b"-18446744073709551615", b"-18446744073709551616",
    b"99999999999999999999999", b"0x10", b"1e5", b"1.5", b".5", b"-.5e1x", b"5.", b"1,5", b"inf", b"-Infinity",
    b"nan", b"NAN(123)", b"0x1p3", b"1e308", b"1e309", b"-1e309", b"1e-400", b"4.9e-324", b"2.5e", b"e5",
    b"00000000000000000000000000012", b"true", b"True", b"1",
]


def random_texts(count=400, seed=7):
    rng = np.random.default_rng(seed)
    alphabet = list(b" \t+-0123456789.eExXa")
    return [bytes(rng.choice(alphabet, size=int(rng.integers(0, 14)))) for _ in range(count)]


TEXTS = EDGE_TEXTS + random_texts()
TEXT_IDS = [repr(t) for t in TEXTS]


# --- doubles -------------------------------------------------------------------------------


@pytest.mark.parametrize("x", DOUBLES, ids=DOUBLE_IDS)
def test_double_conversions(probe, x):
    assert ask_value(probe, "toInt", "double", x) == ref_double_to_int(x)
    assert ask_value(probe, "toUint", "double", x) == ref_double_to_uint(x)
    assert ask_value(probe, "toBool", "double", x) == int(x != 0.0)
    assert double_bits(ask_value(probe, "toDouble", "double", x)) == double_bits(x)
    assert ask_value(probe, "toString", "double", x) == ref_double_text(x)


def test_double_rule_examples_match_the_numpy_view():
    # The reference itself, on the examples the rule is known by.
    assert ref_double_to_int(3000000000.5) == -1294967296
    assert ref_double_to_int(4294967295.9) == -1
    assert ref_double_to_int(2147483648.0) == -2147483648
    assert ref_double_text(1e20) == b"100000000000000000000.000000"


# --- integers and flags ----------------------------------------------------------------------

INTS = [0, 1, -1, 7, -7, 2 ** 31 - 1, -(2 ** 31), 123456789, -987654321]
UINTS = [0, 1, 7, 2 ** 31 - 1, 2 ** 31, 2 ** 32 - 1, 3000000000]


@pytest.mark.parametrize("n", INTS)
def test_int_conversions(probe, n):
    assert ask_value(probe, "toInt", "int", n) == n
    assert ask_value(probe, "toUint", "int", n) == (n if n >= 0 else "negative_overflow")
    assert ask_value(probe, "toBool", "int", n) == int(n != 0)
    assert ask_value(probe, "toDouble", "int", n) == float(n)
    assert ask_value(probe, "toString", "int", n) == str(n).encode()


@pytest.mark.parametrize("n", UINTS)
def test_uint_conversions(probe, n):
    assert ask_value(probe, "toInt", "uint", n) == (n if n < 2 ** 31 else "positive_overflow")
    assert ask_value(probe, "toUint", "uint", n) == n
    assert ask_value(probe, "toBool", "uint", n) == int(n != 0)
    assert ask_value(probe, "toDouble", "uint", n) == float(n)
    assert ask_value(probe, "toString", "uint", n) == str(n).encode()


@pytest.mark.parametrize("flag", [False, True])
def test_bool_conversions(probe, flag):
    for operation in ("toInt", "toUint", "toBool"):
        assert ask_value(probe, operation, "bool", flag) == int(flag)
    assert ask_value(probe, "toDouble", "bool", flag) == float(flag)
    assert ask_value(probe, "toString", "bool", flag) == str(int(flag)).encode()


# --- texts ---------------------------------------------------------------------------------


@pytest.mark.parametrize("data", TEXTS, ids=TEXT_IDS)
def test_text_conversions(probe, data):
    assert ask_value(probe, "toInt", "string", data) == ref_text_to_int(data)
    assert ask_value(probe, "toUint", "string", data) == ref_text_to_uint(data)
    assert ask_value(probe, "toBool", "string", data) == int(data == b"true")
    want = ref_text(LIBC.strtod, data)
    got = ask_value(probe, "toDouble", "string", data)
    if isinstance(want, str):
        assert got == want
    else:
        assert double_bits(got) == double_bits(want)
    assert ask_value(probe, "toString", "string", data) == data


# --- the default value and equality ----------------------------------------------------------


@pytest.mark.parametrize("operation", ["toInt", "toUint", "toBool", "toDouble", "toString"])
def test_default_value_refuses_conversions(probe, operation):
    assert ask_value(probe, operation, "none", "-") == "value_exception"


EQUALITY = [
    pytest.param("double", math.nan, "double", math.nan, "0", id="NaN equals nothing"),
    pytest.param("double", 0.0, "double", -0.0, "1", id="zero equals minus zero"),
    pytest.param("int", 1, "uint", 1, "0", id="tags differ"),
    pytest.param("int", 0, "bool", False, "0", id="int 0 is not false"),
    pytest.param("string", b"a b", "string", b"a b", "1", id="same bytes"),
    pytest.param("string", b"a\x00b", "string", b"a\x00c", "0", id="bytes after a zero count"),
    pytest.param("none", "-", "int", 0, "0", id="default against a value"),
    pytest.param("none", "-", "none", "-", "error value_exception", id="two defaults"),
]


@pytest.mark.parametrize("kind_a, a, kind_b, b, want", EQUALITY)
def test_equality(probe, kind_a, a, kind_b, b, want):
    answer = probe(f"equal {value(kind_a, a)} {value(kind_b, b)}")
    assert answer == (want if want.startswith("error") else f"ok {want}")


def test_probe_reports_bad_requests_and_goes_on(probe):
    assert probe("toInt int x").startswith("error bad_request")
    assert probe("frobnicate int 1").startswith("error bad_request")
    assert probe("toInt int 5") == "ok 5"
