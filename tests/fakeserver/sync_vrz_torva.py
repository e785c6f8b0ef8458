"""The synchronisation protocol of simulated VRZ and TORVA devices: a command register
that drives a small state machine per device, a readiness word, measured trigger-line
delays, the external clock lock and the trigger cables between the devices.

A personality of the sync simulation (sync_groups.py): a device object with the key "mds"
(an object, {} for the defaults) and a devtype of the VRZ or TORVA family gets these
registers. Options of one device (every key optional):
  readyDelayMs   wall time from a command to bit 4 of raw/mds/ready (default 20)
  ready          {command code: word}: the readiness word a command ends in instead of
                 4, such as 12 (bit 8: the device reports an error), 0 (never ready) or
                 0x104 (a high byte beside the ready bit)
  measure        the trigger-line delay raw/mds/measure reads after command 3 (default 0)
  lockDelayMs    wall time from selecting the external clock to the lock (default 20)
  neverLocks     true: the device never locks to the external clock
  unsettled      true (TORVA): the reference clock never settles, even before a switch
  missesPulse    true (TORVA): the oscillator phase-sync pulse never reaches the device
Options of the group (the syncSim key beside "devices"):
  wiring         the trigger cables: a list of device ids, each cabled to the next and the
                 last one back to the first (default: the devices in their order), or
                 {device: successor or [successors]} (a device without an entry sends
                 nowhere)

Registers of a device (paths relative to /devN/; integers):
  raw/mds/start       the command register; reads back the last command
  raw/mds/ready       0 from a command until readyDelayMs later, then the command's word;
                      a write stores the value until the next command
  raw/mds/measure     the configured delay once command 3 arrived, 0 before
  raw/mds/trigdelay, raw/mds/timestamp, raw/mds/index, raw/system/mds/mode,
  raw/system/mds/timestamp
                      storage
  system/extclk       (VRZ) a write of 1 selects the external clock; reads 1 once locked,
                      0 otherwise (a write of 0 drops the lock, as a lost clock does)
  system/clocks/referenceclock/source
                      (TORVA) storage; reads what was written
  system/clocks/referenceclock/status
                      (TORVA) 1 from a write of source until lockDelayMs later, then 0
  raw/mds/trigger     (TORVA) a write of 1 marks bit 1 (trigger activity) on the devices
                      the writer is cabled to; a write of 0 clears the writer's own bits;
                      command 15 marks bit 2 (the phase-sync pulse) on every device
                      prepared by command 13 or 14 (and since given no command but 15),
                      but those that miss it
At command 7 (the timestamp trigger) every device armed by command 11 or 12 (and since
then given no command but 8) loads its pending timestamp: a VRZ
device the raw/mds/timestamp it was given with command 8 (the sender its own), a TORVA
device its raw/system/mds/timestamp; the loaded value becomes the device's status/time.
Every write is in the server's set log, so tests read the order and values of the writes
there.
"""

import threading
import time

import nodes
import sync_groups

VRZ = "VRZ"
TORVA = "TORVA"

READY = 4
TRIGGER_ACTIVITY = 1
PHASE_PULSE = 2
COMMAND_MEASURE = 3
COMMAND_TIMESTAMP_TRIGGER = 7
COMMAND_TAKE_TIMESTAMP = 8
COMMAND_PHASE_PULSE = 15
# Commands that arm a device for the timestamp trigger or the phase pulse, and those
# that keep it armed until the trigger or pulse comes.
ARMING = {11, 12}
KEEPS_ARMED = ARMING | {COMMAND_TAKE_TIMESTAMP, COMMAND_TIMESTAMP_TRIGGER}
PHASE_ARMING = {13, 14}
KEEPS_PHASE_ARMED = PHASE_ARMING | {COMMAND_PHASE_PULSE}

DEVICE_KEYS = {"readyDelayMs", "ready", "measure", "lockDelayMs", "neverLocks", "unsettled", "missesPulse"}
VALUE_TYPE = 33

# The registers every protocol device has, and those of one family only.
COMMON_REGISTERS = ("raw/mds/start", "raw/mds/ready", "raw/mds/measure", "raw/mds/trigdelay", "raw/mds/timestamp",
                    "raw/mds/index", "raw/system/mds/mode", "raw/system/mds/timestamp")
FAMILY_REGISTERS = {
    VRZ: ("system/extclk",),
    TORVA: ("system/clocks/referenceclock/source", "system/clocks/referenceclock/status", "raw/mds/trigger"),
}


def family_of(devtype):
    """VRZ or TORVA for a devtype text that names one of them, else None."""
    text = devtype.upper()
    for family in (VRZ, TORVA):
        if text.startswith(family):
            return family
    return None


class Register(nodes.Node):
    """A protocol register: its value is what the device's state machine says."""

    def __init__(self, device, relative):
        self.device = device
        self.relative = relative
        self.live = False  # the base's constructor stores the initial value; that is no write
        super().__init__(device.path(relative), "integer", 0, VALUE_TYPE)
        self.live = True

    @property
    def value(self):
        return self.device.read(self.relative)

    @value.setter
    def value(self, new):
        if self.live:
            self.device.write(self.relative, int(new))


class ProtocolDevice:
    """One device's side of the protocol. State guarded by the group's lock."""

    def __init__(self, group, device_id, family, options):
        options = dict(options or {})
        unknown = set(options) - DEVICE_KEYS
        if unknown:
            raise ValueError("unknown mds keys of %s: %s" % (device_id, sorted(unknown)))
        if family not in FAMILY_REGISTERS:
            raise ValueError("%s is no VRZ or TORVA device" % device_id)
        self.group = group
        self.id = device_id.lower()
        self.family = family
        self.ready_delay = options.get("readyDelayMs", 20) / 1000.0
        self.lock_delay = options.get("lockDelayMs", 20) / 1000.0
        self.words = {int(code): int(word) for code, word in options.get("ready", {}).items()}
        self.measured = int(options.get("measure", 0))
        self.never_locks = bool(options.get("neverLocks", False))
        self.unsettled = bool(options.get("unsettled", False))
        self.misses_pulse = bool(options.get("missesPulse", False))
        self.stored = {name: 0 for name in COMMON_REGISTERS + FAMILY_REGISTERS[family]}
        self.command = None
        self.command_at = 0.0
        self.ready_written = 0
        self.clock_switched_at = None  # when the external clock was selected; None: internal
        self.trigger_bits = 0
        self.pending_timestamp = None
        self.armed = False  # for the timestamp trigger (commands 11, 12)
        self.phase_armed = False  # for the phase pulse (commands 13, 14)

    def path(self, relative):
        return "/%s/%s" % (self.id, relative)

    def nodes(self):
        return [Register(self, name) for name in self.stored]

    def since(self, moment):
        return time.monotonic() - moment

    def read(self, relative):
        with self.group.lock:
            if relative == "raw/mds/ready":
                if self.command is None or self.since(self.command_at) < self.ready_delay:
                    return self.ready_written if self.command is None else 0
                return self.words.get(self.command, READY)
            if relative == "raw/mds/start":
                return 0 if self.command is None else self.command
            if relative == "raw/mds/measure":
                return self.stored[relative]
            if relative == "system/extclk":
                return int(self.locked())
            if relative == "system/clocks/referenceclock/status":
                return 0 if self.settled() else 1
            if relative == "raw/mds/trigger":
                return self.trigger_bits
            return self.stored[relative]

    def locked(self):
        return (self.clock_switched_at is not None and not self.never_locks and
                self.since(self.clock_switched_at) >= self.lock_delay)

    def settled(self):
        if self.unsettled:
            return False
        if self.clock_switched_at is None:
            return True
        return not self.never_locks and self.since(self.clock_switched_at) >= self.lock_delay

    def write(self, relative, value):
        with self.group.lock:
            self.stored[relative] = value
            if relative == "raw/mds/start":
                self.on_command(value)
            elif relative == "raw/mds/ready":
                self.ready_written = value
                self.command = None
            elif relative in ("system/extclk", "system/clocks/referenceclock/source"):
                self.clock_switched_at = time.monotonic() if value == 1 else None
            elif relative == "raw/mds/trigger":
                if value == 1:
                    self.group.pulse_from(self)
                else:
                    self.trigger_bits = 0

    def on_command(self, code):
        self.command = code
        self.command_at = time.monotonic()
        self.armed = code in ARMING or (self.armed and code in KEEPS_ARMED)
        self.phase_armed = code in PHASE_ARMING or (self.phase_armed and code in KEEPS_PHASE_ARMED)
        if code == COMMAND_MEASURE:
            self.stored["raw/mds/measure"] = self.measured
        elif code == COMMAND_TAKE_TIMESTAMP:
            self.pending_timestamp = self.stored["raw/mds/timestamp"]
        elif code == COMMAND_TIMESTAMP_TRIGGER:
            self.group.timestamp_trigger(self)
        elif code == COMMAND_PHASE_PULSE:
            self.group.phase_pulse()


class ProtocolGroup:
    """The protocol devices of a server and the trigger cables between them."""

    def __init__(self, wiring=None):
        self.lock = threading.RLock()  # guards the devices' state
        self.devices = {}  # id -> ProtocolDevice, in the order they were added
        self.wiring = wiring
        self.on_time_loaded = None  # (device id, ticks) -> None; called under lock

    def add(self, device_id, family, options):
        device = ProtocolDevice(self, device_id, family, options)
        if device.id in self.devices:
            raise ValueError("protocol device %s given twice" % device.id)
        self.devices[device.id] = device
        return device

    def successors(self, device):
        """The devices a device's trigger output is cabled to."""
        ids = list(self.devices)
        wiring = self.wiring
        if wiring is None:
            wiring = ids
        if isinstance(wiring, list):
            cycle = [w.lower() for w in wiring]
            if device.id not in cycle:
                return []
            targets = [cycle[(cycle.index(device.id) + 1) % len(cycle)]]
        else:
            found = {k.lower(): v for k, v in wiring.items()}.get(device.id, [])
            targets = [found] if isinstance(found, str) else list(found)
        unknown = [t for t in targets if t.lower() not in self.devices]
        if unknown:
            raise ValueError("wiring names devices that do not exist: %s" % unknown)
        return [self.devices[t.lower()] for t in targets]

    def pulse_from(self, sender):
        for device in self.successors(sender):
            device.trigger_bits |= TRIGGER_ACTIVITY

    def phase_pulse(self):
        # Only devices prepared for it take the pulse: other groups share the server.
        for device in self.devices.values():
            if device.phase_armed and not device.misses_pulse:
                device.trigger_bits |= PHASE_PULSE
            device.phase_armed = False

    def timestamp_trigger(self, sender):
        for device in self.devices.values():
            if not device.armed:
                continue
            device.armed = False
            if device.family == TORVA:
                ticks = device.stored["raw/system/mds/timestamp"]
            elif device is sender:
                ticks = device.stored["raw/mds/timestamp"]
            else:
                ticks, device.pending_timestamp = device.pending_timestamp, None
            if ticks is not None and self.on_time_loaded is not None:
                self.on_time_loaded(device.id, ticks)


class Personality:
    """The protocol side of the sync simulation's VRZ and TORVA devices."""

    def __init__(self, sim, group_options):
        self.group = ProtocolGroup(group_options.get("wiring"))
        self.group.on_time_loaded = lambda device_id, ticks: sim.device(device_id).set_time(ticks)

    def add(self, device, options):
        family = family_of(device.devtype)
        if family is None:
            raise ValueError("mds needs a VRZ or TORVA devtype; %s has %r" % (device.id, device.devtype))
        return self.group.add(device.id, family, options).nodes()


sync_groups.register_personality("mds", Personality, group_keys=("wiring",))
