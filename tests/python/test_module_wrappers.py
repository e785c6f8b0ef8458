"""The module classes of the extension: their Python face, the listing enum, and a
module driven end to end through the first factory."""

import io
import json
import sys

import numpy as np
import pytest

CLASSES = ["RecorderModule", "SweeperModule", "ZoomFFTModule", "DeviceSettingsModule", "PidAdvisorModule",
           "PrecompensationAdvisorModule", "AwgModule", "ImpedanceModule", "MultiDeviceSyncModule",
           "ScopeModule", "DataAcquisitionModule"]
WITH_READ = {"RecorderModule", "SweeperModule", "ZoomFFTModule", "DeviceSettingsModule", "PidAdvisorModule",
             "ScopeModule", "DataAcquisitionModule"}
CONTROL = ["execute", "trigger", "finished", "finish", "progress", "clear", "save"]
EVERY_CLASS = ["get", "getInt", "getDouble", "getString", "getStringUnicode", "set", "subscribe",
               "unsubscribe", "help", "listNodes", "listNodesJSON"]
FACTORIES = ["sweep", "record", "dataAcquisitionModule", "scopeModule", "zoomFFT", "deviceSettings",
             "pidAdvisor", "awgModule", "impedanceModule", "multiDeviceSyncModule", "precompensationAdvisor"]
PARENT_GONE = "Main qmPython interface was removed. Calls to children are illegal."


@pytest.mark.parametrize("name", CLASSES)
def test_each_class_has_its_members(qm, name):
    cls = getattr(qm, name)
    members = {m for m in dir(cls) if not m.startswith("_")}
    expected = set(EVERY_CLASS)
    if name != "PrecompensationAdvisorModule":
        expected |= set(CONTROL)
    if name in WITH_READ:
        expected.add("read")
    assert members == expected
    with pytest.raises(RuntimeError):
        cls()
    if "save" in expected:
        keyword = "path" if name in ("AwgModule", "DeviceSettingsModule") else "filename"
        assert "(str)%s)" % keyword in cls.save.__doc__


def test_list_enum_values_and_module_attributes(qm):
    enum = qm.qmListEnum
    values = {"all": 0, "none": 0, "recursive": 1, "absolute": 2, "leavesonly": 4, "leafsonly": 4,
              "settingsonly": 8, "streamingonly": 0x10, "subscribedonly": 0x20, "basechannel": 0x40,
              "getonly": 0x80, "excludestreaming": 0x100000, "excludevectors": 0x1000000}
    for name, value in values.items():
        assert getattr(enum, name) == value
        assert getattr(qm, name) == getattr(enum, name)
    assert enum.__doc__.startswith("Enumeration for listNodes\n    qmPython.qmListEnum.all -> 0x00\n")


@pytest.fixture
def module(qm, daq):
    return getattr(daq, FACTORIES[0])()


def test_a_module_lists_reads_and_describes_its_parameters(module):
    flat = module.get("*", flat=True)
    assert flat and all(key.startswith("/") for key in flat)
    everything = module.listNodes("*", recursive=True)
    assert everything == sorted(flat)
    assert set(module.listNodes("*")) <= set(everything)
    assert sorted(json.loads(module.listNodesJSON("*"))) == everything
    with pytest.raises(TypeError, match="got an unexpected flag 'recursive'"):
        module.listNodesJSON("*", recursive=True)
    saved = sys.stdout
    try:
        sys.stdout = io.StringIO()
        module.help(everything[0])
        text = sys.stdout.getvalue()
    finally:
        sys.stdout = saved
    assert everything[0] in text and text.endswith("\n")


def test_a_module_refuses_sets_it_cannot_take(module):
    with pytest.raises(RuntimeError) as caught:
        module.set("/no/such/parameter", 1.0)
    assert str(caught.value) == "Path /no/such/parameter not found."
    with pytest.raises(RuntimeError, match="^Illegal type$"):
        module.set("/no/such/parameter", [1, 2])
    with pytest.raises(RuntimeError, match="^Path and value must form a pair in the list.$"):
        module.set([("/no/such/parameter", 1.0, 2)])


def test_a_module_fails_clearly_once_its_parent_is_gone(qm, fake_server):
    daq = qm.qmDAQServer(fake_server.host, fake_server.port, 6)
    made = getattr(daq, FACTORIES[0])()
    del daq
    for call in (lambda: made.get("*"), lambda: made.listNodes("*"), lambda: made.set("/x", 1.0)):
        with pytest.raises(RuntimeError) as caught:
            call()
        assert str(caught.value) == PARENT_GONE
    del made  # raises nothing


def test_a_cleared_module_reports_an_illegal_handle(module):
    if not hasattr(module, "clear"):
        pytest.skip("this kind has no clear")
    progress = module.progress()
    assert isinstance(progress, np.ndarray) and progress.shape == (1,) and progress.dtype == np.float64
    assert isinstance(module.finished(), bool)
    assert module.clear() is None
    assert module.clear() is None
    with pytest.raises(RuntimeError, match="^Illegal handle.$"):
        module.progress()
