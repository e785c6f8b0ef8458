"""Self-tests of the fake server's streams and scope generator."""

import struct

import numpy as np
import pytest

import scope_frames
import streaming
import wire
from test_fake_server import Client

STREAMS = {"streams": [
    {"path": "/dev1000/demods/0/sample", "kind": "demod", "messages": 3, "samples": 4, "dt": 100,
     "gaps": [6], "gapTicks": 40, "periodMs": 1},
    {"path": "/qm/stream/double", "kind": "double", "messages": 2, "samples": 2, "start": 1.5, "step": 0.5},
    {"path": "/qm/stream/vector", "kind": "vector", "elementType": 1, "values": [1, 2, 3, 4, 5], "frameBytes": 8},
    {"path": "/qm/stream/scope", "kind": "scope", "shots": [{"framesPerMessage": 2}]},
]}


def value_messages(client, n):
    out = []
    for _ in range(n):
        msg_type, ref, block = client.read()
        assert (msg_type, ref) == (15, 0)
        vt, count, length = struct.unpack_from("<HIH", block)
        out.append((vt, count, block[8:8 + length].decode(), block[8 + length:]))
    return out


@pytest.mark.parametrize("fake_server", [{"script": STREAMS}], indirect=True)
def test_subscribed_streams_arrive_in_order(fake_server):
    c = Client(fake_server)
    c.request(11, 1, wire.text("/DEV1000/demods/0/sample"))
    assert c.read() == (12, 1, b"")
    demod = value_messages(c, 3)
    stamps = [struct.unpack_from("<Q", m[3], 64 * i)[0] for m in demod for i in range(m[1])]
    assert [m[:3] for m in demod] == [(3, 4, "/dev1000/demods/0/sample")] * 3
    assert np.diff(stamps).tolist() == [100] * 5 + [140] + [100] * 5
    c.request(11, 2, wire.text("/qm/stream/*"))
    assert c.read() == (12, 2, b"")
    got = value_messages(c, 2 + 2 + 2)
    by_path = {}
    for m in got:
        by_path.setdefault(m[2], []).append(m)
    assert [struct.unpack("<QdQd", m[3])[1::2] for m in by_path["/qm/stream/double"]] == [(1.5, 2.0), (2.5, 3.0)]
    vector = by_path["/qm/stream/vector"]
    assert [(m[0], m[1]) for m in vector] == [(67, 1), (67, 1)]
    assert struct.unpack_from("<IIiII", vector[1][3], 10) == (2, 1, 1, 10, 0)
    assert vector[1][3][-4:] == b"\x05\x00\x00\x00"
    scope = by_path["/qm/stream/scope"]
    assert [(m[0], m[1], len(m[3])) for m in scope] == [(35, 2, 12 + 2 * 68), (35, 1, 12 + 68)]
    c.close()


def unpack_reference(data, encoding):
    """numpy's reading of packed scope samples: 12-bit pairs and 24-bit words."""
    raw = np.frombuffer(data, dtype=np.uint8).astype(np.uint32)
    if encoding == 1:
        g = raw[: len(raw) // 3 * 3].reshape(-1, 3)
        pair = np.stack([g[:, 0] | (g[:, 1] & 0xF) << 8, g[:, 1] >> 4 | g[:, 2] << 4], axis=1).ravel()
        return ((pair << 4).astype(np.uint16).view(np.int16)).tolist()
    g = raw[: len(raw) // 3 * 3].reshape(-1, 3)
    return ((g[:, 0] << 8 | g[:, 1] << 16 | g[:, 2] << 24).astype(np.uint32).view(np.int32)).tolist()


@pytest.mark.parametrize("encoding", [1, 3])
def test_generator_packs_what_numpy_unpacks(encoding):
    shot = {"encoding": encoding, "dwords": 6, "seed": 3}
    values = scope_frames.shot_samples(shot, [0, 1])
    assert unpack_reference(scope_frames.pack_samples(values, encoding), encoding) == values


def test_scripted_scope_faults():
    shot = {"totalFrames": 4, "framesPerMessage": 4, "drop": [1], "foreign": [3]}
    (count, body), = scope_frames.shot_messages(shot)
    assert count == 3
    frames = [body[12 + 68 * i: 12 + 68 * (i + 1)] for i in range(3)]
    assert [struct.unpack_from("<I", f, 8)[0] & 0xFFFFFF for f in frames] == [0, 2, 3]
    assert [struct.unpack_from("<I", f)[0] & 0xFFFFFF for f in frames] == [7, 7, 8]
    (_, empty), = scope_frames.shot_messages({"frameSize": 52, "totalFrames": 1})
    assert struct.unpack_from("<H", empty, 10)[0] == 52 and len(empty) == 12 + 52
    (_, old), = scope_frames.shot_messages({"oldForm": True, "totalFrames": 1})
    assert struct.unpack_from("<H", old)[0] == 68


def test_stream_messages_are_limited():
    spec = {"path": "/x", "kind": "scope", "messages": 1, "shots": [{"framesPerMessage": 1}]}
    assert len(streaming.stream_messages(spec)) == 1
