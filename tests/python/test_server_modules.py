"""Module factories of qmDAQServer and the discovery class."""

import os
import subprocess
import warnings

import pytest

FACTORIES = [
    ("record", "RecorderModule"),
    ("sweep", "SweeperModule"),
    ("zoomFFT", "ZoomFFTModule"),
    ("deviceSettings", "DeviceSettingsModule"),
    ("pidAdvisor", "PidAdvisorModule"),
    ("precompensationAdvisor", "PrecompensationAdvisorModule"),
    ("awgModule", "AwgModule"),
    ("impedanceModule", "ImpedanceModule"),
    ("multiDeviceSyncModule", "MultiDeviceSyncModule"),
    ("scopeModule", "ScopeModule"),
    ("dataAcquisitionModule", "DataAcquisitionModule"),
]


@pytest.mark.parametrize("factory,class_name", FACTORIES, ids=[f for f, _ in FACTORIES])
def test_factories_make_their_class(qm, daq, factory, class_name):
    module = getattr(daq, factory)()
    assert type(module) is getattr(qm, class_name)
    with pytest.raises(RuntimeError):
        getattr(qm, class_name)()  # no Python constructor


DEPRECATED = [
    ("sweep", (500,)),
    ("zoomFFT", (500,)),
    ("deviceSettings", (500,)),
    ("pidAdvisor", (500,)),
    ("record", (1.0, 500)),
    ("record", (1.0, 500, 4)),
]


@pytest.mark.parametrize("factory,args", DEPRECATED, ids=["%s%r" % d for d in DEPRECATED])
def test_old_factory_forms_warn(qm, daq, factory, args):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        getattr(daq, factory)(*args)
    assert [str(w.message) for w in caught if w.category is DeprecationWarning] == [
        "Warning: Use of arguments during module creation is deprecated, timeout value ignored."]


@pytest.mark.parametrize("factory,args", DEPRECATED[:1] + DEPRECATED[-1:], ids=["sweep", "record"])
def test_warning_as_error_stops_before_the_module_is_made(daq, factory, args):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            getattr(daq, factory)(*args)


SCRIPT = """
import sys, warnings
import qmPython
warnings.simplefilter("ignore")
daq = qmPython.qmDAQServer("127.0.0.1", int(sys.argv[1]), 6)
for call in (lambda: daq.sweep(500), lambda: daq.record(1.0, 500)):
    try:
        call()
    except RuntimeError:
        pass
    sys.stdout.flush()
"""


def test_old_factory_forms_print_to_the_native_stdout_without_logging(fake_server):
    result = subprocess.run(["/usr/bin/python3", "-B", "-c", SCRIPT, str(fake_server.port)],
                            env=dict(os.environ), capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    line = "Warning: Use of arguments during module creation is deprecated, timeout value ignored."
    hint = "         For duration and flags set 'buffersize' and 'flags' params on the created module."
    assert result.stdout.splitlines() == [line, line, line, hint]


def test_discovery_get_needs_a_find_first(qm):
    discovery = qm.qmDiscovery()
    with pytest.raises(RuntimeError, match="Device not found."):
        discovery.get("dev1000")


def test_discovery_find_by_address_and_get_its_record(qm):
    discovery = qm.qmDiscovery()
    assert discovery.find("127.0.0.1:8004") == "127.0.0.1"
    record = discovery.get("127.0.0.1")
    assert len(record) == 17
    assert (record["serveraddress"], record["serverport"], record["discoverable"]) == ("127.0.0.1", 8004, False)
    copy = qm.qmDiscovery()
    with pytest.raises(RuntimeError, match="Device not found."):
        copy.get("127.0.0.1")


def test_sweep_on_the_default_device_says_what_it_could_not_read(daq, monkeypatch):
    # The device's channel listing once ended in a bare "bad lexical cast".
    monkeypatch.setenv("QM_TEST_NORMAL_PRIORITY", "1")
    sweeper = daq.sweep()
    sweeper.set("sweep/device", "dev1000")
    sweeper.subscribe("/dev1000/demods/0/sample")
    with pytest.raises(RuntimeError, match="/dev1000/") as failure:
        sweeper.execute()
    assert "lexical" not in str(failure.value)
