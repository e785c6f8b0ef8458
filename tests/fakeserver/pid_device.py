"""PID and PLL units of a simulated device (device_sim.py): their registers, and a PID
error stream whose statistics follow the written gains, so that a tuner converges.

Enabled per device by the key "pid" of a sweepSim device object (an object, {} for the
defaults):
  pids        number of PID units (default 2)
  plls        number of PLL units (default 1)
  maxRate     the fastest error stream the device makes, Sa/s (default 20000): a
              write of pids/K/stream/rate is clamped to 0 .. maxRate and reads back so
  optimum     {gain: value} of the gains with the quietest error (defaults p 2.5,
              i 400, d 1e-5, dlimittimeconstant 1e-4)
  width       {gain: value}: how far from the optimum the noise grows (defaults p 1,
              i 200, d 1e-5, dlimittimeconstant 1e-4)
  noise       standard deviation of the error at the optimum (default 1e-3)
  offset      mean error per width of P away from its optimum (default 1e-3)
The registers' initial values can be changed with the device's "values" object, as
for any simulated register (for example {"pids/0/input": 3}).

Registers of PID unit K ("pids/K/"): integers enable 0, input 0, output 0,
inputchannel 0, outputchannel 0, demod/order 4, demod/harmonic 1; doubles p 1, i 100,
d 0, dlimittimeconstant 0, rate 1e6, demod/timeconstant 1e-4, center 1e5, range 0,
limitlower 0, limitupper 0, stream/rate 1000 (0 .. maxRate). PLL unit K ("plls/K/"):
integers enable 0, autotimeconstant 1, autopid 0, order 4, harmonic 1; doubles p 1,
i 100, d 0, timeconstant 1e-4. Every write is in the server's set log, so tests can
read back what a client wrote and in which order.

The error stream pids/K/stream/error goes to every connection that subscribed it, one
sample per 1/stream/rate of device time, value type 32 records (device time, error).
With g the gains in effect at a sample's time and z_j = (g_j - optimum_j) / width_j:
  variance = noise^2 * (1 + sum_j z_j^2),   mean = offset * z_p,
and the samples alternate between mean + sqrt(variance) and mean - sqrt(variance), so
that any even number of consecutive samples taken under one setting has exactly that
mean and (population) variance. A tuner's cost variance^2 + mean^2 is then smallest,
noise^4, at the optimum.
"""

import math
import struct

import wire

ERROR_VALUE_TYPE = 32
ERROR_RECORD = struct.Struct("<Qd")
MAX_SAMPLES_PER_MESSAGE = 4096
# A backlog beyond this (a subscriber that stopped reading) is skipped rather than built.
MAX_SAMPLES_PER_BATCH = 200000
GAINS = ("p", "i", "d", "dlimittimeconstant")
DEFAULT_OPTIMUM = {"p": 2.5, "i": 400.0, "d": 1e-5, "dlimittimeconstant": 1e-4}
DEFAULT_WIDTH = {"p": 1.0, "i": 200.0, "d": 1e-5, "dlimittimeconstant": 1e-4}
KNOWN = {"pids", "plls", "maxRate", "optimum", "width", "noise", "offset"}


def check_options(options):
    unknown = set(options) - KNOWN
    if unknown:
        raise ValueError("unknown pid keys %s" % sorted(unknown))
    for key in ("optimum", "width"):
        bad = set(options.get(key, {})) - set(GAINS)
        if bad:
            raise ValueError("pid %s: unknown gains %s" % (key, sorted(bad)))
    if any(not w > 0 for w in options.get("width", {}).values()) or not options.get("maxRate", 1) > 0:
        raise ValueError("pid widths and maxRate must be above 0")


def registers(options):
    """Relative path -> (kind, initial value, value type, clamp, read only) of the units."""
    check_options(options)
    regs = {}
    for k in range(int(options.get("pids", 2))):
        p = "pids/%d/" % k
        for name, value in (("enable", 0), ("input", 0), ("output", 0), ("inputchannel", 0), ("outputchannel", 0),
                            ("demod/order", 4), ("demod/harmonic", 1)):
            regs[p + name] = ("integer", value, 33, None, False)
        for name, value in (("p", 1.0), ("i", 100.0), ("d", 0.0), ("dlimittimeconstant", 0.0), ("rate", 1e6),
                            ("demod/timeconstant", 1e-4), ("center", 1e5), ("range", 0.0), ("limitlower", 0.0),
                            ("limitupper", 0.0)):
            regs[p + name] = ("double", value, 32, None, False)
        regs[p + "stream/rate"] = ("double", 1000.0, 32, (0.0, float(options.get("maxRate", 20000.0))), False)
    for k in range(int(options.get("plls", 1))):
        p = "plls/%d/" % k
        for name, value in (("enable", 0), ("autotimeconstant", 1), ("autopid", 0), ("order", 4), ("harmonic", 1)):
            regs[p + name] = ("integer", value, 33, None, False)
        for name, value in (("p", 1.0), ("i", 100.0), ("d", 0.0), ("timeconstant", 1e-4)):
            regs[p + name] = ("double", value, 32, None, False)
    return regs


class ErrorModel:
    """Mean and variance of the PID error for given gains."""

    def __init__(self, options):
        check_options(options)
        self.optimum = dict(DEFAULT_OPTIMUM, **options.get("optimum", {}))
        self.width = dict(DEFAULT_WIDTH, **options.get("width", {}))
        self.noise = float(options.get("noise", 1e-3))
        self.offset = float(options.get("offset", 1e-3))

    def statistics(self, gains):
        """(mean, variance) of the error under gains {name: value}."""
        z = {g: (gains[g] - self.optimum[g]) / self.width[g] for g in GAINS}
        return self.offset * z["p"], self.noise ** 2 * (1.0 + sum(v * v for v in z.values()))

    def cost(self, gains):
        """What a tuner measures from an even number of samples: variance^2 + mean^2."""
        mean, variance = self.statistics(gains)
        return variance ** 2 + mean ** 2


class ErrorCursor:
    """Where one connection's error stream of one unit stands."""

    def __init__(self, next_tick):
        self.next_tick = next_tick
        self.index = 0  # samples sent so far: the sign of the next one


class PidUnits:
    """The PID units of one simulated device and their error streams."""

    def __init__(self, device, options):
        self.device = device
        self.model = ErrorModel(options)
        self.count = int(options.get("pids", 2))

    def gains_at(self, unit, tick):
        return {g: float(self.device.register_at("pids/%d/%s" % (unit, g), tick, 0.0)) for g in GAINS}

    def interval(self, unit, tick):
        rate = float(self.device.register_at("pids/%d/stream/rate" % unit, tick, 0.0))
        return max(1, int(round(self.device.clock.clockbase / rate))) if rate > 0 else None

    def samples(self, unit, cursor, now):
        """The records of one unit's error stream from the cursor up to now."""
        records = []
        written = self.device.newest_write(["pids/%d/%s" % (unit, n) for n in GAINS + ("stream/rate",)])
        while cursor.next_tick <= now and len(records) < MAX_SAMPLES_PER_BATCH:
            interval = self.interval(unit, cursor.next_tick)
            if interval is None:
                cursor.next_tick = now + 1  # nothing streams at rate 0; resume after now
                break
            mean, variance = self.model.statistics(self.gains_at(unit, cursor.next_tick))
            spread = math.sqrt(variance)
            # After the newest write the statistics hold: the samples up to now share them;
            # before it, each sample looks up the gains of its own time.
            stop = now if cursor.next_tick >= written else cursor.next_tick
            while cursor.next_tick <= stop and len(records) < MAX_SAMPLES_PER_BATCH:
                sign = 1.0 if cursor.index % 2 == 0 else -1.0
                records.append(ERROR_RECORD.pack(cursor.next_tick, mean + sign * spread))
                cursor.index += 1
                cursor.next_tick += interval
        if cursor.next_tick <= now:
            cursor.next_tick = now + 1
        return records

    def frames(self, connection, cursors, now):
        """Value messages of the error streams the connection subscribed to, up to now."""
        frames = []
        for unit in range(self.count):
            path = self.device.path("pids/%d/stream/error" % unit)
            if not connection.subscribed(path):
                cursors.pop(path, None)
                continue
            cursor = cursors.get(path)
            if cursor is None:
                cursor = cursors[path] = ErrorCursor(now + 1)  # a new subscription sees samples from now on
            records = self.samples(unit, cursor, now)
            for i in range(0, len(records), MAX_SAMPLES_PER_MESSAGE):
                chunk = records[i:i + MAX_SAMPLES_PER_MESSAGE]
                block = wire.node_value(ERROR_VALUE_TYPE, path, b"".join(chunk), len(chunk))
                frames.append(wire.frame(wire.MSG_VALUE, 0, block))
        return frames
