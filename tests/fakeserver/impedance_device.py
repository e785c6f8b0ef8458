"""Impedance analysers among the simulated sweep devices (device_sim.py): the LQ and
PX2 personalities, the device under test behind the impedance channel, and the vector
nodes of the compensation (uploads of calibration images, the user document).

A sweepSim device object becomes an impedance analyser with
  personality   "LQ" or "PX2": its node set, devtype text, board revision and maximum
                frequency (PERSONALITIES); the device gets at least one impedance channel
  impedance     an object of further options:
    boardRevision   text of system/boardrevisions/0 (LQ default "1.5", PX2 "1.0")
    duts            the devices under test that fake/dut/select chooses from, a list of
                    {"kind": "short" | "open" | "load", "r": ohm, "c": farad}
                    (default: short, open of 3 pF, load of 1 kOhm)
    current         test current amplitude I in A (default 1e-6)
    userData        text of the device's user compensation document
    userDataFile    a file whose bytes are that document (instead of userData)
    userDataBlocks  type-67 blocks the document is sent in (default 1)
    uploadDelayMs   wait before acknowledging each block of a vector upload (default 0),
                    so that a client can cancel an upload while it runs
The device's own "values" and "devtype" keys override what the personality gives,
as for every simulated device (e.g. {"system/properties/maxfreq": 5e8}).

The node set, the same for both personalities (only the defaults above differ):
features/devtype, system/boardrevisions/0 (bytes, read-only), system/properties/maxfreq,
the integer and double registers of INTEGER_NODES and DOUBLE_NODES (imps/0/..., system/
impedance/..., sigins, currins, zctrls, system/compdelay/delays/0..1, the range-step
nodes a sweep writes), sigouts/0/enables/A and sigouts/0/amplitudes/A for every
demodulator A, and the tables system/impedance/freqlimit{4t,2t}/k/{range,freq} and
raw/impedance/calib/freqlimit{4t,2t}/k/{range,freq} for k = 0..7 (FREQ_LIMITS). All are
readable, writable and subscribable like the other registers; writes are logged.

The device under test. Every DUT is a resistance R in parallel with a capacitance C,
    Z(f) = R / (1 + 2 pi i f R C),
with R = null standing for no resistance at all (Z = 1 / (2 pi i f C)); the kinds only
differ in their defaults: short R = 0, C = 0; open R = null, C = 3e-12; load R (required),
C = 0. The impedance unit drives the test current I through it, so at the frequency f
of a demodulator that imps/0/voltage/demodselect names, x + i y = I * Z(f); at that of
imps/0/current/demodselect, x + i y = I; both without noise (other demodulators keep
the resonance). The impedance channel k streams value type 68 records to subscribers of
/devN/imps/k/sample while imps/k/enable is 1 and imps/k/demod/rate is above 0, at the
frequency f of oscillator imps/k/demod/oscselect:
    timestamp, realz + i imagz = Z(f), frequency f, phase 0, flags, trigger 0,
    param0 0, param1 0, drive I, bias 0
with flags the value of fake/imps/k/flags (e.g. 64 | 16777216 for bits 6 and 24).

Fake-only registers, written like any other node (or by the simulation's timed
"changes") and, like them, seen by every sample stamped after the write:
  fake/dut/select         index into duts (default 0)
  fake/imps/k/flags       flags of the impedance samples (default 0)
  fake/imps/k/current     I in A

Vector nodes:
  raw/impedance/calib/user/binarydata, raw/impedance/calib/internal/binarydata
      take vector uploads (request 31, any element type); an upload is complete when a
      block reaches its total count, and is then logged as a "set" event (code 31,
      value the hex of its bytes) in the order of the server's set log; a get gives the
      last complete upload back. A block at offset 0 starts a new upload (an abandoned
      one is dropped); a block that does not continue the upload is refused with an
      error reply (0x8000) and drops it, so a broken upload is never recorded
  system/impedance/calib/user/data
      read-only; a get, a get as poll data (also asynchronous) or a getNodes answers
      with the user document as type-67 blocks of unsigned 8-bit elements: equal blocks
      of whole 32-bit words, the last one taking the rest (system/impedance/calib/user/
      valid is 1 when the device has a document)

Faults: a script rule (scenarios.py) with a path, "read" or "set", "nth" and the action
"error" fails the n-th read or write of that node with an error reply.
"""

import math
import struct
import threading
import time

import nodes
import wire

PERSONALITIES = {
    "LQ": {"devtype": "LQ", "boardRevision": "1.5", "maxfreq": 5e6},
    "PX2": {"devtype": "PX2", "boardRevision": "1.0", "maxfreq": 5e6},
}

# (range in A, frequency limit in Hz) of current range k: a smaller range needs a
# larger feedback resistor and so reaches a lower frequency.
FREQ_LIMITS = [(1e-2, 5e6), (1e-3, 5e6), (1e-4, 1e6), (1e-5, 1e6), (1e-6, 1e5), (1e-7, 1e5), (1e-8, 1e4),
               (1e-9, 1e4)]

INTEGER_NODES = {
    "imps/0/mode": 0, "imps/0/enable": 1, "imps/0/auto/inputrange": 1, "imps/0/auto/bw": 1,
    "imps/0/calib/internal/enable": 1, "imps/0/calib/user/enable": 0, "imps/0/voltage/inputselect": 0,
    "imps/0/current/inputselect": 0, "imps/0/voltage/demodselect": 0, "imps/0/current/demodselect": 1,
    "imps/0/output/demod": 1, "imps/0/output/select": 0, "imps/0/voltage/invert": 0, "imps/0/current/invert": 0,
    "system/impedance/filter": 1, "system/impedance/application": 0, "system/impedance/calib/cablelength": 1,
    "system/impedance/calib/internal/store": 0, "sigins/0/autorange": 0, "sigins/0/on": 1,
    "zctrls/0/tamp/0/currentgain": 1, "zctrls/0/tamp/0/voltagegain": 1,
    # What a sweep of the impedance channel writes around its range steps.
    "currins/0/autorange": 0, "currins/0/rangestep/trigger": 0, "sigins/0/rangestep/trigger": 0,
    "raw/impedance/rangesteptrigger": 0, "raw/impedance/minmaxreset": 0,
}
DOUBLE_NODES = {
    "system/compdelay/delays/0": 0.0, "system/compdelay/delays/1": 0.0, "sigouts/0/range": 1.0,
    "currins/0/range": 1e-3, "sigins/0/range": 1.0, "sigins/1/range": 1.0, "zctrls/0/tamp/0/offset": 0.0,
    "raw/currins/0/rangestep/minrange": 1e-7, "raw/currins/0/rangestep/invalidatetime": 0.0,
    "raw/currins/0/rangestep/minacquisitiontime": 0.0, "raw/sigins/0/rangestep/invalidatetime": 0.0,
    "raw/sigins/0/rangestep/minacquisitiontime": 0.0,
}
DUT_DEFAULTS = {"short": {"r": 0.0, "c": 0.0}, "open": {"r": None, "c": 3e-12}, "load": {"c": 0.0}}
DEFAULT_DUTS = [{"kind": "short"}, {"kind": "open"}, {"kind": "load", "r": 1000.0}]
DEFAULT_CURRENT = 1e-6
IMP_VALUE_TYPE = 68
IMP = struct.Struct("<QddddIIdddd")
VECTOR_VALUE_TYPE = 67
UINT8 = 0
USER_DATA = "system/impedance/calib/user/data"
UPLOAD_NODES = ("raw/impedance/calib/user/binarydata", "raw/impedance/calib/internal/binarydata")
OPTION_KEYS = {"boardRevision", "duts", "current", "userData", "userDataFile", "userDataBlocks", "uploadDelayMs"}


class Dut:
    """R in parallel with C; r None: no resistive path."""

    def __init__(self, options):
        unknown = set(options) - {"kind", "r", "c"}
        kind = options.get("kind")
        if unknown or kind not in DUT_DEFAULTS:
            raise ValueError("a DUT is {kind: short|open|load, r, c}, got %r" % (options,))
        merged = dict(DUT_DEFAULTS[kind], **options)
        if "r" not in merged:
            raise ValueError("a load DUT needs its resistance r, got %r" % (options,))
        self.r = None if merged["r"] is None else float(merged["r"])
        self.c = float(merged["c"])
        if (self.r is not None and not self.r >= 0) or not self.c >= 0:
            raise ValueError("DUT r and c must be >= 0, got %r" % (options,))

    def impedance(self, frequency):
        jwc = 2j * math.pi * frequency * self.c
        if self.r is None:
            # No path at all at DC: an open's impedance grows without bound.
            return 1.0 / jwc if jwc else complex(math.inf, 0.0)
        return self.r / (1.0 + jwc * self.r)


def personality_of(options):
    """The personality table entry of a device object, or None."""
    name = options.get("personality")
    if name is None:
        if "impedance" in options:
            raise ValueError("sweepSim impedance options need a personality (%s)" % sorted(PERSONALITIES))
        return None
    if name not in PERSONALITIES:
        raise ValueError("unknown sweepSim personality %r; known: %s" % (name, sorted(PERSONALITIES)))
    unknown = set(options.get("impedance", {})) - OPTION_KEYS
    if unknown:
        raise ValueError("unknown sweepSim impedance keys %s" % sorted(unknown))
    return PERSONALITIES[name]


def channel_count(options):
    return max(1, int(options.get("imps", 1)))


def registers(options, personality, demods):
    """Relative path -> (kind, value, value type, clamp, read only) of the personality's nodes."""
    own = options.get("impedance", {})
    duts = own.get("duts", DEFAULT_DUTS)
    regs = {
        "system/boardrevisions/0": ("bytes", own.get("boardRevision", personality["boardRevision"]), 38, None, True),
        "system/impedance/calib/user/valid": ("integer", 1 if user_document(own) else 0, 33, None, False),
        "fake/dut/select": ("integer", 0, 33, (0, max(len(duts) - 1, 0)), False),
    }
    for k in range(channel_count(options)):
        regs["fake/imps/%d/flags" % k] = ("integer", 0, 33, (0, 0xFFFFFFFF), False)
        regs["fake/imps/%d/current" % k] = ("double", float(own.get("current", DEFAULT_CURRENT)), 32, None, False)
    for rel, value in INTEGER_NODES.items():
        regs[rel] = ("integer", value, 33, None, False)
    for rel, value in DOUBLE_NODES.items():
        regs[rel] = ("double", value, 32, None, False)
    for a in range(demods):
        regs["sigouts/0/enables/%d" % a] = ("integer", 1 if a == INTEGER_NODES["imps/0/output/demod"] else 0, 33,
                                            (0, 1), False)
        regs["sigouts/0/amplitudes/%d" % a] = ("double", 0.3, 32, None, False)
    for root in ("system/impedance/freqlimit", "raw/impedance/calib/freqlimit"):
        for terminals in ("4t", "2t"):
            for k, (current_range, freq) in enumerate(FREQ_LIMITS):
                p = "%s%s/%d/" % (root, terminals, k)
                regs[p + "range"] = ("double", current_range, 32, None, False)
                regs[p + "freq"] = ("double", freq, 32, None, False)
    return regs


def user_document(own):
    if "userDataFile" in own:
        with open(own["userDataFile"], "rb") as f:
            return f.read()
    data = own.get("userData", "")
    return data.encode() if isinstance(data, str) else bytes(data)


class VectorNode(nodes.Node):
    """A vector node: its value goes out as type-67 blocks; uploads replace it."""

    def __init__(self, clock, path, data=b"", blocks=1, upload_delay=0.0, read_only=False):
        super().__init__(path, "raw", b"", VECTOR_VALUE_TYPE, read_only=read_only)
        if int(blocks) < 1 or not upload_delay >= 0:
            raise ValueError("%s: blocks must be >= 1 and the upload delay >= 0, got %r and %r"
                             % (path, blocks, upload_delay))
        self.clock = clock
        self.lock = threading.Lock()  # guards data, element_type and partial
        self.data = bytes(data)
        self.element_type = UINT8
        self.partial = None  # (element type, bytearray) of an upload under way
        self.blocks = int(blocks)
        self.upload_delay = upload_delay

    def value_blocks(self, timestamp):
        with self.lock:
            data, element_type = self.data, self.element_type
        # Equal blocks of whole 32-bit words, as the frame offset counts words; the last takes the rest.
        per_block = -(-len(data) // self.blocks)
        size = min(max(4, (per_block + 3) // 4 * 4), wire.MAX_VECTOR_FRAME_PAYLOAD // 4 * 4)
        stamp = self.clock.ticks()
        return [(1, wire.vector_value(stamp, f)) for f in wire.vector_frames(data, element_type, size)]

    def value_bytes(self, timestamp):
        return self.value_blocks(timestamp)[0][1]

    def receive_chunk(self, req):
        """Takes one block of an upload. Returns (status, the whole upload's bytes once
        this block completes it, else None)."""
        if self.read_only:
            return nodes.STATUS_READ_ONLY, None
        element_type = req["elementType"]
        if element_type not in wire.VECTOR_FORMATS:
            return nodes.STATUS_GENERAL, None
        size = struct.calcsize("<" + wire.VECTOR_FORMATS[element_type])
        elements = bytes.fromhex(req["elements"])
        complete = None
        with self.lock:
            if req["offset"] == 0:
                self.partial = (element_type, bytearray())
            if self.partial is None or self.partial[0] != element_type or len(elements) != req["count"] * size or \
                    len(self.partial[1]) != req["offset"] * size:
                # A block out of place: the upload is broken, not silently patched together.
                self.partial = None
                return nodes.STATUS_GENERAL, None
            self.partial[1].extend(elements)
            if req["offset"] + req["count"] >= req["total"]:
                self.element_type, self.data = element_type, bytes(self.partial[1])
                complete, self.partial = self.data, None
        if self.upload_delay:
            time.sleep(self.upload_delay)
        return 0, complete


class ImpedanceSampleNode(nodes.Node):
    """The sample node of an impedance channel: a get answers with the sample of now."""

    def __init__(self, owner, channel):
        self.owner = owner  # not "unit": that is every node's physical unit
        self.channel = channel
        super().__init__(owner.device.path("imps/%d/sample" % channel), "raw", b"", IMP_VALUE_TYPE, read_only=True)

    def value_bytes(self, timestamp):
        clock = self.owner.device.clock
        with clock.lock:
            return self.owner.record(self.channel, clock.ticks())


class ImpedanceUnit:
    """The impedance side of one simulated device: its DUTs, samples and vector nodes."""

    def __init__(self, device, options):
        own = options.get("impedance", {})
        self.device = device
        self.duts = [Dut(d) for d in own.get("duts", DEFAULT_DUTS)]
        if not self.duts:
            raise ValueError("sweepSim impedance duts of %s: at least one DUT" % device.id)
        self.channels = channel_count(options)
        delay = own.get("uploadDelayMs", 0) / 1000.0
        clock = device.clock
        self.vector_nodes = [VectorNode(clock, device.path(USER_DATA), user_document(own),
                                        own.get("userDataBlocks", 1), read_only=True)]
        self.vector_nodes += [VectorNode(clock, device.path(rel), upload_delay=delay) for rel in UPLOAD_NODES]
        self.sample_nodes = [ImpedanceSampleNode(self, k) for k in range(self.channels)]

    def nodes(self):
        return self.vector_nodes + self.sample_nodes

    def register(self, relative, tick, default):
        return self.device.register_at(relative, tick, default)

    def impedance(self, tick, frequency):
        select = int(self.register("fake/dut/select", tick, 0))
        return self.duts[min(max(select, 0), len(self.duts) - 1)].impedance(frequency)

    def demod_signal(self, demod, tick, frequency):
        """x + i y of a demodulator that the impedance channel 0 uses, or None for any other."""
        current = self.register("fake/imps/0/current", tick, DEFAULT_CURRENT)
        if int(self.register("imps/0/voltage/demodselect", tick, -1)) == demod:
            return current * self.impedance(tick, frequency)
        if int(self.register("imps/0/current/demodselect", tick, -1)) == demod:
            return complex(current, 0.0)
        return None

    def frequency(self, channel, tick):
        osc = int(self.register("imps/%d/demod/oscselect" % channel, tick, 0))
        if not 0 <= osc < self.device.osc_count:
            return float("nan")
        return self.register("oscs/%d/freq" % osc, tick, 0.0)

    def record(self, channel, tick):
        frequency = self.frequency(channel, tick)
        z = self.impedance(tick, frequency)
        flags = int(self.register("fake/imps/%d/flags" % channel, tick, 0))
        current = self.register("fake/imps/%d/current" % channel, tick, DEFAULT_CURRENT)
        return IMP.pack(tick, z.real, z.imag, frequency, 0.0, flags, 0, 0.0, 0.0, current, 0.0)

    def interval(self, channel, tick):
        """Sample interval in ticks of an impedance channel at a device time, None while it is off."""
        if int(self.register("imps/%d/enable" % channel, tick, 0)) != 1:
            return None
        rate = float(self.register("imps/%d/demod/rate" % channel, tick, 0.0))
        if not rate > 0:
            return None
        return max(1, int(round(self.device.clock.clockbase / rate)))

    def inputs(self, channel):
        """The registers whose writes change the samples of a channel or of the demodulators it uses."""
        names = ["imps/%d/%s" % (channel, n) for n in ("enable", "demod/rate", "demod/oscselect",
                                                        "voltage/demodselect", "current/demodselect")]
        names += ["fake/dut/select", "fake/imps/%d/flags" % channel, "fake/imps/%d/current" % channel]
        return names + ["oscs/%d/freq" % o for o in range(self.device.osc_count)]
