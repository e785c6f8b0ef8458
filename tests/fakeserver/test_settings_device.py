"""Self-tests of the fake server's settings devices: listing order and case, the
settings-only filter, vectors in several frames and as failed transfers, uploads."""

import struct

import pytest

import wire
from test_fake_server import Client

SETTINGS = {"script": {"settingsDevices": "default"}}


def listing(client, path, flags, ref=1):
    client.request(2, ref, wire.text(path) + struct.pack("<I", flags))
    msg_type, got_ref, block = client.read()
    assert (msg_type, got_ref) == (3, ref)
    return block.rstrip(b"\0").decode().split("\n")


def get_nodes(client, path, flags, ref=2):
    """[(path, value type, value bytes)] of a getNodes reply."""
    client.request(37, ref, wire.text(path) + struct.pack("<I", flags))
    msg_type, _, block = client.read()
    assert msg_type == 38
    out = []
    while True:
        msg_type, got_ref, block = client.read()
        assert got_ref == ref
        if msg_type == 39:
            return out
        value_type, _, length = struct.unpack_from("<HIH", block)
        out.append((block[8:8 + length].decode(), value_type, block[8 + length:]))


@pytest.mark.parametrize("fake_server", [SETTINGS], indirect=True)
def test_settings_listing_keeps_the_device_order_in_upper_case(fake_server):
    c = Client(fake_server)
    settings = listing(c, "/dev1", 15)
    assert settings[:3] == ["/DEV1/SIGOUTS/0/AUTORANGE", "/DEV1/SIGOUTS/0/ON", "/DEV1/SIGOUTS/0/RANGE"]
    assert settings[-1] == "/DEV1/SIGOUTS/0/AMPLITUDE"
    assert "/DEV1/STATUS/TIME" not in settings and "/DEV1/FEATURES/DEVTYPE" not in settings
    everything = listing(c, "/dev1", 7, ref=3)
    assert "/DEV1/STATUS/TIME" in everything and "/DEV1/FEATURES/OPTIONS" in everything
    assert listing(c, "/dev2", 15, ref=4) == ["/DEV2/SIGOUTS/0/RANGE", "/DEV2/PIDS/0/ENABLE", "/DEV2/PLLS/0/ENABLE",
                                              "/DEV2/DEMODS/0/RATE"]
    c.close()


@pytest.mark.parametrize("fake_server", [SETTINGS], indirect=True)
def test_get_nodes_sends_vectors_in_frames_and_failed_transfers(fake_server):
    c = Client(fake_server)
    found = get_nodes(c, "/dev1", 8)
    paths = [p for p, _, _ in found]
    assert "/dev1/status/time" not in paths
    waveform = [body for p, _, body in found if p == "/dev1/awgs/0/waveform"]
    assert len(waveform) == 3, "24 bytes in frames of 8"
    data = b""
    for body in waveform:
        frame = body[10:]
        count, index, element_type, total, error, offset_words = struct.unpack_from("<IIiIII", frame)
        assert (count, element_type, total, error) == (3, 5, 24, 0)
        data += frame[wire.VECTOR_HEADER.size:]
    assert struct.unpack("<3d", data) == (1.0, 2.5, 1 / 3.0)
    broken = [body for p, _, body in found if p == "/dev1/system/broken"]
    assert len(broken) == 1 and struct.unpack_from("<I", broken[0], 10 + 16)[0] != 0
    label = [body for p, _, body in found if p == "/dev1/system/label"][0]
    assert label[10 + wire.VECTOR_HEADER.size:][:4] == b"abc\0"
    c.close()


@pytest.mark.parametrize("fake_server", [SETTINGS], indirect=True)
def test_vector_upload_replaces_the_value_and_joins_the_set_log(fake_server):
    c = Client(fake_server)
    path = "/DEV1/AWGS/0/BYTES"
    payload = wire.text(path) + struct.pack("<QQIB", 3, 0, 3, 0) + bytes([7, 8, 9])
    c.request(31, 5, payload)
    assert c.read() == (32, 5, b"")
    found = dict((p, body) for p, _, body in get_nodes(c, "/dev1/awgs/0/bytes", 8, ref=6))
    assert found["/dev1/awgs/0/bytes"][10 + wire.VECTOR_HEADER.size:][:3] == bytes([7, 8, 9])
    c.close()
    assert [(s["code"], s["path"], s["value"]) for s in fake_server.sets()] == [(31, path, "070809")]
