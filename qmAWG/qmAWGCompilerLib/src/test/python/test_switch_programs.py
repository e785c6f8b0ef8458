"""Images of switch programs, held against what the compiler is known to write for them:
run-time switches (a default among the cases, labels without statements, a rounded label,
nested and in a loop), switches decided while compiling (in an unrolled loop, in a
function whose cases return) and plays in the cases. Each program of switch_programs/ is
compiled through the facade (the probe in QM_FACADE_PROBE) for both device types with the
timing report; its listing (the image's .asm section, beside the program) must be the
same to the byte, and so must its messages, its machine words and its report document
(by their SHA-256 in expected.json).

The expectations were written by the compiler before its switch compiled in time linear in
its cases, so they also say that the change left every image as it was."""
import hashlib
import json
import os
import pathlib
import sys

import pytest
from elftools.elf.elffile import ELFFile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[5] / "testsupport" / "python"))
from line_probe import line_probe  # noqa: E402

PROBE = os.environ.get("QM_FACADE_PROBE")
pytestmark = pytest.mark.skipif(not PROBE, reason="QM_FACADE_PROBE not set")
FOLDER = pathlib.Path(__file__).resolve().parent / "switch_programs"
EXPECTED = json.loads((FOLDER / "expected.json").read_text())
PROGRAMS = sorted(path.stem for path in FOLDER.glob("*.seq"))


@pytest.fixture(scope="module")
def probe():
    with line_probe(PROBE) as ask:
        yield ask


def test_every_program_has_its_expectations():
    assert PROGRAMS
    assert sorted(EXPECTED) == sorted(f"{name}.{device}" for name in PROGRAMS for device in ("VRZ", "TORVA"))


@pytest.mark.parametrize("device", ["VRZ", "TORVA"])
@pytest.mark.parametrize("name", PROGRAMS)
def test_the_image_is_what_the_compiler_is_known_to_write(tmp_path, probe, name, device):
    image = tmp_path / "program.elf"
    fields = probe(f"compile {device} 0 1 {FOLDER / (name + '.seq')} {image}").split()
    assert fields[0] == "ok", fields
    messages = bytes.fromhex(fields[1]).decode() if fields[1] != "-" else ""
    with open(image, "rb") as f:
        sections = {section.name: section.data() for section in ELFFile(f).iter_sections()}
    expected = EXPECTED[f"{name}.{device}"]
    assert sections[".asm"].decode() == (FOLDER / f"{name}.{device}.asm").read_text()
    assert messages == expected["messages"]
    assert hashlib.sha256(sections[".text"]).hexdigest() == expected["text_sha256"]
    assert hashlib.sha256(sections[".timing"]).hexdigest() == expected["timing_sha256"]
