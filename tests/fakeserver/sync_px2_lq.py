"""The synchronisation hardware of simulated PX2 and LQ devices: the PX2's external
clock, sync enable, common sync time and sync reset pulse, and the LQ's multi-device
sync unit (arming, a valid sync signal, a timestamp taken at every sync pulse, timestamp
loading and the armed state).

A personality of the sync simulation (sync_groups.py): a device object with the key
"px2lq" (an object, {} for the defaults) and a devtype of the PX2 or LQ family gets these
registers. Options of one device (every key optional):
  ignoresReset   (PX2) true: the device does not take its sync time at the pulse, so
                 that its time stays apart from the group's
  validDelayMs   (LQ) wall time from arming to raw/mds/syncvalid 1 (default 20)
  noValidSync    (LQ) true: raw/mds/syncvalid never reads 1
  noPulse        (LQ) true: the device sends no sync pulses while it drives (a group it
                 drives waits for the pulse for ever)
  timestamp      (LQ) raw/mds/timestamp before the first pulse (default 0)
  armed          (LQ) raw/mds/armed at the start (default 1); a session's write changes
                 it, as a device that loses its sync signal drops it
  revision       (LQ) text of system/boardrevisions/0 (default "1.5")
Option of the group (the syncSim key beside "devices"):
  pulsePeriodMs  wall time between two sync pulses of an LQ group (default 50)

Registers of a PX2 device (paths relative to /devN/):
  system/extclk, system/syncenable    integers, storage
  system/synctime                     double, storage (seconds)
  system/syncreset                    integer; a write of 1 is the sync pulse: the writer
                                      and every PX2 device with syncenable 1 and extclk 1
                                      take their synctime as status/time (in ticks of
                                      their time base), unless ignoresReset
Registers of an LQ device (integers unless stated):
  raw/mds/enable, raw/mds/source, raw/mds/drive, system/extclk, raw/mds/epsilonlow,
  raw/mds/epsilonhigh, raw/mds/oscresetmask, raw/mds/oscreset
                      storage
  raw/mds/syncvalid   read-only: 1 once validDelayMs passed with enable 1, source 1 and
                      either drive 1 (the driver) or extclk 1 (a follower), else 0
  raw/mds/timestamp   the device time (ticks) of the last sync pulse it saw; a write
                      stores the timestamp to load
  raw/mds/dspreset    a write of 1 loads the stored timestamp as status/time
  raw/mds/armed       see the option armed
  system/boardrevisions/0
                      text (read-only)
While some LQ device drives (drive 1 and enable 1, without noPulse), a sync pulse comes every
pulsePeriodMs: every enabled LQ device then takes its device time as raw/mds/timestamp,
and the new value goes to every session that subscribed that node (the server's sync
simulation publishes it), as the device reports each pulse.
Every write is in the server's set log, so tests read the order and values of the
writes there.
"""

import threading
import time

import sync_groups

PX2 = "PX2"
LQ = "LQ"
INTEGER_TYPE = 33
DOUBLE_TYPE = 32
STRING_TYPE = 38

DEVICE_KEYS = {"ignoresReset", "validDelayMs", "noValidSync", "noPulse", "timestamp", "armed", "revision"}
FAMILY_KEYS = {PX2: {"ignoresReset"}, LQ: DEVICE_KEYS - {"ignoresReset"}}
PX2_REGISTERS = ("system/extclk", "system/syncenable", "system/syncreset")
LQ_STORAGE = ("raw/mds/enable", "raw/mds/source", "raw/mds/drive", "system/extclk", "raw/mds/epsilonlow",
              "raw/mds/epsilonhigh", "raw/mds/oscresetmask", "raw/mds/oscreset", "raw/mds/dspreset")


def family_of(devtype):
    """PX2 or LQ for a devtype text that names one of them, else None."""
    text = devtype.upper()
    for family in (PX2, LQ):
        if text.startswith(family):
            return family
    return None


class Registers:
    """One device's plain registers; guarded by the personality's lock."""

    def __init__(self, names, initial=None):
        self.values = {name: 0 for name in names}
        self.values.update(initial or {})


class Px2Device:
    def __init__(self, personality, device, options):
        self.personality = personality
        self.device = device
        self.ignores_reset = bool(options.get("ignoresReset", False))
        self.registers = Registers(PX2_REGISTERS, {"system/synctime": 0.0})

    def nodes(self):
        out = [self.personality.node(self, name, "integer", INTEGER_TYPE) for name in PX2_REGISTERS]
        return out + [self.personality.node(self, "system/synctime", "double", DOUBLE_TYPE)]

    def write(self, name, value):
        self.registers.values[name] = value
        if name == "system/syncreset" and value == 1:
            self.personality.px2_pulse(self)

    def take_sync_time(self):
        if not self.ignores_reset:
            self.device.set_time(round(self.registers.values["system/synctime"] / self.device.timebase))


class LqDevice:
    def __init__(self, personality, device, options):
        self.personality = personality
        self.device = device
        self.valid_delay = options.get("validDelayMs", 20) / 1000.0
        self.no_valid_sync = bool(options.get("noValidSync", False))
        self.no_pulse = bool(options.get("noPulse", False))
        self.revision = str(options.get("revision", "1.5"))
        self.registers = Registers(LQ_STORAGE, {"raw/mds/timestamp": int(options.get("timestamp", 0)),
                                                "raw/mds/armed": int(options.get("armed", 1))})
        self.to_load = None  # the timestamp a write stored, loaded by dspreset
        self.valid_since = None  # when the device last became armed for a sync signal
        self.timestamp_node = None

    def nodes(self):
        p = self.personality
        out = [p.node(self, name, "integer", INTEGER_TYPE) for name in LQ_STORAGE + ("raw/mds/armed",)]
        self.timestamp_node = p.node(self, "raw/mds/timestamp", "integer", INTEGER_TYPE)
        out.append(self.timestamp_node)
        out.append(sync_groups.LiveNode(self.device.path("raw/mds/syncvalid"), "integer", INTEGER_TYPE,
                                        self.sync_valid))
        out.append(sync_groups.LiveNode(self.device.path("system/boardrevisions/0"), "bytes", STRING_TYPE,
                                        lambda: self.revision))
        return out

    def armed_for_sync(self):
        v = self.registers.values
        return v["raw/mds/enable"] == 1 and v["raw/mds/source"] == 1 and \
            (v["raw/mds/drive"] == 1 or v["system/extclk"] == 1)

    def write(self, name, value):
        if name == "raw/mds/timestamp":
            # A value to load: the register keeps what the device saw at the last pulse.
            self.to_load = value
            return
        self.registers.values[name] = value
        if name == "raw/mds/dspreset" and value == 1 and self.to_load is not None:
            self.device.set_time(self.to_load)
        if not self.armed_for_sync():
            self.valid_since = None
        elif self.valid_since is None:
            self.valid_since = time.monotonic()

    def sync_valid(self):
        with self.personality.lock:
            ready = self.valid_since is not None and time.monotonic() - self.valid_since >= self.valid_delay
            return int(ready and not self.no_valid_sync)

    def drives(self):
        v = self.registers.values
        return v["raw/mds/drive"] == 1 and v["raw/mds/enable"] == 1 and not self.no_pulse


class Px2LqPersonality:
    """The PX2 and LQ devices of one server and the LQ group's sync pulse."""

    def __init__(self, sim, group_options):
        self.sim = sim
        self.lock = threading.Lock()  # guards every device's registers
        self.period = group_options.get("pulsePeriodMs", 50) / 1000.0
        if not self.period > 0:
            raise ValueError("syncSim pulsePeriodMs must be above 0")
        self.px2 = []
        self.lq = []
        self.pulses = None

    def add(self, device, options):
        family = family_of(device.devtype)
        if family is None:
            raise ValueError("syncSim px2lq: %s has devtype %r, not PX2 or LQ" % (device.id, device.devtype))
        unknown = set(options) - FAMILY_KEYS[family]
        if unknown:
            raise ValueError("unknown syncSim px2lq keys of a %s device: %s" % (family, sorted(unknown)))
        if family == PX2:
            unit = Px2Device(self, device, options)
            self.px2.append(unit)
        else:
            unit = LqDevice(self, device, options)
            self.lq.append(unit)
            if self.pulses is None:
                self.pulses = threading.Thread(target=self.pulse_loop, daemon=True)
                self.pulses.start()
        return unit.nodes()

    def node(self, unit, name, kind, value_type):
        def read():
            with self.lock:
                return unit.registers.values[name]

        def write(value):
            with self.lock:
                unit.write(name, value)
        return sync_groups.LiveNode(unit.device.path(name), kind, value_type, read, write)

    def px2_pulse(self, sender):
        # Called under the lock, from the sender's write.
        sender.take_sync_time()
        for unit in self.px2:
            v = unit.registers.values
            if unit is not sender and v["system/syncenable"] == 1 and v["system/extclk"] == 1:
                unit.take_sync_time()

    def pulse_loop(self):
        while True:
            time.sleep(self.period)
            with self.lock:
                if not any(unit.drives() for unit in self.lq):
                    continue
                seen = [unit for unit in self.lq if unit.registers.values["raw/mds/enable"] == 1]
                for unit in seen:
                    unit.registers.values["raw/mds/timestamp"] = unit.device.time()
            publish = getattr(self.sim, "publish", None)
            if publish is not None:
                for unit in seen:
                    publish(unit.timestamp_node)


sync_groups.register_personality("px2lq", Px2LqPersonality, group_keys=("pulsePeriodMs",))
