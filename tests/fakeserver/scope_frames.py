"""Scope shots of the fake data server: frame headers, packed samples and the value
bytes of scope messages (value type 35), built with struct only.

A shot is described by a dict (keys and defaults in SHOT_DEFAULTS); `shot_messages`
turns it into the value bytes of one or more messages, each holding some of its
frames. `shot_samples` gives the samples a client should decode from it, as plain
integers (int16 values for 12- and 16-bit encodings, int32 values for 24-bit ones).
"""

import struct

HEADER = struct.Struct("<IIIHHIIffiIIQ")  # the 52-byte frame header
EXTENDED = struct.Struct("<ddHH4x")       # the 24 bytes that extend it (encodings 5 to 7)

SHOT_DEFAULTS = {
    "encoding": 2,          # 1/5 12-bit, 2/6 16-bit, 3/7 24-bit, 4 invalid header
    "clock": 6.0e7,         # sample clock, Hz
    "oldForm": False,       # frame size only, encoding and clock implied
    "rate": 0,
    "control": 0x0001,      # bit 0 channel 1, bit 1 channel 2, bits 2-3 trigger enable, inputs above
    "extendedControl": 0,
    "offsets": [0.0, 0.0],  # channel offsets (extended header)
    "totalSegments": 0,
    "segment": 0,
    "dwords": 4,            # sample data per frame, 32-bit words
    "totalFrames": 3,
    "length": 24,           # requested samples per channel
    "preTrigger": 4,
    "sequence": 7,
    "lastTS": 1000000,
    "triggerBefore": 19,    # lastTS - triggerTS
    "gains": [1.0, 1.0],
    "firstFrame": 0,        # frame number of the first frame sent
    "frames": None,         # number of frames sent (default: up to totalFrames)
    "framesPerMessage": 3,
    "drop": [],             # frame numbers not sent
    "foreign": [],          # frame numbers sent with the next sequence number
    "frameSize": None,      # forced frame size S (frames cut or zero-padded to it)
    "seed": 0,              # shifts the sample values
}


def header_size(encoding):
    return 76 if 5 <= encoding <= 7 else 52


def samples_per_frame(shot):
    dwords, enc = shot["dwords"], shot["encoding"]
    if enc in (1, 5):
        return dwords * 8 // 3
    if enc in (3, 7):
        return dwords * 4 // 3
    return dwords * 2


def sample_value(shot, index):
    """The value of the index-th sample of the shot (channels interleaved)."""
    enc, k = shot["encoding"], index * 37 + shot["seed"] * 11 + 5
    if enc in (1, 5):
        return ((k % 4096) - 2048) << 4
    if enc in (3, 7):
        return (((k * 4099) % (1 << 24)) - (1 << 23)) << 8
    return (k * 97 % 65536) - 32768


def pack_samples(values, encoding):
    """Sample bytes for decoded values (12-bit values left-aligned in 16 bits, 24-bit
    values in the top 24 of 32 bits)."""
    out = bytearray()
    if encoding in (1, 5):
        raw = [(v >> 4) & 0xFFF for v in values]
        if len(raw) % 2:
            raw.append(0)
        for a, b in zip(raw[0::2], raw[1::2]):
            out += bytes([a & 0xFF, (a >> 8) | ((b & 0xF) << 4), b >> 4])
    elif encoding in (3, 7):
        for v in values:
            u = (v >> 8) & 0xFFFFFF
            out += bytes([u & 0xFF, (u >> 8) & 0xFF, u >> 16])
    else:
        out += struct.pack("<%dh" % len(values), *values)
    return bytes(out)


def frame_bytes(shot, number, sequence=None):
    s = dict(SHOT_DEFAULTS, **shot)
    enc, per = s["encoding"], samples_per_frame(s)
    control = s["control"]
    trigger = s["lastTS"] - s["triggerBefore"]
    seq = s["sequence"] if sequence is None else sequence
    head = HEADER.pack(
        (seq & 0xFFFFFF) | (s["rate"] << 24),
        (s["totalFrames"] & 0xFFFFFF) | ((control & 0xFF) << 24),
        (number & 0xFFFFFF) | ((control >> 8) << 24),
        s["segment"], 0, trigger & 0xFFFFFFFF, s["length"], s["gains"][0], s["gains"][1],
        s["preTrigger"], s["dwords"], trigger >> 32, s["lastTS"])
    if header_size(enc) == 76:
        head += EXTENDED.pack(s["offsets"][0], s["offsets"][1], s["totalSegments"], s["extendedControl"])
    values = [sample_value(s, number * per + i) for i in range(per)]
    data = pack_samples(values, enc).ljust(4 * s["dwords"], b"\0")
    return head + data


def set_bytes(shot, frames):
    """The value bytes of one message holding the given frames."""
    s = dict(SHOT_DEFAULTS, **shot)
    size = s["frameSize"] if s["frameSize"] is not None else (len(frames[0]) if frames else 0)
    body = b"".join(f[:size].ljust(size, b"\0") for f in frames)
    if s["oldForm"]:
        return struct.pack("<H", size) + body
    return struct.pack("<HdH", s["encoding"], s["clock"], size) + body


def shot_messages(shot):
    """(frame count, value bytes) of each message of the shot, in sending order."""
    s = dict(SHOT_DEFAULTS, **shot)
    count = s["frames"] if s["frames"] is not None else s["totalFrames"] - s["firstFrame"]
    numbers = [n for n in range(s["firstFrame"], s["firstFrame"] + count) if n not in s["drop"]]
    frames = [frame_bytes(s, n, s["sequence"] + 1 if n in s["foreign"] else None) for n in numbers]
    step = max(1, s["framesPerMessage"])
    return [(len(frames[i:i + step]), set_bytes(s, frames[i:i + step])) for i in range(0, len(frames), step)]


def shot_samples(shot, numbers):
    """The samples of the given frame numbers, as a client decodes them."""
    s = dict(SHOT_DEFAULTS, **shot)
    per = samples_per_frame(s)
    return [sample_value(s, n * per + i) for n in numbers for i in range(per)]
