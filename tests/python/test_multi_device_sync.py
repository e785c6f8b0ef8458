"""The multi-device sync module ("multiDeviceSyncModule") from Python, against the fake
server's device groups (tests/fakeserver/sync_groups.py): the claim of a group shared by
two sessions, the run states and what each publishes, recover, the factory's checks, the
timestamp comparison and the module's answers to a missing group, a refused claim and a
device list changed during a run. Values and order are checked in the server's set log."""

import time

import pytest

from module_helpers import wait_for
from sync_helpers import M, last_order, message, sets_since, sync_module, wait_message

PX2_NODES = [("system/extclk", "integer", 0, 33), ("system/syncenable", "integer", 0, 33),
             ("system/syncreset", "integer", 0, 33), ("system/synctime", "double", 0.0, 32)]
# LQ devices whose sync is never valid: a run waits in status 1 until it is stopped.
LQ_NODES = [("raw/mds/" + name, "integer", 0, 33)
            for name in ("enable", "source", "drive", "epsilonlow", "epsilonhigh", "syncvalid", "timestamp",
                         "armed", "dspreset")] + [("system/extclk", "integer", 0, 33)]
FAMILY_NODES = {"PX2": PX2_NODES, "LQ": LQ_NODES}
# Stopped device clocks at the same time, unless a test needs them apart.
DEVICES = [
    {"id": "dev1", "devtype": "PX2", "timebase": 1e-3, "time": 1000000, "timeRate": 0},
    {"id": "dev2", "devtype": "PX2", "timebase": 1e-3, "time": 1000000, "timeRate": 0},
    {"id": "dev3", "devtype": "LQ"},
    {"id": "dev4", "devtype": "LQ"},
    {"id": "dev5", "devtype": "LQ"},
    {"id": "dev6", "devtype": "PX2", "failType": True},
    # 1000 s and 1000.25 s.
    {"id": "dev7", "devtype": "PX2", "timebase": 1e-3, "time": 1000000, "timeRate": 0},
    {"id": "dev8", "devtype": "PX2", "timebase": 1e-3, "time": 1000250, "timeRate": 0},
    {"id": "dev9", "devtype": "BRM"},
    {"id": "dev10", "devtype": "BRM"},
    {"id": "dev11", "devtype": "UNKNOWN"},
    {"id": "dev12", "devtype": "UNKNOWN"},
]
# Group 9 is held by a session outside the tests; group 8 was left by a synchronised run.
GROUPS = {"9": {"LOCKED": 1, "STATUS": 2, "DEVICES": "dev1,dev2"}, "8": {"STATUS": 2, "DEVICES": "dev1,dev2"},
          "10": {"STATUS": 1, "DEVICES": "dev1,dev2"}}
SCRIPT_NODES = [{"path": "/%s/%s" % (d["id"], path), "kind": kind, "value": value, "valueType": vt}
                for d in DEVICES for path, kind, value, vt in FAMILY_NODES.get(d["devtype"], [])]
SERVER = {"script": {"nodes": SCRIPT_NODES, "syncSim": {"groupCount": 8, "groups": GROUPS, "devices": DEVICES}}}
SIM = pytest.mark.parametrize("fake_server", [SERVER], indirect=True)
REFUSING = pytest.mark.parametrize("fake_server", [{"script": {"nodes": SCRIPT_NODES, "syncSim": {
    "grant": False, "devices": DEVICES}}}], indirect=True)


def group_sets(sets, group):
    prefix = "/qm/mds/groups/%d/" % group
    return [(s["path"].lower()[len(prefix):], s["value"]) for s in sets if s["path"].lower().startswith(prefix)]


def connections_so_far(fake_server):
    """The connections that sent anything yet: a module of an earlier test (the server is
    shared) may still be ending its run, and its late requests are not this test's."""
    return {f["conn"] for f in fake_server.frames()}


def without_keepalives(written):
    return [w for w in written if w != ("keepalive", 1)]


def device_sets(sets, device, node):
    return [s["value"] for s in sets if s["path"].lower() == "/%s/%s" % (device, node)]


def group_node(daq, group, name):
    return daq.getInt("/qm/mds/groups/%d/%s" % (group, name))


@SIM
def test_defaults_and_a_phase_sync_request_without_a_run(daq, fake_server):
    module = daq.multiDeviceSyncModule()
    assert module.getInt(M + "group") == -1
    assert module.getString(M + "devices") == ""
    assert [module.getInt(M + n) for n in ("start", "status", "recover", "phasesync")] == [0, 0, 0, 0]
    before = last_order(fake_server)
    module.set(M + "devices", "dev1,dev2")
    module.execute()
    module.set(M + "phasesync", 1)
    wait_for(lambda: module.getInt(M + "phasesync") == 0, "phasesync back to 0")
    assert message(module) == ""
    assert sets_since(fake_server, before) == []
    module.clear()


@SIM
def test_a_held_group_is_mirrored_and_left_alone(daq, fake_server):
    before = last_order(fake_server)
    module = sync_module(daq, 9, "dev3,dev4", start=True)
    wait_message(module, "Devices are synchronized by another session.")
    wait_for(lambda: module.getString(M + "devices") == "dev1,dev2", "the group's devices mirrored")
    assert module.getInt(M + "status") == 2
    assert module.getInt(M + "start") == 1
    module.clear()
    assert group_sets(sets_since(fake_server, before), 9) == []
    assert group_node(daq, 9, "locked") == 1


@SIM
def test_two_sessions_on_one_group_hand_it_over(qm, daq, fake_server):
    first = sync_module(daq, 4, "dev1,dev2", start=True)
    wait_message(first, "Sync Done. Monitoring...")
    wait_for(lambda: first.getInt(M + "status") == 2, "status 2")
    other = qm.qmDAQServer(fake_server.host, fake_server.port, 6)
    held_from = last_order(fake_server)
    second = sync_module(other, 4, "dev7,dev8", start=True)
    wait_message(second, "Devices are synchronized by another session.")
    wait_for(lambda: second.getString(M + "devices") == "dev1,dev2", "the first session's devices")
    assert second.getInt(M + "status") == 2
    # Wait through a keep-alive: while the group is held, only its holder writes, and
    # only keep-alives.
    wait_for(lambda: group_sets(sets_since(fake_server, held_from), 4), "a keep-alive of the holder")
    held = sets_since(fake_server, held_from)
    assert set(group_sets(held, 4)) == {("keepalive", 1)}
    (holder,) = {s["conn"] for s in held if "/groups/4/" in s["path"].lower()}

    released_from = last_order(fake_server)
    first.set(M + "start", 0)
    wait_for(lambda: first.getInt(M + "status") == 0, "the first session's stop")
    # The second session claims the group once it is free, with its mirrored list.
    wait_message(second, "Sync Done. Monitoring...")
    wait_for(lambda: second.getInt(M + "status") == 2, "status 2")
    after = sets_since(fake_server, released_from)
    assert without_keepalives(group_sets([s for s in after if s["conn"] == holder], 4)) == [("status", 0),
                                                                                           ("locked", 0)]
    claim = group_sets([s for s in after if s["conn"] != holder], 4)
    assert claim[:3] == [("keepalive", 1), ("status", 1), ("devices", "dev1,dev2".encode().hex())]
    second.set(M + "start", 0)
    wait_for(lambda: group_node(other, 4, "locked") == 0, "the group released")
    first.clear()
    second.clear()


@SIM
def test_a_user_stop_while_syncing(daq, fake_server):
    before = last_order(fake_server)
    module = sync_module(daq, 1, "dev3,dev4", start=True)
    wait_message(module, "Waiting for sync pulse on all devices.")
    assert module.getInt(M + "status") == 1
    assert group_node(daq, 1, "locked") == 1
    module.set(M + "start", 0)
    wait_for(lambda: module.getInt(M + "status") == 0, "status 0")
    assert message(module) == ""
    wait_for(lambda: group_node(daq, 1, "locked") == 0, "the group released")
    sets = sets_since(fake_server, before)
    written = group_sets(sets, 1)
    assert written[:3] == [("keepalive", 1), ("status", 1), ("devices", "dev3,dev4".encode().hex())]
    assert written[-2:] == [("status", 0), ("locked", 0)]
    assert ("status", -1) not in written
    # The strategy's stop ran once: the only writes of source 0 are its own.
    assert device_sets(sets, "dev3", "raw/mds/source") == [1, 0]
    assert device_sets(sets, "dev4", "raw/mds/source") == [1, 0]
    assert group_node(daq, 1, "status") == 0
    module.clear()


@SIM
def test_a_failing_strategy_ends_the_run_on_the_next_turn(daq, fake_server):
    before = last_order(fake_server)
    module = sync_module(daq, 2, "dev7,dev8", start=True)
    # The devices' times lie 0.25 s apart: the first check of the synchronised group fails.
    wait_for(lambda: module.getInt(M + "start") == 0, "start back to 0")
    assert module.getInt(M + "status") == -1
    assert message(module) == "Timestamp mismatch detected (0.250000). "

    # The release follows the published start by a moment.
    def written():
        return group_sets(sets_since(fake_server, before), 2)
    wait_for(lambda: ("locked", 0) in written(), "the group released")
    assert written()[-2:] == [("status", -1), ("locked", 0)]
    assert group_node(daq, 2, "status") == -1
    assert group_node(daq, 2, "locked") == 0
    module.clear()


@SIM
def test_recover_monitors_a_synchronised_group_without_synchronising_again(daq, fake_server):
    before = last_order(fake_server)
    module = sync_module(daq, 8, "", recover=1)
    wait_message(module, "Multi-Device Sync done. Monitoring...")
    assert module.getInt(M + "start") == 1
    assert module.getInt(M + "status") == 2
    assert module.getString(M + "devices") == "dev1,dev2"
    # Past the first check of the group (the next turn), still monitoring.
    wait_for(lambda: group_sets(sets_since(fake_server, before), 8).count(("keepalive", 1)) >= 2,
             "a keep-alive of the run")
    assert module.getInt(M + "status") == 2
    assert message(module) == "Multi-Device Sync done. Monitoring..."
    sets = sets_since(fake_server, before)
    assert [s for s in sets if s["path"].lower().startswith(("/dev1/", "/dev2/"))] == []
    assert group_sets(sets, 8)[0] == ("keepalive", 1)
    assert ("devices", "dev1,dev2".encode().hex()) not in group_sets(sets, 8)
    module.set(M + "start", 0)
    wait_for(lambda: group_node(daq, 8, "locked") == 0, "the group released")
    module.clear()


@SIM
def test_recover_of_a_group_left_mid_synchronisation_fails(daq, fake_server):
    module = sync_module(daq, 10, "", recover=1)
    wait_for(lambda: module.getInt(M + "status") == -1, "status -1")
    assert message(module) == "Error during synchronization."
    assert module.getInt(M + "start") == 0
    wait_for(lambda: group_node(daq, 10, "locked") == 0, "the group released")
    module.clear()


@SIM
@pytest.mark.parametrize("devices,text", [
    ("dev1,dev5", "Error: Devices are of incompatible types!"),
    ("dev1,dev6", "Error: Could not connect all devices."),
    ("dev1", "Error: Too few devices detected!"),
    (",dev1,,", "Error: Too few devices detected!"),
    ("dev9,dev10", "Error: Unkown device family BRM"),
    ("dev11,dev12", "Error: Unkown device family "),
], ids=["incompatible", "type-read-fails", "one-device", "empty-tokens", "brm", "no-family"])
def test_the_factory_refuses_a_group_it_cannot_synchronise(daq, fake_server, devices, text):
    before = last_order(fake_server)
    earlier = connections_so_far(fake_server)
    module = sync_module(daq, 3, devices, start=True)
    wait_for(lambda: module.getInt(M + "start") == 0, "start back to 0")
    assert message(module) == text
    assert module.getInt(M + "status") == -1

    # The group was never claimed; the failed run publishes its status and frees it
    # (the release may follow the published start by a moment).
    def written():
        return group_sets([s for s in sets_since(fake_server, before) if s["conn"] not in earlier], 3)
    wait_for(lambda: len(written()) >= 2, "the failed run's status and release")
    assert written() == [("status", -1), ("locked", 0)]
    module.clear()


@SIM
def test_the_third_device_is_not_read_after_the_second_differs(daq, fake_server):
    count = fake_server.count()
    module = sync_module(daq, 3, "dev1,dev5,dev6", start=True)
    wait_message(module, "Error: Devices are of incompatible types!")
    paths = [r.get("path", "").lower() for r in fake_server.requests()[count:]]
    assert "/dev5/features/devtype" in paths
    assert "/dev6/features/devtype" not in paths
    module.clear()


@SIM
def test_without_a_group_no_group_node_is_touched(daq, fake_server):
    count = fake_server.count()
    earlier = connections_so_far(fake_server)
    module = sync_module(daq, -1, "dev1,dev2", start=True)
    wait_message(module, "Error: Device group not set.")
    wait_for(lambda: module.getInt(M + "start") == 0, "start back to 0")
    assert module.getInt(M + "status") == 0
    module.clear()
    paths = [f["decoded"].get("path", "").lower() for f in fake_server.frames()[count:]
             if "decoded" in f and f["conn"] not in earlier]
    assert not [p for p in paths if "/mds/groups/" in p or "$group$" in p]


@REFUSING
def test_a_claim_the_server_does_not_grant_times_out(daq, fake_server):
    before = last_order(fake_server)
    module = sync_module(daq, 0, "dev1,dev2", start=True)
    wait_message(module, "Error: Could not claim device group.")
    wait_for(lambda: module.getInt(M + "start") == 0, "start back to 0")
    assert module.getInt(M + "status") == 0
    time.sleep(0.5)  # a few idle turns: the error stays until the next start
    assert message(module) == "Error: Could not claim device group."
    module.clear()
    # Never held: neither its STATUS nor its LOCKED was written, and no device was touched.
    sets = sets_since(fake_server, before)
    assert group_sets(sets, 0) == [("keepalive", 1)]
    assert [s for s in sets if not s["path"].lower().startswith("/qm/")] == []


@SIM
def test_a_device_list_changed_during_a_run_ends_it_first(daq, fake_server):
    before = last_order(fake_server)
    module = sync_module(daq, 5, "dev3,dev4", start=True)
    wait_message(module, "Waiting for sync pulse on all devices.")
    changed_from = last_order(fake_server)
    module.set(M + "devices", "dev1,dev2")
    # Ended as a user stop does, then a new run with the new list, as start is still set.
    wait_message(module, "Sync Done. Monitoring...")
    wait_for(lambda: module.getInt(M + "status") == 2, "status 2")
    sets = sets_since(fake_server, changed_from)
    assert device_sets(sets, "dev3", "raw/mds/source") == [0]
    assert device_sets(sets, "dev4", "raw/mds/source") == [0]
    written = without_keepalives(group_sets(sets, 5))
    assert written[:2] == [("status", 0), ("locked", 0)]
    assert written[2:4] == [("status", 1), ("devices", "dev1,dev2".encode().hex())]
    assert ("status", -1) not in group_sets(sets_since(fake_server, before), 5)
    module.set(M + "start", 0)
    wait_for(lambda: group_node(daq, 5, "locked") == 0, "the group released")
    module.clear()


@SIM
def test_a_group_changed_during_a_run_releases_the_claimed_one(daq, fake_server):
    module = sync_module(daq, 6, "dev3,dev4", start=True)
    wait_message(module, "Waiting for sync pulse on all devices.")
    changed_from = last_order(fake_server)
    module.set(M + "group", 7)
    wait_for(lambda: group_node(daq, 7, "locked") == 1, "the new group claimed")
    sets = sets_since(fake_server, changed_from)
    assert without_keepalives(group_sets(sets, 6)) == [("status", 0), ("locked", 0)]
    assert group_node(daq, 6, "locked") == 0
    module.set(M + "start", 0)
    wait_for(lambda: group_node(daq, 7, "locked") == 0, "the group released")
    module.clear()


@SIM
def test_an_error_is_published_again_while_start_is_set(daq, fake_server):
    before = last_order(fake_server)
    module = sync_module(daq, 3, "dev1,dev5", start=True)
    wait_for(lambda: module.getInt(M + "start") == 0, "start back to 0")
    # Parameter and group already hold -1: a second failed start still writes it, so
    # that readers of the group see this run's failure too.
    module.set(M + "start", 1)
    wait_for(lambda: group_sets(sets_since(fake_server, before), 3).count(("status", -1)) == 2,
             "the second error published")
    wait_for(lambda: module.getInt(M + "start") == 0, "start back to 0")
    wait_for(lambda: group_sets(sets_since(fake_server, before), 3).count(("locked", 0)) == 2,
             "the group released again")
    assert group_sets(sets_since(fake_server, before), 3) == [("status", -1), ("locked", 0)] * 2
    module.clear()
