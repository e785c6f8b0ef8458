"""Self-tests of the sync groups: the claim through KEEPALIVE and LOCKED, its expiry, the
storage shared by every session, the sync devices' base nodes, and the wire path of a
group node (any letter case, the write in the set log)."""

import struct
import time

import pytest

import nodes
import sync_groups
import wire
from test_device_sim import SimClient


def simulation(**options):
    return sync_groups.SyncSimulation(options)


def table_of(sim):
    table = nodes.NodeTable()
    sim.install(table)
    return table


def node(table, path):
    (found,) = table.match(path)
    return found


def wait_until(condition, timeout=5.0):
    end = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < end, "condition not met in time"
        time.sleep(0.005)


def test_keepalive_grants_and_a_write_of_zero_releases():
    table = table_of(simulation())
    locked, keepalive = node(table, "/qm/mds/groups/1/locked"), node(table, "/qm/mds/groups/1/keepalive")
    assert locked.value == 0
    table.set_value(keepalive, "integer", 0)
    assert locked.value == 0  # only a 1 claims
    table.set_value(keepalive, "integer", 1)
    assert locked.value == 1
    assert node(table, "/qm/mds/groups/0/locked").value == 0  # groups are apart
    table.set_value(locked, "integer", 0)
    assert locked.value == 0


def test_grant_delay_expiry_and_refusal():
    table = table_of(simulation(grantDelayMs=30, expiryMs=80))
    locked, keepalive = node(table, "/qm/mds/groups/0/locked"), node(table, "/qm/mds/groups/0/keepalive")
    table.set_value(keepalive, "integer", 1)
    assert locked.value == 0
    wait_until(lambda: locked.value == 1)
    for _ in range(4):  # renewed claims outlive the expiry
        time.sleep(0.04)
        table.set_value(keepalive, "integer", 1)
        assert locked.value == 1
    wait_until(lambda: locked.value == 0)

    refused = table_of(simulation(grant=False))
    table = refused
    table.set_value(node(table, "/qm/mds/groups/0/keepalive"), "integer", 1)
    time.sleep(0.02)
    assert node(table, "/qm/mds/groups/0/locked").value == 0


def test_scripted_group_state_is_held_and_shared():
    sim = simulation(groupCount=1, expiryMs=10, groups={"7": {"LOCKED": 1, "STATUS": 2, "DEVICES": "dev1,dev2"}})
    table = table_of(sim)
    time.sleep(0.03)
    assert node(table, "/qm/mds/groups/7/locked").value == 1  # another session keeps it alive
    assert node(table, "/qm/mds/groups/7/status").value == 2
    assert node(table, "/qm/mds/groups/7/devices").value == "dev1,dev2"
    assert not table.match("/qm/mds/groups/1/locked")
    table.set_value(node(table, "/qm/mds/groups/7/devices"), "bytes", b"dev3,dev4")
    assert sim.groups[7].devices == "dev3,dev4"


@pytest.mark.parametrize("options,message", [
    ({"groups": {"0": {"OWNER": 1}}}, "unknown syncSim group keys"),
    ({"devices": [{"id": "dev1", "color": 1}]}, "unknown syncSim device keys"),
    ({"devices": [{"id": "dev1"}, {"id": "DEV1"}]}, "repeat an id"),
    ({"devices": [{"id": "dev1", "timebase": 0}]}, "must be above 0"),
    ({"expiry": 1}, "unknown syncSim keys"),
])
def test_bad_options_are_refused(options, message):
    with pytest.raises(ValueError, match=message):
        simulation(**options)


def test_device_nodes_type_timebase_and_time():
    sim = simulation(devices=[{"id": "dev1", "devtype": "LQ", "timebase": 1e-3, "time": 1000000, "timeRate": 0},
                              {"id": "Dev2", "failType": True}])
    table = table_of(sim)
    assert node(table, "/dev1/features/devtype").value == "LQ"
    assert node(table, "/dev1/system/properties/timebase").value == 1e-3
    clock = node(table, "/dev1/status/time")
    assert clock.value == 1000000  # a stopped clock
    table.set_value(clock, "integer", 1000250)
    assert clock.value == 1000250 == sim.device("DEV1").time()
    assert not table.match("/dev2/features/devtype")
    assert node(table, "/dev2/status/time").value >= 0
    running = simulation(devices=[{"id": "dev3", "timebase": 1e-6}]).device("dev3")
    first = running.time()
    wait_until(lambda: running.time() > first)


def test_a_personality_adds_its_nodes_once_per_server(monkeypatch):
    made = []

    class Personality:
        def __init__(self, sim, group_options):
            made.append(group_options)

        def add(self, device, options):
            return [nodes.Node(device.path("raw/own"), "integer", options["v"], 33)]

    monkeypatch.setattr(sync_groups, "_personalities", {})
    sync_groups.register_personality("own", Personality, group_keys=("wiring",))
    with pytest.raises(ValueError, match="taken"):
        sync_groups.register_personality("own", Personality)
    table = table_of(simulation(wiring=["dev2", "dev1"], devices=[
        {"id": "dev1", "own": {"v": 5}}, {"id": "dev2", "own": {"v": 6}}, {"id": "dev3"}]))
    assert made == [{"wiring": ["dev2", "dev1"]}]
    assert [node(table, "/dev%d/raw/own" % i).value for i in (1, 2)] == [5, 6]
    assert not table.match("/dev3/raw/own")


SERVER = {"script": {"syncSim": {"devices": [{"id": "dev1"}]}}}


@pytest.mark.parametrize("fake_server", [SERVER], indirect=True)
def test_group_nodes_over_the_wire_in_any_case(fake_server):
    client = SimClient(fake_server)
    try:
        # The path as the module sends it: upper case.
        client.set_int("/QM/MDS/GROUPS/0/KEEPALIVE", 1, 1)
        assert client.call(4, 2, wire.text("/QM/MDS/GROUPS/0/LOCKED")) == (wire.MSG_MATCH_COUNT,
                                                                          struct.pack("<I", 1))
        _, _, block = client.read()
        assert struct.unpack_from("<q", block, len(block) - 8)[0] == 1
    finally:
        client.close()
    sets = fake_server.sets()
    assert [(s["path"], s["value"]) for s in sets] == [("/QM/MDS/GROUPS/0/KEEPALIVE", 1)]


def test_publish_reaches_only_attached_subscribers():
    class Session:
        def __init__(self, subscribed):
            self.subscribed_paths, self.sent = subscribed, []

        def subscribed(self, path):
            return path in self.subscribed_paths

        def send_streamed(self, data):
            self.sent.append(data)

    class Closing(Session):
        def send_streamed(self, data):
            raise OSError("closed")

    sim = simulation(devices=[{"id": "dev1"}])
    table = table_of(sim)
    clock = node(table, "/dev1/status/time")
    listener, other, gone, closing = (Session({clock.path}), Session(set()), Session({clock.path}),
                                      Closing({clock.path}))
    for session in (listener, other, gone, closing):
        sim.attach(session)
    sim.detach(gone)
    sim.publish(clock)
    assert len(listener.sent) == 1 and not other.sent and not gone.sent
    assert clock.path.encode() in listener.sent[0]
