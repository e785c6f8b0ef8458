"""Self-tests of the PX2 and LQ sync hardware: the PX2's sync reset pulse, the LQ's valid
sync signal, pulse timestamps, timestamp loading, and the published pulse."""

import time

import pytest

import nodes
import sync_groups
import sync_px2_lq  # noqa: F401  (registers the personality)
from test_sync_groups import node, wait_until


class Recorder:
    """Stands in for the server's publication: the paths of the nodes published."""

    def __init__(self):
        self.published = []


def simulation(devices, **options):
    sim = sync_groups.SyncSimulation(dict(options, devices=devices))
    recorder = Recorder()
    sim.publish = lambda node: recorder.published.append(node.path)
    table = nodes.NodeTable()
    sim.install(table)
    return sim, table, recorder


def write(table, path, value):
    n = node(table, path)
    status, _ = table.set_value(n, n.kind, value)
    assert status == 0


def px2(device_id, time_ticks, **options):
    return {"id": device_id, "devtype": "PX2", "timebase": 1e-3, "time": time_ticks, "timeRate": 0, "px2lq": options}


def lq(device_id, time_ticks, **options):
    return {"id": device_id, "devtype": "LQ", "timebase": 1e-6, "time": time_ticks, "timeRate": 0, "px2lq": options}


def test_px2_pulse_loads_the_sync_time_of_the_sender_and_its_followers():
    sim, table, _ = simulation([px2("dev1", 10000), px2("dev2", 12000), px2("dev3", 5000),
                                px2("dev4", 7000, ignoresReset=True)])
    for device in ("dev2", "dev4"):
        write(table, "/%s/system/extclk" % device, 1)
        write(table, "/%s/system/syncenable" % device, 1)
    for device in ("dev1", "dev2", "dev3", "dev4"):
        write(table, "/%s/system/synctime" % device, 13.0)
    write(table, "/dev1/system/syncreset", 1)
    # dev3 does not follow (no sync enable), dev4 ignores the pulse.
    assert [node(table, "/dev%d/status/time" % i).value for i in (1, 2, 3, 4)] == [13000, 13000, 5000, 7000]
    assert node(table, "/dev1/system/syncreset").value == 1


def test_lq_sync_signal_pulses_and_timestamp_loading():
    sim, table, recorder = simulation([lq("dev1", 1000, timestamp=7), lq("dev2", 5000, noValidSync=True),
                                       lq("dev3", 3000, validDelayMs=0)], pulsePeriodMs=5)
    assert node(table, "/dev1/raw/mds/timestamp").value == 7
    assert node(table, "/dev1/system/boardrevisions/0").value == "1.5"
    for device in ("dev1", "dev2", "dev3"):
        write(table, "/%s/raw/mds/source" % device, 1)
        write(table, "/%s/raw/mds/enable" % device, 1)
    write(table, "/dev3/system/extclk", 1)
    assert node(table, "/dev3/raw/mds/syncvalid").value == 1
    assert node(table, "/dev1/raw/mds/syncvalid").value == 0  # neither driver nor follower yet
    time.sleep(0.05)
    assert recorder.published == []  # nobody drives: no pulse
    write(table, "/dev1/raw/mds/drive", 1)
    write(table, "/dev2/system/extclk", 1)
    wait_until(lambda: node(table, "/dev1/raw/mds/syncvalid").value == 1)
    assert node(table, "/dev2/raw/mds/syncvalid").value == 0
    wait_until(lambda: "/dev1/raw/mds/timestamp" in recorder.published)
    assert node(table, "/dev1/raw/mds/timestamp").value == 1000
    assert node(table, "/dev3/raw/mds/timestamp").value == 3000

    write(table, "/dev3/raw/mds/timestamp", 9000)
    assert node(table, "/dev3/status/time").value == 3000  # loaded only by the reset
    write(table, "/dev3/raw/mds/dspreset", 1)
    assert node(table, "/dev3/status/time").value == 9000
    write(table, "/dev3/raw/mds/enable", 0)
    assert node(table, "/dev3/raw/mds/syncvalid").value == 0


def test_lq_armed_state_is_written_like_a_register():
    _, table, _ = simulation([lq("dev1", 0), lq("dev2", 0, armed=0, revision="1.3")])
    assert [node(table, "/dev%d/raw/mds/armed" % i).value for i in (1, 2)] == [1, 0]
    write(table, "/dev1/raw/mds/armed", 0)
    assert node(table, "/dev1/raw/mds/armed").value == 0
    assert node(table, "/dev2/system/boardrevisions/0").value == "1.3"


@pytest.mark.parametrize("device", [
    {"id": "dev1", "devtype": "VRZLI", "px2lq": {}},
    {"id": "dev1", "devtype": "PX2", "px2lq": {"noValidSync": True}},
    {"id": "dev1", "devtype": "LQ", "px2lq": {"ignoresReset": True}},
], ids=["other family", "LQ key on a PX2", "PX2 key on an LQ"])
def test_options_that_do_not_fit_are_refused(device):
    with pytest.raises(ValueError):
        sync_groups.SyncSimulation({"devices": [device]})
