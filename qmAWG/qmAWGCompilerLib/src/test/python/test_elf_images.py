"""Images written by the library's ELF writer, held against two readers that are not
ours: binutils' readelf must read them without a warning, and pyelftools must find every
header field, section, segment, flag and alignment the image format fixes, with the
layout rules between them. The waveform sections' words are computed here again from the
samples. A probe program (path in QM_ELF_PROBE) writes each image from a request line and
reads sections back with the library's reader, which must agree with pyelftools."""
import json
import math
import os
import pathlib
import struct
import subprocess
import sys

import pytest
from elftools.elf.elffile import ELFFile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[5] / "testsupport" / "python"))
from line_probe import line_probe  # noqa: E402

READELF = "/usr/bin/readelf"


@pytest.fixture(scope="module")
def probe():
    with line_probe(os.environ["QM_ELF_PROBE"]) as ask:
        yield ask


# --- what an image is made of ----------------------------------------------------------


class Wave:
    def __init__(self, name, address, channels, usage, samples, markers):
        self.name, self.address, self.channels = name, address, channels
        self.usage, self.samples, self.markers = usage, samples, markers


def section(name, data):
    return ("section", name, data)


def text(words):
    return ("text", words)


def entry(address):
    return ("entry", address)


def wave(w, wave_format):
    return ("wave", w, wave_format)


def hexlist(items, fmt):
    return ",".join(fmt(i) for i in items) if items else "-"


def write_request(path, file_type, items):
    parts = [f"write {path} {file_type}"]
    for item in items:
        if item[0] == "entry":
            parts.append(f"entry={item[1]:x}")
        elif item[0] == "section":
            parts.append(f"section={item[1]}:{item[2].hex() or '-'}")
        elif item[0] == "text":
            parts.append("text=" + hexlist(item[1], lambda w: f"{w:x}"))
        else:
            w, wave_format = item[1], item[2]
            parts.append(
                f"wave={w.name}:{w.address:x}:{w.channels}:{wave_format}:{hexlist(w.usage, str)}:"
                f"{hexlist(w.samples, float.hex)}:{hexlist(w.markers, str)}"
            )
    return " ".join(parts)


# --- the device words, from the word formats -----------------------------------------------


def scaled(sample, scale):
    clamped = max(-1.0, min(1.0, sample))
    return int(math.copysign(math.floor(abs(clamped * scale) + 0.5), clamped))


def word(sample, marker, bits):
    if math.isnan(sample):
        return marker & {16: 0, 15: 1, 14: 3}[bits]
    if bits == 16:
        return scaled(sample, 32767) & 0xFFFF
    if bits == 15:
        return ((scaled(sample, 16383) << 1) + (marker & 1)) & 0xFFFF
    return ((scaled(sample, 8191) << 2) + (marker & 3)) & 0xFFFF


def words_of(w, wave_format):
    used = 0
    for u in w.usage[: w.channels]:
        used |= u & 3
    bits = 14 if wave_format != 1 else {0: 16, 1: 15}.get(used, 14)
    return struct.pack(f"<{len(w.samples)}H", *(word(s, m, bits) for s, m in zip(w.samples, w.markers)))


# --- the images ----------------------------------------------------------------------------


VERSION_JSON = b'{"compiler":"63834","target":"vantrel","bitstream":"38322"}'
VERSION_BIN = bytes.fromhex("5AF9000076616E74B295000000000000")


def data_sections(name, source, timing=b""):
    arguments = json.dumps({"destination": "/tmp/" + name, "waves": ""}, separators=(",", ":")).encode()
    return [
        section(".filename", name.encode()),
        section(".c", source),
        section(".asm", b"\tnop\n\tend\n"),
        section(".linenr", struct.pack("<8i", 0, 0, 1, 1, 1, 1, 2, 0)),
        section(".nodes", b""),
        section(".channels", struct.pack("<2I", 3, 0)),
        section(".timing", timing),
        section(".waveforms", b'{"waveforms":""}\n'),
        section(".arguments", arguments),
        section(".version_json", VERSION_JSON),
        section(".version_bin", VERSION_BIN),
    ]


TORVA_WAVES = [
    Wave("plain", 0x800000C0, 1, [0], [1.0, 0.5, -0.5, -1.0, 1.5, -2.0, 0.25, float("nan")], [0] * 8),
    Wave("marker0", 0x80000100, 2, [1, 0], [0.5, -0.5, 1.0, 0.0], [1, 0, 1, 0]),
    Wave("marker1", 0x80000140, 2, [1, 2], [0.5, -0.5, 1.0, float("nan")], [3, 2, 1, 2]),
    Wave("masked", 0x80000180, 1, [4], [0.5, -0.75], [4, 4]),
]
VRZ_WAVES = [
    Wave("plain", 0xD0000100, 1, [0], [1.0, 0.5, -0.5, -1.0], [0, 0, 0, 0]),
    Wave("marker0", 0xD0000140, 1, [1], [0.5, -0.5], [1, 0]),
]

IMAGES = {
    "program without waveforms": (
        2,
        [entry(0xD0000000), entry(0xD0000080), text([0x40000000, 0xF6000001, 0])]
        + data_sections("plain.elf", b"while (true) {\r\n}\n"),
    ),
    "program with waveforms of every word format": (
        2,
        [entry(0x80000000)]
        + [wave(w, 1) for w in TORVA_WAVES]
        + [entry(0x800001C0), text([0x20000000 | i for i in range(37)])]
        + data_sections("torva.elf", b"playWave(w);", timing=b'{"elements":[]}\n'),
    ),
    "program with 14-bit words only": (
        2,
        [entry(0xD0000000)] + [wave(w, 0) for w in VRZ_WAVES] + [entry(0xD0000180), text([0])]
        + data_sections("vrz.elf", b"x\n"),
    ),
    "program with an empty text": (2, [text([])] + data_sections("empty.elf", b"")),
    "waveform cache file": (
        3,
        [
            section(".format", b"3"),
            section(".file_name", b"/waves/w.csv"),
            section(".channels", b"2"),
            section(".marker_bits", b"\x01\x00"),
            section(".data", struct.pack("<3d", 0.5, -0.25, 1.0)),
            section(".marker", b"\x01\x00\x01"),
        ],
    ),
}


class Expected:
    """What the format says the file holds: sections after the null section and
    ".shstrtab" in the order added, and one segment per waveform and text section."""

    def __init__(self, file_type, items):
        self.file_type = file_type
        self.entry = 0
        self.sections = []  # (name, type, flags, align, addr, data)
        self.segments = []  # (section position, flags, address)
        for item in items:
            if item[0] == "entry":
                self.entry = item[1]
            elif item[0] == "section":
                self.sections.append((item[1], 1, 0, 4, 0, item[2]))
            elif item[0] == "text":
                self.segments.append((len(self.sections) + 2, 5, self.entry))
                data = struct.pack(f"<{len(item[1])}I", *item[1])
                self.sections.append((".text", 1, 6, 64, self.entry, data))
            else:
                w, wave_format = item[1], item[2]
                self.segments.append((len(self.sections) + 2, 4, w.address))
                self.sections.append((".wf_" + w.name, 1, 2, 64, w.address, words_of(w, wave_format)))


@pytest.fixture(scope="module", params=list(IMAGES), ids=lambda name: name.replace(" ", "-"))
def image(request, probe, tmp_path_factory):
    file_type, items = IMAGES[request.param]
    path = tmp_path_factory.mktemp("images") / "image.elf"
    line = write_request(path, file_type, items)
    answer = probe(line)
    assert answer == f"ok {path.stat().st_size}", (line, answer)
    return path, Expected(file_type, items)


def align(offset, alignment):
    return (offset + alignment - 1) // alignment * alignment


# --- the checks ----------------------------------------------------------------------------


def test_readelf_reads_every_table_without_a_warning(image):
    path, expected = image
    result = subprocess.run([READELF, "-hlSW", str(path)], capture_output=True, text=True, check=False)
    output = result.stdout + result.stderr
    assert result.returncode == 0, output
    assert "Warning" not in output and "Error" not in output, output
    assert ("EXEC (Executable file)" if expected.file_type == 2 else "DYN (") in output
    if expected.segments:
        # The sections' addresses map each onto its own segment.
        mapping = output.split("Section to Segment mapping:")[1].splitlines()[2:]
        for row, (position, _, _) in zip(mapping, expected.segments):
            assert row.split()[1:] == [expected.sections[position - 2][0]], output
    else:
        assert "There are no program headers in this file." in output


def test_header_holds_the_values_the_format_fixes(image):
    path, expected = image
    with open(path, "rb") as f:
        header = ELFFile(f).header
        ident = header.e_ident
        assert (ident.EI_CLASS, ident.EI_DATA, ident.EI_VERSION) == ("ELFCLASS32", "ELFDATA2LSB", "EV_CURRENT")
        assert (ident.EI_OSABI, ident.EI_ABIVERSION) == ("ELFOSABI_SYSV", 0)
        f.seek(9)
        assert f.read(7) == bytes(7), "padding of the identification"
    assert header.e_type == {2: "ET_EXEC", 3: "ET_DYN"}[expected.file_type]
    assert (header.e_machine, header.e_version, header.e_flags) == ("EM_NONE", "EV_CURRENT", 0)
    assert header.e_entry == expected.entry
    assert (header.e_ehsize, header.e_phentsize, header.e_shentsize, header.e_shstrndx) == (52, 32, 40, 1)
    assert header.e_phnum == len(expected.segments)
    assert header.e_phoff == (52 if expected.segments else 0)
    assert header.e_shnum == 2 + len(expected.sections)


def test_sections_carry_their_names_types_flags_alignments_addresses_and_data(image):
    path, expected = image
    with open(path, "rb") as f:
        elf = ELFFile(f)
        sections = list(elf.iter_sections())
        null, names = sections[0], sections[1]
        assert (null.name, null["sh_type"], null["sh_size"], null["sh_offset"]) == ("", "SHT_NULL", 0, 0)
        assert (names.name, names["sh_type"], names["sh_flags"], names["sh_addralign"]) == (
            ".shstrtab", "SHT_STRTAB", 0, 1)
        # The name table: a 0 byte, then every name from index 1 on with its 0 byte.
        listed = [".shstrtab"] + [s[0] for s in expected.sections]
        assert names.data() == b"\0" + b"".join(n.encode() + b"\0" for n in listed)
        assert len(sections) == 2 + len(expected.sections)
        for actual, (name, sh_type, flags, alignment, address, data) in zip(sections[2:], expected.sections):
            assert actual.name == name
            assert actual["sh_type"] == {1: "SHT_PROGBITS"}[sh_type]
            assert (actual["sh_flags"], actual["sh_addralign"], actual["sh_addr"]) == (flags, alignment, address), name
            assert (actual["sh_link"], actual["sh_info"], actual["sh_entsize"]) == (0, 0, 0), name
            assert actual.data() == data, name


def test_each_waveform_and_the_program_have_one_load_segment_holding_exactly_their_section(image):
    path, expected = image
    with open(path, "rb") as f:
        elf = ELFFile(f)
        sections = list(elf.iter_sections())
        segments = list(elf.iter_segments())
        assert len(segments) == len(expected.segments)
        for segment, (position, flags, address) in zip(segments, expected.segments):
            held = sections[position]
            assert segment["p_type"] == "PT_LOAD"
            assert (segment["p_flags"], segment["p_align"]) == (flags, 64)
            assert segment["p_vaddr"] == segment["p_paddr"] == address
            assert segment["p_offset"] == held["sh_offset"]
            assert segment["p_filesz"] == segment["p_memsz"] == held["sh_size"]
            assert segment.data() == held.data()
            assert [s.name for s in sections if s["sh_size"] and segment.section_in_segment(s)] == (
                [held.name] if held["sh_size"] else [])


def test_layout_puts_segment_data_first_then_the_other_sections_in_index_order(image):
    path, expected = image
    size = path.stat().st_size
    with open(path, "rb") as f:
        elf = ELFFile(f)
        sections = list(elf.iter_sections())
        end = 52 + 32 * len(expected.segments)
        in_segments = [position for position, _, _ in expected.segments]
        for position in in_segments:
            s = sections[position]
            assert s["sh_offset"] == align(end, 64), s.name
            end = s["sh_offset"] + s["sh_size"]
        for s in [sections[1]] + [s for i, s in enumerate(sections) if i >= 2 and i not in in_segments]:
            assert s["sh_offset"] == align(end, s["sh_addralign"]), s.name
            end = s["sh_offset"] + s["sh_size"]
        assert elf.header.e_shoff == align(end, 4)
        assert size == elf.header.e_shoff + 40 * elf.header.e_shnum


def test_library_reader_finds_what_pyelftools_finds(image, probe):
    path, expected = image
    with open(path, "rb") as f:
        sections = list(ELFFile(f).iter_sections())
        first = {}
        for s in sections:
            first.setdefault(s.name, s.data())
    for name, data in first.items():
        if not name:
            continue
        assert probe(f"read {path} {name}") == f"ok {data.hex() or '-'}", name
    missing = probe(f"read {path} .version")
    assert bytes.fromhex(missing.split()[1]) == b"ELF Expection : section '.version' not found"

