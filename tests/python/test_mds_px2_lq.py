"""The PX2 and LQ strategies of the multi-device sync module ("multiDeviceSyncModule") from
Python, against the fake server's PX2 and LQ sync hardware (tests/fakeserver/
sync_px2_lq.py): a PX2 group synchronised in one step and monitored, its refused phase
sync, a PX2 device that misses the pulse; an LQ group armed, synchronised on a pulse
and monitored until a device drops its armed state, waiting for a valid sync signal,
the oscillator phase reset, and the pulse subscription dropped by a stop. Values and
order are checked in the server's set log."""

import pytest

from module_helpers import wait_for
from sync_helpers import M, last_order, message, sync_module, wait_message

INT64_MAX = 2 ** 63 - 1
ARM_WRITES = [("enable", 0), ("source", 1)]


def px2(device_id, ticks, **options):
    # Millisecond ticks on a stopped clock, so that times compare exactly.
    return {"id": device_id, "devtype": "PX2", "timebase": 1e-3, "time": ticks, "timeRate": 0, "px2lq": options}


def lq(device_id, ticks, timebase=1e-6, **options):
    return {"id": device_id, "devtype": "LQ", "timebase": timebase, "time": ticks, "timeRate": 0,
            "px2lq": dict({"timestamp": ticks}, **options)}


DEVICES = [
    px2("dev21", 10000), px2("dev22", 12000),  # 10 s and 12 s
    px2("dev23", 5000, ignoresReset=True), px2("dev24", 10000),
    px2("dev25", 3000), px2("dev26", 4000),
    lq("dev31", 1000, revision="1.3"), lq("dev32", 5000, revision="1.4"),
    lq("dev33", 0), lq("dev34", 0, noValidSync=True),
    lq("dev35", 0, noPulse=True), lq("dev36", 0),
    lq("dev37", 1000, timebase=1e-300), lq("dev38", 5000, timebase=1e-300),
]
SIM = pytest.mark.parametrize("fake_server", [{"script": {"syncSim": {
    "groupCount": 10, "pulsePeriodMs": 20, "devices": DEVICES}}}], indirect=True)


def device_writes(fake_server, since, ids):
    """(device, node, value) of every write to the devices since an order, in order; node
    relative to the device, in lower case."""
    out = []
    for s in fake_server.sets():
        parts = s["path"].lower().strip("/").split("/", 1)
        if s["order"] > since and parts[0] in ids:
            out.append((parts[0], parts[1], s["value"]))
    return out


def requests_of(fake_server, since_frame, name, path):
    return [r for r in fake_server.requests()[since_frame:]
            if r["request"] == name and r.get("path", "").lower() == path]


def reads_of(fake_server, since_frame, path):
    return len(requests_of(fake_server, since_frame, "get", path))


def stop(module, fake_server, group):
    """Stops the run and waits until the group is released, which follows the strategy's
    stop; returns the set-log order from before the stop."""
    before = last_order(fake_server)
    module.set(M + "start", 0)
    path = "/qm/mds/groups/%d/locked" % group
    wait_for(lambda: any(s["path"].lower() == path and s["value"] == 0 for s in fake_server.sets()
                         if s["order"] > before), "the group's release")
    assert module.getInt(M + "status") == 0
    return before


# --- PX2 ---

@SIM
def test_px2_group_synchronises_in_one_step_and_is_monitored(daq, fake_server):
    before, frames = last_order(fake_server), fake_server.count()
    module = sync_module(daq, 0, "dev21,dev22", start=True)
    wait_message(module, "Sync Done. Monitoring...")
    wait_for(lambda: module.getInt(M + "status") == 2, "status 2")
    # One second after the latest device time, for every device; the pulse on the first only.
    assert device_writes(fake_server, before, {"dev21", "dev22"}) == [
        ("dev21", "system/extclk", 0), ("dev21", "system/syncenable", 0),
        ("dev22", "system/extclk", 1), ("dev22", "system/syncenable", 1), ("dev22", "system/synctime", 13.0),
        ("dev21", "system/synctime", 13.0), ("dev21", "system/syncreset", 1), ("dev21", "system/syncreset", 0)]
    assert [daq.getInt("/dev2%d/status/time" % i) for i in (1, 2)] == [13000, 13000]

    # Monitoring compares the device times again (the sync's own read was the first).
    wait_for(lambda: reads_of(fake_server, frames, "/dev22/status/time") >= 2, "a check of the device times")
    assert module.getInt(M + "status") == 2
    assert message(module) == "Sync Done. Monitoring..."
    stopped = stop(module, fake_server, 0)
    assert device_writes(fake_server, stopped, {"dev21", "dev22"}) == []  # the stop leaves the devices be
    module.clear()


@SIM
def test_px2_phase_sync_is_refused_without_a_write(daq, fake_server):
    module = sync_module(daq, 1, "dev25,dev26", start=True)
    wait_message(module, "Sync Done. Monitoring...")
    before = last_order(fake_server)
    module.set(M + "phasesync", 1)
    wait_message(module, "Osc sync not supported on PX2.")
    wait_for(lambda: module.getInt(M + "phasesync") == 0, "phasesync back to 0")
    assert device_writes(fake_server, before, {"dev25", "dev26"}) == []
    assert module.getInt(M + "status") == 2  # the refusal is no failure
    stop(module, fake_server, 1)
    module.clear()


@SIM
def test_px2_device_that_misses_the_pulse_fails_the_check(daq, fake_server):
    module = sync_module(daq, 2, "dev24,dev23", start=True)
    # dev24 takes 11 s; dev23 keeps its 5 s.
    wait_message(module, "Timestamp mismatch detected (6.000000). ")
    wait_for(lambda: module.getInt(M + "status") == -1, "status -1")
    wait_for(lambda: module.getInt(M + "start") == 0, "start back to 0")
    module.clear()


# --- LQ ---

@SIM
def test_lq_group_synchronises_on_a_pulse_and_fails_when_a_device_is_disarmed(daq, fake_server):
    before, frames = last_order(fake_server), fake_server.count()
    module = sync_module(daq, 3, "dev31,dev32", start=True)
    wait_message(module, "Waiting for synchronization to complete.")
    # The largest timestamp plus two seconds of microsecond ticks, on every device.
    assert device_writes(fake_server, before, {"dev31", "dev32"}) == [
        ("dev31", "raw/mds/enable", 0), ("dev31", "raw/mds/source", 1),
        ("dev32", "raw/mds/enable", 0), ("dev32", "raw/mds/source", 1),
        ("dev32", "system/extclk", 1),
        ("dev31", "raw/mds/drive", 1),
        ("dev31", "raw/mds/enable", 1), ("dev31", "raw/mds/epsilonlow", 15), ("dev31", "raw/mds/epsilonhigh", 15),
        ("dev32", "raw/mds/enable", 1), ("dev32", "raw/mds/epsilonlow", 15), ("dev32", "raw/mds/epsilonhigh", 15),
        ("dev31", "raw/mds/timestamp", 2005000), ("dev32", "raw/mds/timestamp", 2005000),
        ("dev31", "raw/mds/dspreset", 1), ("dev32", "raw/mds/dspreset", 1)]
    # The pulse subscription ends with the pulse.
    path = "/dev31/raw/mds/timestamp"
    assert len(requests_of(fake_server, frames, "subscribe", path)) == 1
    assert len(requests_of(fake_server, frames, "unsubscribe", path)) == 1
    assert module.getInt(M + "status") == 1

    # About five seconds of settling; the mixed revisions 1.3 and 1.4 earn the warning.
    wait_message(module, "Sync Done. Monitoring...\nWarning: found 1 out of 2 devices with hardware revision < 1.4. "
                         "Degraded precision is expected.")
    wait_for(lambda: module.getInt(M + "status") == 2, "status 2")

    synced = last_order(fake_server)
    daq.setInt("/dev32/raw/mds/armed", 0)
    wait_message(module, "Device dev32 not able to synchronize.")
    wait_for(lambda: module.getInt(M + "status") == -1, "status -1")
    wait_for(lambda: module.getInt(M + "start") == 0, "start back to 0")
    # The failed run disarms every device.
    written = [w for w in device_writes(fake_server, synced, {"dev31", "dev32"}) if w[1] != "raw/mds/armed"]
    assert written == [(d, "raw/mds/" + n, 0) for d in ("dev31", "dev32") for n in ("enable", "source", "drive")]
    daq.setInt("/dev32/raw/mds/armed", 1)
    module.clear()


@SIM
def test_lq_waits_for_a_valid_sync_signal_and_resets_phases(daq, fake_server):
    module = sync_module(daq, 4, "dev33,dev34", start=True)
    wait_message(module, "Waiting for sync pulse on all devices.")
    frames = fake_server.count()
    # Every turn reads every device's signal, and the run stays where it is.
    wait_for(lambda: reads_of(fake_server, frames, "/dev34/raw/mds/syncvalid") >= 3, "further checks of the signal")
    assert reads_of(fake_server, frames, "/dev33/raw/mds/syncvalid") >= 3
    assert module.getInt(M + "status") == 1
    assert message(module) == "Waiting for sync pulse on all devices."

    before = last_order(fake_server)
    module.set(M + "phasesync", 1)
    wait_for(lambda: module.getInt(M + "phasesync") == 0, "phasesync back to 0")
    assert device_writes(fake_server, before, {"dev33", "dev34"}) == [
        ("dev33", "raw/mds/oscresetmask", 4294967295), ("dev33", "raw/mds/oscreset", 1),
        ("dev34", "raw/mds/oscresetmask", 4294967295), ("dev34", "raw/mds/oscreset", 1)]

    stopped = stop(module, fake_server, 4)
    assert message(module) == ""
    assert device_writes(fake_server, stopped, {"dev33", "dev34"}) == [
        (d, "raw/mds/" + n, 0) for d in ("dev33", "dev34") for n in ("enable", "source", "drive")]
    module.clear()


@SIM
def test_lq_stop_while_waiting_for_the_pulse_ends_the_subscription(daq, fake_server):
    frames = fake_server.count()
    module = sync_module(daq, 5, "dev35,dev36", start=True)
    wait_message(module, "Waiting for pulse to start sync.")
    path = "/dev35/raw/mds/timestamp"
    assert len(requests_of(fake_server, frames, "subscribe", path)) == 1
    assert requests_of(fake_server, frames, "unsubscribe", path) == []
    stop(module, fake_server, 5)
    # Left subscribed, a later pulse would reach the next run before it waits for one.
    assert len(requests_of(fake_server, frames, "unsubscribe", path)) == 1
    module.clear()


@SIM
def test_lq_timestamp_lead_beyond_the_integer_range_is_held_at_its_end(daq, fake_server):
    before = last_order(fake_server)
    module = sync_module(daq, 6, "dev37,dev38", start=True)
    wait_message(module, "Waiting for synchronization to complete.")
    # Two seconds of 1e-300 s ticks do not fit 64 bits: the largest timestamp, not a wrapped one.
    written = device_writes(fake_server, before, {"dev37", "dev38"})
    assert [w for w in written if w[1] == "raw/mds/timestamp"] == [
        ("dev37", "raw/mds/timestamp", INT64_MAX), ("dev38", "raw/mds/timestamp", INT64_MAX)]
    stop(module, fake_server, 6)
    module.clear()
