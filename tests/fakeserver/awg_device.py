"""The sequencer side of simulated VRZ and TORVA devices, as the AWG module sees it: the
channel grouping, the option list, the bitstream revision, and per AWG core the enable
switch, the ELF image upload and the device's progress in taking the image.

A personality of the sync simulation (sync_groups.py), so that the devices share the
MDS groups (/qm/mds/groups/<n>/{devices, status}) and the devtype text of the sync
devices. A syncSim device object with the key "awg" (an object, {} for the defaults)
gets these nodes; every key is optional:
  cores            AWG cores k = 0 .. cores-1 (default 4, whatever the devtype)
  channelgrouping  the initial system/awg/channelgrouping (default 0; any integer, -1 is
                   the MDS mode)
  options          text of features/options (default ""; "ME\\n" for the large memory)
  revision         the bitstream revision (default 65000; 0 is allowed): system/
                   fpgarevision of a VRZ device, system/slaverevision of a TORVA device
                   (by the devtype's prefix); other devices have neither node
  progress         how awgs/k/elf/progress follows a complete upload (PROGRESS_MODES):
                   "immediate"  100 from the upload on
                   "ramp"       progressStep more with every read (default 25), up to 100
                   "slow"       the same with a default step of 0.5 (200 reads, at least
                                10 s at the module's pace), for interrupting the wait
                   "stuck"      stuckAt (default 37) for ever
  progressStep, stuckAt

Nodes of a device (paths relative to /devN/):
  system/awg/channelgrouping   integer (33), writable; writes are in the set log
  features/options             text (38), read-only
  system/fpgarevision | system/slaverevision
                               integer (33), read-only
  awgs/k/enable                integer (33), clamped to 0..1: a set with the applied value
                               in its reply (setInt and its synchronous form alike), a
                               subscription, a get as poll data (also asynchronous)
  fake/awgs/k/enable           a write changes awgs/k/enable as the device itself would
                               (a sequencer that stops on its own) and sends the new value
                               to every session that subscribed awgs/k/enable, as a device
                               event; the test's own write is in the set log under this
                               path, so writes to awgs/k/enable are the module's alone
  awgs/k/elf/data              vector node taking the image (request 31) as unsigned
                               32-bit elements; blocks are put together by their offset
                               (impedance_device.VectorNode); a complete upload is in the
                               set log (code 31, the bytes in hex) and every block in the
                               request log; another element type is refused with an error
                               reply. An upload's error reply is a script rule (scenarios.
                               py): {"code": 31, "path": ".../elf/data", "nth": n,
                               "action": "error", "status": 32768}
  awgs/k/elf/progress          double (32), read-only, percent: 0 until the first complete
                               upload and again from the first block of the next one;
                               after a complete upload as the mode says

The set log of the server carries each write's arrival time (key "time", seconds of a
monotonic clock), so that tests check the order of the enable writes and the pause
between them.
"""

import struct
import threading
import time

import nodes
import sync_groups
from impedance_device import VectorNode
from sync_vrz_torva import TORVA, VRZ, family_of

REVISION_NODES = {VRZ: "system/fpgarevision", TORVA: "system/slaverevision"}
PROGRESS_MODES = {"immediate": None, "ramp": 25.0, "slow": 0.5, "stuck": None}
KEYS = {"cores", "channelgrouping", "options", "revision", "progress", "progressStep", "stuckAt"}
UINT32 = 2
INTEGER_TYPE = 33
DOUBLE_TYPE = 32
STRING_TYPE = 38
DEFAULT_REVISION = 65000
DONE = 100.0


class Clock:
    """Time stamps of the value messages of an image node."""

    @staticmethod
    def ticks():
        return int(time.monotonic() * nodes.CLOCKBASE)


class Progress:
    """The device's progress in taking the image of one core; guarded by its lock."""

    def __init__(self, mode, step, stuck_at):
        self.lock = threading.Lock()
        self.mode = mode
        self.step = step
        self.stuck_at = stuck_at
        self.percent = 0.0
        self.taking = False  # a complete upload is being taken
        self.reads = 0  # reads since the last complete upload

    def upload_started(self):
        with self.lock:
            self.percent, self.taking, self.reads = 0.0, False, 0

    def upload_complete(self):
        with self.lock:
            self.taking, self.reads = True, 0
            self.percent = {"immediate": DONE, "stuck": self.stuck_at}.get(self.mode, 0.0)

    def read(self):
        """The value of one read: a ramp moves on with every read."""
        with self.lock:
            if self.taking:
                self.reads += 1
                if self.step is not None:
                    self.percent = min(DONE, self.percent + self.step)
            return self.percent

    def peek(self):
        with self.lock:
            return self.percent


class ProgressNode(nodes.Node):
    def __init__(self, path, progress):
        self.progress = progress
        super().__init__(path, "double", 0.0, DOUBLE_TYPE, read_only=True)

    @property
    def value(self):
        return self.progress.peek()

    @value.setter
    def value(self, new):
        pass  # read-only: only the device moves it

    def value_bytes(self, timestamp):
        return struct.pack("<Qd", timestamp, self.progress.read())


class ElfDataNode(VectorNode):
    """The image node of one core: blocks of unsigned 32-bit elements, put together by
    their offset; each block is noted in the chunk log (offset, count, total)."""

    def __init__(self, path, progress):
        super().__init__(Clock(), path)
        self.progress = progress
        self.chunks = []  # (offset, count, total) of every accepted block; guarded by self.lock
        self.uploads = 0  # complete uploads

    def receive_chunk(self, req):
        if req["elementType"] != UINT32:
            return nodes.STATUS_GENERAL, None
        if req["offset"] == 0:
            self.progress.upload_started()
        status, complete = super().receive_chunk(req)
        if status == 0:
            with self.lock:
                self.chunks.append((req["offset"], req["count"], req["total"]))
                if complete is not None:
                    self.uploads += 1
        if complete is not None:
            self.progress.upload_complete()
        return status, complete


class EnableInjector(nodes.Node):
    """fake/awgs/k/enable: a write is the device's own change of awgs/k/enable."""

    def __init__(self, path, target, publish):
        self.target = target
        self.publish = publish
        self.live = False  # the base's constructor stores the initial value; that is no change
        super().__init__(path, "integer", 0, INTEGER_TYPE, clamp=(0, 1))
        self.live = True

    @property
    def value(self):
        return self.target.value

    @value.setter
    def value(self, new):
        if self.live:
            self.target.value = int(new)
            self.publish(self.target)


class AwgDevice:
    """The nodes of one device's sequencers."""

    def __init__(self, sim, device, options):
        options = dict(options or {})
        unknown = set(options) - KEYS
        if unknown:
            raise ValueError("unknown awg keys of %s: %s" % (device.id, sorted(unknown)))
        mode = options.get("progress", "immediate")
        if mode not in PROGRESS_MODES:
            raise ValueError("awg progress of %s: one of %s, got %r" % (device.id, sorted(PROGRESS_MODES), mode))
        step = PROGRESS_MODES[mode]
        if step is not None:
            step = float(options.get("progressStep", step))
            if not step > 0:
                raise ValueError("awg progressStep of %s must be above 0" % device.id)
        cores = int(options.get("cores", 4))
        if cores < 1:
            raise ValueError("awg cores of %s must be at least 1" % device.id)
        self.device = device
        self.nodes_out = [
            nodes.Node(device.path("system/awg/channelgrouping"), "integer", int(options.get("channelgrouping", 0)),
                       INTEGER_TYPE),
            nodes.Node(device.path("features/options"), "bytes", str(options.get("options", "")), STRING_TYPE,
                       read_only=True),
        ]
        family = family_of(device.devtype)
        if family is not None:
            self.nodes_out.append(nodes.Node(device.path(REVISION_NODES[family]), "integer",
                                             int(options.get("revision", DEFAULT_REVISION)), INTEGER_TYPE,
                                             read_only=True))
        self.progress = []
        self.images = []
        for k in range(cores):
            progress = Progress(mode, step, float(options.get("stuckAt", 37.0)))
            enable = nodes.Node(device.path("awgs/%d/enable" % k), "integer", 0, INTEGER_TYPE, clamp=(0, 1))
            image = ElfDataNode(device.path("awgs/%d/elf/data" % k), progress)
            self.progress.append(progress)
            self.images.append(image)
            self.nodes_out += [
                enable,
                EnableInjector(device.path("fake/awgs/%d/enable" % k), enable, sim.publish),
                image,
                ProgressNode(device.path("awgs/%d/elf/progress" % k), progress),
            ]

    def nodes(self):
        return list(self.nodes_out)


class Personality:
    """The sequencer side of the sync simulation's devices."""

    def __init__(self, sim, group_options):
        self.sim = sim
        self.devices = {}  # id -> AwgDevice

    def add(self, device, options):
        own = AwgDevice(self.sim, device, options)
        self.devices[device.id] = own
        return own.nodes()


sync_groups.register_personality("awg", Personality)
