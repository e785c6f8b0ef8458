"""Self-tests of the simulated sequencers (awg_device.py): the nodes each device family
gets, the progress modes, the image upload put together by offset and its refusals, the
enable switch with its applied value, events and timed set log, and a device-side
change of it reaching another session."""

import struct
import time

import pytest

import awg_device
import nodes
import sync_groups
import wire
from test_device_sim import SimClient

ELF_DATA = "/dev1/awgs/0/elf/data"
PROGRESS = "/dev1/awgs/0/elf/progress"
ENABLE = "/dev1/awgs/1/enable"


def table_of(devices, **options):
    sync_groups.load_personalities()
    table = nodes.NodeTable()
    sync_groups.SyncSimulation(dict(options, devices=devices)).install(table)
    return table


def node(table, path):
    (found,) = table.match(path)
    return found


def test_each_family_gets_its_revision_node_and_the_configured_values():
    table = table_of([
        {"id": "dev1", "devtype": "VRZ", "awg": {"revision": 0, "channelgrouping": -1}},
        {"id": "dev2", "devtype": "TORVA8", "awg": {"options": "ME\n", "revision": 64000, "cores": 2}},
        {"id": "dev3", "devtype": "PX2", "awg": {}},
        {"id": "dev4", "devtype": "TORVA4"},
    ])
    assert node(table, "/dev1/system/fpgarevision").value == 0
    assert not table.match("/dev1/system/slaverevision")
    assert node(table, "/dev1/system/awg/channelgrouping").value == -1
    assert node(table, "/dev1/features/options").value == ""
    assert node(table, "/dev2/system/slaverevision").value == 64000
    assert not table.match("/dev2/system/fpgarevision")
    assert node(table, "/dev2/features/options").value == "ME\n"
    assert node(table, "/dev2/system/awg/channelgrouping").value == 0
    assert len(table.match("/dev2/awgs/*/enable")) == 2
    assert not table.match("/dev3/system/*revision")
    assert len(table.match("/dev3/awgs/*/elf/data")) == 4
    assert not table.match("/dev4/awgs/*/enable")  # no "awg" key: no sequencers


@pytest.mark.parametrize("options,message", [
    ({"colour": 1}, "unknown awg keys"),
    ({"progress": "fast"}, "awg progress"),
    ({"progress": "ramp", "progressStep": 0}, "must be above 0"),
    ({"cores": 0}, "at least 1"),
])
def test_bad_options_are_refused(options, message):
    with pytest.raises(ValueError, match=message):
        table_of([{"id": "dev1", "devtype": "VRZ", "awg": options}])


@pytest.mark.parametrize("options,reads", [
    ({}, [100, 100]),
    ({"progress": "ramp"}, [25, 50, 75, 100, 100]),
    ({"progress": "ramp", "progressStep": 40}, [40, 80, 100]),
    ({"progress": "slow"}, [0.5, 1.0, 1.5]),
    ({"progress": "stuck"}, [37] * 3),
    ({"progress": "stuck", "stuckAt": 99}, [99, 99]),
])
def test_progress_modes_after_a_complete_upload(options, reads):
    progress = awg_device.Progress(options.get("progress", "immediate"),
                                   options.get("progressStep", awg_device.PROGRESS_MODES[
                                       options.get("progress", "immediate")]), options.get("stuckAt", 37.0))
    assert [progress.read() for _ in range(3)] == [0.0] * 3  # no upload yet: nothing moves
    progress.upload_complete()
    assert [progress.read() for _ in reads] == reads
    assert progress.reads == len(reads)
    progress.upload_started()
    assert progress.read() == 0.0 and progress.reads == 0


SERVER = {"script": {
    "syncSim": {"groups": {"2": {"STATUS": 2, "DEVICES": "dev1,,dev2"}}, "devices": [
        {"id": "dev1", "devtype": "TORVA8", "awg": {"progress": "ramp", "channelgrouping": 1}},
        {"id": "dev2", "devtype": "TORVA8", "awg": {}}]},
    "rules": [{"code": 31, "path": "/dev2/awgs/3/elf/data", "nth": 2, "action": "error", "status": 0x8000}]}}


def chunk(path, total, offset, words, element_type=awg_device.UINT32):
    fmt = "<" + wire.VECTOR_FORMATS[element_type]
    data = b"".join(struct.pack(fmt, w) for w in words)
    return wire.text(path) + struct.pack("<QQIB", total, offset, len(words), element_type) + data


def upload(client, path, image, ref, per_chunk=256):
    """Sends the image in blocks of per_chunk 32-bit words; the reply type of each block."""
    words = struct.unpack("<%dI" % (len(image) // 4), image)
    out = []
    for offset in range(0, len(words), per_chunk):
        out.append(client.call(31, ref, chunk(path, len(words), offset, words[offset:offset + per_chunk]))[0])
    return out


def get_value(client, path, ref, fmt):
    assert client.call(4, ref, wire.text(path)) == (wire.MSG_MATCH_COUNT, struct.pack("<I", 1))
    _, _, block = client.read()
    return struct.unpack_from(fmt, block, len(block) - struct.calcsize(fmt))[0]


@pytest.mark.parametrize("fake_server", [SERVER], indirect=True)
def test_an_upload_is_put_together_and_the_progress_follows_it(fake_server):
    image = bytes(range(256)) * 9 + b"tail"  # 577 words: two full blocks and a short one
    client = SimClient(fake_server)
    try:
        assert get_value(client, PROGRESS, 1, "<d") == 0.0
        assert upload(client, ELF_DATA, image, 2) == [wire.MSG_VECTOR_ACK] * 3
        assert [get_value(client, PROGRESS, 3, "<d") for _ in range(5)] == [25, 50, 75, 100, 100]
        # The group as the module reads it, upper case, shared with the sync simulation.
        assert get_value(client, "/QM/MDS/GROUPS/2/STATUS", 4, "<q") == 2
        assert client.call(4, 5, wire.text("/QM/MDS/GROUPS/2/DEVICES"))[0] == wire.MSG_MATCH_COUNT
        _, _, block = client.read()
        assert block.endswith(b"dev1,,dev2")
        assert get_value(client, "/dev1/system/awg/channelgrouping", 6, "<q") == 1
        client.set_int("/DEV1/SYSTEM/AWG/CHANNELGROUPING", -1, 7)
        # A new upload starts the device's progress again.
        assert upload(client, ELF_DATA, image[:8], 8) == [wire.MSG_VECTOR_ACK]
        assert get_value(client, PROGRESS, 9, "<d") == 25
    finally:
        client.close()
    sets = fake_server.sets()
    assert [(s["path"], s["code"]) for s in sets] == [(ELF_DATA, 31), ("/DEV1/SYSTEM/AWG/CHANNELGROUPING", 7),
                                                      (ELF_DATA, 31)]
    assert bytes.fromhex(sets[0]["value"]) == image and bytes.fromhex(sets[2]["value"]) == image[:8]
    blocks = [f["decoded"] for f in fake_server.frames() if f["type"] == 31]
    assert [(b["offset"], b["count"], b["total"]) for b in blocks[:3]] == [(0, 256, 577), (256, 256, 577),
                                                                            (512, 65, 577)]


@pytest.mark.parametrize("fake_server", [SERVER], indirect=True)
def test_refused_blocks_leave_no_upload(fake_server):
    path = "/dev2/awgs/3/elf/data"
    client = SimClient(fake_server)
    try:
        # The scripted error reply at the second block; then blocks of bytes instead of words.
        assert upload(client, path, bytes(2048), 1) == [wire.MSG_VECTOR_ACK, wire.MSG_ERROR]
        assert client.call(31, 2, chunk(path, 4, 0, [1, 2, 3, 4], element_type=0))[0] == wire.MSG_ERROR
        # A block that does not continue an upload breaks it.
        assert client.call(31, 3, chunk(path, 8, 4, [1, 2, 3, 4]))[0] == wire.MSG_ERROR
        assert get_value(client, "/dev2/awgs/3/elf/progress", 4, "<d") == 0.0
    finally:
        client.close()
    assert fake_server.sets() == []


def read_events(client, ref, marks):
    """Syncs once, so that every event sent before the reply is in marks."""
    assert client.call(26, ref, marks=marks)[0] == wire.MSG_SYNCED


def integer_events(marks, path):
    return [struct.unpack("<Qq", body) for p, vt, body in marks if p == path and vt == 33]


@pytest.mark.parametrize("fake_server", [SERVER], indirect=True)
def test_enable_applies_reports_and_mirrors_a_device_side_change(fake_server):
    module, user = SimClient(fake_server), SimClient(fake_server)
    try:
        marks = []
        module.subscribe(ENABLE, 1)
        # The value now, as an event (the asynchronous get as poll data, answered by events only).
        module.request(30, 2, wire.text(ENABLE) + struct.pack("<I", 9))
        read_events(module, 3, marks)
        assert [v for _, v in integer_events(marks, ENABLE)] == [0]
        module.set_int(ENABLE, 1, 4, marks=marks)
        time.sleep(0.1)
        msg_type, block = module.call(19, 5, wire.text(ENABLE) + struct.pack("<q", 5), marks=marks)
        assert msg_type == wire.MSG_SET_COUNT
        _, _, applied = module.read()
        assert struct.unpack_from("<q", applied, len(applied) - 8)[0] == 1  # clamped to what the device does
        read_events(module, 6, marks)
        assert [v for _, v in integer_events(marks, ENABLE)] == [0, 1, 1]  # a subscriber hears its own writes
        # The device stops the sequencer on its own: the subscriber hears of it.
        user.set_int("/dev1/fake/awgs/1/enable", 0, 1)
        marks.clear()
        deadline = time.monotonic() + 5
        while not integer_events(marks, ENABLE):
            assert time.monotonic() < deadline, "no device event"
            read_events(module, 7, marks)
        assert [v for _, v in integer_events(marks, ENABLE)] == [0]
        assert get_value(user, ENABLE, 2, "<q") == 0
    finally:
        module.close()
        user.close()
    sets = fake_server.sets()
    assert [(s["path"], s["value"], s["code"]) for s in sets] == [(ENABLE, 1, 7), (ENABLE, 5, 19),
                                                                   ("/dev1/fake/awgs/1/enable", 0, 7)]
    assert sets[1]["time"] - sets[0]["time"] >= 0.09
    assert sets[0]["conn"] == sets[1]["conn"] != sets[2]["conn"]
