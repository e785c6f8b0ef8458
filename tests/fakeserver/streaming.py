"""Streaming of the fake data server: a thread per connection that sends reference-0
value messages (type 15) for the streams of the script whose path the connection has
subscribed to.

A stream is a dict in the script's "streams" list:
  path          node path (lower case on the wire unless written otherwise)
  kind          "double" (32), "integer" (33), "complex" (34), "demod" (3),
                "vector" (67), "scope" (35) or "raw" (valueType + hex per message)
  periodMs      pause between two messages (default 5)
  messages      messages to send (default: all the stream has; numeric kinds: 1)
  samples       records per message of the numeric kinds (default 1)
  start, step   value of record k = start + k * step (numeric kinds)
  t0, dt        timestamp of record k = t0 + k * dt, plus gapTicks for every index in
                gaps at or below k (deliberate timestamp gaps)
  vector:       elementType (0-6), values (list) and frameBytes (payload per frame,
                a multiple of 4; default 8)
  scope:        shots, a list of shot dicts (scope_frames.SHOT_DEFAULTS)
  raw:          items, a list of {"valueType", "count", "hex"}
A stream starts from its beginning each time the connection subscribes to it, and
stops when its messages are sent or the subscription ends.
"""

import struct
import threading
import time

import nodes
import scope_frames
import wire

RECORDS = {"double": (32, "<Qd"), "integer": (33, "<Qq"), "complex": (34, "<Qdd")}
VECTOR_FORMATS = {0: "B", 1: "H", 2: "I", 3: "Q", 4: "f", 5: "d", 6: "B"}
DEMOD = struct.Struct("<QddddIIdd")


def timestamp(spec, k):
    gaps = sum(1 for g in spec.get("gaps", []) if g <= k)
    return spec.get("t0", 1000) + k * spec.get("dt", 100) + gaps * spec.get("gapTicks", 1000)


def numeric_blocks(spec):
    kind, n = spec["kind"], spec.get("samples", 1)
    start, step = spec.get("start", 0), spec.get("step", 1)
    for m in range(spec.get("messages", 1)):
        body = b""
        for k in range(m * n, (m + 1) * n):
            v = start + k * step
            ts = timestamp(spec, k)
            if kind == "double":
                body += struct.pack("<Qd", ts, float(v))
            elif kind == "integer":
                body += struct.pack("<Qq", ts, int(v))
            elif kind == "complex":
                body += struct.pack("<Qdd", ts, float(v), -float(v))
            else:
                body += DEMOD.pack(ts, float(v), -float(v), 1e6, 0.5, k & 0xFF, 0, 0.25, -0.25)
        vt = 3 if kind == "demod" else RECORDS[kind][0]
        yield vt, n, body


def vector_blocks(spec):
    etype = spec.get("elementType", 5)
    data = b"".join(struct.pack("<" + VECTOR_FORMATS[etype], v) for v in spec.get("values", []))
    size = spec.get("frameBytes", 8)
    pieces = [data[i:i + size] for i in range(0, len(data), size)] or [b""]
    for index, piece in enumerate(pieces):
        payload = piece.ljust((len(piece) + 3) // 4 * 4, b"\0")
        head = struct.pack("<IIiIIIIHH", len(pieces), index, etype, len(data), 0, index * size // 4, 0, 0, 0)
        frame = head + payload
        yield 67, 1, struct.pack("<QH", timestamp(spec, index), len(frame)) + frame


def scope_blocks(spec):
    for shot in spec.get("shots", []):
        for count, body in scope_frames.shot_messages(shot):
            yield 35, count, body


def raw_blocks(spec):
    for item in spec.get("items", []):
        yield item["valueType"], item.get("count", 1), bytes.fromhex(item.get("hex", ""))


KINDS = {"double": numeric_blocks, "integer": numeric_blocks, "complex": numeric_blocks, "demod": numeric_blocks,
         "vector": vector_blocks, "scope": scope_blocks, "raw": raw_blocks}


def stream_messages(spec):
    """The frames of a stream, in sending order."""
    out = []
    for value_type, count, body in KINDS[spec["kind"]](spec):
        out.append(wire.frame(wire.MSG_VALUE, 0, wire.node_value(value_type, spec["path"], body, count)))
    if spec["kind"] in ("vector", "scope", "raw") and "messages" in spec:
        out = out[:spec["messages"]]
    return out


class Streamer:
    """Sends the streams a connection subscribed to; one daemon thread per connection."""

    def __init__(self, connection, specs):
        self.connection = connection
        self.specs = list(specs or [])
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def start(self):
        if self.specs:
            self.thread.start()

    def stop(self):
        self.stopped.set()

    def run(self):
        # path -> [frames still to send, time of the next one]; only this thread touches it
        active = {}
        try:
            while not self.stopped.wait(0.001):
                now = time.monotonic()
                for spec in self.specs:
                    key = spec["path"].lower()
                    if not self.connection.subscribed(key):
                        active.pop(key, None)
                        continue
                    state = active.setdefault(key, [stream_messages(spec), now])
                    if state[0] and now >= state[1]:
                        self.connection.send_streamed(state[0].pop(0))
                        state[1] = now + spec.get("periodMs", 5) / 1000.0
        except OSError:
            pass  # the connection went away


def subscribed(subscriptions, path):
    """Whether a path is covered by a set of subscribed paths (maybe with wildcards);
    safe against the connection thread changing the set meanwhile."""
    return any(nodes.pattern_regex(p).match(path.lower()) for p in list(subscriptions))
