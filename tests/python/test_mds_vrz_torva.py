"""The VRZ and TORVA strategies of the multi-device sync module from Python, against the
fake server's protocol devices (tests/fakeserver/sync_vrz_torva.py): the stages of a VRZ
run, its trigger delays and timestamps, the wait's time-out and error bit and the lock
time-out; the TORVA ring search with its reordering and its faults, and the oscillator
phase sync. Values and order are checked in the server's set log, the number of loop
turns in the reads it received."""

import pytest

from module_helpers import wait_for
from sync_helpers import M, last_order, message, sync_module, wait_message

LEAD = 1 << 37  # ticks between the newest device clock and the common timestamps


def vrz(device_id, time=1000000, **mds):
    # Stopped clocks, so that the timestamps written can be predicted exactly.
    return {"id": device_id, "devtype": "VRZ", "time": time, "timeRate": 0, "mds": mds}


def torva(device_id, time=1000000, **mds):
    return {"id": device_id, "devtype": "TORVA8", "time": time, "timeRate": 0, "mds": mds}


DEVICES = [
    vrz("dev1"), vrz("dev2"),  # group 0: all ready at once
    vrz("dev3", 1000, measure=10), vrz("dev4", 5000, measure=20), vrz("dev5", 3000, measure=30),  # group 1
    vrz("dev6"), vrz("dev7", ready={"2": 0}),  # group 2: dev7 never finishes the calibration
    vrz("dev8"), vrz("dev9", ready={"3": 12}),  # group 3: dev9 reports an error after the measurement
    vrz("dev10", neverLocks=True), vrz("dev11"), vrz("dev12", neverLocks=True),  # group 4
    torva("dev20", 7000, measure=4), torva("dev21", 9000, measure=9),  # group 5: a ring of two
    torva("dev22"), torva("dev23"), torva("dev24"), torva("dev25"),  # group 6: listed a b c d, cabled a c b d
    torva("dev26"), torva("dev27"), torva("dev28"),  # group 7: listed a b c, cabled a c b
    torva("dev29"), torva("dev30"), torva("dev31"),  # group 8: a ring of a and b without c
    torva("dev32"), torva("dev33"),  # group 9: no cable out of the first
    torva("dev34"), torva("dev35"), torva("dev36"),  # group 10: a pulse shows at two devices
    torva("dev37"), torva("dev38", missesPulse=True),  # group 11: the phase pulse misses dev38
]
WIRING = {
    "dev20": "dev21", "dev21": "dev20",
    "dev22": "dev24", "dev24": "dev23", "dev23": "dev25", "dev25": "dev22",
    "dev26": "dev28", "dev28": "dev27", "dev27": "dev26",
    "dev29": "dev30", "dev30": "dev29",
    "dev34": ["dev35", "dev36"],
    "dev37": "dev38", "dev38": "dev37",
}
SIM = pytest.mark.parametrize("fake_server", [{"script": {"syncSim": {
    "groupCount": 12, "devices": DEVICES, "wiring": WIRING}}}], indirect=True)

VRZ_DONE = "Synchronization done. Monitoring..."


def wait_failed(module):
    """Waits for the module to give the run up: status -1 and start back to 0."""
    wait_for(lambda: module.getInt(M + "start") == 0 and module.getInt(M + "status") == -1, "the run to fail")


def device_writes(fake_server, since, ids):
    """(device, node, value, code) of every write to the devices since an order, in order;
    node in lower case."""
    out = []
    for s in fake_server.sets():
        parts = s["path"].lower().strip("/").split("/", 1)
        if s["order"] > since and parts[0] in ids:
            out.append((parts[0], parts[1], s["value"], s["code"]))
    return out


def writes_of(writes, node):
    return [(device, value) for device, n, value, _ in writes if n == node]


def commands(writes):
    return writes_of(writes, "raw/mds/start")


def is_read(record, *suffixes):
    decoded = record.get("decoded", {})
    return not decoded.get("request", "set").startswith("set") and decoded.get("path", "").lower().endswith(suffixes)


def reads(fake_server, since_frame, device, node):
    return sum(1 for r in fake_server.frames()[since_frame:] if is_read(r, "/%s/%s" % (device, node)))


def stop(module, fake_server, group):
    """Stops the run and waits until the group is released, which follows the strategy's stop."""
    before = last_order(fake_server)
    module.set(M + "start", 0)
    path = "/qm/mds/groups/%d/locked" % group
    wait_for(lambda: any(s["path"].lower() == path and s["value"] == 0 for s in fake_server.sets()
                         if s["order"] > before), "the group's release")
    module.clear()


# --- VRZ ---

@SIM
def test_vrz_run_takes_one_turn_per_stage_and_writes_in_stage_order(daq, fake_server):
    ids = ("dev1", "dev2")
    frame = fake_server.count()
    before = last_order(fake_server)
    module = sync_module(daq, 0, "dev1,dev2", start=True)
    wait_message(module, VRZ_DONE)
    wait_for(lambda: module.getInt(M + "status") == 2, "status 2")
    stop(module, fake_server, 0)
    writes = device_writes(fake_server, before, ids)
    # prepare, then the stages: each device's ready and start cleared, then the indexes.
    expected = [("dev1", "raw/mds/ready", 0), ("dev1", "raw/mds/start", 0),
                ("dev2", "raw/mds/ready", 0), ("dev2", "raw/mds/start", 0),
                ("dev1", "raw/mds/index", 0), ("dev2", "raw/mds/index", 1),
                ("dev1", "system/extclk", 1), ("dev2", "system/extclk", 1),
                ("dev1", "raw/mds/start", 2), ("dev2", "raw/mds/start", 2),
                ("dev1", "raw/mds/start", 3), ("dev2", "raw/mds/start", 3),
                ("dev2", "raw/mds/trigdelay", 0),
                ("dev1", "raw/mds/start", 5), ("dev2", "raw/mds/start", 6),
                ("dev2", "raw/mds/trigdelay", 0), ("dev2", "raw/mds/start", 10),
                ("dev1", "raw/mds/trigdelay", 0), ("dev1", "raw/mds/start", 10),
                ("dev1", "raw/mds/start", 11), ("dev2", "raw/mds/start", 12)]
    assert [w[:3] for w in writes[:len(expected)]] == expected
    timestamps = writes_of(writes, "raw/mds/timestamp")
    assert [d for d, _ in timestamps] == ["dev1", "dev2"]
    assert timestamps[0][1] == timestamps[1][1] + 8  # the first device is the ring's last station
    assert commands(writes)[len(commands(writes)) - 6:] == [
        ("dev2", 8), ("dev1", 7), ("dev1", 9), ("dev2", 9), ("dev1", 0), ("dev2", 0)]
    # 18 turns: 11 stages of their own plus 7 waits, each over after one pass; the lock
    # came at the first check. Every pass reads every device.
    for device in ids:
        assert reads(fake_server, frame, device, "raw/mds/ready") == 7, device
    checks = [r["decoded"]["path"].lower() for r in fake_server.frames()[frame:]
              if is_read(r, "/raw/mds/ready", "/system/extclk")]
    assert checks[:3] == ["/dev1/system/extclk", "/dev2/system/extclk", "/dev1/raw/mds/ready"]


@SIM
def test_vrz_delays_and_timestamps_of_three_devices(daq, fake_server):
    ids = ("dev3", "dev4", "dev5")
    before = last_order(fake_server)
    module = sync_module(daq, 1, "dev3,dev4,dev5", start=True)
    wait_message(module, VRZ_DONE)
    writes = device_writes(fake_server, before, ids)
    # Calibration: device b gets the measured delays of devices 1 .. b; then the ring
    # delays replace them, the last device first: dev5 = 10, dev4 = 10 + 30, dev3 = 0.
    assert writes_of(writes, "raw/mds/trigdelay") == [
        ("dev4", 20), ("dev5", 50), ("dev5", 10), ("dev4", 40), ("dev3", 0)]
    newest = 5000
    assert writes_of(writes, "raw/mds/timestamp") == [
        ("dev3", newest + LEAD + 16), ("dev4", newest + LEAD), ("dev5", newest + LEAD + 8)]
    assert [c for c in commands(writes) if c[1] in (7, 8, 10)] == [
        ("dev5", 10), ("dev4", 10), ("dev3", 10), ("dev4", 8), ("dev5", 8), ("dev3", 7)]
    # The timestamps took effect: the devices agree, and the group stays monitored.
    assert [daq.getInt("/%s/status/time" % d) for d in ids] == [newest + LEAD + 16, newest + LEAD,
                                                                 newest + LEAD + 8]
    wait_for(lambda: module.getInt(M + "status") == 2, "status 2")
    stop(module, fake_server, 1)


@SIM
def test_vrz_wait_times_out_after_its_passes(daq, fake_server):
    frame = fake_server.count()
    before = last_order(fake_server)
    module = sync_module(daq, 2, "dev6,dev7", start=True)
    wait_message(module, "Timeout during trigger cable delay calibration. Please check the trigger cables.")
    wait_failed(module)
    # 51 unsuccessful checks, the 52nd pass times out.
    assert reads(fake_server, frame, "dev7", "raw/mds/ready") == 52
    writes = device_writes(fake_server, before, ("dev6", "dev7"))
    assert commands(writes)[-4:] == [("dev6", 2), ("dev7", 2), ("dev6", 0), ("dev7", 0)]
    module.clear()


@SIM
def test_vrz_error_bit_fails_the_run_in_that_pass(daq, fake_server):
    frame = fake_server.count()
    module = sync_module(daq, 3, "dev8,dev9", start=True)
    wait_failed(module)
    # The message stays that of the running stage; no time-out text.
    assert message(module) == "Measuring trigger line delay..."
    assert reads(fake_server, frame, "dev9", "raw/mds/ready") == 2  # calibration wait, measurement wait
    assert reads(fake_server, frame, "dev9", "raw/mds/measure") == 0
    module.clear()


@SIM
def test_vrz_lock_time_out_lists_the_devices_that_did_not_lock(daq, fake_server):
    module = sync_module(daq, 4, "dev10,dev11,dev12", start=True)
    wait_failed(module)
    assert message(module) == ("Timeout during external lock wait. The following device(s) did not lock in time:"
                               "\nDevice dev10\nDevice dev12")
    module.clear()


@SIM
def test_vrz_has_no_phase_sync(daq, fake_server):
    module = sync_module(daq, 0, "dev1,dev2", start=True)
    wait_message(module, VRZ_DONE)
    during = last_order(fake_server)
    module.set(M + "phasesync", 1)
    wait_message(module, "Osc sync not supported on VRZ.")
    assert device_writes(fake_server, during, ("dev1", "dev2")) == []
    stop(module, fake_server, 0)


# --- TORVA ---

TORVA_DONE = VRZ_DONE
RING = "Error: Check if devices are correctly connected! "


@SIM
def test_torva_run_of_a_ring_of_two_and_the_phase_sync(daq, fake_server):
    ids = ("dev20", "dev21")
    before = last_order(fake_server)
    module = sync_module(daq, 5, "dev20,dev21", start=True)
    wait_message(module, TORVA_DONE)
    writes = device_writes(fake_server, before, ids)
    assert writes_of(writes, "system/clocks/referenceclock/source") == [("dev20", 1), ("dev21", 1)]
    assert writes_of(writes, "raw/system/mds/mode") == [("dev20", 1), ("dev21", 1)]
    # The search: command 17 and a cleared trigger everywhere, a pulse from dev20 (plain
    # sets); the closing pulse from dev21 (a synchronising set); then the indexes.
    search = [w for w in writes if w[1] in ("raw/mds/trigger", "raw/mds/index") or w[2] == 17]
    assert search == [("dev20", "raw/mds/start", 17, 7), ("dev20", "raw/mds/trigger", 0, 7),
                      ("dev21", "raw/mds/start", 17, 7), ("dev21", "raw/mds/trigger", 0, 7),
                      ("dev20", "raw/mds/trigger", 1, 7),
                      ("dev20", "raw/mds/trigger", 0, 7), ("dev21", "raw/mds/trigger", 0, 7),
                      ("dev21", "raw/mds/trigger", 1, 19),
                      ("dev20", "raw/mds/index", 0, 7), ("dev21", "raw/mds/index", 1, 7)]
    # 3333 (n - i) plus device 0's delay and those after i; no ring delays for TORVA.
    assert writes_of(writes, "raw/mds/trigdelay") == [("dev20", 0), ("dev21", 3333 + 4)]
    base = 9000 + LEAD
    assert [(s["path"], s["value"]) for s in fake_server.sets()
            if s["order"] > before and "timestamp" in s["path"].lower()] == [
        ("/dev20/RAW/SYSTEM/MDS/TIMESTAMP", base), ("/dev21/RAW/SYSTEM/MDS/TIMESTAMP", base)]
    assert [c for c in commands(writes) if c[1] != 17] == [
        ("dev20", 2), ("dev21", 2), ("dev20", 3), ("dev21", 3), ("dev21", 10), ("dev20", 10),
        ("dev20", 11), ("dev21", 12), ("dev20", 7), ("dev20", 9), ("dev21", 9)]
    assert [daq.getInt("/%s/status/time" % d) for d in ids] == [base, base]

    during = last_order(fake_server)
    module.set(M + "phasesync", 1)
    wait_message(module, "Osc phase sync done.\nMonitoring...")
    assert commands(device_writes(fake_server, during, ids)) == [
        ("dev20", 13), ("dev21", 14), ("dev20", 15), ("dev20", 9), ("dev21", 9)]
    wait_for(lambda: module.getInt(M + "status") == 2, "status 2")
    stop_from = last_order(fake_server)
    stop(module, fake_server, 5)
    stopped = device_writes(fake_server, stop_from, ids)
    assert [(d, n, v) for d, n, v, _ in stopped] == [
        ("dev20", "raw/system/mds/mode", 0), ("dev21", "raw/system/mds/mode", 0),
        ("dev20", "raw/mds/start", 0), ("dev21", "raw/mds/start", 0)]


@SIM
def test_torva_ring_search_puts_the_devices_into_cable_order(daq, fake_server):
    ids = ("dev22", "dev23", "dev24", "dev25")
    before = last_order(fake_server)
    module = sync_module(daq, 6, "dev22,dev23,dev24,dev25", start=True)
    wait_message(module, TORVA_DONE)
    writes = device_writes(fake_server, before, ids)
    pulses = [d for d, n, v, _ in writes if n == "raw/mds/trigger" and v == 1]
    assert pulses == ["dev22", "dev24", "dev23", "dev25"]  # three search pulses, then the closing one
    assert writes_of(writes, "raw/mds/index") == [("dev22", 0), ("dev24", 1), ("dev23", 2), ("dev25", 3)]
    # From here on the group is addressed in cable order.
    assert [d for d, c in commands(writes) if c == 2] == ["dev22", "dev24", "dev23", "dev25"]
    assert [d for d, c in commands(writes) if c == 10] == ["dev25", "dev23", "dev24", "dev22"]
    stop(module, fake_server, 6)


@pytest.mark.parametrize("devices, fault", [
    ("dev26,dev27,dev28", "(loop not closed)"),  # the closing pulse from dev28 reaches dev27
    ("dev29,dev30,dev31", "(loop not closed)"),  # dev30's pulse comes back to dev29: dev31 is left out
    ("dev32,dev33", "(no activity found)"),
    ("dev34,dev35,dev36", "(activity found at more than 1 device)"),
], ids=["closing pulse elsewhere", "repeated device", "no activity", "two devices"])
@SIM
def test_torva_ring_faults_fail_the_run_and_keep_the_list(daq, fake_server, devices, fault):
    ids = tuple(devices.split(","))
    group = {"dev26": 7, "dev29": 8, "dev32": 9, "dev34": 10}[ids[0]]
    before = last_order(fake_server)
    module = sync_module(daq, group, devices, start=True)
    wait_message(module, RING + fault)
    wait_failed(module)
    writes = device_writes(fake_server, before, ids)
    assert writes_of(writes, "raw/mds/index") == []
    # The list is unchanged: the stop addresses the devices in the order given.
    assert writes_of(writes, "raw/system/mds/mode")[-len(ids):] == [(d, 0) for d in ids]
    assert [c for c in commands(writes) if c[1] not in (17,)] == [(d, 0) for d in ids]

    # With the run over, the devices no longer monitor: a phase sync is refused unwritten.
    after = last_order(fake_server)
    module.set(M + "phasesync", 1)
    wait_message(module, "Not all devices were ready for oscillator linking, stopped\n")
    assert device_writes(fake_server, after, ids) == []
    module.clear()


@SIM
def test_torva_phase_sync_that_misses_a_device(daq, fake_server):
    ids = ("dev37", "dev38")
    module = sync_module(daq, 11, "dev37,dev38", start=True)
    wait_message(module, TORVA_DONE)
    during = last_order(fake_server)
    module.set(M + "phasesync", 1)
    wait_message(module, "Not all devices received sync. pulse, review cabling and retry!\nMonitoring...")
    assert commands(device_writes(fake_server, during, ids)) == [
        ("dev37", 13), ("dev38", 14), ("dev37", 15), ("dev37", 18), ("dev38", 18), ("dev37", 9), ("dev38", 9)]
    stop(module, fake_server, 11)
