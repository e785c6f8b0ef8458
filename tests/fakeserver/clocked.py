"""Clocked devices of the fake data server: a time base and a tick clock per device, and
equisampled streams of every sample kind whose fields come from generators of the
sample index, paced in real time.

Enabled by the script key "devices", a list of device objects:
  id          "devN"
  timebase    seconds per tick (default 1/210e6); or clockbase, ticks per second
  t0          tick at the server's start (default 2**40, so that no delay or margin
              subtracted from a timestamp wraps; a small t0 tests the wrap on purpose)
  devtype     text of features/devtype (default "VRZLI")
  blockMs     wall time between two blocks of a stream (default 10)
  streams     list of stream objects (below)

The device serves /devN/system/properties/timebase and /devN/clockbase (doubles),
/devN/features/devtype and /devN/status/time (its present tick, integer), replacing any
node of those paths; /qm/clockbase stays the server's. Its clock reads
    tick = t0 + round(elapsed wall time since the server's start / timebase),
and stamps its streams and every value message of its nodes (set replies, the echo of
subscribed settings). Each stream's path is a node too: listings show it (so a
subscribed-only listing finds it), and a get answers with its latest sample.

A stream object:
  path        node path; a path without a leading "/" is taken below the device
  kind        a sample kind of RECORDS (demod, imp, auxin, dio, counter, trigger,
              double, integer, complex, plainDouble, plainInteger)
  spacing     ticks between two samples (default 2100: 100 kSa/s at 210 MHz)
  spacingChanges
              [{"at": k, "spacing": s}, ...] with increasing k: from sample k on, samples are
              s ticks apart (sample k itself keeps the spacing before it), as after a rate
              change on the device
  fields      {field name: generator}; fields not named are 0 (sampleTick of the
              trigger kind: the sample's timestamp)
  gaps        [{"at": k, "drop": n, "every": m}, ...]: samples k .. k+n-1 are never sent;
              with every, nor are the n samples from each k + i * m on
  blockMs     overrides the device's
Sample k carries the timestamp t0 + k * spacing (without spacing changes) and is sent in
the first block after its tick has come, so a stream keeps pace with wall time. A
connection that subscribes sees the samples after the present tick; its stream stops with
the subscription.

A generator is a number (a constant) or a dict with "gen":
  const     value
  ramp      start + step * k                       (start 0, step 1: the value is k)
  tick      the sample's timestamp
  square    high while (k + phase) mod period < duty * period, else low
            (low 0, high 1, period 10, duty 0.5, phase 0)
  pulses    pulse i starts at i * every and lasts widths[i mod len] samples: high, else
            low (low 0, high 1, every 20)
  drift     start + slope * k + the sum of the deltas of steps [[k_i, delta_i], ...]
            with k_i <= k
  sine      offset + amplitude * sin(2 pi (k / period + phase))
  bits      pattern[(k // hold) mod len]           (bit patterns of dio and trigger fields)
  toggle    mask while (k // hold) is odd, else 0  (one bit toggling every hold samples)
  sequence  values[k mod len]; with "hold": true the last value stays after the end
  counter   (start + step * k) mod modulus           (modulus 2**32: wraps at 2**32 - 1)
"""

import math
import struct
import threading
import time

import nodes
import wire

DEFAULT_TIMEBASE = 1.0 / 210e6
DEFAULT_T0 = 1 << 40
MAX_RECORDS_PER_MESSAGE = 4096
# A backlog beyond this (a stalled streamer) is skipped rather than built in memory.
MAX_RECORDS_PER_BLOCK = 200000

# kind -> (value type, [(field, struct code)]): little-endian and unpadded, as the
# client reads the records byte for byte. "pad" fields are always 0.
RECORDS = {
    "demod": (3, [("timestamp", "Q"), ("x", "d"), ("y", "d"), ("frequency", "d"), ("phase", "d"),
                  ("dio", "I"), ("trigger", "I"), ("auxin0", "d"), ("auxin1", "d")]),
    "imp": (68, [("timestamp", "Q"), ("realz", "d"), ("imagz", "d"), ("frequency", "d"), ("phase", "d"),
                 ("flags", "I"), ("trigger", "I"), ("param0", "d"), ("param1", "d"), ("drive", "d"),
                 ("bias", "d")]),
    "auxin": (5, [("timestamp", "Q"), ("ch0", "d"), ("ch1", "d")]),
    "dio": (6, [("timestamp", "Q"), ("bits", "I"), ("pad", "I")]),
    "counter": (46, [("timestamp", "Q"), ("counter", "i"), ("trigger", "I")]),
    "trigger": (47, [("timestamp", "Q"), ("sampleTick", "Q"), ("trigger", "I"), ("missedTriggers", "I"),
                     ("awgTrigger", "I"), ("dio", "I"), ("sequenceIndex", "I"), ("pad", "I")]),
    "double": (32, [("timestamp", "Q"), ("value", "d")]),
    "integer": (33, [("timestamp", "Q"), ("value", "q")]),
    "complex": (34, [("timestamp", "Q"), ("real", "d"), ("imag", "d")]),
    "plainDouble": (1, [("value", "d")]),
    "plainInteger": (2, [("value", "q")]),
}
RECORD_SIZES = {kind: struct.calcsize("<" + "".join(c for _, c in fields)) for kind, (_, fields) in RECORDS.items()}


def generator(spec):
    """The function of the sample index (and timestamp) that a generator object names."""
    if not isinstance(spec, dict):
        value = spec
        return lambda k, tick: value
    g = spec.get("gen", "const")
    if g == "const":
        value = spec.get("value", 0)
        return lambda k, tick: value
    if g == "ramp":
        start, step = spec.get("start", 0), spec.get("step", 1)
        return lambda k, tick: start + step * k
    if g == "tick":
        return lambda k, tick: tick
    if g == "square":
        low, high, period = spec.get("low", 0), spec.get("high", 1), spec.get("period", 10)
        on, phase = spec.get("duty", 0.5) * period, spec.get("phase", 0)
        return lambda k, tick: high if (k + phase) % period < on else low
    if g == "pulses":
        low, high, every, widths = spec.get("low", 0), spec.get("high", 1), spec.get("every", 20), spec["widths"]
        if any(w > every for w in widths):
            raise ValueError("pulses wider than their spacing %r: %r" % (every, widths))
        return lambda k, tick: high if k % every < widths[(k // every) % len(widths)] else low
    if g == "drift":
        start, slope, steps = spec.get("start", 0.0), spec.get("slope", 0.0), spec.get("steps", [])
        return lambda k, tick: start + slope * k + sum(d for at, d in steps if at <= k)
    if g == "sine":
        offset, amplitude = spec.get("offset", 0.0), spec.get("amplitude", 1.0)
        period, phase = spec.get("period", 100), spec.get("phase", 0.0)
        return lambda k, tick: offset + amplitude * math.sin(2 * math.pi * (k / period + phase))
    if g == "bits":
        pattern, hold = spec["pattern"], spec.get("hold", 1)
        return lambda k, tick: pattern[(k // hold) % len(pattern)]
    if g == "toggle":
        mask, hold = spec.get("mask", 1), spec.get("hold", 1)
        return lambda k, tick: mask if (k // hold) % 2 else 0
    if g == "sequence":
        values, keep = spec["values"], spec.get("hold", False)
        if keep:
            return lambda k, tick: values[min(k, len(values) - 1)]
        return lambda k, tick: values[k % len(values)]
    if g == "counter":
        start, step, modulus = spec.get("start", 0), spec.get("step", 1), spec.get("modulus", 1 << 32)
        return lambda k, tick: (start + step * k) % modulus
    raise ValueError("unknown generator %r" % g)


def coerce(code, value):
    """A generated value as its field's type; integers wrap to the field's width, so a
    counter of 2**32 - 1 is an int32 field's -1, bit for bit."""
    if code == "d":
        return float(value)
    bits = {"I": 32, "i": 32, "Q": 64, "q": 64}[code]
    v = int(value) & ((1 << bits) - 1)
    if code in "iq" and v >= 1 << (bits - 1):
        v -= 1 << bits
    return v


class DeviceClock:
    """A device's time in ticks, paced to wall time from a common origin."""

    def __init__(self, timebase, t0, origin):
        if not timebase > 0:
            raise ValueError("a device's timebase must be above 0, got %r" % timebase)
        self.timebase = float(timebase)
        self.t0 = int(t0)
        self.origin = origin

    def ticks(self):
        return self.t0 + int(round((time.monotonic() - self.origin) / self.timebase))


class ClockNode(nodes.Node):
    """A read-only integer node whose value is the device's present tick."""

    def __init__(self, path, clock):
        self.clock = clock
        super().__init__(path, "integer", 0, 2, read_only=True)

    def value_bytes(self, timestamp):
        return struct.pack("<q", self.clock.ticks())


class LatestSampleNode(nodes.Node):
    """The node of a clocked stream: a get answers with the latest sample's record."""

    def __init__(self, stream):
        self.stream = stream
        super().__init__(stream.path, "raw", b"", stream.value_type, read_only=True)

    def value_bytes(self, timestamp):
        return self.stream.record(max(0, self.stream.first_after(self.stream.device.clock.ticks()) - 1))


class ClockedStream:
    def __init__(self, device, spec):
        self.device = device
        path = spec["path"]
        self.path = (path if path.startswith("/") else device.path(path)).lower()
        self.kind = spec["kind"]
        if self.kind not in RECORDS:
            raise ValueError("unknown sample kind %r of %s" % (self.kind, self.path))
        self.value_type, fields = RECORDS[self.kind]
        self.struct = struct.Struct("<" + "".join(c for _, c in fields))
        self.spacing = int(spec.get("spacing", 2100))
        if self.spacing < 1:
            raise ValueError("spacing of %s must be a positive tick count" % self.path)
        # (first index, its tick, spacing after it) of each stretch of equal spacing
        self.stretches = [(0, device.clock.t0, self.spacing)]
        for change in spec.get("spacingChanges", []):
            at, spacing = int(change["at"]), int(change["spacing"])
            if spacing < 1 or at <= self.stretches[-1][0]:
                raise ValueError("spacing changes of %s need increasing indices above 0 and positive spacings, got %r"
                                 % (self.path, change))
            self.stretches.append((at, self.tick(at), spacing))
        given = dict(spec.get("fields", {}))
        names = [n for n, _ in fields]
        unknown = set(given) - set(names) - {"timestamp", "pad"}
        if unknown:
            raise ValueError("%s records have no fields %s (they have %s)" % (self.kind, sorted(unknown), names))
        if self.kind == "trigger":
            given.setdefault("sampleTick", {"gen": "tick"})
        self.fields = []
        for name, code in fields:
            if name == "timestamp":
                self.fields.append((code, lambda k, tick: tick))
            elif name == "pad":
                self.fields.append((code, lambda k, tick: 0))
            else:
                self.fields.append((code, generator(given.get(name, 0))))
        self.gaps = [(g["at"], g.get("drop", 1), g.get("every")) for g in spec.get("gaps", [])]
        self.period = spec.get("blockMs", device.block_ms) / 1000.0

    def tick(self, k):
        for first, tick, spacing in reversed(self.stretches):
            if k >= first:
                return tick + (k - first) * spacing
        return self.device.clock.t0 + k * self.spacing

    def dropped(self, k):
        for at, drop, every in self.gaps:
            if k >= at and (k - at if every is None else (k - at) % every) < drop:
                return True
        return False

    def record(self, k):
        tick = self.tick(k)
        return self.struct.pack(*[coerce(code, gen(k, tick)) for code, gen in self.fields])

    def first_after(self, now):
        """The index of the first sample stamped after a tick."""
        for first, tick, spacing in reversed(self.stretches):
            if now >= tick:
                return first + (now - tick) // spacing + 1
        return 0

    def messages(self, start, now):
        """Frames of the samples from index start up to the tick now, and the next index."""
        records = []
        k = start
        while self.tick(k) <= now and len(records) < MAX_RECORDS_PER_BLOCK:
            if not self.dropped(k):
                records.append(self.record(k))
            k += 1
        if self.tick(k) <= now:
            k = self.first_after(now)  # a backlog: the rest of it is skipped
        frames = []
        for i in range(0, len(records), MAX_RECORDS_PER_MESSAGE):
            chunk = records[i:i + MAX_RECORDS_PER_MESSAGE]
            block = wire.node_value(self.value_type, self.path, b"".join(chunk), len(chunk))
            frames.append(wire.frame(wire.MSG_VALUE, 0, block))
        return frames, k


class ClockedDevice:
    KNOWN = {"id", "timebase", "clockbase", "t0", "devtype", "blockMs", "streams"}

    def __init__(self, options, origin):
        unknown = set(options) - self.KNOWN
        if unknown:
            raise ValueError("unknown device keys %s" % sorted(unknown))
        self.id = options["id"].lower()
        if not (self.id.startswith("dev") and self.id[3:].isdigit()):
            raise ValueError("device id must be devN, got %r" % options["id"])
        if "clockbase" in options and "timebase" in options:
            raise ValueError("%s: give timebase or clockbase, not both" % self.id)
        timebase = 1.0 / options["clockbase"] if "clockbase" in options else options.get("timebase", DEFAULT_TIMEBASE)
        self.clock = DeviceClock(timebase, options.get("t0", DEFAULT_T0), origin)
        self.devtype = options.get("devtype", "VRZLI")
        self.block_ms = options.get("blockMs", 10)
        self.streams = [ClockedStream(self, s) for s in options.get("streams", [])]

    def path(self, relative):
        return "/%s/%s" % (self.id, relative.strip("/"))

    def nodes(self):
        tb = self.clock.timebase
        return [
            nodes.Node(self.path("system/properties/timebase"), "double", tb, 1, read_only=True),
            nodes.Node(self.path("clockbase"), "double", 1.0 / tb, 1, read_only=True),
            nodes.Node(self.path("features/devtype"), "bytes", self.devtype, 38, read_only=True),
            ClockNode(self.path("status/time"), self.clock),
        ] + [LatestSampleNode(s) for s in self.streams]

    def owns(self, path):
        return path.lower().startswith("/" + self.id + "/")


class ClockedDevices:
    """The clocked devices of one server, shared by all its connections."""

    def __init__(self, options, origin=None):
        origin = time.monotonic() if origin is None else origin
        self.devices = [ClockedDevice(d, origin) for d in options]
        ids = [d.id for d in self.devices]
        if len(set(ids)) != len(ids):
            raise ValueError("devices repeat an id: %s" % ids)

    def install(self, table):
        with table.lock:
            for device in self.devices:
                for node in device.nodes():
                    table.nodes[node.path] = node
        table.clock_of = self.clock_of

    def clock_of(self, path):
        for device in self.devices:
            if device.owns(path):
                return device.clock
        return None

    def streams(self):
        return [s for d in self.devices for s in d.streams]

    def streamer(self, connection):
        return ClockedStreamer(self.streams(), connection) if self.streams() else None


class ClockedStreamer:
    """Sends one connection the clocked streams it subscribed to, block by block."""

    def __init__(self, streams, connection):
        self.streams = streams
        self.connection = connection
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.stopped.set()

    def run(self):
        # stream -> [next index, wall time of the next block]; only this thread touches it
        cursors = {}
        try:
            while not self.stopped.wait(0.001):
                wall = time.monotonic()
                for stream in self.streams:
                    if not self.connection.subscribed(stream.path):
                        cursors.pop(stream, None)
                        continue
                    now = stream.device.clock.ticks()
                    cursor = cursors.get(stream)
                    if cursor is None:
                        cursors[stream] = [stream.first_after(now), wall + stream.period]
                        continue
                    if wall < cursor[1]:
                        continue
                    frames, cursor[0] = stream.messages(cursor[0], now)
                    cursor[1] = wall + stream.period
                    if frames:
                        self.connection.send_streamed(b"".join(frames))
        except OSError:
            pass  # the connection went away
