"""Simulated lock-in devices for sweeps: registers whose writes take effect at once,
demodulator sample streams that follow the oscillators, and a device clock that may
run faster than wall time.

Enabled by the script key "sweepSim" (a JSON object) or by the command-line options
--sim JSON, --resonance F0,Q,AMPLITUDE,NOISE and --sim-speed S (each overrides the
script). The object:
  devices       list of device ids or device objects (default ["dev1"]); a device object:
                  id        "devN"
                  devtype   text of features/devtype (default "VRZLI")
                  demods    number of demodulators (default 4)
                  oscs      number of oscillators (default 2)
                  imps      number of impedance channels (registers only, no samples, unless
                            the device has a personality; default 0)
                  personality, impedance
                            an impedance analyser: "LQ" or "PX2" with its nodes, its device
                            under test and its impedance samples (see impedance_device.py)
                  boxcars   number of boxcars (registers only; default 0)
                  pid       PID and PLL units with their registers and a PID error stream
                            that follows the gains (see pid_device.py)
                  awg       the sample clock and the AWG cores' waveform listings and
                            waves (see awg_waves.py)
                  values    {relative path: initial value} (e.g. {"demods/0/rate": 1000})
                  omit      [relative path, ...]: nodes the device does not have
                  resonance the device's own resonance parameters (see resonance.py)
                  tones     [{"demod", "frequency", "amplitude", "phase"}, ...]: a tone
                            a * exp(2 pi i (frequency * t + phase)) (t in device seconds,
                            phase in periods) added to x + i*y of that demodulator's
                            samples, as a signal beside the reference would show
                  rates     [rate, ...]: the sampling rates its demodulators can run at; a
                            write of a demodulator rate above 0 stores the entry nearest to
                            the request in ratio (a ratio tie takes the higher rate), as a
                            device rounds to what its clock divider can make
                  gaps      [{"demod": d, "at": k, "drop": n, "every": m}, ...]: samples k ..
                            k+n-1 of demodulator d's stream on a connection (counted from the
                            first one that connection was due, 0) are never sent; with every,
                            nor are the n samples from each k + i * m on. The skipped samples
                            keep their times, so the stream shows a hole of n intervals
  resonance     resonance parameters of every device (see resonance.py)
  changes       [{"device", "path", "value", "atMs"}, ...]: writes the device makes by
                itself, atMs of wall time after the server started (a setting changed
                at the instrument); each reaches every session that subscribed the
                register, as another session's write does
  speed         device seconds per wall second (default 1)
  clockbase     device clock in Hz; time base = 1/clockbase (default 210e6)
  periodMs      wall time between two batches of streamed samples (default 5)

Demodulator d of a device streams value type 3 records {timestamp, x, y, frequency,
phase 0, dio 0, trigger 0, auxin0 0, auxin1 0} to every connection that subscribed
/devN/demods/d/sample, while demods/d/enable is 1 and demods/d/rate is above 0: one
sample every clockbase/rate ticks, timestamps strictly increasing. The sample at
device time t has frequency = harmonic(t) * oscs/<oscselect(t)>/freq(t) and x, y from
the resonance at that frequency plus sigouts/0/offset(t) on x. Every register keeps
the device time of each write, so a sample sent after a write but stamped before it
still shows the old value, and every sample stamped later shows the new one.

Before any reply is sent on a connection, all samples up to the present device time
are sent first: a sync, an echo or any reply therefore follows everything produced
before it, and the samples after it reflect every write made before it.

A write that changes a register is also sent, as a value message stamped with the
write's device time, to every other session that subscribed the register (such as a
module's own connection when the user changes a filter order); the writing session
gets the usual echo of its subscribed nodes with the reply.

Listing a path of a simulated device without the recursive flag (1) gives its
children: their names, or their absolute paths with flag 2.

The registers of a device, their defaults and limits: sim_registers.py.
"""

import bisect
import json
import math
import re
import struct
import sys
import threading
import time
import traceback

import awg_waves
import impedance_device
import nodes
import pid_device
import resonance
import sim_registers
import wire

CLOCKBASE = 210e6
DEMOD = struct.Struct("<QddddIIdd")
# The registers that a device's rate table applies to.
RATE_REGISTER = re.compile(r"(demods/[0-9]+|imps/[0-9]+/demod)/rate")
DEMOD_VALUE_TYPE = 3
MAX_SAMPLES_PER_MESSAGE = 4096
# A backlog beyond this (an absurd speed x rate) is skipped rather than built in memory.
MAX_SAMPLES_PER_BATCH = 1000000


class SimClock:
    """Device time in ticks: starts at `start` and runs `speed` times faster than wall time."""

    def __init__(self, clockbase=CLOCKBASE, speed=1.0, start=1000000):
        if not (clockbase > 0 and speed > 0):
            raise ValueError("sweepSim needs clockbase > 0 and speed > 0, got %r and %r" % (clockbase, speed))
        self.clockbase = float(clockbase)
        self.speed = float(speed)
        self.start = int(start)
        self.origin = time.monotonic()
        # Guards every register's history and the making of samples, so that a write and
        # a batch of samples are ordered in device time: a batch made before a write is
        # stamped before it, and one made after it sees it.
        self.lock = threading.RLock()

    def ticks(self):
        return self.start + int((time.monotonic() - self.origin) * self.speed * self.clockbase)


class SimNode(nodes.Node):
    """A device register that remembers when each value was written (in device ticks)."""

    HISTORY = 256  # writes remembered; samples lag the clock by far fewer

    def __init__(self, clock, path, kind, value, value_type, rates=None, **options):
        self.clock = clock
        self.history = []  # [(tick, value)], oldest first; guarded by clock.lock
        self.on_change = None  # called with the node after a write that changed the value
        self.rates = sorted(rates) if rates else None
        super().__init__(path, kind, value, value_type, **options)

    def coerce(self, value):
        if self.rates is None or not value > 0:
            return value  # 0 stops the stream on any device
        # Nearest in ratio, as a clock divider rounds; a tie goes to the faster rate.
        return min(self.rates, key=lambda r: (abs(math.log(r / value)), -r))

    @property
    def value(self):
        with self.clock.lock:
            return self.history[-1][1]

    @value.setter
    def value(self, new):
        with self.clock.lock:
            changed = bool(self.history) and self.history[-1][1] != new
            # The first value holds from the beginning of time.
            self.history.append((self.clock.ticks() if self.history else 0, new))
            if len(self.history) > self.HISTORY:
                del self.history[0]
            if changed and self.on_change is not None:
                self.on_change(self)

    def value_at(self, tick):
        """The value in effect at a device time: that of the last write at or before it."""
        with self.clock.lock:
            if tick >= self.history[-1][0]:
                return self.history[-1][1]
            i = bisect.bisect_right(self.history, tick, key=lambda entry: entry[0])
            return self.history[max(i - 1, 0)][1]

    def value_bytes(self, timestamp):
        # Timestamped values carry device time, as streamed samples do.
        return super().value_bytes(self.clock.ticks())

    def change_message(self):
        """The value message that tells other sessions of the last write, stamped with its time."""
        with self.clock.lock:
            body = nodes.Node.value_bytes(self, self.history[-1][0])
        return wire.frame(wire.MSG_VALUE, 0, wire.node_value(self.value_type, self.path, body, self.count))


class SampleNode(nodes.Node):
    """The sample node of a demodulator: a get answers with the noiseless sample of now."""

    def __init__(self, device, demod):
        self.device = device
        self.demod = demod
        super().__init__(device.path("demods/%d/sample" % demod), "raw", b"", DEMOD_VALUE_TYPE, read_only=True)

    def value_bytes(self, timestamp):
        with self.device.clock.lock:
            return self.device.sample(self.demod, self.device.clock.ticks(), 0, None)


class SimDevice:
    """One simulated device: its registers and its demodulators' samples."""

    def __init__(self, clock, options, model_options):
        if isinstance(options, str):
            options = {"id": options}
        known = {"id", "devtype", "demods", "oscs", "imps", "boxcars", "values", "omit", "resonance", "tones",
                 "rates", "gaps", "personality", "impedance", "pid", "awg"}
        unknown = set(options) - known
        if unknown:
            raise ValueError("unknown sweepSim device keys %s" % sorted(unknown))
        self.id = options["id"].lower()
        if not (self.id.startswith("dev") and self.id[3:].isdigit()):
            raise ValueError("simulated device id must be devN, got %r" % options["id"])
        self.clock = clock
        self.demod_count = int(options.get("demods", 4))
        self.osc_count = int(options.get("oscs", 2))
        own = dict(model_options or {})
        own.update(options.get("resonance", {}))
        self.model = resonance.Resonance.from_options(own)
        regs = sim_registers.device_registers(options, clock.clockbase)
        for rel in options.get("omit", []):
            if rel.lower() not in regs:
                raise ValueError("sweepSim omit: %s has no node %r" % (self.id, rel))
            del regs[rel.lower()]
        values = {k.lower(): v for k, v in options.get("values", {}).items()}
        for rel in values:
            if rel not in regs:
                raise ValueError("sweepSim values: %s has no node %r" % (self.id, rel))
        rates = options.get("rates")
        if rates is not None and not (rates and all(r > 0 for r in rates)):
            raise ValueError("sweepSim rates of %s must be rates above 0, got %r" % (self.id, rates))
        self.gaps = {}  # demod -> [(at, drop, every)]
        for gap in options.get("gaps", []):
            if not 0 <= gap["demod"] < self.demod_count or gap.get("drop", 1) < 1:
                raise ValueError("sweepSim gaps of %s: no demodulator %r or nothing to drop" % (self.id, gap))
            self.gaps.setdefault(gap["demod"], []).append((gap["at"], gap.get("drop", 1), gap.get("every")))
        self.registers = {}
        for rel, (kind, value, value_type, clamp, read_only) in regs.items():
            table = rates if RATE_REGISTER.fullmatch(rel) else None
            self.registers[rel] = SimNode(clock, self.path(rel), kind, values.get(rel, value), value_type,
                                          read_only=read_only, clamp=clamp, rates=table)
        self.samples_nodes = [SampleNode(self, d) for d in range(self.demod_count)]
        self.impedance = impedance_device.ImpedanceUnit(self, options) \
            if impedance_device.personality_of(options) else None
        self.pid = pid_device.PidUnits(self, options["pid"]) if "pid" in options else None
        self.awg = awg_waves.AwgCores(self, options["awg"]) if "awg" in options else None
        self.tones = {}  # demod -> [(frequency, amplitude, phase)]
        for tone in options.get("tones", []):
            unknown = set(tone) - {"demod", "frequency", "amplitude", "phase"}
            if unknown:
                raise ValueError("unknown sweepSim tone keys %s" % sorted(unknown))
            demod = int(tone.get("demod", 0))
            if not 0 <= demod < self.demod_count:
                raise ValueError("sweepSim tone: %s has no demodulator %d" % (self.id, demod))
            self.tones.setdefault(demod, []).append(
                (float(tone.get("frequency", 0.0)), float(tone.get("amplitude", 1.0)), float(tone.get("phase", 0.0))))

    def path(self, relative):
        return "/%s/%s" % (self.id, relative)

    def nodes(self):
        own = self.impedance.nodes() if self.impedance is not None else []
        own += self.awg.nodes() if self.awg is not None else []
        return list(self.registers.values()) + self.samples_nodes + own

    def dut_signal(self, demod, tick, frequency):
        """x + i y of a demodulator that measures the device under test, else None."""
        return None if self.impedance is None else self.impedance.demod_signal(demod, tick, frequency)

    def register_at(self, relative, tick, default):
        node = self.registers.get(relative)
        return default if node is None else node.value_at(tick)

    def frequency_at(self, demod, tick):
        osc = int(self.register_at("demods/%d/oscselect" % demod, tick, 0))
        if not 0 <= osc < self.osc_count:
            return float("nan")  # an oscillator the device does not have: no defined frequency
        harmonic = self.register_at("demods/%d/harmonic" % demod, tick, 1)
        return harmonic * self.register_at("oscs/%d/freq" % osc, tick, 0.0)

    def tone(self, demod, tick):
        """The sum of the demodulator's tones at a device time, as (x, y)."""
        x = y = 0.0
        for frequency, amplitude, phase in self.tones.get(demod, ()):
            angle = 2 * math.pi * (frequency * tick / self.clock.clockbase + phase)
            x += amplitude * math.cos(angle)
            y += amplitude * math.sin(angle)
        return x, y

    def sample(self, demod, tick, index, rng):
        """The record of one sample of a demodulator at a device time."""
        frequency = self.frequency_at(demod, tick)
        offset = self.register_at("sigouts/0/offset", tick, 0.0)
        measured = self.dut_signal(demod, tick, frequency)
        if measured is not None:
            x, y = measured.real, measured.imag
        elif rng is None:
            z = self.model.response(frequency)
            x, y = z.real + offset, z.imag
        else:
            x, y = self.model.sample_xy(frequency, offset, index, rng)
        dx, dy = self.tone(demod, tick)
        return DEMOD.pack(tick, x + dx, y + dy, frequency, 0.0, 0, 0, 0.0, 0.0)

    def last_write(self, demod):
        """Device time of the newest write to a register that the demodulator's samples follow."""
        names = ["demods/%d/%s" % (demod, n) for n in ("enable", "rate", "oscselect", "harmonic")]
        names += ["oscs/%d/freq" % o for o in range(self.osc_count)] + ["sigouts/0/offset"]
        if self.impedance is not None:
            names += self.impedance.inputs(0)
        return self.newest_write(names)

    def newest_write(self, names):
        return max(self.registers[n].history[-1][0] for n in names if n in self.registers)

    def dropped(self, demod, index):
        """Whether the gaps of the device leave out sample `index` of a demodulator's stream."""
        for at, drop, every in self.gaps.get(demod, ()):
            if index >= at and (index - at if every is None else (index - at) % every) < drop:
                return True
        return False

    def steady_samples(self, demod, cursor, now, interval, records, limit):
        """Samples up to now while no register changes: the state is read once."""
        t = cursor.next_tick
        frequency = self.frequency_at(demod, t)
        offset = self.register_at("sigouts/0/offset", t, 0.0)
        measured = self.dut_signal(demod, t, frequency)
        z = self.model.response(frequency) if measured is None else measured
        toned = demod in self.tones
        while t <= now and len(records) < limit:
            if measured is None:
                x, y = self.model.noisy(z, offset, cursor.index, cursor.rng)
            else:
                x, y = z.real, z.imag
            if toned:
                dx, dy = self.tone(demod, t)
                x, y = x + dx, y + dy
            if not self.dropped(demod, cursor.index):
                records.append(DEMOD.pack(t, x, y, frequency, 0.0, 0, 0, 0.0, 0.0))
            cursor.index += 1
            t += interval
        cursor.next_tick = t

    def streaming(self, demod, tick):
        """Whether the demodulator streams at a device time, and its sample interval in ticks."""
        if int(self.register_at("demods/%d/enable" % demod, tick, 1)) != 1:
            return None
        rate = float(self.register_at("demods/%d/rate" % demod, tick, 0.0))
        if not rate > 0:
            return None  # a rate of 0 streams nothing rather than dividing by it
        return max(1, int(round(self.clock.clockbase / rate)))


class StreamCursor:
    """Where one connection's stream of one demodulator stands."""

    def __init__(self, next_tick, rng):
        self.next_tick = next_tick  # device time of the next sample
        self.index = 0  # samples sent so far (the alternation's parity)
        self.rng = rng


class SimStreamer:
    """Sends one connection the samples of the demodulators it subscribed to."""

    def __init__(self, sim, connection):
        self.sim = sim
        self.connection = connection
        self.cursors = {}  # sample path -> StreamCursor; guarded by connection.send_lock
        self.changes_lock = threading.Lock()  # guards changes
        self.changes = {}  # path -> register written by another session since the last batch
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def start(self):
        self.sim.attach(self)
        self.thread.start()

    def stop(self):
        self.stopped.set()
        self.sim.detach(self)

    def changed(self, node):
        with self.changes_lock:
            self.changes[node.path] = node

    def run(self):
        try:
            while not self.stopped.wait(self.sim.period):
                with self.connection.send_lock:
                    self.pump_locked()
        except OSError:
            pass  # the connection went away
        except Exception:  # a fault of the simulation: tell the test, which then times out
            traceback.print_exc()

    def pump_locked(self):
        """Sends every sample due up to the present device time; the caller holds the
        connection's send lock, so nothing else goes out in between."""
        with self.changes_lock:
            changes, self.changes = self.changes, {}
        with self.sim.clock.lock:
            frames = self.due_frames(self.sim.clock.ticks())
            # After the samples: a change message is stamped no earlier than any of them.
            frames += [n.change_message() for n in changes.values() if self.connection.subscribed(n.path)]
        if frames:
            self.connection.sock.sendall(b"".join(frames))

    def due_frames(self, now):
        frames = []
        for device in self.sim.devices:
            for demod in range(device.demod_count):
                path = device.path("demods/%d/sample" % demod)
                if not self.connection.subscribed(path):
                    self.cursors.pop(path, None)
                    continue
                cursor = self.cursors.get(path)
                if cursor is None:
                    # A new subscription sees samples from now on.
                    cursor = self.cursors[path] = StreamCursor(now + 1, device.model.generator(path))
                frames += self.frames_of(device, demod, path, cursor, now)
            if device.impedance is not None:
                frames += self.impedance_frames(device.impedance, now)
            if device.pid is not None:
                frames += device.pid.frames(self.connection, self.cursors, now)
        return frames

    def impedance_frames(self, unit, now):
        frames = []
        for channel in range(unit.channels):
            path = unit.device.path("imps/%d/sample" % channel)
            if not self.connection.subscribed(path):
                self.cursors.pop(path, None)
                continue
            cursor = self.cursors.get(path)
            if cursor is None:
                cursor = self.cursors[path] = StreamCursor(now + 1, None)
            records = []
            while cursor.next_tick <= now and len(records) < MAX_SAMPLES_PER_BATCH:
                interval = unit.interval(channel, cursor.next_tick)
                if interval is None:
                    cursor.next_tick = now + 1  # nothing streams while off; resume after now
                    break
                if cursor.next_tick >= unit.device.newest_write(unit.inputs(channel)):
                    # No write ahead: one record serves as the model of all up to now.
                    model = impedance_device.IMP.unpack(unit.record(channel, cursor.next_tick))
                    while cursor.next_tick <= now and len(records) < MAX_SAMPLES_PER_BATCH:
                        records.append(impedance_device.IMP.pack(cursor.next_tick, *model[1:]))
                        cursor.next_tick += interval
                    break
                records.append(unit.record(channel, cursor.next_tick))
                cursor.next_tick += interval
            if cursor.next_tick <= now:
                print("sweepSim: skipping a backlog of %s at tick %d" % (path, cursor.next_tick), file=sys.stderr)
                cursor.next_tick = now + 1
            for i in range(0, len(records), MAX_SAMPLES_PER_MESSAGE):
                chunk = records[i:i + MAX_SAMPLES_PER_MESSAGE]
                block = wire.node_value(impedance_device.IMP_VALUE_TYPE, path, b"".join(chunk), len(chunk))
                frames.append(wire.frame(wire.MSG_VALUE, 0, block))
        return frames

    def frames_of(self, device, demod, path, cursor, now):
        records = []
        while cursor.next_tick <= now:
            interval = device.streaming(demod, cursor.next_tick)
            if interval is None:
                cursor.next_tick = now + 1  # nothing streams while off; resume after now
                break
            if len(records) >= MAX_SAMPLES_PER_BATCH:
                print("sweepSim: skipping a backlog of %s at tick %d" % (path, cursor.next_tick), file=sys.stderr)
                cursor.next_tick = now + 1
                break
            if cursor.next_tick >= device.last_write(demod):
                device.steady_samples(demod, cursor, now, interval, records, MAX_SAMPLES_PER_BATCH)
                continue
            record = device.sample(demod, cursor.next_tick, cursor.index, cursor.rng)
            if not device.dropped(demod, cursor.index):
                records.append(record)
            cursor.index += 1
            cursor.next_tick += interval
        frames = []
        for i in range(0, len(records), MAX_SAMPLES_PER_MESSAGE):
            chunk = records[i:i + MAX_SAMPLES_PER_MESSAGE]
            block = wire.node_value(DEMOD_VALUE_TYPE, path, b"".join(chunk), len(chunk))
            frames.append(wire.frame(wire.MSG_VALUE, 0, block))
        return frames


class Simulation:
    """The simulated devices of one server, shared by all its connections."""

    def __init__(self, options):
        known = {"devices", "resonance", "speed", "clockbase", "periodMs", "changes"}
        unknown = set(options) - known
        if unknown:
            raise ValueError("unknown sweepSim keys %s" % sorted(unknown))
        self.clock = SimClock(options.get("clockbase", CLOCKBASE), options.get("speed", 1.0))
        self.period = options.get("periodMs", 5) / 1000.0
        if not self.period > 0:
            raise ValueError("sweepSim periodMs must be above 0, got %r" % options.get("periodMs"))
        model = options.get("resonance")
        if isinstance(model, str):
            model = vars(resonance.Resonance.from_options(model))
        self.devices = [SimDevice(self.clock, d, model) for d in options.get("devices", ["dev1"])]
        ids = [d.id for d in self.devices]
        if len(set(ids)) != len(ids):
            raise ValueError("sweepSim devices repeat an id: %s" % ids)
        self.streamers_lock = threading.Lock()  # guards streamers
        self.streamers = set()  # of the connections that are open
        self.writer = threading.local()  # .session: the connection whose request is being answered
        for device in self.devices:
            for node in device.registers.values():
                node.on_change = self.register_changed
            for node in device.awg.vector_nodes if device.awg is not None else ():
                node.on_change = self.register_changed
        self.changes = sorted((self.scheduled_change(c) for c in options.get("changes", [])), key=lambda c: c[0])
        if self.changes:
            threading.Thread(target=self.make_changes, daemon=True).start()

    def scheduled_change(self, change):
        unknown = set(change) - {"device", "path", "value", "atMs"}
        if unknown:
            raise ValueError("unknown sweepSim change keys %s" % sorted(unknown))
        device = self.device_of("/" + change.get("device", self.devices[0].id))
        node = device.registers.get(change["path"].lower()) if device is not None else None
        if node is None:
            raise ValueError("sweepSim change: no register %r of %r" % (change["path"], change.get("device")))
        return change.get("atMs", 0) / 1000.0, node, change["value"]

    def make_changes(self):
        for at, node, value in self.changes:
            delay = self.clock.origin + at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            if node.clamp is not None:
                value = min(max(value, node.clamp[0]), node.clamp[1])
            # No session wrote it: every subscriber hears of it.
            node.value = type(node.value)(value)

    def attach(self, streamer):
        with self.streamers_lock:
            self.streamers.add(streamer)

    def detach(self, streamer):
        with self.streamers_lock:
            self.streamers.discard(streamer)

    def register_changed(self, node):
        # The writing session learns of its own write from the reply's echo of subscribed
        # nodes; every other session that subscribed the register gets one message per change.
        writer = getattr(self.writer, "session", None)
        with self.streamers_lock:
            others = [s for s in self.streamers if s.connection is not writer]
        for streamer in others:
            streamer.changed(node)

    def answer(self, table, code, ref, req, session, normal):
        """The reply to a request: the simulation's own (see reply) or normal(), during
        which writes are known to come from session."""
        frames = self.reply(table, code, ref, req)
        if frames is not None:
            return frames
        self.writer.session = session
        try:
            return normal()
        finally:
            self.writer.session = None

    def install(self, table):
        """Puts the devices' nodes into the server's node table."""
        with table.lock:
            for device in self.devices:
                for node in device.nodes():
                    table.nodes[node.path] = node

    def streamer(self, connection):
        return SimStreamer(self, connection)

    def device_of(self, path):
        parts = path.lower().strip("/").split("/")
        for device in self.devices:
            if parts[0] == device.id:
                return device
        return None

    def reply(self, table, code, ref, req):
        """Frames of the listing of a simulated device's subtree without the recursive
        flag; None for every other request (the normal reply applies)."""
        if code != 2 or req.get("flags", 0) & nodes.LIST_RECURSIVE or "*" in req["path"]:
            return None
        if self.device_of(req["path"]) is None:
            return None
        text = table.children_text(req["path"], req.get("flags", 0))
        return [wire.frame(wire.MSG_LIST, ref, text.encode() + b"\0")]


def add_arguments(parser):
    parser.add_argument("--sim", help="JSON object of simulated sweep devices (see device_sim.py)")
    parser.add_argument("--resonance", help="F0,Q,AMPLITUDE,NOISE of the simulated devices' resonance")
    parser.add_argument("--sim-speed", type=float, help="device seconds per wall second")


def from_config(script_options, args):
    """The simulation the script and the command line ask for, or None."""
    options = dict(script_options or {})
    enabled = script_options is not None
    if getattr(args, "sim", None):
        options.update(json.loads(args.sim))
        enabled = True
    if getattr(args, "resonance", None):
        options["resonance"] = vars(resonance.Resonance.from_options(args.resonance))
        enabled = True
    if getattr(args, "sim_speed", None) is not None:
        options["speed"] = args.sim_speed
        enabled = True
    return Simulation(options) if enabled else None

