"""Compensation data leaving the impedance module, checked from Python against the fake
LQ analyser: a load-load-load compensation transferred to the device, and the device's
user compensation saved as a .cal file and loaded back. The uploaded images are decoded
by the reader written from the image format's tables (calibration_image.py), not by the
library's own code."""

import json
import os
import sys

import pytest
from module_helpers import fifo_at, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "qmCommons", "src", "test", "python"))
from calibration_image import decode_image  # noqa: E402

LLL = 8
SO = 3
USER_UPLOAD = "/dev1/raw/impedance/calib/user/binarydata"
LOADS = [10.0, 1e5, 1000.0]  # the three standards of a load-load-load compensation, in step order
THREE_LOADS = {"script": {"sweepSim": {"speed": 10, "devices": [{
    "id": "dev1", "personality": "LQ",
    "impedance": {"duts": [{"kind": "load", "r": r} for r in LOADS]}}]}}}

# A user compensation as the device keeps it: short-open, one trace of three points.
DOCUMENT = {
    "HEADER": {"MODE": "SO", "VERSION": 1, "TIME": "2026/12/14 08:00:00", "DEVICE": "dev1",
               "COMMENT": "bench \u00e9", "PREAMP": "", "LASTINTERNALCALIB": "", "START": 1000.0,
               "STOP": 100000.0, "POINTS": 3, "COMPDELAY": [0.0, 0.0], "FREQLIMIT4T": [[1e-3, 1e5]],
               "FREQLIMIT2T": [[1e-3, 1e5]], "CURRENTINPUT": "CURRENTINPUT1", "VOLTAGEINPUT": "VOLTAGEINPUT1"},
    "TRACES": [{
        "CONDITION": {"FLAGS": 0, "VOLTAGECHANNEL": 0, "VOLTAGERANGES": [1.0], "CURRENTCHANNEL": 0,
                      "CURRENTRANGES": [0.01], "OUTPUTCHANNEL": 0, "EXTVOLTAGEGAIN": 1.0, "EXTCURRENTGAIN": 1.0,
                      "VOLTAGEOFFSET": 0.0, "CURRENTOFFSET": 0.0, "SHORTRL": [0.0, 0.0], "OPENRC": [1e18, 0.0],
                      "LOADRC": [1000.0, 0.0], "SHORT2TRL": [0.0, 0.0], "OPEN2TRC": [1e18, 0.0],
                      "LOAD2TRC": [1000.0, 0.0]},
        "TRACE": {"FREQUENCY": [1e3, 1e4, 1e5],
                  "SHORT": [[0.01, 0.001], [0.02, 0.002], [0.03, 0.003]],
                  "OPEN": [[1e9, -1e6], [1e9, -1e7], [1e9, -1e8]]}}]}
DOCUMENT_BYTES = json.dumps(DOCUMENT, indent=4, ensure_ascii=False).encode("utf-8") + b"\n"


def wait_until_cleared(module, parameter, timeout=120.0):
    wait_for(lambda: module.getInt("impedanceModule/" + parameter) == 0, parameter + " to be cleared", timeout)


def messages(module):
    return module.getString("impedanceModule/message").split("\n")


def uploads_since(fake_server, order):
    return [s for s in fake_server.sets() if s["code"] == 31 and s["order"] > order]


def last_order(fake_server):
    sets = fake_server.sets()
    return sets[-1]["order"] if sets else -1


@pytest.mark.parametrize("fake_server", [THREE_LOADS], indirect=True)
def test_load_load_load_compensation_reaches_the_device(daq, fake_server):
    module = daq.impedanceModule()
    settings = {"device": "dev1", "mode": LLL, "freq/start": 1e4, "freq/stop": 1e6, "freq/samplecount": 5,
                "loads/0/r": LOADS[0], "loads/1/r": LOADS[1], "loads/2/r": LOADS[2], "comment": "three loads"}
    for key, value in settings.items():
        module.set("impedanceModule/" + key, value)
    module.execute()
    for step, status in enumerate([1, 3, 7]):
        daq.setInt("/dev1/fake/dut/select", step)
        module.set("impedanceModule/calibrate", 1)
        wait_until_cleared(module, "calibrate")
        assert module.getInt("impedanceModule/status") == status, messages(module)
        assert messages(module)[-1] == "Calibration step LOAD%d successfully finished." % step
    start = last_order(fake_server)

    module.set("impedanceModule/todevice", 1)
    wait_until_cleared(module, "todevice")

    assert messages(module)[-1] == "Transfer to device succeeded."
    (upload,) = uploads_since(fake_server, start)
    assert upload["path"] == USER_UPLOAD
    image = decode_image(bytes.fromhex(upload["value"]))
    assert (image["mode"], image["count"], image["points"]) == (LLL, 1, 5)
    assert (image["start"], image["stop"]) == (1e4, 1e6)
    assert image["texts"][0].rstrip(b"\0") == b"dev1"
    assert image["texts"][3].rstrip(b"\0") == b"three loads"
    (trace,) = image["traces"]
    # The standards: the three loads stand where short, open and load stand otherwise,
    # in the four- and the two-terminal pairs alike.
    assert [trace["pairs"][i] for i in (0, 2, 4, 6, 8, 10)] == LOADS + LOADS
    frequencies = [point[0] for point in trace["points"]]
    assert frequencies[0] == pytest.approx(1e4) and frequencies[-1] == pytest.approx(1e6)
    assert frequencies == sorted(frequencies) and len(set(frequencies)) == 5
    # Each list holds what was measured on its load: the simulated loads are pure
    # resistances, free of noise.
    for point in trace["points"]:
        measured = [complex(point[1 + 2 * k], point[2 + 2 * k]) for k in range(3)]
        assert measured == [pytest.approx(complex(r, 0.0), rel=1e-9, abs=1e-9) for r in LOADS]
    writes = [s["path"] for s in fake_server.sets() if s["order"] > upload["order"]]
    assert writes[:3] == ["/dev1/imps/0/enable", "/dev1/imps/0/calib/internal/enable",
                          "/dev1/imps/0/calib/user/enable"]
    module.clear()


# The device serves its document in three blocks: the file must join them unchanged.
DEVICE_WITH_DOCUMENT = {"script": {"sweepSim": {"devices": [{
    "id": "dev1", "personality": "LQ",
    "impedance": {"userData": DOCUMENT_BYTES.decode("utf-8"), "userDataBlocks": 3}}]}}}


def compensation_module(daq, folder):
    """A running module on dev1 whose compensation file is bench.cal in folder."""
    module = daq.impedanceModule()
    module.set("impedanceModule/device", "dev1")
    module.set("impedanceModule/path", str(folder))
    module.set("impedanceModule/filename", "bench")
    module.execute()
    return module


@pytest.mark.parametrize("fake_server", [DEVICE_WITH_DOCUMENT], indirect=True)
def test_saved_compensation_is_the_device_document_and_loads_back_as_an_image(daq, fake_server, tmp_path):
    module = compensation_module(daq, tmp_path)

    module.set("impedanceModule/save", 1)
    wait_until_cleared(module, "save")

    assert messages(module)[-1] == "Successfully saved user compensation as 'bench.cal'."
    assert (tmp_path / "bench.cal").read_bytes() == DOCUMENT_BYTES
    start = last_order(fake_server)

    module.set("impedanceModule/load", 1)
    wait_until_cleared(module, "load")

    assert messages(module)[-1] == "Successfully loaded user compensation 'bench.cal'."
    (upload,) = uploads_since(fake_server, start)
    assert upload["path"] == USER_UPLOAD
    image = decode_image(bytes.fromhex(upload["value"]))
    header = DOCUMENT["HEADER"]
    assert (image["mode"], image["count"], image["points"]) == (SO, 1, header["POINTS"])
    assert (image["start"], image["stop"]) == (header["START"], header["STOP"])
    assert image["texts"][3].rstrip(b"\0") == header["COMMENT"].encode("utf-8")
    (trace,) = image["traces"]
    data = DOCUMENT["TRACES"][0]["TRACE"]
    assert [point[0] for point in trace["points"]] == data["FREQUENCY"]
    assert [list(point[1:3]) for point in trace["points"]] == data["SHORT"]
    assert [list(point[3:5]) for point in trace["points"]] == data["OPEN"]
    assert fake_server.sets()[-1]["path"] == "/dev1/system/impedance/calib/internal/store"
    module.clear()


@pytest.mark.parametrize("fake_server", [DEVICE_WITH_DOCUMENT], indirect=True)
def test_a_fifo_in_place_of_the_cal_file_is_refused_at_once(daq, tmp_path):
    # The load used to wait for a writer for ever, holding the module's thread.
    with fifo_at(str(tmp_path / "bench.cal")):
        module = compensation_module(daq, tmp_path)
        module.set("impedanceModule/load", 1)
        wait_until_cleared(module, "load", timeout=1.0)
        assert messages(module)[-1] == "Cannot open file 'bench.cal'. Is a FIFO, not a regular file."
        module.clear()
