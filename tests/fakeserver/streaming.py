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
  scope:        shots, a list of shot dicts (scope_frames.SHOT_DEFAULTS); with "whole":
                true each is completed by scope_frames.whole_shot; with "repeat": n the
                list is sent n times, each time with the sequence numbers and seeds
                raised by one and the timestamps by repeatTicks (default 10**6)
  raw:          items, a list of {"valueType", "count", "hex"}
  hold          true: the stream's messages go out only when released (below)
  statusTime    an integer: the server gets the read-only node /devN/status/time of the
                stream's device with this value (legacy clients time-stamp scope shots
                from it)
A stream starts from its beginning each time the connection subscribes to it, and
stops when its messages are sent or the subscription ends.

Held streams release their messages one at a time, so that a test decides what a
client has received: a set of the integer node /qm/fake/release to n lets n more
messages of every held stream go out. Released messages are shared by the
connections: each goes to one connection subscribed to its stream, the first to take
it, and they wait for a subscriber when there is none. The read-only node
/qm/fake/released counts the held messages sent so far (over all streams and
connections).
"""

import collections
import struct
import threading
import time

import nodes
import scope_frames
import wire

RECORDS = {"double": (32, "<Qd"), "integer": (33, "<Qq"), "complex": (34, "<Qdd")}
VECTOR_FORMATS = wire.VECTOR_FORMATS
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
    for index, frame in enumerate(wire.vector_frames(data, etype, spec.get("frameBytes", 8))):
        yield 67, 1, wire.vector_value(timestamp(spec, index), frame)


def scope_shots(spec):
    shots = spec.get("shots", [])
    if spec.get("whole"):
        shots = [scope_frames.whole_shot(**shot) for shot in shots]
    step = spec.get("repeatTicks", 10 ** 6)
    out = []
    for i in range(spec.get("repeat", 1)):
        for shot in shots:
            s = dict(scope_frames.SHOT_DEFAULTS, **shot)
            out.append(dict(s, sequence=s["sequence"] + i, seed=s["seed"] + i, lastTS=s["lastTS"] + i * step))
    return out


def scope_blocks(spec):
    for shot in scope_shots(spec):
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


class Releases:
    """The released and not yet sent messages of the held streams, shared by all
    connections of a server."""

    RELEASE = "/qm/fake/release"
    RELEASED = "/qm/fake/released"

    def __init__(self, specs):
        self.lock = threading.Lock()  # guards credit and sent
        self.credit = {s["path"].lower(): 0 for s in specs or [] if s.get("hold")}
        self.sent = 0

    def grant(self, n):
        with self.lock:
            for path in self.credit:
                self.credit[path] += max(0, int(n))

    def take(self, path):
        """Whether one more message of a held stream may go out; counts it as sent."""
        with self.lock:
            if self.credit.get(path, 0) <= 0:
                return False
            self.credit[path] -= 1
            self.sent += 1
            return True

    def sent_count(self):
        with self.lock:
            return self.sent

    def nodes(self):
        return [ReleaseNode(self), ReleasedNode(self)]


class ReleaseNode(nodes.Node):
    """Writing n releases n messages of every held stream."""

    def __init__(self, releases):
        self.releases = releases
        self._value = 0
        super().__init__(Releases.RELEASE, "integer", 0, 2)

    @property
    def value(self):
        return self._value

    @value.setter
    def value(self, n):
        self._value = n
        if n:
            self.releases.grant(n)


class ReleasedNode(nodes.Node):
    def __init__(self, releases):
        self.releases = releases
        super().__init__(Releases.RELEASED, "integer", 0, 2, read_only=True)

    def value_bytes(self, timestamp):
        return struct.pack("<q", self.releases.sent_count())


def stream_nodes(specs, releases):
    """The nodes that the streams bring: the release nodes and their devices' clocks."""
    out = releases.nodes()
    for spec in specs or []:
        if "statusTime" in spec:
            device = spec["path"].lower().strip("/").split("/")[0]
            out.append(nodes.Node("/%s/status/time" % device, "integer", int(spec["statusTime"]), 2,
                                  read_only=True))
    return out


class Streamer:
    """Sends the streams a connection subscribed to; one daemon thread per connection."""

    def __init__(self, connection, specs, releases=None):
        self.connection = connection
        self.specs = list(specs or [])
        self.releases = releases if releases is not None else Releases(self.specs)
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
                    state = active.get(key)
                    if state is None:  # made once per subscription: a long stream is costly to make
                        state = active[key] = [collections.deque(stream_messages(spec)), now]
                    if not state[0] or now < state[1]:
                        continue
                    if spec.get("hold") and not self.releases.take(key):
                        continue
                    self.connection.send_streamed(state[0].popleft())
                    state[1] = now + spec.get("periodMs", 5) / 1000.0
        except OSError:
            pass  # the connection went away


def subscribed(subscriptions, path):
    """Whether a path is covered by a set of subscribed paths (maybe with wildcards);
    safe against the connection thread changing the set meanwhile."""
    return any(nodes.pattern_regex(p).match(path.lower()) for p in list(subscriptions))
