"""The AWG module ("awgModule") from Python, against the fake server's simulated VRZ and
TORVA sequencers (tests/fakeserver/awg_device.py): its parameters and refusals, when a
compilation runs, the names of the images, the cores that the channel grouping and MDS
groups give, the order of the enable writes, the mirroring of a device-side enable
change, and the upload of the images with its checksum and its failures. The images are
checked with independent readers (pyelftools, json, binascii's CRC) and the uploads with
the server's request and set logs."""

import binascii
import hashlib
import io
import json
import os
import re
import time

import pytest
from elftools.elf.elffile import ELFFile

from module_helpers import NativeLog, wait_for
from sync_helpers import last_order

M = "awgModule/"

PARAMETERS = sorted([
    "compiler/sourcefile", "compiler/sourcestring", "compiler/waveforms", "compiler/statusstring",
    "compiler/status", "compiler/start", "compiler/upload", "device", "index", "directory", "elf/file",
    "elf/upload", "elf/status", "elf/checksum", "progress", "mds/group", "awg/enable"])

# A program for both device families, with one waveform in its image.
PROGRAM = """// A Gaussian pulse on every trigger.
const LENGTH = 256;
wave pulse = gauss(LENGTH, 1.0, LENGTH / 2, LENGTH / 8);
while (true) {
  waitTrigger(1, 1);
  playWave(pulse);
  waitWave();
}
"""
OTHER_PROGRAM = PROGRAM.replace("LENGTH = 256", "LENGTH = 512")


def vrz(device_id, **awg):
    return {"id": device_id, "devtype": "VRZ", "awg": awg}


def torva(device_id, model="TORVA8", **awg):
    return {"id": device_id, "devtype": model, "awg": awg}


DEVICES = [
    vrz("dev1"),  # compilation, names, upload
    vrz("dev2"),
    torva("dev3", "TORVA4", channelgrouping=1),
    torva("dev4", channelgrouping=7),
    torva("dev5", channelgrouping=-1), torva("dev6"),  # MDS group 1
    torva("dev7", channelgrouping=2),  # enable
    vrz("dev8", progress="stuck"),
    vrz("dev9", progress="slow", progressStep=0.2),  # 500 reads: at least 25 s
    vrz("dev10", revision=38321), vrz("dev11", revision=38322), vrz("dev12", revision=0),
    vrz("dev13"),  # refuses the image
    {"id": "dev14", "devtype": "PX2", "awg": {}},
]
SIM = pytest.mark.parametrize("fake_server", [{"script": {
    "syncSim": {"groups": {"1": {"STATUS": 2, "DEVICES": "dev5,,dev6"}}, "devices": DEVICES},
    "rules": [{"code": 31, "path": "/dev13/awgs/0/elf/data", "action": "error", "status": 0x8000}]}}],
    indirect=True)

# The version record of a VRZ image: compiler revision, target and bitstream revision.
VRZ_VERSION_BIN = bytes.fromhex("5AF9000076616E74B295000000000000")
VRZ_VERSION_JSON = {"compiler": "63834", "target": "vantrel", "bitstream": "38322"}
READS = ("get", "getAsPollData", "getAsPollDataAsync", "getNodes")


def join(left, *parts):
    """Paths as the module joins them: one "/" between the parts unless one is there."""
    for right in parts:
        if not right:
            continue
        left += right if not left or left.endswith("/") or right.startswith("/") else "/" + right
    return left


@pytest.fixture
def home(tmp_path, monkeypatch):
    # The module's data folder lies under HOME.
    monkeypatch.setenv("HOME", str(tmp_path))
    return tmp_path


@pytest.fixture
def make(daq, fake_server, home):
    """make(device=None, params=None): a new module; the parameters (a dict) are set first,
    then the device, and the call returns once the module watches the device's enable
    node, so that the requests it makes afterwards are those of the test's actions."""
    made = []

    def make_module(device=None, params=None):
        module = daq.awgModule()
        made.append(module)
        for name, value in (params or {}).items():
            module.set(M + name, value)
        if device is not None:
            start = fake_server.count()
            module.set(M + "device", device)
            wait_for(lambda: watched(fake_server, start, device), "the module to watch " + device)
        return module

    yield make_module
    for module in made:
        module.clear()


def requests_since(fake_server, start):
    return [r["decoded"] for r in fake_server.frames()[start:] if "decoded" in r]


def watched(fake_server, start, device):
    """The path of the newest enable subscription since a frame count, lower case."""
    found = [r["path"].lower() for r in requests_since(fake_server, start)
             if r["request"] in ("subscribe", "subscribeAsync") and
             r["path"].lower().startswith("/%s/awgs/" % device)]
    return found[-1] if found else None


def reads(fake_server, start, path):
    return sum(1 for r in requests_since(fake_server, start)
               if r["request"] in READS and r["path"].lower() == path)


def lines(module):
    return module.getString(M + "compiler/statusstring").split("\n")


def directory(module):
    return module.getString(M + "directory")


def elf_path(module, name):
    return join(directory(module), "awg", "elf", name)


def action_done(module):
    """The pending action ran: its triggers are cleared, and no upload is under way."""
    return (module.getInt(M + "compiler/start") == 0 and module.getInt(M + "elf/upload") == 0 and
            module.getString(M + "compiler/sourcestring") == "" and module.getInt(M + "elf/status") != 2)


def run(module, fake_server, device, params, timeout=120.0):
    """Sets the parameters that trigger an action and waits until it ran: it began once
    the device's channel grouping is read (compilation and upload both start so). Returns
    the frame count from before the sets."""
    start = fake_server.count()
    for name, value in params.items():
        module.set(M + name, value)
    grouping = "/%s/system/awg/channelgrouping" % device
    wait_for(lambda: reads(fake_server, start, grouping), "the action to start", timeout)
    wait_for(lambda: action_done(module), "the action to end (status %r)" % lines(module), timeout)
    return start


def uploads_since(fake_server, order):
    """(node path, bytes) of every complete image upload since a set order."""
    return [(s["path"].lower(), bytes.fromhex(s["value"])) for s in fake_server.sets()
            if s["code"] == 31 and s["order"] > order]


def chunks_since(fake_server, start, path):
    return [r for r in requests_since(fake_server, start) if r["request"] == "setVectorChunk" and
            r["path"].lower() == path]


def write_source(module, name, text):
    path = join(directory(module), "awg", "src", name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def sections(image):
    elf = ELFFile(io.BytesIO(image))
    return {s.name: s.data() for s in elf.iter_sections()}


def arguments(image):
    return json.loads(sections(image)[".arguments"].decode())


# --- Parameters ---

@SIM
def test_parameters_defaults_folders_and_refusals(make, home):
    module = make()
    listed = [p.strip("/").lower() for p in module.listNodes("*", recursive=True)]
    assert sorted(p[len("awgmodule/"):] if p.startswith("awgmodule/") else p for p in listed) == PARAMETERS
    integers = {"compiler/status": -1, "compiler/start": 0, "compiler/upload": 1, "index": 0, "elf/upload": 0,
                "elf/status": -1, "elf/checksum": 0, "mds/group": 0, "awg/enable": 0}
    assert {p: module.getInt(M + p) for p in integers} == integers
    texts = ["compiler/sourcefile", "compiler/sourcestring", "compiler/waveforms", "compiler/statusstring",
             "device", "elf/file"]
    assert {p: module.getString(M + p) for p in texts} == {p: "" for p in texts}
    assert module.getDouble(M + "progress") == 0.0 == module.progress()
    folder = directory(module)
    assert folder == join(str(home), "Quelmar", "Solvane", "DedUzazaz")
    for sub in (("src",), ("waves", ".cache"), ("elf",)):
        assert os.path.isdir(join(folder, "awg", *sub)), sub

    for path, value in [("compiler/statusstring", "x"), ("compiler/status", 1), ("directory", str(home)),
                        ("elf/status", 0), ("elf/checksum", 1), ("progress", 0.5)]:
        with pytest.raises(RuntimeError, match=r"^Path \S*%s is read-only\.$" % re.escape(path)):
            module.set(M + path, value)
    with pytest.raises(RuntimeError, match=r"^Path \S*mds/enable not found\.$"):
        module.set(M + "mds/enable", 1)
    with pytest.raises(RuntimeError, match=r"^Path \S*index is not a string parameter\.$"):
        module.set(M + "index", "one")

    # Every new module empties the waveform cache folder: its index and its files.
    cache = join(folder, "awg", "waves", ".cache")
    stale = [join(cache, "index"), join(cache, "csv%s.wave" % hashlib.sha1(b"old").hexdigest())]
    for path in stale:
        with open(path, "wb") as f:
            f.write(b"old")
    make()
    assert [p for p in stale if os.path.exists(p)] == []


# --- Compilation ---

@SIM
def test_a_compile_trigger_set_before_execute_runs_after_it(make, fake_server):
    module = make("dev1", {"compiler/upload": 0})
    start = fake_server.count()
    module.set(M + "compiler/sourcestring", PROGRAM)
    wait_for(lambda: lines(module) == ["Compilation started"], "the trigger's reaction")
    time.sleep(1.0)
    assert module.getInt(M + "compiler/status") == -1
    assert reads(fake_server, start, "/dev1/system/awg/channelgrouping") == 0
    assert not os.path.exists(elf_path(module, "awg_default.elf"))
    module.execute()
    wait_for(lambda: action_done(module) and module.getInt(M + "compiler/status") == 0, "the compilation")
    assert lines(module) == ["Compilation started", "Detected 1 devices with a total of 1 AWG cores.",
                             "Compiling source string", "Compilation successful"]
    assert os.path.isfile(elf_path(module, "awg_default.elf"))
    assert module.getInt(M + "elf/status") == -1  # compiled only


@SIM
def test_image_names_follow_the_source_and_stay_once_chosen(make, fake_server):
    by_string = make("dev1", {"compiler/upload": 0})
    by_string.execute()
    run(by_string, fake_server, "dev1", {"compiler/sourcestring": PROGRAM})
    assert by_string.getString(M + "elf/file") == "awg_default.elf"
    default = read_bytes(elf_path(by_string, "awg_default.elf"))
    assert "source" not in arguments(default)

    prog = write_source(by_string, "prog.src", PROGRAM)
    other = write_source(by_string, "other.src", OTHER_PROGRAM)
    # A file compiled later keeps the name already chosen.
    run(by_string, fake_server, "dev1", {"compiler/sourcefile": "prog.src", "compiler/start": 1})
    assert lines(by_string)[2:] == ["Compiling file " + prog, "Compilation successful"]
    assert by_string.getString(M + "elf/file") == "awg_default.elf"
    assert arguments(read_bytes(elf_path(by_string, "awg_default.elf")))["source"] == prog
    assert not os.path.exists(elf_path(by_string, "prog.elf"))

    by_file = make("dev1", {"compiler/upload": 0})
    by_file.execute()
    run(by_file, fake_server, "dev1", {"compiler/sourcefile": "prog.src", "compiler/start": 1})
    assert by_file.getString(M + "elf/file") == "prog.elf"
    assert by_file.getInt(M + "compiler/start") == 0
    first = read_bytes(elf_path(by_file, "prog.elf"))
    assert arguments(first)["destination"] == elf_path(by_file, "prog.elf")
    run(by_file, fake_server, "dev1", {"compiler/sourcefile": "other.src", "compiler/start": 1})
    assert by_file.getString(M + "elf/file") == "prog.elf"
    second = read_bytes(elf_path(by_file, "prog.elf"))
    assert arguments(second)["source"] == other and second != first
    assert not os.path.exists(elf_path(by_file, "other.elf"))


@SIM
def test_waveform_folders_are_taken_from_the_list_inside_the_waves_folder(make, fake_server):
    module = make("dev1", {"compiler/upload": 0})
    waves = join(directory(module), "awg", "waves")
    for sub in ("a", "b"):
        os.makedirs(join(waves, sub))
    module.set(M + "compiler/waveforms", "a;;b")
    module.execute()
    run(module, fake_server, "dev1", {"compiler/sourcestring": PROGRAM})
    assert module.getInt(M + "compiler/status") == 0
    assert arguments(read_bytes(elf_path(module, "awg_default.elf")))["waves"] == [join(waves, "a"),
                                                                                   join(waves, "b")]


@SIM
@pytest.mark.parametrize("device,params,head,tail", [
    # The compiler's own messages stand between the compiling line and the failure.
    ("dev1", {"compiler/sourcestring": "playWave(missing);\n"},
     ["Compilation started", "Detected 1 devices with a total of 1 AWG cores.", "Compiling source string"],
     ["Compilation failed"]),
    ("dev14", {"compiler/sourcestring": PROGRAM},
     ["Compilation started", "Detected 1 devices with a total of 1 AWG cores.",
      "Trying to compile for unsupported instrument"], []),
    # A start above the limit is clamped to 1, and a file source needs a file name: the
    # reason follows the failure on a line of its own.
    ("dev1", {"compiler/start": 5}, ["Compilation started", "Compilation failed", "Sequencer file to compile missing."],
     []),
], ids=["compiler-error", "unsupported-family", "no-source-file"])
def test_failed_compilations_report_and_upload_nothing(make, fake_server, device, params, head, tail):
    module = make(device)
    order = last_order(fake_server)
    module.execute()
    for name, value in params.items():
        module.set(M + name, value)

    def ended():
        have = lines(module)
        return action_done(module) and have[:len(head)] == head and have[len(have) - len(tail):] == tail and \
            len(have) >= len(head) + len(tail)
    wait_for(ended, "the failure lines (have %r)" % lines(module))
    if tail:
        assert len(lines(module)) > len(head) + len(tail)  # the compiler said why
    else:
        assert lines(module) == head
    assert module.getInt(M + "compiler/status") == 1
    assert module.getInt(M + "elf/status") == -1
    assert not os.path.exists(elf_path(module, "awg_default.elf"))
    assert uploads_since(fake_server, order) == []


# --- Channel grouping and cores ---

@SIM
def test_a_failure_without_a_compiler_message_gives_its_reason_on_a_line_of_its_own(make, fake_server):
    module = make(None, {"compiler/upload": 0})  # no device set
    module.execute()
    module.set(M + "compiler/sourcestring", PROGRAM)
    wait_for(lambda: action_done(module) and module.getInt(M + "compiler/status") == 1, "the failure")
    assert lines(module) == ["Compilation started", "Compilation failed", "Device name/group missing."]


@SIM
def test_an_image_that_cannot_be_written_says_why_after_the_catalog_text(make, fake_server):
    module = make("dev1", {"compiler/upload": 0, "elf/file": "missing/prog.elf"})
    module.execute()
    run(module, fake_server, "dev1", {"compiler/sourcestring": PROGRAM})
    assert module.getInt(M + "compiler/status") == 1
    path = elf_path(module, "missing/prog.elf")
    assert lines(module)[-3:] == [
        "Compiler Error: Could not write to file '%s': invalid path or filename: No such file or directory" % path,
        "", "Compilation failed"]
    assert not os.path.exists(path)


@SIM
def test_a_source_file_holding_a_nul_byte_is_refused_with_its_name_and_offset(make, fake_server):
    module = make("dev1", {"compiler/upload": 0})
    module.execute()
    path = join(directory(module), "awg", "src", "nul.src")
    with open(path, "wb") as f:
        f.write(b"wait(1);\nwait(2);\0wait(3);\n")  # the scanner would stop at the NUL
    run(module, fake_server, "dev1", {"compiler/sourcefile": "nul.src", "compiler/start": 1})
    assert module.getInt(M + "compiler/status") == 1
    assert lines(module)[-3:] == [
        "Compiler Error (line: 2): Input file '%s' holds a NUL byte at byte offset 17: a sequencer program is text"
        % path, "", "Compilation failed"]
    assert not os.path.exists(elf_path(module, "nul.elf"))


TWO_TYPOS = """cvar step;
for (step = 0; step < 8; Tstep++) {
  repeat (100) {
    waat(2000);
  }
}
"""

TOO_LONG = "wait(1);\n" + ("//" + "x" * 1000 + "\n") * 5000


@SIM
@pytest.mark.parametrize("program,messages", [
    # Evaluated to the evaluation limit before the compiler stopped at its first error: 42 s.
    (TWO_TYPOS, ["Compiler Error (line: 2): tried to access unknown variable 'Tstep'",
                 "Compiler Error (line: 4): calling unknown function 'waat'"]),
    # A program longer than the compiler takes is refused before it is read; a longer
    # one (100 MB) had the worker parse it once per core, out of reach of a set.
    (TOO_LONG, ["Compiler Error: The sequencer program of %d bytes exceeds the limit of 4194304 bytes of a "
                "sequencer program" % len(TOO_LONG)]),
], ids=["two-typos", "too-long"])
def test_programs_that_took_long_end_quickly_with_their_message(make, fake_server, program, messages):
    module = make("dev7", {"compiler/upload": 0})  # four cores
    module.execute()
    begin = time.monotonic()
    run(module, fake_server, "dev7", {"compiler/sourcestring": program})
    # Six status lines take 0.6 s of the worker's pauses; the compilation itself under 0.1 s.
    assert time.monotonic() - begin < 10.0
    assert module.getInt(M + "compiler/status") == 1
    assert lines(module)[-2 - len(messages):] == messages + ["", "Compilation failed"]


@SIM
def test_a_hundred_megabyte_program_is_set_and_refused_with_the_limit(make, fake_server):
    # The set used to end in "Timeout during set in awgModule module.": the text went
    # through a wide copy four times its size and the worker read it once per core.
    program = "wait(1);\n" + "/" * (100 * 1000 * 1000)
    module = make("dev7", {"compiler/upload": 0})  # four cores
    module.execute()
    run(module, fake_server, "dev7", {"compiler/sourcestring": program})
    assert module.getInt(M + "compiler/status") == 1
    assert lines(module)[-3:] == [
        "Compiler Error: The sequencer program of %d bytes exceeds the limit of 4194304 bytes of a sequencer "
        "program" % len(program), "", "Compilation failed"]


@SIM
def test_the_help_of_the_program_parameters_says_what_starts_the_compilation(make):
    module = make()
    described = json.loads(module.listNodesJSON(M + "compiler/*"))
    texts = {path.lower().rsplit("/", 1)[-1]: node["Description"] for path, node in described.items()}
    for name in ("sourcestring", "start"):
        assert "runs while the module executes" in texts[name], texts[name]
        assert "execute()" in texts[name], texts[name]
    assert "starts its compilation at once" not in texts["sourcestring"]


@SIM
@pytest.mark.parametrize("device,params,detected,targets,watch,warning", [
    # TORVA4 in grouping 1: two cores per index, so index 1 means cores 2 and 3.
    ("dev3", {"index": 1}, (1, 2), [("dev3", 2), ("dev3", 3)], "/dev3/awgs/2/enable", None),
    ("dev4", {"index": 1}, (1, 1), [("dev4", 1)], "/dev4/awgs/1/enable", "Invalid channel grouping value: 7"),
    # A VRZ device uploads to core 0 whatever the index, which only picks the enable node.
    ("dev2", {"index": 1}, (1, 1), [("dev2", 0)], "/dev2/awgs/1/enable", None),
    ("dev5", {"mds/group": 1}, (2, 8), [("dev5", k) for k in range(4)] + [("dev6", k) for k in range(4)],
     "/dev5/awgs/0/enable", None),
], ids=["torva4-grouping1-index1", "grouping7", "vrz-index1", "mds-two-torva8"])
def test_grouping_decides_the_cores_images_and_uploads(daq, make, fake_server, device, params, detected,
                                                       targets, watch, warning):
    log = NativeLog(daq, "awg grouping")
    start = fake_server.count()
    module = make(device, params)
    assert watched(fake_server, start, device) == watch
    source = write_source(module, "prog.src", PROGRAM)
    order = last_order(fake_server)
    module.execute()
    run(module, fake_server, device, {"compiler/sourcefile": "prog.src", "compiler/start": 1})

    n = len(targets)
    names = ["%dprog.elf" % k for k in range(n)] if n >= 2 else ["prog.elf"]
    expected = ["Compilation started", "Detected %d devices with a total of %d AWG cores." % detected]
    for p in range(n):
        expected += ["Compiling file " + source + (" for core %d of %d" % (p + 1, n) if n >= 2 else ""),
                     "Compilation successful"]
    for dev, core in targets:
        expected += ["Uploading ELF file to device " + dev + (", core %d" % core if n >= 2 else ""),
                     "File successfully uploaded"]
    assert lines(module) == expected
    images = [read_bytes(elf_path(module, name)) for name in names]
    assert uploads_since(fake_server, order) == [("/%s/awgs/%d/elf/data" % t, image)
                                                 for t, image in zip(targets, images)]
    assert module.getInt(M + "elf/status") == 0
    assert module.getInt(M + "elf/checksum") == binascii.crc_hqx(images[-1], 0xFFFF)
    assert module.getDouble(M + "progress") == 1.0
    if device == "dev5":
        # MDS mode: every device of the group is put into it.
        groupings = [(s["path"].lower(), s["value"]) for s in fake_server.sets()
                     if s["order"] > order and s["path"].lower().endswith("/system/awg/channelgrouping")]
        assert groupings == [("/dev5/system/awg/channelgrouping", -1), ("/dev6/system/awg/channelgrouping", -1)]
    if warning is not None:
        assert log.count(warning) >= 1


# --- Enable ---

def enable_writes(fake_server, order, device):
    return [s for s in fake_server.sets() if s["order"] > order and
            s["path"].lower().startswith("/%s/awgs/" % device) and s["path"].lower().endswith("/enable")]


@SIM
def test_enable_starts_the_leader_last_and_stops_it_first_and_mirrors_the_device(daq, make, fake_server):
    module = make("dev7")  # TORVA8 in grouping 2: cores 0 to 3, core 0 leads
    order = last_order(fake_server)
    module.set(M + "awg/enable", 1)
    wait_for(lambda: len(enable_writes(fake_server, order, "dev7")) >= 4, "the enable writes")
    on = enable_writes(fake_server, order, "dev7")
    assert [(s["path"].lower(), s["value"]) for s in on] == [
        ("/dev7/awgs/1/enable", 1), ("/dev7/awgs/2/enable", 1), ("/dev7/awgs/3/enable", 1),
        ("/dev7/awgs/0/enable", 1)]
    assert on[3]["time"] - on[2]["time"] >= 0.09

    order = last_order(fake_server)
    module.set(M + "awg/enable", 0)
    wait_for(lambda: len(enable_writes(fake_server, order, "dev7")) >= 4, "the disable writes")
    assert [(s["path"].lower(), s["value"]) for s in enable_writes(fake_server, order, "dev7")] == [
        ("/dev7/awgs/0/enable", 0), ("/dev7/awgs/1/enable", 0), ("/dev7/awgs/2/enable", 0),
        ("/dev7/awgs/3/enable", 0)]

    # The sequencer changes on the device's side: the module follows without writing back.
    for value in (1, 0):
        order = last_order(fake_server)
        daq.setInt("/dev7/fake/awgs/0/enable", value)
        wait_for(lambda: module.getInt(M + "awg/enable") == value, "awg/enable to follow the device")
        time.sleep(0.5)
        assert enable_writes(fake_server, order, "dev7") == []


# --- Upload ---

@SIM
def test_the_upload_sends_the_whole_image_and_reports_its_checksum(make, fake_server):
    module = make("dev1")
    module.execute()
    order = last_order(fake_server)
    start = run(module, fake_server, "dev1", {"compiler/sourcestring": PROGRAM})
    assert lines(module) == ["Compilation started", "Detected 1 devices with a total of 1 AWG cores.",
                             "Compiling source string", "Compilation successful",
                             "Uploading ELF file to device dev1", "File successfully uploaded"]
    image = read_bytes(elf_path(module, "awg_default.elf"))
    data = "/dev1/awgs/0/elf/data"
    assert uploads_since(fake_server, order) == [(data, image)]
    assert module.getInt(M + "elf/status") == 0
    assert module.getInt(M + "elf/checksum") == binascii.crc_hqx(image, 0xFFFF)
    assert module.getDouble(M + "progress") == 1.0 == module.progress()
    # Unsigned 32-bit words, block after block; the device said 100 at once, so it was asked once.
    chunks = chunks_since(fake_server, start, data)
    assert {c["elementType"] for c in chunks} == {2}
    assert {c["total"] for c in chunks} == {len(image) // 4}
    offsets = [0]
    for c in chunks:
        offsets.append(offsets[-1] + c["count"])
    assert [c["offset"] for c in chunks] == offsets[:-1] and offsets[-1] == len(image) // 4
    assert reads(fake_server, start, "/dev1/awgs/0/elf/progress") == 1

    found = sections(image)
    assert found[".version_bin"] == VRZ_VERSION_BIN
    assert json.loads(found[".version_json"].decode()) == VRZ_VERSION_JSON
    args = json.loads(found[".arguments"].decode())
    assert args["destination"] == elf_path(module, "awg_default.elf")
    assert args["waves"] == [join(directory(module), "awg", "waves")]
    (wave,) = json.loads(found[".waveforms"].decode())["waveforms"]
    assert wave["length"] == "256"

    # An upload alone: the status starts empty, and the same image goes out again.
    order = last_order(fake_server)
    run(module, fake_server, "dev1", {"elf/upload": 1})
    assert lines(module) == ["Uploading ELF file to device dev1", "File successfully uploaded"]
    assert module.getInt(M + "compiler/status") == -1
    assert uploads_since(fake_server, order) == [(data, image)]


@SIM
@pytest.mark.parametrize("device,ok,tail,warning", [
    ("dev10", False, ["Cannot upload ELF file {image} compiled for min. bitstream revision 38322 to device with "
                      "bitstream revision 38321", "Elf upload failed."], None),
    ("dev11", True, ["Uploading ELF file to device dev11", "File successfully uploaded"], None),
    ("dev12", True, ["Uploading ELF file to device dev12", "File successfully uploaded"],
     "Skipping ELF file revision check due to missing device bitstream revision"),
    ("dev13", False, ["Uploading ELF file to device dev13", "Elf upload failed.",
                      "QMAPIServerException with status code: 32768. Error (general)."], None),
], ids=["revision-below", "revision-equal", "revision-unknown", "refused-by-server"])
def test_upload_outcomes_by_device(daq, make, fake_server, device, ok, tail, warning):
    log = NativeLog(daq, "awg upload")
    module = make(device)
    module.execute()
    order = last_order(fake_server)
    start = run(module, fake_server, device, {"compiler/sourcestring": PROGRAM})
    image = elf_path(module, "awg_default.elf")
    assert lines(module)[4:] == [t.format(image=image) for t in tail]
    assert module.getInt(M + "elf/status") == (0 if ok else 1)
    data = "/%s/awgs/0/elf/data" % device
    assert uploads_since(fake_server, order) == ([(data, read_bytes(image))] if ok else [])
    if device == "dev10":
        assert chunks_since(fake_server, start, data) == []  # refused before anything was sent
    if warning is not None:
        assert log.count(warning) >= 1


@SIM
def test_a_device_stuck_in_taking_the_image_fails_the_upload_after_101_unchanged_reads(make, fake_server):
    module = make("dev8")  # its progress stays at 37 %
    module.execute()
    order = last_order(fake_server)
    start = run(module, fake_server, "dev8", {"compiler/sourcestring": PROGRAM})
    ended = time.monotonic()  # the server logs on the same monotonic clock
    assert lines(module)[4:] == ["Uploading ELF file to device dev8", "Elf upload failed.",
                                 "Timeout during ELF file download to device."]
    assert module.getInt(M + "elf/status") == 1
    ((_, image), ) = uploads_since(fake_server, order)
    (upload, ) = [s for s in fake_server.sets() if s["order"] > order and s["code"] == 31]
    assert image == read_bytes(elf_path(module, "awg_default.elf"))
    # The first read, then 101 that found the same value; at least 50 ms apart each.
    assert reads(fake_server, start, "/dev8/awgs/0/elf/progress") == 102
    assert ended - upload["time"] >= 5.0
    assert module.getDouble(M + "progress") == pytest.approx(0.37)


@SIM
def test_a_set_while_the_device_takes_the_image_interrupts_the_upload(make, fake_server):
    module = make("dev9")  # its progress rises by a fifth of a percent per read
    module.execute()
    start = fake_server.count()
    module.set(M + "compiler/sourcestring", PROGRAM)
    progress = "/dev9/awgs/0/elf/progress"
    wait_for(lambda: reads(fake_server, start, progress) >= 1, "the wait for the device", 120.0)
    module.set(M + "index", 0)
    wait_for(lambda: action_done(module), "the upload to end")
    assert lines(module)[4:] == ["Uploading ELF file to device dev9", "Elf upload interrupted."]
    assert module.getInt(M + "elf/status") == 1
    assert reads(fake_server, start, progress) < 500  # the device never reached 100
    assert module.getDouble(M + "progress") < 1.0
