"""Devices whose settings a client reads, saves and loads back: typed setting nodes in
a fixed listing order, read-only nodes beside them, and vector nodes that go out in
several frames and take uploads.

Enabled by the script key "settingsDevices": "default" (the two devices of
DEFAULT_DEVICES) or a list of device objects:
  id        "devN"
  devtype   text of features/devtype
  options   text of features/options (as the device keeps it: names on lines)
  nodes     [node, ...] in the order the device lists them; a node object:
              path         relative to the device ("sigouts/0/on")
              kind         "integer", "double", "complex", "string" or "vector"
              value        the number ([re, im] for complex; the text for string)
              readOnly     true: not a setting (left out of settings-only listings and gets)
              elementType  vector element type 0 to 6
              values       vector elements (types 0 to 5)
              text, zero   text of a type-6 vector; zero false: sent without its zero byte
              failed       true: the vector goes out as a failed transfer
              frameBytes   bytes per frame of the vector (a multiple of 4; default 8)

Listings (recursive) of a device path list its nodes in their own order, upper case;
with the settings-only flag (8) the read-only ones are left out. getNodes does the
same. Every other request is the node table's: gets, byte gets and sets of every mode
(the set log, rules and error replies work as for any node). A complete upload to a
vector node replaces its value and joins the set log with code 31 and the bytes in hex.
"""

import struct
import threading

import nodes
import wire

LIST_SETTINGS_ONLY = 8
VECTOR_VALUE_TYPE = 67
KIND_TYPES = {"integer": 33, "double": 32, "complex": 34, "string": 38}

# Two devices of different families and options: dev1 (PX2 family, impedance and box
# options) and dev2 (another family with the PID option), with a third, dev3, whose
# option text holds only white space.
DEFAULT_DEVICES = [
    {"id": "dev1", "devtype": "PX2LI", "options": "IA\nBOX\n", "nodes": [
        {"path": "sigouts/0/autorange", "kind": "integer", "value": 1},
        {"path": "sigouts/0/on", "kind": "integer", "value": 1},
        {"path": "sigouts/0/range", "kind": "double", "value": 1.5},
        {"path": "extrefs/0/enable", "kind": "integer", "value": 1},
        {"path": "imps/0/enable", "kind": "integer", "value": 1},
        {"path": "inputpwas/0/inputinterlock", "kind": "integer", "value": 1},
        {"path": "pids/0/enable", "kind": "integer", "value": 1},
        {"path": "plls/0/enable", "kind": "integer", "value": 1},
        {"path": "demods/0/rate", "kind": "double", "value": 1674.0},
        {"path": "demods/0/phaseshift", "kind": "double", "value": 0.1},
        {"path": "status/time", "kind": "integer", "value": 7, "readOnly": True},
        {"path": "zctrls/0/offset", "kind": "complex", "value": [1.5, -2.25]},
        {"path": "awgs/0/bytes", "kind": "vector", "elementType": 0, "values": [1, 200]},
        {"path": "awgs/0/words", "kind": "vector", "elementType": 1, "values": [1, 65535, 300]},
        {"path": "awgs/0/longs", "kind": "vector", "elementType": 2, "values": [4000000000, 5]},
        {"path": "awgs/0/huge", "kind": "vector", "elementType": 3, "values": [18446744073709551615, 0]},
        {"path": "awgs/0/floats", "kind": "vector", "elementType": 4, "values": [0.5, -1.25]},
        {"path": "awgs/0/waveform", "kind": "vector", "elementType": 5, "values": [1, 2.5, 1 / 3.0],
         "frameBytes": 8},
        {"path": "system/label", "kind": "vector", "elementType": 6, "text": "abc"},
        {"path": "system/rawlabel", "kind": "vector", "elementType": 6, "text": "xyz", "zero": False},
        {"path": "system/broken", "kind": "vector", "elementType": 5, "values": [1.0], "failed": True},
        {"path": "system/name", "kind": "string", "value": "bench 7"},
        {"path": "sigouts/0/amplitude", "kind": "double", "value": 0.5},
    ]},
    {"id": "dev2", "devtype": "VRZLI", "options": "PID\n", "nodes": [
        {"path": "sigouts/0/range", "kind": "double", "value": 0.1},
        {"path": "pids/0/enable", "kind": "integer", "value": 1},
        {"path": "plls/0/enable", "kind": "integer", "value": 1},
        {"path": "demods/0/rate", "kind": "double", "value": 1000.0},
    ]},
    {"id": "dev3", "devtype": "VRZLI", "options": " \n ", "nodes": [
        {"path": "sigouts/0/range", "kind": "double", "value": 10.0},
    ]},
]


def vector_bytes(spec):
    element_type = spec["elementType"]
    if element_type not in wire.VECTOR_FORMATS:
        raise ValueError("settings vector %s: element type %r is not 0 to 6" % (spec["path"], element_type))
    if element_type == 6:
        text = spec.get("text", "").encode()
        return text + (b"\0" if spec.get("zero", True) else b"")
    fmt = "<%d%s" % (len(spec.get("values", [])), wire.VECTOR_FORMATS[element_type])
    return struct.pack(fmt, *spec.get("values", []))


class SettingsVectorNode(nodes.Node):
    """A vector setting: its value goes out in frames of frame_bytes; uploads replace it."""

    def __init__(self, path, element_type, data, frame_bytes=8, failed=False, read_only=False):
        super().__init__(path, "raw", b"", VECTOR_VALUE_TYPE, read_only=read_only)
        if frame_bytes <= 0 or frame_bytes % 4:
            raise ValueError("settings vector %s: frameBytes %r must be a positive multiple of 4" % (path, frame_bytes))
        self.lock = threading.Lock()  # guards element_type, data and partial
        self.element_type = element_type
        self.data = bytes(data)
        self.frame_bytes = frame_bytes
        self.failed = failed
        self.partial = None  # (element type, bytearray) of an upload under way

    def value_blocks(self, timestamp):
        with self.lock:
            data, element_type = self.data, self.element_type
        if self.failed:
            # A frame whose error word is set: the device could not deliver the vector.
            head = wire.VECTOR_HEADER.pack(1, 0, element_type, 0, 1, 0, 0, 0, 0)
            return [(1, wire.vector_value(timestamp, head))]
        return [(1, wire.vector_value(timestamp, f)) for f in wire.vector_frames(data, element_type, self.frame_bytes)]

    def value_bytes(self, timestamp):
        return self.value_blocks(timestamp)[0][1]

    def receive_chunk(self, req):
        """Takes one block of an upload: (status, the whole upload once complete, else None)."""
        if self.read_only:
            return nodes.STATUS_READ_ONLY, None
        element_type = req["elementType"]
        if element_type not in wire.VECTOR_FORMATS:
            return nodes.STATUS_GENERAL, None
        size = struct.calcsize("<" + wire.VECTOR_FORMATS[element_type])
        elements = bytes.fromhex(req["elements"])
        with self.lock:
            if req["offset"] == 0:
                self.partial = (element_type, bytearray())
            if self.partial is None or self.partial[0] != element_type or len(elements) != req["count"] * size or \
                    len(self.partial[1]) != req["offset"] * size:
                self.partial = None
                return nodes.STATUS_GENERAL, None
            self.partial[1].extend(elements)
            if req["offset"] + req["count"] < req["total"]:
                return 0, None
            self.element_type, self.data, self.partial = element_type, bytes(self.partial[1]), None
            self.failed = False
            return 0, self.data


def make_node(device_id, spec):
    path = "/%s/%s" % (device_id, spec["path"].strip("/").lower())
    kind = spec["kind"]
    read_only = spec.get("readOnly", False)
    if kind == "vector":
        return SettingsVectorNode(path, spec["elementType"], vector_bytes(spec), spec.get("frameBytes", 8),
                                  spec.get("failed", False), read_only)
    if kind not in KIND_TYPES:
        raise ValueError("settings node %s: unknown kind %r" % (path, kind))
    value = spec.get("value", 0)
    if kind == "complex":
        value = complex(value[0], value[1])
    return nodes.Node(path, "bytes" if kind == "string" else kind, value, KIND_TYPES[kind], read_only=read_only)


class SettingsDevice:
    def __init__(self, options):
        unknown = set(options) - {"id", "devtype", "options", "nodes"}
        if unknown:
            raise ValueError("unknown settingsDevices keys %s" % sorted(unknown))
        self.id = options["id"].lower()
        self.nodes = [make_node(self.id, spec) for spec in options.get("nodes", [])]
        base = "/" + self.id + "/features/"
        # Read-only beside the settings; a client reads the time base with every get.
        self.features = [nodes.Node(base + "devtype", "bytes", options.get("devtype", ""), 38, read_only=True),
                         nodes.Node(base + "options", "bytes", options.get("options", ""), 38, read_only=True),
                         nodes.Node("/" + self.id + "/clockbase", "double", nodes.CLOCKBASE, 1, read_only=True),
                         nodes.Node("/" + self.id + "/system/properties/timebase", "double", 1.0 / nodes.CLOCKBASE, 1,
                                    read_only=True)]

    def listed(self, path, flags):
        """The device's nodes at or below path, in the device's order."""
        prefix = "/" + path.lower().strip("/")
        found = [n for n in self.nodes + self.features if n.path == prefix or n.path.startswith(prefix + "/")]
        if flags & LIST_SETTINGS_ONLY:
            found = [n for n in found if not n.read_only]
        return found


class SettingsDevices:
    """The settings devices of one server; their nodes also live in the node table."""

    def __init__(self, config):
        self.devices = [SettingsDevice(d) for d in (DEFAULT_DEVICES if config == "default" else config)]

    def install(self, table):
        with table.lock:
            for device in self.devices:
                for node in device.nodes + device.features:
                    table.nodes[node.path] = node

    def device_of(self, path):
        first = path.lower().strip("/").split("/")[0]
        return next((d for d in self.devices if d.id == first), None)

    def reply(self, table, code, ref, req):
        """Frames of a recursive listing or a getNodes of a settings device; None otherwise."""
        if code not in (2, 37) or "*" in req.get("path", "") or "," in req.get("path", ""):
            return None
        device = self.device_of(req.get("path", ""))
        flags = req.get("flags", 0)
        if device is None or (code == 2 and not flags & nodes.LIST_RECURSIVE):
            return None
        found = device.listed(req["path"], flags)
        if code == 2:
            return [wire.frame(wire.MSG_LIST, ref, "\n".join(n.path.upper() for n in found).encode() + b"\0")]
        frames = [wire.frame(wire.MSG_GET_NODES_COUNT, ref, struct.pack("<I", len(found)))]
        for node in found:
            blocks = node.value_blocks(table.timestamp(node.path))
            frames += [wire.frame(wire.MSG_VALUE, ref, wire.node_value(node.value_type, node.path, body, count))
                       for count, body in blocks]
        return frames + [wire.frame(wire.MSG_GET_NODES_END, ref)]


def from_config(config):
    return SettingsDevices(config) if config is not None else None
