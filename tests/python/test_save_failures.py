"""Saves that cannot be written, seen from Python without logging: a module's save to a
full disk or into a folder that is a file ends in a RuntimeWarning naming the file and
the reason, also kept as the session's last error, and leaves no file or part of one;
a save after read() took the results says there is nothing to save; a device settings
save that fails raises with the reason and leaves the earlier file as it was.

A full disk is the file-size limit of a child process of the test, with the signal a
write beyond it raises ignored: the test process itself and the real disk are untouched."""

import json
import os
import subprocess
import sys
import warnings

import pytest
from module_helpers import wait_for
from test_sweeper import SIM, make_sweeper, run_sweep

HERE = os.path.dirname(os.path.abspath(__file__))

# Runs in the child: connects, sweeps, limits the file size, saves, and prints what the
# user saw. argv: host port folder format limit
CHILD = r"""
import json, os, resource, signal, sys, warnings
sys.path.insert(0, HERE)
import qmPython
from module_helpers import wait_for
from test_sweeper import make_sweeper, run_sweep
host, port, folder, fileformat, limit = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
daq = qmPython.qmDAQServer(host, port, 6)
sweeper = make_sweeper(daq, points=4)
sweeper.set("sweep/save/directory", folder)
sweeper.set("sweep/save/fileformat", fileformat)
run_sweep(sweeper)
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    sweeper.save("resonance")
    wait_for(lambda: sweeper.getInt("sweep/save/save") == 0 and caught, "the save's warning", timeout=30.0)
print(json.dumps({"warnings": [(w.category.__name__, str(w.message)) for w in caught],
                  "lastError": str(daq.getLastError())}), flush=True)
sweeper.clear()
""".replace("HERE", repr(HERE))

FORMATS = {"CSV": 1, "MAT": 0, "HDF5": 4}
SWEEPS = pytest.mark.parametrize("fake_server", [SIM], indirect=True)


def files_below(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder)
                  for root, _, names in os.walk(folder) for name in names)


@SWEEPS
@pytest.mark.parametrize("limit", [1, 300])
@pytest.mark.parametrize("fmt", sorted(FORMATS))
def test_full_disk_is_a_runtime_warning_and_leaves_no_file(fake_server, tmp_path, fmt, limit):
    run = subprocess.run([sys.executable, "-c", CHILD, fake_server.host, str(fake_server.port), str(tmp_path),
                          str(FORMATS[fmt]), str(limit)],
                         capture_output=True, text=True, timeout=120, env=dict(os.environ))
    assert run.returncode == 0, run.stderr
    seen = json.loads(run.stdout.strip().splitlines()[-1])
    assert len(seen["warnings"]) == 1, seen
    category, message = seen["warnings"][0]
    assert category == "RuntimeWarning"
    assert message.startswith("Could not write '" + str(tmp_path) + "/"), message
    assert message.endswith("': File too large"), message
    assert seen["lastError"] == message
    assert files_below(str(tmp_path)) == [], "a file or a part of one stayed"


@SWEEPS
def test_a_folder_that_is_a_file_is_a_runtime_warning(daq, tmp_path):
    sweeper = make_sweeper(daq, points=4)
    blocked = tmp_path / "blocked"
    blocked.write_text("a file of the user's")
    sweeper.set("sweep/save/directory", str(tmp_path))
    sweeper.set("sweep/save/fileformat", 0)
    run_sweep(sweeper)
    # The session folder is where the series folder goes: a file in its place.
    sweeper.set("sweep/save/directory", str(blocked))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        sweeper.save("resonance")
        wait_for(lambda: sweeper.getInt("sweep/save/save") == 0 and caught, "the save's warning")
    assert [w.category for w in caught] == [RuntimeWarning]
    assert str(caught[0].message).startswith("Could not ")
    assert blocked.read_text() == "a file of the user's"
    sweeper.clear()


@SWEEPS
def test_a_save_after_read_took_the_results_says_there_is_nothing_to_save(daq, tmp_path):
    sweeper = make_sweeper(daq, points=4)
    sweeper.set("sweep/save/directory", str(tmp_path))
    run_sweep(sweeper)
    sweeper.read(True)  # the first read of a finished sweep takes its results
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        sweeper.save("resonance")
        wait_for(lambda: sweeper.getInt("sweep/save/save") == 0 and caught, "the save's warning")
    assert [w.category for w in caught] == [RuntimeWarning]
    assert str(caught[0].message).startswith("Nothing to save: "), caught[0].message
    sweeper.clear()


SETTINGS = pytest.mark.parametrize("fake_server", [{"script": {"settingsDevices": "default"}}], indirect=True)

SETTINGS_CHILD = r"""
import resource, signal, sys
sys.path.insert(0, HERE)
import qmPython
from module_helpers import wait_for
host, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
daq = qmPython.qmDAQServer(host, port, 6)
module = daq.deviceSettings()
module.set("deviceSettings/path", folder)
module.set("deviceSettings/device", "dev1")
module.set("deviceSettings/throwonerror", 1)
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (200, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
module.set("deviceSettings/command", "save")
module.execute()
try:
    wait_for(lambda: module.finished() and module.getString("deviceSettings/errortext") == "x", "the error",
             timeout=30.0)
except RuntimeError as e:
    print(str(e).replace("\n", " "))
print(repr(module.getString("deviceSettings/errortext")))
""".replace("HERE", repr(HERE))


@SETTINGS
def test_settings_save_to_a_full_disk_raises_and_keeps_the_earlier_file(fake_server, tmp_path):
    earlier = "<settings format=\"6\"><deviceSettings deviceSerial=\"dev7\"/></settings>\n"
    (tmp_path / "settings.xml").write_text(earlier)
    run = subprocess.run([sys.executable, "-c", SETTINGS_CHILD, fake_server.host, str(fake_server.port),
                          str(tmp_path)], capture_output=True, text=True, timeout=120, env=dict(os.environ))
    assert run.returncode == 0, run.stderr
    assert "Unable to write to file " + str(tmp_path / "settings.xml") + ": File too large" in run.stdout, run.stdout
    assert run.stdout.splitlines()[-1] == repr(
        "Error during saving of settings.\nUnable to write to file " + str(tmp_path / "settings.xml") +
        ": File too large")
    assert (tmp_path / "settings.xml").read_text() == earlier
    assert files_below(str(tmp_path)) == ["settings.xml"]


@SETTINGS
def test_settings_file_that_does_not_parse_is_never_replaced(daq, tmp_path):
    damaged = "<settings format=\"6\"><deviceSettings deviceSerial=\"dev7\"><nodes>"
    (tmp_path / "settings.xml").write_text(damaged)
    module = daq.deviceSettings()
    module.set("deviceSettings/path", str(tmp_path))
    module.set("deviceSettings/device", "dev1")
    module.set("deviceSettings/throwonerror", 1)
    module.set("deviceSettings/command", "save")
    module.execute()
    with pytest.raises(RuntimeError, match="could not be read, so it was left as it is"):
        wait_for(lambda: module.finished() and module.getString("deviceSettings/errortext") == "x", "the error",
                 timeout=30.0)
    assert (tmp_path / "settings.xml").read_text() == damaged
    module.clear()
