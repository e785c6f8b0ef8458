"""The CSV waveform reader held against numpy's own reading of the same files.

Random plain tables (numbers and device sample words, columns or lines as channels, every
separator, CRLF line ends) and headed tables are written to a temporary folder; the probe
(path in QM_CSV_PROBE) answers with what the library reads, and np.loadtxt with the word
conversions done here in Python says what it should be. The cache of parsed files is held
against hashlib's SHA-1 of the file and pyelftools' reading of the cache file."""
import hashlib
import os
import pathlib
import struct
import sys

import elftools.elf.elffile
import numpy as np
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[5] / "testsupport" / "python"))
from line_probe import line_probe  # noqa: E402

PROBE = os.environ.get("QM_CSV_PROBE")
pytestmark = pytest.mark.skipif(not PROBE, reason="QM_CSV_PROBE not set")
SEPARATORS = [",", ";", " ", "\t"]


@pytest.fixture(scope="module")
def ask():
    with line_probe(PROBE) as ask:
        yield ask


def big_endian_doubles(text):
    """The probe writes each double's bits as 16 hex digits, most significant first."""
    return np.array([struct.unpack(">d", bytes.fromhex(text[i:i + 16]))[0] for i in range(0, len(text), 16)])


def read_signal(ask, path, device_type):
    answer = ask(f"read {device_type} {str(path).encode().hex()}")
    assert answer.startswith("ok "), answer
    _, channels, fmt, columns, integers, samples, markers, usage = answer.split(" ")
    def from_hex(text):
        return b"" if text == "-" else bytes.fromhex(text)
    return dict(channels=int(channels), format=int(fmt), columns=int(columns), integers=int(integers),
                samples=big_endian_doubles(samples) if samples != "-" else np.array([]),
                markers=np.frombuffer(from_hex(markers), dtype=np.uint8),
                usage=np.frombuffer(from_hex(usage), dtype=np.uint8))


def write_table(path, rows, separator, number_format, crlf):
    end = "\r\n" if crlf else "\n"
    with open(path, "w", newline="") as f:
        for row in rows:
            f.write(separator.join(number_format % v for v in row) + end)


def interleaved(table, columns_are_channels):
    """Sample k of channel c at k * channels + c."""
    return table.reshape(-1) if columns_are_channels else table.T.reshape(-1)


@pytest.mark.parametrize("seed", range(40))
def test_number_tables_read_like_numpy(ask, tmp_path, seed):
    rng = np.random.default_rng(seed)
    channels = int(rng.integers(1, 5))
    # Columns are the channels unless the lines are fewer than the columns.
    lines_are_channels = bool(rng.integers(0, 2))
    frames = int(rng.integers(channels + 1 if lines_are_channels else channels, 40))
    shape = (channels, frames) if lines_are_channels else (frames, channels)
    table = rng.uniform(-1.0, 1.0, size=shape) * 10.0 ** rng.integers(-3, 4)
    separator = SEPARATORS[seed % 4]
    path = tmp_path / "w.csv"
    write_table(path, table, separator, ["%.17g", "%.6e", "%.9f"][seed % 3], crlf=seed % 5 == 0)
    expected = np.loadtxt(path, delimiter=None if separator in " \t" else separator, ndmin=2)
    got = read_signal(ask, path, seed % 2)
    assert (got["channels"], got["columns"], got["integers"]) == (channels, 0 if lines_are_channels else 1, 0)
    np.testing.assert_array_equal(got["samples"], interleaved(expected, not lines_are_channels))
    assert not got["markers"].any() and not got["usage"].any()


def words14(words):
    return (words & 0xFFFC).astype(np.uint16).view(np.int16) / 32767.0


def words18(words):
    return ((words >> 2) & 0xFFFF).astype(np.uint16).view(np.int16) / 32767.0


@pytest.mark.parametrize("seed", range(30))
@pytest.mark.parametrize("device_type", [0, 1])
def test_integer_tables_are_device_words(ask, tmp_path, seed, device_type):
    rng = np.random.default_rng(1000 + seed)
    channels = int(rng.integers(1, 4))
    frames = int(rng.integers(channels, 30))
    top = 1 << (16 if device_type == 0 else 18)
    words = rng.integers(0, top, size=(frames, channels), dtype=np.int64)
    path = tmp_path / "words.csv"
    write_table(path, words, SEPARATORS[seed % 4], "%d", crlf=seed % 3 == 0)
    expected = np.loadtxt(path, delimiter=None if SEPARATORS[seed % 4] in " \t" else SEPARATORS[seed % 4],
                          dtype=np.int64, ndmin=2)
    got = read_signal(ask, path, device_type)
    assert got["integers"] == 1 and got["channels"] == channels
    flat = expected.reshape(-1)
    np.testing.assert_array_equal(got["samples"], words14(flat) if device_type == 0 else words18(flat))
    np.testing.assert_array_equal(got["markers"], flat & 3)
    np.testing.assert_array_equal(got["usage"], np.bitwise_or.reduce(expected & 3, axis=0))


@pytest.mark.parametrize("seed", range(20))
def test_headed_tables_drop_the_time_column(ask, tmp_path, seed):
    rng = np.random.default_rng(2000 + seed)
    # A header of one channel name announces time-value records instead.
    channels = int(rng.integers(2, 6))
    frames = int(rng.integers(channels, 50))
    values = rng.normal(size=(frames, channels))
    times = np.arange(frames) * 1e-9
    path = tmp_path / "headed.csv"
    with open(path, "w") as f:
        f.write("% Time (s), " + ", ".join(f"Channel {c + 1}" for c in range(channels)) + "\n")
        for t, row in zip(times, values):
            f.write(", ".join("%.17g" % v for v in (t, *row)) + "\n")
    expected = np.loadtxt(path, comments="%", delimiter=",", ndmin=2)[:, 1:]
    got = read_signal(ask, path, 0)
    assert (got["format"], got["channels"]) == (2, channels)
    np.testing.assert_array_equal(got["samples"], expected.reshape(-1))


def test_refusals_name_the_file(ask, tmp_path):
    path = tmp_path / "bad.csv"
    path.write_text("1.0,2.0\n3.0\n")
    assert ask(f"read 0 {str(path).encode().hex()}") == \
        f"error csv CSV file '{path}' has an inconsistent number of channels"
    assert ask("read 2 00").startswith("error bad_request")


@pytest.mark.parametrize("size", [0, 3, 1023, 1024, 1025, 5000])
def test_cache_key_is_the_sha1_of_the_bytes(ask, tmp_path, size):
    data = np.random.default_rng(size).integers(0, 256, size=size, dtype=np.uint8).tobytes()
    path = tmp_path / "bytes.csv"
    path.write_bytes(data)
    assert ask(f"key {str(path).encode().hex()}") == "ok " + hashlib.sha1(data).hexdigest()


@pytest.mark.parametrize("device_type", [0, 1])
def test_cache_files_are_plain_elf_files(ask, tmp_path, device_type):
    rng = np.random.default_rng(7 + device_type)
    words = rng.integers(0, 1 << 16, size=(24, 2), dtype=np.int64)
    source = tmp_path / "words.csv"
    write_table(source, words, ",", "%d", crlf=False)
    folder = tmp_path / "cache"
    answer = ask(f"cached {device_type} {str(folder).encode().hex()} {str(source).encode().hex()}")
    assert answer.startswith("ok "), answer
    cache_file = bytes.fromhex(answer[3:]).decode()
    assert pathlib.Path(cache_file).name == "csv" + hashlib.sha1(source.read_bytes()).hexdigest() + ".wave"
    with open(cache_file, "rb") as f:
        elf = elftools.elf.elffile.ELFFile(f)
        assert (elf.elfclass, elf.little_endian, elf["e_type"]) == (32, True, "ET_DYN")  # file type 3
        names = [s.name for s in elf.iter_sections()]
        assert names == ["", ".shstrtab", ".format", ".file_name", ".channels", ".marker_bits", ".data", ".marker"]
        data = {name: elf.get_section_by_name(name).data() for name in names[2:]}
    flat = words.reshape(-1)
    assert data[".format"] == b"3"
    assert data[".file_name"] == str(source).encode()
    assert data[".channels"] == struct.pack("<I", 2)
    assert data[".marker_bits"] == bytes(np.bitwise_or.reduce(words & 3, axis=0).astype(np.uint8))
    expected = words14(flat) if device_type == 0 else words18(flat)
    np.testing.assert_array_equal(np.frombuffer(data[".data"], dtype="<f8"), expected)
    assert data[".marker"] == bytes((flat & 3).astype(np.uint8))
