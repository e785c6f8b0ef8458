"""Node table of the fake data server: typed values under /qm/ and simulated devices.

Paths are kept lower case; lookups ignore case. A "*" in a request path matches any
run of characters within one path level.
"""

import json
import re
import struct
import threading
import time

# Status codes of error replies.
STATUS_GENERAL = 0x8000
STATUS_READ_ONLY = 0x8013
STATUS_NOT_SUPPORTED = 0x801C

CLOCKBASE = 60000000.0

# listNodes flag bits that listings of the table honour.
LIST_RECURSIVE = 1
LIST_ABSOLUTE = 2


class Node:
    """One node: its wire value type, its value and its properties.

    kind: "double" (value types 1, 32), "integer" (2, 33), "complex" (34),
    "bytes" (7, 38) or "raw" (any value type; `value` holds the record bytes).
    """

    def __init__(self, path, kind, value, value_type, read_only=False, clamp=None, count=1,
                 description="", unit="", fail_status=0):
        self.path = path.lower()
        self.kind = kind
        self.value = value
        self.value_type = value_type
        self.read_only = read_only
        self.clamp = clamp
        self.count = count
        self.description = description
        self.unit = unit
        self.fail_status = fail_status  # non-zero: a high-level get reports this node as failed

    def coerce(self, value):
        """The value a write stores, after its clamp; a device may round a request to
        what its hardware can do."""
        return value

    def value_bytes(self, timestamp):
        vt = self.value_type
        if self.kind == "raw":
            return bytes.fromhex(self.value) if isinstance(self.value, str) else bytes(self.value)
        if self.kind == "double":
            body = struct.pack("<d", self.value)
        elif self.kind == "integer":
            body = struct.pack("<q", self.value)
        elif self.kind == "complex":
            body = struct.pack("<dd", self.value.real, self.value.imag)
        else:
            data = self.value if isinstance(self.value, bytes) else self.value.encode()
            body = struct.pack("<I", len(data)) + data
        if vt in (32, 33, 34, 38):
            body = struct.pack("<Q", timestamp) + body
        return body

    def value_blocks(self, timestamp):
        """[(record count, value bytes)] of the value messages that carry the value: one,
        except for a vector sent in several blocks."""
        return [(self.count, self.value_bytes(timestamp))]

    def describe(self):
        types = {"double": "Double", "integer": "Integer (64 bit)", "complex": "Complex Double",
                 "bytes": "QMVectorData", "raw": "Sample"}
        return {
            "Node": self.path.upper(),
            "Description": self.description,
            "Properties": "Read" if self.read_only else "Read, Write, Setting",
            "Type": types[self.kind],
            "Unit": self.unit,
        }


def default_device_nodes(serial):
    d = "/" + serial.lower()
    demod = struct.pack("<QddddIIdd", 1000, 0.5, -0.25, 1e6, 0.1, 3, 0, 0.0, 0.0)
    return [
        Node(d + "/clockbase", "double", CLOCKBASE, 1, read_only=True),
        Node(d + "/system/properties/timebase", "double", 1.0 / CLOCKBASE, 1, read_only=True),
        Node(d + "/demods/0/rate", "double", 1674.0, 32, clamp=(1.0, 14.0e6)),
        Node(d + "/demods/0/enable", "integer", 1, 33, clamp=(0, 1)),
        Node(d + "/demods/0/sample", "raw", demod, 3, read_only=True),
        Node(d + "/sigouts/0/amplitudes/0", "double", 0.5, 32, clamp=(0.0, 1.0)),
        Node(d + "/sigouts/0/on", "integer", 0, 33, clamp=(0, 1)),
        Node(d + "/features/devtype", "bytes", "VRZLI", 38, read_only=True),
        Node(d + "/impedance/0/value", "complex", complex(1.5, -2.25), 34),
        Node(d + "/status/time", "integer", 0, 2, read_only=True),
        Node(d + "/status/echowrite", "integer", 0, 2),
        Node(d + "/status/echoread", "integer", 0, 2, read_only=True),
    ]


def default_nodes():
    nodes = [
        Node("/qm/clockbase", "double", CLOCKBASE, 1, read_only=True),
        Node("/qm/about/revision", "integer", 64471, 2, read_only=True),
        Node("/qm/about/version", "bytes", "19.05", 7, read_only=True),
        Node("/qm/config/port", "integer", 8004, 2, read_only=True),
        Node("/qm/debug/level", "integer", 3, 2, clamp=(0, 6)),
        Node("/qm/test/double", "double", 2.7, 1),
        Node("/qm/test/negdouble", "double", -2.7, 32),
        Node("/qm/test/integer", "integer", 42, 33),
        Node("/qm/test/complex", "complex", complex(1.25, -0.5), 34),
        Node("/qm/test/bytes", "bytes", b"hello\x00world", 7),
        Node("/qm/test/string", "bytes", "some text", 38),
        Node("/qm/test/readonly", "double", 1.0, 32, read_only=True),
        Node("/qm/raw/system/usageevent", "bytes", b"", 7),
    ]
    return nodes + default_device_nodes("dev1000")


def node_from_json(item):
    kind = item["kind"]
    value = item.get("value")
    if kind == "complex":
        value = complex(value[0], value[1])
    elif kind == "bytes" and "hex" in item:
        value = bytes.fromhex(item["hex"])
    elif kind == "bytes" and "repeat" in item:
        value = bytes([item.get("fill", 0x5A)]) * item["repeat"]
    elif kind == "raw":
        value = item["hex"]
    clamp = tuple(item["clamp"]) if "clamp" in item else None
    return Node(item["path"], kind, value, item["valueType"], read_only=item.get("readOnly", False),
                clamp=clamp, count=item.get("count", 1), fail_status=item.get("failStatus", 0))


def pattern_regex(path):
    return re.compile("[^/]*".join(re.escape(p) for p in path.lower().split("*")) + r"\Z")


class NodeTable:
    """The server's nodes; shared by all connections, guarded by one lock."""

    def __init__(self, extra=None):
        self.lock = threading.Lock()  # guards nodes
        self.nodes = {n.path: n for n in default_nodes()}
        for item in extra or []:
            n = node_from_json(item)
            self.nodes[n.path] = n
        self.start = time.monotonic()
        self.clock_of = lambda path: None  # path -> the clock of its device, if it has its own

    def timestamp(self, path=None):
        """Ticks of now; by the clock of the path's device when that device has one."""
        clock = self.clock_of(path) if path is not None else None
        if clock is not None:
            return clock.ticks()
        return int((time.monotonic() - self.start) * CLOCKBASE)

    def match(self, path):
        """Nodes named by a path with optional "*" wildcards, in path order."""
        regex = pattern_regex(path)
        with self.lock:
            return [self.nodes[p] for p in sorted(self.nodes) if regex.match(p)]

    def below(self, path):
        """Nodes at or below a path (or matching a wildcard path), for listings."""
        prefix = path.lower().rstrip("/")
        if "*" in prefix:
            return self.match(prefix)
        with self.lock:
            return [self.nodes[p] for p in sorted(self.nodes)
                    if not prefix or p == prefix or p.startswith(prefix + "/")]

    def list_text(self, path, flags=0):
        """Leaf paths at or below path, as most tests want them; a path ending in "/"
        without the recursive flag gives its children instead (children_text), as the
        modules' channel discovery asks for them."""
        if path.endswith("/") and not flags & LIST_RECURSIVE and "*" not in path:
            return self.children_text(path, flags)
        if not path:
            # The top level: its names without the leading slash, as devices list them.
            with self.lock:
                names = sorted({p.split("/")[1] for p in self.nodes})
            return "\n".join(name.upper() for name in names)
        return "\n".join(n.path.upper() for n in self.below(path))

    def children_text(self, path, flags):
        """The names of path's children, numbers first in numeric order, upper case;
        their absolute paths with flag 2 (LIST_ABSOLUTE)."""
        prefix = "/" + path.lower().strip("/") + "/"
        with self.lock:
            children = {p[len(prefix):].split("/")[0] for p in self.nodes if p.startswith(prefix)}
        ordered = sorted(children, key=lambda name: (not name.isdigit(), int(name) if name.isdigit() else 0, name))
        if flags & LIST_ABSOLUTE:
            ordered = [prefix + name for name in ordered]
        return "\n".join(name.upper() for name in ordered)

    def list_json(self, path):
        return json.dumps({n.path.upper(): n.describe() for n in self.below(path)}, indent=1)

    def add_device(self, serial):
        with self.lock:
            for n in default_device_nodes(serial):
                self.nodes.setdefault(n.path, n)

    def remove_device(self, serial):
        prefix = "/" + serial.lower() + "/"
        with self.lock:
            for p in [p for p in self.nodes if p.startswith(prefix)]:
                del self.nodes[p]

    def echo(self, node):
        """The echo-read node that answers a write of an echo-write node, or None."""
        if not node.path.endswith("/status/echowrite"):
            return None
        with self.lock:
            target = self.nodes.get(node.path[:-len("echowrite")] + "echoread")
            if target is not None:
                target.value = node.value
            return target

    def set_value(self, node, kind, value):
        """Stores a set value; returns (status, applied value). Status 0 is success."""
        if node.read_only:
            return STATUS_READ_ONLY, None
        with self.lock:
            if kind == "bytes":
                if node.kind not in ("bytes", "raw"):
                    return STATUS_NOT_SUPPORTED, None
                node.value = value
                return 0, len(value)
            if (kind == "complex") != (node.kind == "complex"):
                return STATUS_NOT_SUPPORTED, None
            if node.kind == "double":
                value = float(value)
            elif node.kind == "integer":
                value = int(value)
            elif node.kind != "complex":
                return STATUS_NOT_SUPPORTED, None
            if node.clamp is not None and node.kind != "complex":
                value = min(max(value, node.clamp[0]), node.clamp[1])
            value = node.coerce(value)
            node.value = value
            return 0, value
