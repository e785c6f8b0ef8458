"""The device settings module ("deviceSettings") from Python, against the fake server's
settings devices (tests/fakeserver/settings_device.py): the saved file read back with
xml.etree, a save-change-load round trip seen in the server's set log, the read-out
handed out by read(), and an error raised through the session."""

import os
import struct
import xml.etree.ElementTree as ET

import numpy as np
import pytest
from module_helpers import fifo_at, wait_for

SETTINGS = pytest.mark.parametrize("fake_server", [{"script": {"settingsDevices": "default"}}], indirect=True)


def make_module(daq, folder, device):
    module = daq.deviceSettings()
    module.set("deviceSettings/path", str(folder))
    module.set("deviceSettings/throwonerror", 0)
    module.set("deviceSettings/device", device)
    return module


def run(module, command):
    module.set("deviceSettings/command", command)
    module.execute()
    wait_for(module.finished, "the " + command)
    return module.getString("deviceSettings/errortext")


def sets_after(fake_server, order):
    return [s for s in fake_server.sets() if s["order"] > order]


def last_order(fake_server):
    sets = fake_server.sets()
    return sets[-1]["order"] if sets else 0


@SETTINGS
def test_saved_file_holds_each_device_in_its_own_element(daq, fake_server, tmp_path):
    module = make_module(daq, tmp_path, "dev1,dev2,dev3")
    assert run(module, "save") == ""
    module.clear()
    root = ET.parse(os.path.join(str(tmp_path), "settings.xml")).getroot()
    assert (root.tag, root.get("format"), root.find("head/revision").text) == ("settings", "6", "64471")
    dev1, dev2, dev3 = root.findall("deviceSettings")
    assert [o.text for o in dev3.find("options")] == [None], "white-space-only options: one empty option"
    assert (dev1.get("deviceType"), dev1.get("deviceSerial")) == ("PX2LI", "dev1")
    nodes = dev1.find("nodes")
    assert float(nodes.find("sigouts/ch0/range").text) == 1.5
    assert float(dev2.find("nodes/sigouts/ch0/range").text) == 0.1, "dev2's node stays in dev2's element"
    assert (nodes.find("awgs/ch0/bytes").text, nodes.find("awgs/ch0/bytes").get("vectortype")) == ("1,200", "uint8")
    assert (nodes.find("system/label").text, nodes.find("system/label").get("vectortype")) == ("abc", "6")
    offset = nodes.find("zctrls/ch0/offset")
    assert (offset.get("complextype"), float(offset.find("real").text), float(offset.find("imag").text)) == \
        ("double", 1.5, -2.25)
    assert [o.text for o in dev1.find("options")] == ["BOX", "IA"]


@SETTINGS
def test_save_change_load_restores_the_values(daq, fake_server, tmp_path):
    module = make_module(daq, tmp_path, "dev1")
    assert run(module, "save") == ""
    daq.setDouble("/dev1/sigouts/0/range", 3.0)
    daq.setDouble("/dev1/demods/0/rate", 99.0)
    daq.setVector("/dev1/awgs/0/waveform", np.array([9.0, 9.0]))
    order = last_order(fake_server)
    assert run(module, "load") == ""
    module.clear()
    sets = sets_after(fake_server, order)
    # The switch-off pass comes first, with the enables of the options IA and BOX.
    assert [(s["path"], s["value"]) for s in sets[:4]] == [
        ("/DEV1/SIGOUTS/0/AUTORANGE", 0), ("/DEV1/EXTREFS/0/ENABLE", 0), ("/DEV1/IMPS/0/ENABLE", 0),
        ("/DEV1/INPUTPWAS/0/INPUTINTERLOCK", 0)]
    written = {s["path"]: s for s in sets[4:]}
    assert written["/DEV1/SIGOUTS/0/RANGE"]["value"] == 1.5
    assert written["/DEV1/DEMODS/0/RATE"]["value"] == 1674.0
    assert written["/DEV1/IMPS/0/ENABLE"]["value"] == 1.0
    # Vector values come back exactly as they were saved.
    assert struct.unpack("<3d", bytes.fromhex(written["/DEV1/AWGS/0/WAVEFORM"]["value"])) == (1.0, 2.5, 1 / 3)
    assert bytes.fromhex(written["/DEV1/SYSTEM/LABEL"]["value"]) == b"abc\0"
    assert sets[-1]["path"] == "/DEV1/SIGOUTS/0/AMPLITUDE" and sets[-1]["code"] == 20
    assert daq.getDouble("/dev1/sigouts/0/range") == 1.5
    assert daq.getDouble("/dev1/demods/0/rate") == 1674.0


@SETTINGS
def test_read_hands_out_the_settings_once(daq, fake_server, tmp_path):
    module = make_module(daq, tmp_path, "dev1,dev2")
    assert run(module, "read") == ""
    first = module.read(True)
    assert "/dev1/sigouts/0/range" in first and "/dev2/demods/0/rate" in first
    assert "/dev1/status/time" not in first
    second = module.read(True)
    assert "/dev1/sigouts/0/range" not in second
    module.clear()


@SETTINGS
def test_error_text_gives_the_reason_on_a_line_of_its_own(daq, fake_server, tmp_path):
    # Error mode 0 only logs, so the text is all a user sees of the failure.
    module = make_module(daq, tmp_path / "missing", "dev1")
    path = str(tmp_path / "missing" / "settings.xml")
    assert run(module, "save").split("\n") == [
        "Error during saving of settings.", "Unable to write to file " + path + ": No such file or directory"]
    (tmp_path / "missing").mkdir()
    with open(path, "w") as damaged:
        damaged.write("<settings format=\"6\"><deviceSettings deviceSerial=\"dev1\"><nodes>")
    message, reason = run(module, "load").split("\n")
    assert (message, reason.startswith(path + "(")) == ("Error loading settings.", True), reason
    module.clear()


UNKNOWN = "Unknown device settings command '%s': the commands are \"read\", \"save\" and \"load\". Nothing was done."


@SETTINGS
@pytest.mark.parametrize("command,raised,errortext", [
    # The command's message, then the reason on a line of its own.
    ("load", "Error during loading of settings",
     "Error during loading of settings.\nSettings file {folder}/settings.xml does not exist."),
    # Once ended as if done; now an error like the others, and nothing is written.
    ("sav", "Unknown device settings command 'sav'", UNKNOWN % "sav"),
], ids=["missing-file", "unknown-command"])
def test_error_mode_one_raises_through_the_session(daq, tmp_path, command, raised, errortext):
    module = make_module(daq, tmp_path, "dev1")
    module.set("deviceSettings/throwonerror", 1)
    module.set("deviceSettings/command", command)
    module.execute()
    with pytest.raises(RuntimeError, match=raised):
        wait_for(lambda: module.finished() and module.getString("deviceSettings/errortext") == "x",
                 "the error to arrive", timeout=10.0)
    assert module.getString("deviceSettings/errortext") == errortext.format(folder=tmp_path)
    assert os.listdir(str(tmp_path)) == []


@SETTINGS
@pytest.mark.parametrize("command", ["sav", "Save"])
def test_an_unknown_command_is_an_error_that_names_it_and_does_nothing(daq, fake_server, tmp_path, command):
    # Error mode 0: the text is all a user sees, where the command used to end as if done.
    module = make_module(daq, tmp_path, "dev1")
    order = last_order(fake_server)
    assert run(module, command) == UNKNOWN % command
    assert module.getInt("deviceSettings/finished") == 1
    assert os.listdir(str(tmp_path)) == []
    assert sets_after(fake_server, order) == []
    module.clear()


@SETTINGS
def test_a_fifo_in_place_of_the_settings_file_is_refused_at_once(daq, tmp_path):
    # The load used to wait for a writer for ever, and clear() could not end it.
    path = str(tmp_path / "settings.xml")
    with fifo_at(path):
        module = make_module(daq, tmp_path, "dev1")
        module.set("deviceSettings/command", "load")
        module.execute()
        wait_for(module.finished, "the load to end", timeout=1.0)
        assert module.getString("deviceSettings/errortext") == (
            "Error during loading of settings.\nFailed to open file '" + path +
            "' for reading. Is a FIFO, not a regular file.")
        module.clear()
