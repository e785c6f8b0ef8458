"""Calibration steps of the impedance module from Python: a short-open-load compensation
of the fake server's simulated LQ analyser, the standard on its terminals switched
between the steps through the fake device's control node, and a step interrupted by an
API set. The module's status, step, progress and message are checked after each step."""

import pytest
from module_helpers import wait_for

# The simulated clock runs ten times faster than the wall, so each sweep is short.
LQ = {"script": {"sweepSim": {"speed": 10, "devices": [{"id": "dev1", "personality": "LQ"}]}}}
SIMULATED = pytest.mark.parametrize("fake_server", [LQ], indirect=True)

SHORT, OPEN, LOAD = 0, 1, 2  # positions of the fake device's default standards
SOL = 7


def make_module(daq, points=5):
    module = daq.impedanceModule()
    module.set("impedanceModule/device", "dev1")
    module.set("impedanceModule/mode", SOL)
    module.set("impedanceModule/freq/start", 1e4)
    module.set("impedanceModule/freq/stop", 1e6)
    module.set("impedanceModule/freq/samplecount", points)
    # The values of the simulated standards are checked by the module's own tests; here
    # only the sequence of steps counts.
    module.set("impedanceModule/validation", 0)
    module.execute()
    return module


def run_step(module, timeout=120.0):
    module.set("impedanceModule/calibrate", 1)
    wait_for(lambda: module.getInt("impedanceModule/calibrate") == 0, "the step to end", timeout)


def message_lines(module):
    return module.getString("impedanceModule/message").split("\n")


@SIMULATED
def test_short_open_load_compensation(daq):
    module = make_module(daq)
    rows = [  # standard, step name, status after it, next step
        (SHORT, "SHORT", 1, 1),
        (OPEN, "OPEN", 3, 2),
        (LOAD, "LOAD", 7, 2),
    ]
    assert module.getInt("impedanceModule/expectedstatus") == 7
    for standard, name, status, next_step in rows:
        daq.setInt("/dev1/fake/dut/select", standard)
        run_step(module)
        wait_for(lambda: module.getInt("impedanceModule/status") == status, "status %d" % status)
        assert module.getInt("impedanceModule/step") == next_step
        lines = message_lines(module)
        assert lines[0] == "Started calibration step %s." % name, lines
        assert lines[-1] == "Calibration step %s successfully finished." % name, lines
        # The run loop publishes the list without the progress line.
        assert not any(line.startswith("Progress:") for line in lines)
        progress = module.getDouble("impedanceModule/progress")
        assert 0.0 < progress <= 1.0
    module.clear()


@SIMULATED
def test_an_api_set_interrupts_a_step(daq, fake_server):
    module = make_module(daq, points=60)
    daq.setInt("/dev1/fake/dut/select", SHORT)
    start = fake_server.count()
    module.set("impedanceModule/calibrate", 1)

    def sweeping():
        requests = [f["decoded"] for f in fake_server.frames()[start:] if "decoded" in f]
        return any(r.get("path") == "/dev1/oscs/0/freq" for r in requests)

    wait_for(sweeping, "the sweep to start")
    module.set("impedanceModule/comment", "set during the step")
    wait_for(lambda: module.getInt("impedanceModule/calibrate") == 0, "the step to end")
    wait_for(lambda: "Calibration interrupted." in message_lines(module), "the interruption message")
    assert module.getInt("impedanceModule/status") == 0
    assert module.getInt("impedanceModule/step") == 0
    assert module.getString("impedanceModule/comment") == "set during the step"
    module.clear()
