"""Images the compiler facade writes for whole programs, read by tools that are not ours:
binutils' readelf must read them without a warning, pyelftools must find the section list
and segments an image of the device carries, zlib must inflate compressed sections back to
the text, and json must load every JSON section. A probe program (path in QM_FACADE_PROBE)
compiles a program file through the facade and writes the image."""
import json
import math
import os
import pathlib
import struct
import subprocess
import sys
import zlib

import pytest
from elftools.elf.elffile import ELFFile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[5] / "testsupport" / "python"))
from line_probe import line_probe  # noqa: E402

READELF = "/usr/bin/readelf"

PROGRAM = """// a pulse with a marker, played in a loop
wave pulse = gauss(128, 1.0, 64, 16) + marker(128, 1);
wave noise = randomUniform(64, 0.5);
var i;
for (i = 0; i < 4; i++) {
  playWave(pulse);
  playWave(noise);
  setUserReg(1, i);
}
waitWave();
"""

METADATA = [".filename", ".c", ".asm", ".linenr", ".nodes", ".channels", ".timing", ".waveforms",
            ".arguments", ".version_json", ".version_bin"]
VERSIONS = {
    "VRZ": (b'{"compiler":"63834","target":"vantrel","bitstream":"38322"}\n',
            bytes.fromhex("5af90000") + b"vant" + bytes.fromhex("b2950000 00000000")),
    "TORVA": (b'{"compiler":"63834","target":"dobrek","bitstream":"59846"}\n',
              bytes.fromhex("5af90000") + b"dobr" + bytes.fromhex("c6e90000 00000000")),
}
BASES = {"VRZ": 0xD0000000, "TORVA": 0x80000000}


@pytest.fixture(scope="module")
def probe():
    with line_probe(os.environ["QM_FACADE_PROBE"]) as ask:
        yield ask


def compile_image(probe, folder, device, compress, timing, name, waves=()):
    source = folder / "program.seq"
    source.write_text(PROGRAM)
    output = folder / name
    answer = probe(f"compile {device} {int(compress)} {int(timing)} {source} {output} {' '.join(map(str, waves))}".rstrip())
    assert answer.startswith("ok "), answer
    return source, output


def sections_of(path):
    with open(path, "rb") as f:
        elf = ELFFile(f)
        return elf.header, [(s.name, s.data(), s["sh_flags"], s["sh_addralign"]) for s in elf.iter_sections()], [
            (seg["p_vaddr"], seg["p_flags"], seg["p_align"]) for seg in elf.iter_segments()]


@pytest.mark.parametrize("device", ["VRZ", "TORVA"])
@pytest.mark.parametrize("compress", [False, True])
def test_images_read_back_with_outside_tools(probe, tmp_path, device, compress):
    source, output = compile_image(probe, tmp_path, device, compress, timing=True, name="image.elf")
    result = subprocess.run([READELF, "-hlSW", str(output)], capture_output=True, text=True, check=False)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Warning" not in result.stdout + result.stderr
    assert "EXEC (Executable file)" in result.stdout

    header, sections, segments = sections_of(output)
    names = [s[0] for s in sections]
    waves = [n for n in names if n.startswith(".wf_")]
    assert len(waves) == 2
    assert names == ["", ".shstrtab"] + waves + [".text"] + METADATA
    data = {s[0]: s[1] for s in sections}

    # Waveform segments at their addresses, then the program behind them at the entry.
    assert [s[1:] for s in segments] == [(4, 64)] * len(waves) + [(5, 64)]
    assert header.e_entry == segments[-1][0]
    assert segments[0][0] >= BASES[device]
    assert len(data[".text"]) % 4 == 0 and data[".text"]

    text = source.read_bytes()
    if compress:
        assert data[".c"][:2] == b"\x78\xda" and data[".asm"][:2] == b"\x78\xda"
        assert zlib.decompress(data[".c"]) == text
        listing = zlib.decompress(data[".asm"])
    else:
        assert data[".c"] == text
        listing = data[".asm"]
    # One listing line per instruction record; the line table's rows point into it.
    lines = listing.decode().splitlines()
    assert lines and listing.endswith(b"\n")
    rows = list(struct.iter_unpack("<4i", data[".linenr"]))
    assert rows and [r[0] for r in rows] == list(range(len(rows)))
    assert all(r[0] == r[1] and 1 <= r[2] <= len(lines) and 0 <= r[3] <= text.count(b"\n") + 1 for r in rows)

    assert data[".filename"] == b"image.elf"
    assert len(data[".channels"]) == 8
    assert len(data[".nodes"]) % 4 == 0
    for name in (".timing", ".waveforms", ".arguments", ".version_json"):
        assert data[name].endswith(b"\n"), name
        json.loads(data[name])
    described = json.loads(data[".waveforms"])
    assert len(described["waveforms"]) == len(waves)
    assert json.loads(data[".arguments"]) == {"destination": str(output), "source": str(source), "waves": ""}
    assert (data[".version_json"], data[".version_bin"]) == VERSIONS[device]


def test_compressed_and_plain_images_hold_the_same_listing(probe, tmp_path):
    _, plain = compile_image(probe, tmp_path, "VRZ", False, False, "plain.elf")
    _, packed = compile_image(probe, tmp_path, "VRZ", True, False, "packed.elf")
    plain_data = {s[0]: s[1] for s in sections_of(plain)[1]}
    packed_data = {s[0]: s[1] for s in sections_of(packed)[1]}
    assert zlib.decompress(packed_data[".asm"]) == plain_data[".asm"]
    assert plain_data[".text"] == packed_data[".text"]
    assert plain_data[".timing"] == b""


def test_waveform_paths_are_listed_in_the_arguments(probe, tmp_path):
    waves = tmp_path / "waves"
    waves.mkdir()
    raw = [(k * 0x800 + (k & 3)) & 0xFFFF for k in range(32)]
    (waves / "ramp.wave").write_bytes(struct.pack("<32H", *raw))
    missing = tmp_path / "missing"
    source = tmp_path / "program.seq"
    source.write_text("playWave(\"ramp\");\nwaitWave();\n")
    output = tmp_path / "image.elf"
    answer = probe(f"compile VRZ 0 0 {source} {output} {waves} {missing}")
    assert answer.startswith("ok "), answer
    assert bytes.fromhex(answer.split()[1]).decode() == f"Warning: waveform '{missing}' does not exist\n"
    data = {s[0]: s[1] for s in sections_of(output)[1]}
    assert json.loads(data[".arguments"])["waves"] == [str(waves), str(missing)]
    # Each raw word read as a sample (marker bits cleared, signed, over 32767) and its
    # marker bits, written again as a 14-bit device word with the same marker bits.
    expected = []
    for w in raw:
        sample = max(-1.0, min(1.0, struct.unpack("<h", struct.pack("<H", w & 0xFFFC))[0] / 32767.0))
        scaled = int(math.copysign(math.floor(abs(sample * 8191) + 0.5), sample))
        expected.append(((scaled << 2) + (w & 3)) & 0xFFFF)
    assert list(struct.unpack("<32H", data[".wf_ramp"])) == expected
