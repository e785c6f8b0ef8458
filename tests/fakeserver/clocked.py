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

import numpy as np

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
FIELD_DTYPES = {"d": "<f8", "I": "<u4", "i": "<i4", "Q": "<u8", "q": "<i8"}
# Integers computed in int64 stay this far from its ends (a ramp's or counter's extremes
# checked beforehand), so a column holds the very values the per-sample form gives.
INT64_ROOM = 1 << 62
# Integers up to this magnitude are exact as doubles: lists mixing them with floats can
# be one float column.
EXACT_IN_DOUBLE = 1 << 53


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


def _is_int(value):
    return isinstance(value, int)


def _is_number(value):
    return isinstance(value, (int, float))


def _exact_array(values):
    """A list of numbers as an int64 or float64 column holding them exactly; None when
    it cannot (other types, integers too large)."""
    if not values or not all(_is_number(v) for v in values):
        return None
    if all(_is_int(v) for v in values):
        return np.array(values, dtype=np.int64) if all(abs(v) < INT64_ROOM for v in values) else None
    if any(_is_int(v) and abs(v) > EXACT_IN_DOUBLE for v in values):
        return None
    return np.array([float(v) for v in values], dtype=np.float64)


def _linear_fits(start, step, k):
    """Whether start + step * k stays inside int64 for every k of the column."""
    if k.size == 0:
        return True
    ends = (start + step * int(k[0]), start + step * int(k[-1]))
    return all(abs(e) < INT64_ROOM for e in ends)


def column_generator(spec):
    """The generator of a spec as a function of columns: (k, tick) int64 arrays to an
    int64 or float64 array of the values generator(spec) gives, or None where it cannot
    give them exactly (the caller then asks the generator sample by sample)."""
    if not isinstance(spec, dict):
        return _const_column(spec)
    g = spec.get("gen", "const")
    if g == "const":
        return _const_column(spec.get("value", 0))
    if g == "ramp":
        start, step = spec.get("start", 0), spec.get("step", 1)
        if not (_is_number(start) and _is_number(step)):
            return None
        if _is_float(step):
            return lambda k, tick: start + step * k.astype(np.float64)
        # An integer step: its products exact in int64, as Python's integers are.
        return lambda k, tick: (start + step * k) if _linear_fits(start if _is_int(start) else 0, step, k) else None
    if g == "tick":
        return lambda k, tick: tick
    if g == "square":
        low, high, period = spec.get("low", 0), spec.get("high", 1), spec.get("period", 10)
        on, phase = spec.get("duty", 0.5) * period, spec.get("phase", 0)
        if not all(_is_number(v) for v in (low, high, period, phase, on)) or period == 0:
            return None
        levels = _exact_array([low, high])
        if levels is None:
            return None
        if _is_int(phase) and _is_int(period):
            return lambda k, tick: np.where((k + phase) % period < on, levels[1], levels[0])
        return lambda k, tick: np.where((k.astype(np.float64) + phase) % period < on, levels[1], levels[0])
    if g == "pulses":
        low, high, every, widths = spec.get("low", 0), spec.get("high", 1), spec.get("every", 20), spec["widths"]
        if any(w > every for w in widths):
            raise ValueError("pulses wider than their spacing %r: %r" % (every, widths))
        levels, spans = _exact_array([low, high]), _exact_array(list(widths))
        if levels is None or spans is None or spans.dtype != np.int64 or not _is_int(every) or every == 0:
            return None
        return lambda k, tick: np.where(k % every < spans[(k // every) % len(spans)], levels[1], levels[0])
    if g in ("bits", "sequence"):
        values = spec["pattern"] if g == "bits" else spec["values"]
        hold = spec.get("hold", 1) if g == "bits" else 1
        table = _exact_array(list(values))
        if table is None or not _is_int(hold) or hold == 0:
            return None
        if g == "sequence" and spec.get("hold", False):
            return lambda k, tick: table[np.minimum(k, len(table) - 1)]
        return lambda k, tick: table[(k // hold) % len(table)]
    if g == "toggle":
        mask, hold = spec.get("mask", 1), spec.get("hold", 1)
        levels = _exact_array([0, mask])
        if levels is None or not _is_int(hold) or hold == 0:
            return None
        return lambda k, tick: np.where((k // hold) % 2 != 0, levels[1], levels[0])
    if g == "counter":
        start, step, modulus = spec.get("start", 0), spec.get("step", 1), spec.get("modulus", 1 << 32)
        if not (_is_int(start) and _is_int(step) and _is_int(modulus) and 0 < modulus < INT64_ROOM):
            return None
        return lambda k, tick: ((start + step * k) % modulus) if _linear_fits(start, step, k) else None
    return None  # drift, sine: sample by sample, as their sums and sines are rounded


def _is_float(value):
    return isinstance(value, float)


def _const_column(value):
    table = _exact_array([value])
    if table is None:
        return None
    return lambda k, tick: np.full(k.size, table[0], dtype=table.dtype)


def coerce_column(code, values):
    """A column of generated values as its field's type, wrapped to the field's width as
    coerce does; None when the values cannot be converted exactly in one go."""
    dtype = np.dtype(FIELD_DTYPES[code])
    if code == "d":
        return values.astype(dtype)
    if values.dtype == np.float64:
        if not np.all(np.abs(values) < INT64_ROOM):  # also NaN and infinities
            return None
        values = values.astype(np.int64)  # toward zero, as int() does
    if dtype.itemsize == 8:
        return values.view(dtype)
    return (values & 0xFFFFFFFF).astype(np.uint32).view(dtype)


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
        # (code, column generator or None) of each field, beside the per-sample form
        self.columns = []
        for name, code in fields:
            if name == "timestamp":
                self.fields.append((code, lambda k, tick: tick))
                self.columns.append((code, lambda k, tick: tick))
            elif name == "pad":
                self.fields.append((code, lambda k, tick: 0))
                self.columns.append((code, _const_column(0)))
            else:
                self.fields.append((code, generator(given.get(name, 0))))
                self.columns.append((code, column_generator(given.get(name, 0))))
        self.dtype = np.dtype([("f%d" % i, FIELD_DTYPES[code]) for i, (_, code) in enumerate(fields)])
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

    def ticks(self, k):
        """tick(k) of a column of indices."""
        out = np.empty(k.size, dtype=np.int64)
        for first, tick, spacing in self.stretches:
            at = k >= first
            out[at] = tick + (k[at] - first) * spacing
        return out

    def kept(self, k):
        """The indices of a column that are not dropped."""
        keep = np.ones(k.size, dtype=bool)
        for at, drop, every in self.gaps:
            offset = k - at
            keep &= ~((k >= at) & ((offset if every is None else offset % every) < drop))
        return k[keep]

    def records(self, k):
        """The records of a column of indices, as bytes: record(i) of each, joined."""
        ticks = self.ticks(k)
        out = np.empty(k.size, dtype=self.dtype)
        for i, ((code, column), (_, gen)) in enumerate(zip(self.columns, self.fields)):
            values = column(k, ticks) if column is not None else None
            converted = coerce_column(code, values) if values is not None else None
            if converted is None:
                converted = np.array([coerce(code, gen(j, t)) for j, t in zip(k.tolist(), ticks.tolist())],
                                     dtype=FIELD_DTYPES[code])
            out["f%d" % i] = converted
        return out.tobytes()

    def messages(self, start, now):
        """Frames of the samples from index start up to the tick now, and the next index.
        At most MAX_RECORDS_PER_BLOCK samples go; the rest of a longer backlog is skipped."""
        end = max(start, self.first_after(now))
        k = self.kept(np.arange(start, end, dtype=np.int64))[:MAX_RECORDS_PER_BLOCK]
        frames = []
        for i in range(0, k.size, MAX_RECORDS_PER_MESSAGE):
            part = k[i:i + MAX_RECORDS_PER_MESSAGE]
            block = wire.node_value(self.value_type, self.path, self.records(part), part.size)
            frames.append(wire.frame(wire.MSG_VALUE, 0, block))
        return frames, end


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
