"""The impedance module ("impedanceModule") from Python, against the fake server's
simulated LQ analyser: its parameters, the reactions to device and mode, and the run
loop's handling of the trigger parameters."""

import json

import pytest
from module_helpers import wait_for

LQ = {"script": {"sweepSim": {"devices": [{"id": "dev1", "personality": "LQ"}]}}}
SIMULATED = pytest.mark.parametrize("fake_server", [LQ], indirect=True)

PARAMETERS = sorted([
    "directory", "calibrate", "device", "step", "mode", "status",
    "loads/0/r", "loads/1/r", "loads/2/r", "loads/3/r", "loads/0/c", "loads/1/c", "loads/2/c", "loads/3/c",
    "freq/start", "freq/stop", "freq/samplecount", "highimpedanceload", "expectedstatus", "message", "comment",
    "validation", "precision", "todevice", "progress", "save", "load", "filename", "path"])


def make_module(daq, device=None):
    module = daq.impedanceModule()
    if device is not None:
        module.set("impedanceModule/device", device)
    return module


def relative(path):
    """A listed path without the module's name: "/impedanceModule/freq/start" -> "freq/start"."""
    return path.strip("/").split("/", 1)[1] if path.strip("/").lower().startswith("impedancemodule/") \
        else path.strip("/")


@SIMULATED
def test_the_module_lists_its_parameters(qm, daq):
    module = make_module(daq)
    assert type(module) is qm.ImpedanceModule
    listed = module.listNodes("*", recursive=True)
    assert sorted(relative(p).lower() for p in listed) == PARAMETERS
    assert sorted(relative(p).lower() for p in json.loads(module.listNodesJSON("*"))) == PARAMETERS
    assert module.getInt("impedanceModule/freq/samplecount") == 201
    assert module.getDouble("impedanceModule/loads/1/c") == 6.57e-15
    assert module.getString("impedanceModule/message") == ""
    module.clear()


@SIMULATED
def test_device_and_mode_set_the_sweep_and_the_expected_steps(daq):
    module = make_module(daq, "dev1")
    assert module.getDouble("impedanceModule/freq/start") == 80.0
    assert module.getDouble("impedanceModule/freq/stop") == 5e6  # the simulated LQ's maximum
    rows = [(7, 0, 7, 0), (7, 1, 15, 0), (8, 1, 7, 0), (16, 0, 13, 0), (4, 0, 4, 2), (6, 0, 6, 1)]
    for mode, high, expected, step in rows:
        module.set("impedanceModule/highimpedanceload", high)
        module.set("impedanceModule/mode", mode)
        assert module.getInt("impedanceModule/expectedstatus") == expected, (mode, high)
        assert module.getInt("impedanceModule/step") == step, (mode, high)
        assert module.getInt("impedanceModule/status") == 0
    module.clear()


@SIMULATED
def test_status_message_and_progress_are_read_only(daq):
    module = make_module(daq)
    for path, value in [("status", 1), ("message", "x"), ("progress", 0.5)]:
        with pytest.raises(RuntimeError, match="is read-only."):
            module.set("impedanceModule/" + path, value)
    module.clear()


@SIMULATED
def test_rejected_loads_end_the_calibration_with_their_message(daq):
    module = make_module(daq, "dev1")
    module.set("impedanceModule/mode", 8)
    module.set("impedanceModule/loads/0/r", 0.05)
    module.execute()
    module.set("impedanceModule/calibrate", 1)
    wait_for(lambda: module.getInt("impedanceModule/calibrate") == 0, "the calibration to end")
    wait_for(lambda: module.getString("impedanceModule/message") != "", "the message")
    assert module.getString("impedanceModule/message") == \
        "Load R1 is too close to the Short. Please set it above 100m&#8486;."
    assert module.getInt("impedanceModule/status") == 0
    module.clear()


@SIMULATED
@pytest.mark.parametrize("count", [-5, 0, 1, 2])
def test_a_trace_needs_two_samples_and_a_smaller_count_is_named(daq, fake_server, count):
    module = make_module(daq, "dev1")
    module.set("impedanceModule/mode", 8)
    module.set("impedanceModule/freq/samplecount", count)
    assert module.getInt("impedanceModule/freq/samplecount") == count  # no limit of its own below
    start = fake_server.count()
    module.execute()
    module.set("impedanceModule/calibrate", 1)
    message = wait_for(lambda: module.getString("impedanceModule/message"), "the message")
    if count >= 2:
        assert message.startswith("Started calibration step"), message
    else:
        assert message == ("The number of samples of a compensation trace, 'impedanceModule/freq/samplecount', "
                           "is %d: at least 2 are needed." % count)
        wait_for(lambda: module.getInt("impedanceModule/calibrate") == 0, "the calibration to end")
        # Refused before the device was touched.
        requests = [f["decoded"] for f in fake_server.frames()[start:] if "decoded" in f]
        assert [r for r in requests if r["request"].startswith("set") and "/dev1/" in r.get("path", "")] == []
    module.clear()


@SIMULATED
def test_todevice_with_steps_missing_is_cleared_without_transfer(daq, fake_server):
    module = make_module(daq, "dev1")
    module.set("impedanceModule/mode", 3)
    start = fake_server.count()
    module.execute()
    module.set("impedanceModule/todevice", 1)
    wait_for(lambda: module.getInt("impedanceModule/todevice") == 0, "todevice to be cleared")
    requests = [f["decoded"] for f in fake_server.frames()[start:] if "decoded" in f]
    uploads = [r for r in requests if "binarydata" in r.get("path", "")]
    assert uploads == []
    assert module.getInt("impedanceModule/status") == 0
    module.clear()
