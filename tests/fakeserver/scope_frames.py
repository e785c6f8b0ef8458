"""Scope shots of the fake data server: frame headers, packed samples and the value
bytes of scope messages (value type 35), built with struct only.

A shot is described by a dict (keys and defaults in SHOT_DEFAULTS); `shot_messages`
turns it into the value bytes of one or more messages, each holding some of its
frames. `shot_samples` gives the samples a client should decode from it, as plain
integers (int16 values for 12- and 16-bit encodings, int32 values for 24-bit ones),
and `channel_samples` the same per channel.

What a client makes of a shot's header, field by field:
  sequence, segment         the record's sequence and segment numbers
  totalSegments             segments per recording; sent only by the extended
                            encodings 5 to 7 (the others leave the client at 0)
  rate, clock               sample interval dt = 2**rate / clock
  control                   bits 0-1 the channels (3: two, their samples interleaved),
                            bits 2-3 trigger enable, inputs above
  gains                     channel scaling gain / 32768 (gain / 2**31 for 24 bits)
  offsets                   channel offsets (extended encodings)
  length                    samples per channel of the shot (totalsamples)
  lastTS, triggerBefore     the time of the last sample and of the trigger
  drop                      lost frames: those at the start of a shot the client
                            replaces by zeros and flags the shot as incomplete (its
                            error flags read 1); after a gap later in the shot it
                            ignores the frames that follow
`whole_shot` fills length and triggerBefore so that the client neither pads nor
skips a sample, `recording` makes the shots of one multi-segment recording, and a
shot of more samples than `block_capacity` reaches a client in several blocks.
"""

import math
import random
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
    "wave": None,           # None: the index pattern of sample_value; else a generator (below)
                            # for every channel, or a list of one per channel
    "noise": 0.0,           # standard deviation of Gaussian noise added to a generated wave
}

# Bytes of a client's event and of the head before its samples (API level 6: 376), as
# the client lays out the scope records it hands to its user.
EVENT_BYTES = 0x400000
EVENT_HEAD = {1: 24, 4: 88, 5: 376, 6: 376}


def header_size(encoding):
    return 76 if 5 <= encoding <= 7 else 52


def samples_per_frame(shot):
    dwords, enc = shot["dwords"], shot["encoding"]
    if enc in (1, 5):
        return dwords * 8 // 3
    if enc in (3, 7):
        return dwords * 4 // 3
    return dwords * 2


def channel_count(shot):
    return 2 if (shot["control"] & 3) == 3 else 1


def is_wide(encoding):
    return encoding in (3, 7)


def block_capacity(encoding, api_level=6):
    """Samples (of all channels) one client event holds: a shot of more reaches the
    client's user in several blocks."""
    width = 4 if is_wide(encoding) and api_level != 1 else 2
    return (EVENT_BYTES - EVENT_HEAD[api_level]) // width


def quantize(value, encoding):
    """A generated value as the encoding can carry it: 12 bits left-aligned in 16, 16
    bits, or 24 bits in the top of 32."""
    v = int(round(value))
    if is_wide(encoding):
        return max(-(1 << 31), min((1 << 31) - 256, v)) & ~0xFF
    v = max(-32768, min(32767, v))
    return v & ~0xF if encoding in (1, 5) else v


def generated(spec, j):
    """Sample j of one channel's generator: {"gen": "sine", "amplitude", "period" (in
    samples), "phase" (in periods), "offset"}, {"gen": "const", "value"} or
    {"gen": "values", "values": [...]} (0 beyond the list)."""
    g = spec.get("gen", "const")
    if g == "sine":
        return spec.get("offset", 0.0) + spec.get("amplitude", 1.0) * math.sin(
            2 * math.pi * (j / spec.get("period", 100) + spec.get("phase", 0.0)))
    if g == "values":
        values = spec["values"]
        return values[j] if j < len(values) else 0
    if g == "const":
        return spec.get("value", 0)
    raise ValueError("unknown scope wave generator %r" % g)


def wave_values(shot, start, count):
    """Samples start .. start + count - 1 of the shot in sending order (channels interleaved)."""
    s = dict(SHOT_DEFAULTS, **shot)
    if s["wave"] is None:
        return [sample_value(s, i) for i in range(start, start + count)]
    n = channel_count(s)
    specs = s["wave"] if isinstance(s["wave"], list) else [s["wave"]] * n
    if len(specs) != n:
        raise ValueError("a wave per channel: %d given for %d channels" % (len(specs), n))
    enc = s["encoding"]
    if not s["noise"]:
        return [quantize(generated(specs[i % n], i // n), enc) for i in range(start, start + count)]
    # The noise of sample i is the same whichever frame asks for it.
    rng = random.Random("%d:%d" % (s["seed"], start))
    return [quantize(generated(specs[i % n], i // n) + rng.gauss(0.0, s["noise"]), enc)
            for i in range(start, start + count)]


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
    if trigger < 0:
        raise ValueError("the trigger lies before tick 0: lastTS %d < triggerBefore %d" % (s["lastTS"],
                                                                                         s["triggerBefore"]))
    seq = s["sequence"] if sequence is None else sequence
    head = HEADER.pack(
        (seq & 0xFFFFFF) | (s["rate"] << 24),
        (s["totalFrames"] & 0xFFFFFF) | ((control & 0xFF) << 24),
        (number & 0xFFFFFF) | ((control >> 8) << 24),
        s["segment"], 0, trigger & 0xFFFFFFFF, s["length"], s["gains"][0], s["gains"][1],
        s["preTrigger"], s["dwords"], trigger >> 32, s["lastTS"])
    if header_size(enc) == 76:
        head += EXTENDED.pack(s["offsets"][0], s["offsets"][1], s["totalSegments"], s["extendedControl"])
    values = wave_values(s, number * per, per)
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
    return [v for n in numbers for v in wave_values(s, n * per, per)]


def carried(shot):
    """Samples per channel that all frames of the shot carry."""
    s = dict(SHOT_DEFAULTS, **shot)
    return samples_per_frame(s) * s["totalFrames"] // channel_count(s)


def whole_shot(**fields):
    """A shot whose length is what its frames carry and whose trigger lies preTrigger
    samples after the first one, so that a client takes every sample as sent."""
    s = dict(SHOT_DEFAULTS, **fields)
    length = carried(s)
    s["length"] = length
    s["triggerBefore"] = (length - s["preTrigger"] - 1) << s["rate"]
    return s


def channel_samples(shot):
    """Per channel, the samples of a whole shot in time order, as a client decodes
    them; frames lost at the start of the shot read as zeros."""
    s = dict(SHOT_DEFAULTS, **shot)
    per, n = samples_per_frame(s), channel_count(s)
    values = []
    for number in range(s["totalFrames"]):
        values += [0] * per if number in s["drop"] else wave_values(s, number * per, per)
    values = values[:s["length"] * n]
    return [values[c::n] for c in range(n)]


def recording(segments, total, gapTicks=100000, **fields):
    """The shots of one recording of `total` segments of which those numbered in
    `segments` are sent (the others are lost), in that order: whole shots with
    successive sequence numbers and last timestamps gapTicks apart."""
    base = whole_shot(**fields)
    shots = []
    for i, segment in enumerate(segments):
        s = dict(base, segment=segment, totalSegments=total, sequence=base["sequence"] + i,
                 lastTS=base["lastTS"] + i * gapTicks, seed=base["seed"] + segment)
        shots.append(s)
    return shots
