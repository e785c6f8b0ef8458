"""Device groups of the multi-device sync module and the devices they synchronise.

Enabled by the script key "syncSim" (a JSON object):
  groupCount    groups 0 .. groupCount-1 exist (default 4); more by "groups"
  groups        {"n": {"LOCKED": 0/1, "STATUS": s, "DEVICES": "dev1,dev2"}}: the state a
                group starts in (a group that starts LOCKED is held by a session that
                keeps it alive: it never expires)
  expiryMs      a claim ends (LOCKED back to 0) when no KEEPALIVE came for this long
                (default 5000)
  grantDelayMs  wall time from a KEEPALIVE of 1 to LOCKED 1 (default 0)
  grant         false: a KEEPALIVE never grants the group (default true)
  devices       [{"id": "devN", "devtype": "PX2", "timebase": s, "time": ticks,
                  "timeRate": r, "failType": true, <personality key>: {...}}, ...]:
                  devtype   text of features/devtype (default "PX2")
                  timebase  seconds per tick of status/time (default 1/60e6)
                  time      status/time at the server's start (default 0)
                  timeRate  device seconds per wall second (default 1; 0 stops the
                            clock, so that tests compare exact times)
                  failType  true: the device has no features/devtype, so that reading
                            its type fails, as for a device that is not connected
  any other key is a group-level option of a registered personality.

Group nodes "/qm/mds/groups/<n>/{locked, status, devices, keepalive}" are shared by all
sessions: a KEEPALIVE of 1 grants LOCKED (after grantDelayMs) and renews the claim, a
write of 0 to LOCKED releases it, and a claim expires without keep-alives. STATUS and
DEVICES are plain storage. Device nodes: features/devtype, system/properties/timebase,
status/time (a write sets the time). Every write is in the server's set log.

Personalities (sync_px2_lq.py, sync_vrz_torva.py, awg_device.py) add the nodes of a device family:
  register_personality(device_key, make, group_keys=())
    device_key  the key of a device object that selects the personality; its value
                (an object) is given to the personality's add
    make        make(sim, group_options) -> personality, once per server when some device
                has device_key; group_options holds the script's group_keys that are set
    personality.add(device, options) -> [nodes.Node, ...] for the table
  The device (SyncDevice) offers id, devtype, timebase, path(relative), time() and
  set_time(ticks); sim.device(id) finds one (any letter case); sim.publish(node) sends a
  node's value to every session that subscribed it, as a device event.
"""

import importlib
import threading
import time

import nodes
import wire

INTEGER_TYPE = 33
DOUBLE_TYPE = 32
STRING_TYPE = 38
GROUP_NODES = ("locked", "status", "devices", "keepalive")
GROUP_KEYS = {"LOCKED", "STATUS", "DEVICES"}
OWN_KEYS = {"groupCount", "groups", "expiryMs", "grantDelayMs", "grant", "devices"}
DEVICE_KEYS = {"id", "devtype", "timebase", "time", "timeRate", "failType"}
PERSONALITY_MODULES = ("sync_px2_lq", "sync_vrz_torva", "awg_device")

_personalities = {}  # device key -> (make, group keys)


def register_personality(device_key, make, group_keys=()):
    if device_key in _personalities or device_key in DEVICE_KEYS:
        raise ValueError("sync personality key %r is taken" % device_key)
    _personalities[device_key] = (make, tuple(group_keys))


def load_personalities():
    for name in PERSONALITY_MODULES:
        try:
            importlib.import_module(name)
        except ModuleNotFoundError as e:
            if e.name != name:
                raise


def device_ticks(node):
    return int(time.monotonic() * nodes.CLOCKBASE)


class Group:
    """One group's claim and storage; guarded by its lock."""

    def __init__(self, sim, number, state):
        unknown = set(state) - GROUP_KEYS
        if unknown:
            raise ValueError("unknown syncSim group keys %s" % sorted(unknown))
        self.sim = sim
        self.number = number
        self.lock = threading.Lock()
        self.locked = bool(state.get("LOCKED", 0))
        self.held_elsewhere = self.locked  # a script's holder never lets its claim expire
        self.status = int(state.get("STATUS", 0))
        self.devices = str(state.get("DEVICES", ""))
        self.kept_alive_at = None
        self.grant_at = None

    def read_locked(self):
        with self.lock:
            now = time.monotonic()
            if not self.locked and self.grant_at is not None and now >= self.grant_at:
                self.locked, self.grant_at = True, None
            if self.locked and not self.held_elsewhere and self.kept_alive_at is not None and \
                    now - self.kept_alive_at > self.sim.expiry:
                self.locked = False
            return int(self.locked)

    def write(self, name, value):
        with self.lock:
            if name == "locked":
                self.locked = bool(value)
                self.held_elsewhere = False
                self.grant_at = None
                if self.locked:
                    self.kept_alive_at = time.monotonic()
            elif name == "keepalive":
                if value and self.sim.grant:
                    self.kept_alive_at = time.monotonic()
                    if not self.locked and self.grant_at is None:
                        self.grant_at = self.kept_alive_at + self.sim.grant_delay
            elif name == "status":
                self.status = int(value)
            elif name == "devices":
                self.devices = value.decode() if isinstance(value, bytes) else str(value)

    def read(self, name):
        if name == "locked":
            return self.read_locked()
        with self.lock:
            return {"status": self.status, "devices": self.devices, "keepalive": 0}[name]


class LiveNode(nodes.Node):
    """A node whose value is read from and written to its owner."""

    def __init__(self, path, kind, value_type, read, write=None):
        self.read, self.write = read, write
        self.live = False  # the base's constructor stores an initial value; that is no write
        super().__init__(path, kind, read(), value_type, read_only=write is None)
        self.live = True

    @property
    def value(self):
        return self.read()

    @value.setter
    def value(self, new):
        if self.live and self.write is not None:
            self.write(new)


class SyncDevice:
    def __init__(self, options):
        unknown = set(options) - DEVICE_KEYS - set(_personalities)
        if unknown:
            raise ValueError("unknown syncSim device keys %s" % sorted(unknown))
        self.id = options["id"].lower()
        self.devtype = options.get("devtype", "PX2")
        self.timebase = float(options.get("timebase", 1.0 / 60e6))
        if not self.timebase > 0:
            raise ValueError("syncSim timebase of %s must be above 0" % self.id)
        self.rate = float(options.get("timeRate", 1.0))
        self.fail_type = bool(options.get("failType", False))
        self.lock = threading.Lock()
        self.origin = time.monotonic()
        self.start = int(options.get("time", 0))

    def path(self, relative):
        return "/%s/%s" % (self.id, relative.lower())

    def time(self):
        with self.lock:
            return self.start + int((time.monotonic() - self.origin) * self.rate / self.timebase)

    def set_time(self, ticks):
        with self.lock:
            self.origin, self.start = time.monotonic(), int(ticks)

    def nodes(self):
        # A device that is not connected has no type to read.
        devtype = [] if self.fail_type else \
            [nodes.Node(self.path("features/devtype"), "bytes", self.devtype, STRING_TYPE, read_only=True)]
        return devtype + [
                nodes.Node(self.path("system/properties/timebase"), "double", self.timebase, DOUBLE_TYPE,
                           read_only=True),
                LiveNode(self.path("status/time"), "integer", INTEGER_TYPE, self.time, self.set_time)]


class SyncSimulation:
    """The groups and sync devices of one server, shared by all its connections."""

    def __init__(self, options):
        unknown = set(options) - OWN_KEYS - {k for _, keys in _personalities.values() for k in keys}
        if unknown:
            raise ValueError("unknown syncSim keys %s" % sorted(unknown))
        self.expiry = options.get("expiryMs", 5000) / 1000.0
        self.grant_delay = options.get("grantDelayMs", 0) / 1000.0
        self.grant = bool(options.get("grant", True))
        states = {int(k): v for k, v in options.get("groups", {}).items()}
        numbers = set(range(int(options.get("groupCount", 4)))) | set(states)
        self.groups = {n: Group(self, n, states.get(n, {})) for n in sorted(numbers)}
        self.devices = [SyncDevice(d) for d in options.get("devices", [])]
        ids = [d.id for d in self.devices]
        if len(set(ids)) != len(ids):
            raise ValueError("syncSim devices repeat an id: %s" % ids)
        self.connections_lock = threading.Lock()  # guards connections
        self.connections = set()  # the open sessions, for publish
        self.personalities = {}
        self.extra_nodes = []
        for raw, device in zip(options.get("devices", []), self.devices):
            for key, (make, group_keys) in _personalities.items():
                if key not in raw:
                    continue
                if key not in self.personalities:
                    self.personalities[key] = make(self, {k: options[k] for k in group_keys if k in options})
                self.extra_nodes += self.personalities[key].add(device, raw[key])

    def attach(self, connection):
        with self.connections_lock:
            self.connections.add(connection)

    def detach(self, connection):
        with self.connections_lock:
            self.connections.discard(connection)

    def publish(self, node):
        """Sends the node's value, unprompted, to every session that subscribed it (as a
        device's event reaches a subscriber)."""
        with self.connections_lock:
            connections = list(self.connections)
        for connection in connections:
            try:
                if not connection.subscribed(node.path):
                    continue
                body = node.value_bytes(device_ticks(node))
                connection.send_streamed(wire.frame(wire.MSG_VALUE, 0, wire.node_value(
                    node.value_type, node.path, body, node.count)))
            except (OSError, RuntimeError):
                pass  # a closing session, or one whose subscriptions change right now

    def device(self, device_id):
        for device in self.devices:
            if device.id == device_id.lower():
                return device
        raise KeyError(device_id)

    def group_nodes(self, group):
        out = []
        for name in GROUP_NODES:
            kind, value_type = ("bytes", STRING_TYPE) if name == "devices" else ("integer", INTEGER_TYPE)
            out.append(LiveNode("/qm/mds/groups/%d/%s" % (group.number, name), kind, value_type,
                                lambda name=name: group.read(name),
                                lambda value, name=name: group.write(name, value)))
        return out

    def install(self, table):
        with table.lock:
            for group in self.groups.values():
                for node in self.group_nodes(group):
                    table.nodes[node.path] = node
            for device in self.devices:
                for node in device.nodes():
                    table.nodes[node.path] = node
            for node in self.extra_nodes:
                table.nodes[node.path] = node


def from_config(options):
    """The sync simulation the script asks for, or None."""
    if options is None:
        return None
    load_personalities()
    return SyncSimulation(options)
