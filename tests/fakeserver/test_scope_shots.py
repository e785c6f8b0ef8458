"""Self-tests of the scope shots' controlled headers and waves, the held streams that a
test releases message by message, and the device clock node of legacy clients."""

import math
import struct
import time

import numpy as np
import pytest

import scope_frames
import streaming
import wire
from test_fake_server import Client
from test_streaming import unpack_reference


def frames_of(body, shot):
    """The frames of one message's value bytes: (header fields, sample bytes)."""
    s = dict(scope_frames.SHOT_DEFAULTS, **shot)
    size = struct.unpack_from("<H", body, 10)[0]
    head = scope_frames.header_size(s["encoding"])
    out = []
    for at in range(12, len(body), size):
        frame = body[at:at + size]
        out.append((scope_frames.HEADER.unpack_from(frame), frame[head:]))
    return out


def decoded(data, encoding):
    if encoding in (2, 6):
        return list(struct.unpack("<%dh" % (len(data) // 2), data))
    return unpack_reference(data, 1 if encoding in (1, 5) else 3)


def test_whole_shot_keeps_every_sample_in_place():
    # The client pads when preTrigger + (lastTS - triggerTS) / dt + 1 exceeds the samples
    # carried, and skips when it falls short: a whole shot does neither.
    for fields in ({}, {"totalFrames": 5, "dwords": 6, "preTrigger": 7}, {"rate": 3, "control": 3}):
        s = scope_frames.whole_shot(**fields)
        carried = scope_frames.carried(s)
        assert s["length"] == carried
        span = ((s["triggerBefore"] + ((1 << s["rate"]) >> 1)) >> s["rate"]) + 1
        assert s["preTrigger"] + span == carried


# encoding, decoded units per count of the generators, step of the decoded values
ENCODINGS = [(2, 1, 1), (5, 1, 16), (7, 65536, 256)]


@pytest.mark.parametrize("encoding, unit, step", ENCODINGS)
def test_generated_sine_per_channel_with_two_channels(encoding, unit, step):
    # Two channels: samples alternate between them; each follows its own generator,
    # quantised as the encoding carries it (12 bits left-aligned, 24 bits in the top).
    waves = [{"gen": "sine", "amplitude": 12000 * unit, "period": 16},
             {"gen": "values", "values": [100 * unit, -200 * unit, 300 * unit]}]
    shot = scope_frames.whole_shot(encoding=encoding, control=3, dwords=12, totalFrames=2, wave=waves)
    (count, body), = scope_frames.shot_messages(shot)
    values = []
    for _, data in frames_of(body, shot):
        values += decoded(data, encoding)[:scope_frames.samples_per_frame(shot)]
    got = np.array(values, dtype=np.int64).reshape(-1, 2)
    sine = np.round(12000 * unit * np.sin(2 * np.pi * np.arange(len(got)) / 16))
    np.testing.assert_array_equal(got[:, 0], np.floor(sine / step) * step)
    np.testing.assert_array_equal(got[:, 1], (np.array([100, -200, 300] + [0] * (len(got) - 3)) * unit) // step * step)
    assert scope_frames.channel_samples(shot) == [values[0::2], values[1::2]]


def test_header_fields_under_control():
    shot = scope_frames.whole_shot(encoding=6, rate=2, control=0x3 | 0x4, gains=[0.5, 2.0], offsets=[0.25, -1.5],
                                   totalSegments=5, segment=3, sequence=41, lastTS=123456789)
    (_, body), = scope_frames.shot_messages(dict(shot, framesPerMessage=8))
    (head, _), *_ = frames_of(body, shot)
    assert struct.unpack_from("<HdH", body) == (6, 6.0e7, 76 + 16)
    assert head[0] & 0xFFFFFF == 41 and head[0] >> 24 == 2
    assert (head[1] >> 24) == 0x7 and head[3] == 3
    assert head[7:9] == (0.5, 2.0) and head[12] == 123456789
    assert head[5] | head[11] << 32 == 123456789 - shot["triggerBefore"]
    extended = struct.unpack_from("<ddHH", body, 12 + 52)
    assert extended == (0.25, -1.5, 5, 0)


def test_recording_sends_the_chosen_segments():
    shots = scope_frames.recording([0, 2], 3, encoding=6)
    assert [(s["segment"], s["totalSegments"], s["sequence"]) for s in shots] == [(0, 3, 7), (2, 3, 8)]
    assert shots[1]["lastTS"] - shots[0]["lastTS"] == 100000


def test_repeated_whole_shots_of_a_stream():
    spec = {"path": "/x", "kind": "scope", "whole": True, "repeat": 3, "repeatTicks": 500,
            "shots": [{"totalFrames": 2, "sequence": 4}, {"totalFrames": 2, "sequence": 9, "seed": 1}]}
    shots = streaming.scope_shots(spec)
    assert [(s["sequence"], s["seed"], s["lastTS"]) for s in shots] == [
        (4, 0, 1000000), (9, 1, 1000000), (5, 1, 1000500), (10, 2, 1000500), (6, 2, 1001000), (11, 3, 1001000)]
    assert all(s["length"] == 16 for s in shots)
    assert len(streaming.stream_messages(spec)) == 6


def test_dropped_frames_read_as_zeros():
    shot = scope_frames.whole_shot(totalFrames=3, drop=[0])
    assert [c for c, _ in scope_frames.shot_messages(shot)] == [2]
    (channel,) = scope_frames.channel_samples(shot)
    assert channel[:8] == [0] * 8 and channel[8:16] == scope_frames.shot_samples(shot, [1])


def test_trigger_before_the_first_tick_is_refused():
    with pytest.raises(ValueError, match="before tick 0"):
        scope_frames.shot_messages(scope_frames.whole_shot(totalFrames=200, dwords=16000))


def test_block_capacity_of_the_client_event():
    # A 4 MiB event less the head before the samples, at 2 or 4 bytes a sample.
    assert scope_frames.block_capacity(6) == (4194304 - 376) // 2
    assert scope_frames.block_capacity(7) == (4194304 - 376) // 4
    assert scope_frames.block_capacity(2, api_level=1) == (4194304 - 24) // 2


def test_noise_repeats_for_the_same_frame():
    shot = scope_frames.whole_shot(wave={"gen": "const", "value": 0}, noise=100.0, totalFrames=4, seed=3)
    a = scope_frames.channel_samples(shot)[0]
    assert a == scope_frames.channel_samples(shot)[0]
    assert 50 < np.std(a) < 200 and math.isfinite(np.mean(a))


HELD = {"streams": [
    {"path": "/dev12/scopes/0/wave", "kind": "scope", "hold": True, "statusTime": 987654321,
     "shots": [scope_frames.whole_shot(sequence=n) for n in range(1, 4)]},
    {"path": "/qm/stream/double", "kind": "double", "messages": 3, "hold": True},
]}


class HeldClient(Client):
    def value_messages(self, until_ref):
        """Reference-0 value messages up to the reply of until_ref: (path, bytes)."""
        out = []
        while True:
            msg_type, ref, block = self.read()
            if (msg_type, ref) == (wire.MSG_VALUE, 0):
                _, _, length = struct.unpack_from("<HIH", block)
                out.append((block[8:8 + length].decode(), block[8 + length:]))
            elif ref == until_ref:
                return out, msg_type, block

    def set_int(self, path, value, ref):
        self.request(7, ref, wire.text(path) + struct.pack("<q", value))

    def get_int(self, path, ref):
        self.request(4, ref, wire.text(path))


@pytest.mark.parametrize("fake_server", [{"script": HELD}], indirect=True)
def test_held_streams_go_out_when_released(fake_server):
    c = HeldClient(fake_server)
    c.request(11, 1, wire.text("/dev12/scopes/0/wave"))
    c.request(11, 2, wire.text("/qm/stream/double"))
    c.request(26, 3)
    time.sleep(0.1)
    got, _, _ = c.value_messages(3)
    assert got == []  # nothing before a release
    c.set_int("/qm/fake/release", 2, 4)
    c.value_messages(4)
    c.read()  # the set's value
    deadline = time.monotonic() + 5
    received = []
    ref = 5
    while len(received) < 4:
        assert time.monotonic() < deadline, "released messages did not arrive: %r" % received
        c.request(26, ref)
        more, _, _ = c.value_messages(ref)
        received += more
        ref += 1
        time.sleep(0.01)
    c.request(26, ref)
    more, _, _ = c.value_messages(ref)
    assert more == []  # two of each stream, no more
    paths = [p for p, _ in received]
    assert paths.count("/dev12/scopes/0/wave") == 2 and paths.count("/qm/stream/double") == 2
    scope = [b for p, b in received if p == "/dev12/scopes/0/wave"]
    assert [struct.unpack_from("<I", b, 12)[0] & 0xFFFFFF for b in scope] == [1, 2]
    c.get_int("/qm/fake/released", ref + 1)
    assert c.read() == (wire.MSG_MATCH_COUNT, ref + 1, struct.pack("<I", 1))
    _, _, block = c.read()
    assert struct.unpack_from("<q", block, len(block) - 8)[0] == 4
    c.get_int("/dev12/status/time", ref + 2)
    c.read()
    _, _, block = c.read()
    assert struct.unpack_from("<q", block, len(block) - 8)[0] == 987654321
    c.close()


@pytest.mark.parametrize("fake_server", [{"script": HELD}], indirect=True)
def test_released_messages_wait_for_a_subscriber(fake_server):
    c = HeldClient(fake_server)
    c.set_int("/qm/fake/release", 1, 1)
    c.value_messages(1)
    c.read()
    c.request(11, 2, wire.text("/qm/stream/double"))
    deadline = time.monotonic() + 5
    got = []
    ref = 3
    while not got:
        assert time.monotonic() < deadline, "the waiting message did not arrive"
        c.request(26, ref)
        got, _, _ = c.value_messages(ref)
        ref += 1
        time.sleep(0.01)
    assert [p for p, _ in got] == ["/qm/stream/double"]
    c.close()
