"""Wire format of the data-server protocol, server side.

All integers are little-endian without padding. A text is a u16 byte count followed
by the bytes, without terminator. Every frame starts with a 12-byte header:
u16 type, u16 reserved (0), u32 frame length (header included), u16 ref, u16 reserved.
"""

import struct

HEADER = struct.Struct("<HHIHH")
HEADER_SIZE = HEADER.size  # 12

# Server message types whose body is the block itself; every other type is a path
# frame (u16 path length, path bytes, block).
RAW_BLOCK_TYPES = frozenset({1, 3, 6, 10, 12, 14, 15, 16, 22, 23, 24, 25, 32, 36, 38, 50, 51})

# Server message types.
MSG_ACCEPTED = 1
MSG_LIST = 3
MSG_MATCH_COUNT = 6
MSG_SET_COUNT = 10
MSG_SUBSCRIBED = 12
MSG_UNSUBSCRIBED = 14
MSG_VALUE = 15
MSG_ERROR = 16
MSG_UPDATED = 18
MSG_DEVICE_CONNECTED = 23
MSG_DEVICE_DISCONNECTED = 25
MSG_SYNCED = 27
MSG_VECTOR_ACK = 32
MSG_JSON = 36
MSG_GET_NODES_COUNT = 38
MSG_GET_NODES_END = 39
MSG_TRANSACTION_CLOSED = 51


def frame(msg_type, ref, block=b"", path=None):
    """One server frame. Path frames get a path-length field (path may be empty);
    a raw-block type must not be given a path."""
    if msg_type in RAW_BLOCK_TYPES:
        if path is not None:
            raise ValueError("type %d carries no path" % msg_type)
        body = bytes(block)
    elif path is None and not block:
        body = b""  # header only: the reader emits an empty message
    else:
        p = (path or "").encode()
        body = struct.pack("<H", len(p)) + p + bytes(block)
    return HEADER.pack(msg_type, 0, HEADER_SIZE + len(body), ref, 0) + body


def text(value):
    data = value.encode() if isinstance(value, str) else bytes(value)
    if len(data) > 0xFFFF:
        raise ValueError("text of %d bytes" % len(data))
    return struct.pack("<H", len(data)) + data


def node_value(value_type, path, value_bytes, count=1):
    """Block of a node-value message (type 15)."""
    p = path.encode()
    return struct.pack("<HIH", value_type, count, len(p)) + p + bytes(value_bytes)


# Element type code -> struct format of one element of a vector transfer.
VECTOR_FORMATS = {0: "B", 1: "H", 2: "I", 3: "Q", 4: "f", 5: "d", 6: "B"}
VECTOR_HEADER = struct.Struct("<IIiIIIIHH")
# A frame's length field has 16 bits and counts the 32-byte header too.
MAX_VECTOR_FRAME_PAYLOAD = 0xFFFF - VECTOR_HEADER.size


def vector_frames(data, element_type, frame_bytes):
    """The frames of one vector transfer (without time stamp and length field): the
    bytes cut into pieces of frame_bytes, each padded to whole 32-bit words, since a
    frame's offset counts words; the receiver clips the padding by the overall length."""
    if frame_bytes <= 0 or frame_bytes % 4 or frame_bytes > MAX_VECTOR_FRAME_PAYLOAD:
        raise ValueError("vector frame size %r must be a multiple of 4 in 4..%d" % (frame_bytes,
                                                                                     MAX_VECTOR_FRAME_PAYLOAD))
    pieces = [data[i:i + frame_bytes] for i in range(0, len(data), frame_bytes)] or [b""]
    out = []
    for index, piece in enumerate(pieces):
        payload = piece.ljust((len(piece) + 3) // 4 * 4, b"\0")
        head = VECTOR_HEADER.pack(len(pieces), index, element_type, len(data), 0, index * frame_bytes // 4, 0, 0, 0)
        out.append(head + payload)
    return out


def vector_value(timestamp, frame_body):
    """The value bytes of one type-67 message: time stamp, frame length, frame."""
    return struct.pack("<QH", timestamp, len(frame_body)) + frame_body


def error_block(status, extended=None):
    block = struct.pack("<H", status & 0xFFFF)
    if extended is not None:
        data = extended.encode()
        block += struct.pack("<I", len(data)) + data
    return block


class DecodeError(Exception):
    pass


class Cursor:
    """Reads fields from a request payload and refuses to read past its end."""

    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise DecodeError("need %d bytes at offset %d of %d" % (n, self.pos, len(self.data)))
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def unpack(self, fmt):
        s = struct.Struct("<" + fmt)
        return s.unpack(self.take(s.size))

    def u8(self):
        return self.unpack("B")[0]

    def u16(self):
        return self.unpack("H")[0]

    def u32(self):
        return self.unpack("I")[0]

    def u64(self):
        return self.unpack("Q")[0]

    def i64(self):
        return self.unpack("q")[0]

    def f64(self):
        return self.unpack("d")[0]

    def text(self):
        n = self.u16()
        raw = self.take(n)
        try:
            return raw.decode()
        except UnicodeDecodeError:
            return raw.decode("latin-1")

    def done(self):
        if self.pos != len(self.data):
            raise DecodeError("%d bytes left over" % (len(self.data) - self.pos))


# Request layouts: code -> (name, field list). Field kinds: text, u8, u16, u32, u64,
# i64, f64, blob (u32 n + n bytes), elements (the rest, for vector chunks).
REQUESTS = {
    2: ("listNodes", [("path", "text"), ("flags", "u32")]),
    4: ("get", [("path", "text")]),
    5: ("getAsPollData", [("path", "text")]),
    7: ("setInteger", [("path", "text"), ("value", "i64")]),
    8: ("setDouble", [("path", "text"), ("value", "f64")]),
    9: ("setBytes", [("path", "text"), ("value", "blob")]),
    11: ("subscribe", [("path", "text")]),
    13: ("unsubscribe", [("path", "text")]),
    17: ("update", []),
    19: ("setIntegerApplied", [("path", "text"), ("value", "i64")]),
    20: ("setDoubleApplied", [("path", "text"), ("value", "f64")]),
    21: ("setBytesApplied", [("path", "text"), ("value", "blob")]),
    22: ("connectDevice", [("serial", "text"), ("interface", "text"), ("parameters", "text")]),
    24: ("disconnectDevice", [("serial", "text")]),
    26: ("sync", []),
    28: ("subscribeAsync", [("path", "text"), ("tag", "u32")]),
    29: ("unsubscribeAsync", [("path", "text"), ("tag", "u32")]),
    30: ("getAsPollDataAsync", [("path", "text"), ("tag", "u32")]),
    31: ("setVectorChunk", [("path", "text"), ("total", "u64"), ("offset", "u64"), ("count", "u32"),
                            ("elementType", "u8"), ("elements", "elements")]),
    35: ("listNodesJSON", [("path", "text"), ("flags", "u32")]),
    37: ("getNodes", [("path", "text"), ("flags", "u32")]),
    40: ("abandonGet", [("one", "u32"), ("getRef", "u16")]),
    48: ("setComplex", [("path", "text"), ("real", "f64"), ("imag", "f64")]),
    49: ("setComplexApplied", [("path", "text"), ("real", "f64"), ("imag", "f64")]),
    50: ("transaction", [("close", "u8")]),
}


def decode_request(code, payload):
    """Decoded fields of a request payload as a dict; raises DecodeError when the
    payload does not have exactly the layout of its code."""
    if code not in REQUESTS:
        raise DecodeError("unknown request code %d" % code)
    name, fields = REQUESTS[code]
    cur = Cursor(payload)
    out = {"request": name}
    for field, kind in fields:
        if kind == "blob":
            n = cur.u32()
            out[field] = cur.take(n).hex()
            out[field + "Length"] = n
        elif kind == "elements":
            out[field] = cur.take(len(cur.data) - cur.pos).hex()
        else:
            out[field] = getattr(cur, kind)()
    cur.done()
    return out


class FrameSplitter:
    """Cuts the client's byte stream into frames: (type, ref, payload, reserved ok)."""

    def __init__(self):
        self.buffer = bytearray()

    def feed(self, data):
        self.buffer += data
        frames = []
        while len(self.buffer) >= HEADER_SIZE:
            msg_type, res1, length, ref, res2 = HEADER.unpack_from(self.buffer, 0)
            if length < HEADER_SIZE:
                raise DecodeError("frame length %d below the header size" % length)
            if len(self.buffer) < length:
                break
            payload = bytes(self.buffer[HEADER_SIZE:length])
            del self.buffer[:length]
            frames.append((msg_type, ref, payload, res1 == 0 and res2 == 0))
        return frames
