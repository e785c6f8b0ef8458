#!/usr/bin/python3
"""Writes the seed inputs of the fuzz targets (corpus/<Target>/) from the project's own
test data: the fake data server's nodes, streams, scope shots and listings, the streams
of the Python poll tests, the module parameter document and the readers' unit-test
fixtures. Run it with Debian's interpreter after changing either side:

    /usr/bin/python3 fuzz/make_corpus.py

Inputs are laid out as the targets read them (FuzzedDataProvider): messages first, each
ended by a backslash and a line feed (a backslash inside doubled), then the targets'
parameters, whose bytes are taken from the end (the first parameter last).
Files of other names in the corpus folders (inputs of findings) are left alone.
"""

import json
import os
import re
import struct
import sys
import zlib
from xml.etree import ElementTree

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "tests", "fakeserver"), os.path.join(ROOT, "tests", "python")]

import asyncreply  # noqa: E402
import nodes  # noqa: E402
import scope_frames  # noqa: E402
import streaming  # noqa: E402
import test_server_poll  # noqa: E402
import wire  # noqa: E402

CORPUS = os.path.join(ROOT, "fuzz", "corpus")
PREFIX = "seed-"  # the files this script owns
TIMESTAMP = 123456789

# API level choices of the targets, in their order: index 3 is level 6.
LEVEL_1, LEVEL_4, LEVEL_6 = 0, 1, 3


def messages(items):
    return b"".join(bytes(m).replace(b"\\", b"\\\\") + b"\\\n" for m in items)


def tail(*values):
    """Parameter bytes as FuzzedDataProvider takes them: (value, byte count) pairs in the
    order the target consumes them; each little-endian, the first at the very end. The
    byte count is the provider's: the integer's size for a full range, else as many
    bytes as the range (max - min) needs."""
    out = b""
    for value, width in reversed(values):
        out += value.to_bytes(width, "little")
    return out


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, PREFIX + name), "wb") as f:
        f.write(data)


def clear(target):
    folder = os.path.join(CORPUS, target)
    if os.path.isdir(folder):
        for name in os.listdir(folder):
            if name.startswith(PREFIX):
                os.remove(os.path.join(folder, name))


def node_values(spec):
    """The node-value payloads of a fake-server stream."""
    return [wire.node_value(vt, spec["path"], body, count) for vt, count, body in streaming.KINDS[spec["kind"]](spec)]


def table_values(table, paths):
    return [wire.node_value(n.value_type, n.path, n.value_bytes(TIMESTAMP), n.count) for n in table.match(paths)]


def raw(path, value_type, records):
    return wire.node_value(value_type, path, b"".join(records), len(records))


# Shots of the fake server shaped as the tracker's unit tests shape theirs.
SHOTS = {
    "default": {},
    "two-per-message": {"framesPerMessage": 2},
    "single-frame": {"totalFrames": 1, "preTrigger": 8},
    "extended-encoding": {"encoding": 6, "totalFrames": 2},
    "packed-12-bit": {"encoding": 1, "dwords": 6, "seed": 3},
    "packed-24-bit": {"encoding": 3, "dwords": 6, "seed": 3},
    "old-form": {"oldForm": True},
    "padded-two-channels": {"control": 0x0003, "dwords": 100, "totalFrames": 10, "length": 1600,
                            "preTrigger": 1000, "triggerBefore": 599},
    "dropped-frame": {"totalFrames": 4, "length": 32, "triggerBefore": 27, "drop": [1], "framesPerMessage": 1},
    "foreign-frame": {"totalFrames": 4, "foreign": [2], "framesPerMessage": 1},
}


def scope_shots():
    out = {}
    for name, shot in SHOTS.items():
        spec = {"path": "/dev1000/scopes/0/wave", "kind": "scope", "shots": [shot]}
        out[name] = node_values(spec)
    return out


def frame_decoder():
    table = nodes.NodeTable()
    streams = [wire.frame(wire.MSG_VALUE, 0, m) for s in test_server_poll.STREAMS[:5] for m in node_values(s)]
    replies = [
        wire.frame(wire.MSG_JSON, 3, table.list_json("/qm/test").encode() + b"\0"),
        wire.frame(wire.MSG_LIST, 4, table.list_text("/dev1000").encode() + b"\0"),
        wire.frame(wire.MSG_MATCH_COUNT, 5, struct.pack("<I", 1)),
        wire.frame(wire.MSG_ERROR, 6, wire.error_block(nodes.STATUS_READ_ONLY)),
        wire.frame(wire.MSG_SYNCED, 7),
        wire.frame(wire.MSG_VECTOR_ACK, 8),
    ]
    # Cut counts and offsets: none; two cuts inside headers; many small pieces.
    cuts = {"whole": [], "cut-in-headers": [5, 20], "small-pieces": [7, 1, 13, 2, 40, 3, 64, 1]}
    for name, stream in (("streams", b"".join(streams)), ("replies", b"".join(replies))):
        for cut_name, offsets in cuts.items():
            params = [(len(offsets), 1)] + [(o, 2) for o in offsets]
            write("FrameDecoderFuzz", "%s-%s" % (name, cut_name), stream + tail(*params))


def node_values_target():
    table = nodes.NodeTable()
    groups = {
        "server-nodes": table_values(table, "/qm/test/*"),
        "device-nodes": table_values(table, "/dev1000/*/*") + table_values(table, "/dev1000/*/*/*"),
        "async-reply": [wire.node_value(asyncreply.VALUE_TYPE_ASYNC_REPLY, asyncreply.REPLY_PATH,
                                        asyncreply.record(TIMESTAMP, asyncreply.COMMAND_GET_AS_POLL_DATA, 0, 7), 1)],
    }
    for spec in test_server_poll.STREAMS:
        if spec["kind"] != "scope":
            groups["stream-" + spec["path"].strip("/").replace("/", "-")] = node_values(spec)
    # Kinds no fake-server script streams yet, with the record layouts the unit tests use:
    # tree changes: action and 32-byte name, with a timestamp in front and 4 bytes of
    # padding behind in the timestamped form.
    name = b"/dev1000/demods/0".ljust(32, b"\0")
    groups["tree-changes"] = [raw("/zi/devices", 16, [struct.pack("<I", 1) + name] * 2),
                              raw("/zi/devices", 48, [struct.pack("<QI", TIMESTAMP, 2) + name + bytes(4)])]
    polled, got, fill_detect, throw = 1, 0, 1 | 2 | 4, 1 | 4 | 8
    for group, items in groups.items():
        write("NodeValuesFuzz", group, messages(items) + tail((LEVEL_6, 1), (polled, 1)))
    # The get path, the sample-loss options and an older level, on a few of them.
    write("NodeValuesFuzz", "server-nodes-got", messages(groups["server-nodes"]) + tail((LEVEL_6, 1), (got, 1)))
    write("NodeValuesFuzz", "server-nodes-level-4", messages(groups["server-nodes"]) + tail((LEVEL_4, 1), (got, 1)))
    demods = groups["stream-dev1000-demods-0-sample"]
    write("NodeValuesFuzz", "demods-fill-detect", messages(demods) + tail((LEVEL_6, 1), (fill_detect, 1)))
    write("NodeValuesFuzz", "demods-throw", messages(demods) + tail((LEVEL_6, 1), (throw, 1)))


def scope_target():
    shots = {name: [m[2:] for m in items] for name, items in scope_shots().items()}  # the target adds the type
    for name, bodies in shots.items():
        write("ScopeFramesFuzz", name, messages(bodies) + tail((LEVEL_6, 1), (0, 4)))
    # The layouts of the older levels, and the continuation time-out passing after the first message.
    write("ScopeFramesFuzz", "default-level-4", messages(shots["default"]) + tail((LEVEL_4, 1), (0, 4)))
    write("ScopeFramesFuzz", "default-level-1", messages(shots["default"]) + tail((LEVEL_1, 1), (0, 4)))
    write("ScopeFramesFuzz", "dropped-frame-timeout", messages(shots["dropped-frame"]) + tail((LEVEL_6, 1), (1, 4)))


def vector_target():
    head = 2 + 4 + 2 + len("/qm/s/vector")
    for etype, values, frame_bytes in ((2, [1, 2, 3, 4, 5], 8), (5, [0.5, -1.5, 2.5], 16), (0, list(range(11)), 4),
                                        (6, list(b"some text\0"), 4), (1, [7, 8, 9], 8)):
        spec = {"path": "/qm/s/vector", "kind": "vector", "elementType": etype, "values": values,
                "frameBytes": frame_bytes}
        frames = [m[head:] for m in node_values(spec)]
        write("VectorTransferFuzz", "type-%d" % etype, messages(frames) + tail((LEVEL_6, 1), (0, 8)))
        write("VectorTransferFuzz", "type-%d-poll-per-frame" % etype,
              messages(frames) + tail((LEVEL_6, 1), ((1 << 64) - 1, 8)))
    # A device's error reply (frame length 4) and a failed transfer (frame length 0).
    write("VectorTransferFuzz", "error-replies",
          messages([struct.pack("<QHHH", TIMESTAMP, 4, 0x0005, 0), struct.pack("<QH", TIMESTAMP, 0)])
          + tail((LEVEL_6, 1), (0, 8)))


def c_strings(path, pattern):
    """The C string literals of a unit-test table, unescaped."""
    with open(os.path.join(ROOT, path)) as f:
        source = f.read()
    return [bytes(s, "ascii").decode("unicode_escape").encode("latin-1") for s in re.findall(pattern, source)]


def memory_file_target():
    contents = c_strings("qmCommons/src/test/cpp/MemoryFileTest.cpp", r'\{"[^"]*", "((?:[^"\\]|\\.)*)", kMemoryFile')
    # The unit test's cases, a few to a file (one per line), in its buffer of 32 bytes
    # (a size of 0 to 65536 takes three bytes).
    for i in range(0, len(contents), 4):
        write("MemoryFileFuzz", "test-cases-%02d" % i, b"\n".join(contents[i:i + 4]) + tail((32, 3)))


def node_props_target():
    with open(os.path.join(ROOT, "qmCommons/src/test/cpp/NodePropsTest.cpp")) as f:
        test_document = re.search(r'R"xml\((.*?)\)xml"', f.read(), re.S).group(1).encode()
    # The default and the first two rules of the module document: the whole one is too
    # long to mutate well.
    module = ElementTree.parse(os.path.join(ROOT, "qmInterface/qmCore/src/main/resources/ModuleNodeProps.xml"))
    root = module.getroot()
    for rule in list(root)[3:]:
        root.remove(rule)
    first = ElementTree.tostring(root)
    lookups = [b"common/save/directory", b"trigger/3/level", b"alpha/y/deep", b"common/other/x", b"empty/",
               b"sweep/start", b"sweep/averaging/tc", b"device"]
    write("NodePropsFuzz", "unit-test-document", messages([test_document] + lookups))
    write("NodePropsFuzz", "module-document-start", messages([first] + lookups))


def help_target():
    table = nodes.NodeTable()
    for name, path in (("server-test-nodes", "/qm/test"), ("device-demods", "/dev1000/demods"), ("nothing", "/none")):
        write("HelpJsonFuzz", name, table.list_json(path).encode())
    described = {"/DEV1000/SIGOUTS/0/ON": {"Node": "/DEV1000/SIGOUTS/0/ON", "Description": "Output on or off. " * 6,
                                           "Properties": "Read, Write, Setting", "Type": "Integer (64 bit)",
                                           "Unit": "None", "Options": {"0": "\"off\": Output off",
                                                                       "1": "\"on\": Output on"}}}
    write("HelpJsonFuzz", "options", json.dumps(described, indent=1).encode())


def discovery_target():
    server = {"uid": "uid-1", "type": "dataserver", "port": "8004", "apiVersion": "6", "serverVersion": "23.02",
              "minClientRev": "0", "devices": [{"serial": "DEV1000", "type": "VRZLI", "interfaces": ["1GbE", "USB"],
                                                "connected": "1GbE", "connectedServerUid": "uid-1", "available": "1",
                                                "owner": "", "status": "", "statusFlags": "0",
                                                "options": "\nMF\nPID\n", "firmwareRev": "65000",
                                                "minServRev": "64000", "lastRefresh": "12"}]}
    answers = {
        "one-server": {"request": "qm-discovery-answer", "version": "3", "id": "host-1", "servers": [server]},
        "devices-and-servers": {"request": "qm-discovery-answer", "version": "3", "id": "host-1",
                                "devices": [{"serial": "DEV2000", "type": "PX2"}],
                                "servers": [server, dict(server, uid="uid-2", type="DataServer", devices=[
                                    {"serial": "dev1000", "interfaces": ["PCIe"], "connected": ""}])]},
        "newer-version": {"request": "qm-discovery-answer", "version": 4, "id": "host-1", "servers": [{"uid": "v4"}]},
        "request-not-answer": {"request": "qm-discovery-request", "version": "3", "id": "host-1"},
    }
    for name, answer in answers.items():
        write("DiscoveryFuzz", name, messages([json.dumps(answer).encode() + b"\n"]))
    # Raw line feeds inside a string, as some servers send the options.
    text = json.dumps(answers["one-server"]).replace("\\n", "\n").encode()
    write("DiscoveryFuzz", "raw-line-feeds", messages([text, text]))


def mat_element_target():
    """MAT data elements laid out by hand: every element kind the reader knows, in the
    small and the normal form, and compressed (zlib) as MATLAB and scipy write them."""
    def tag(data_type, data, pad=True):
        out = struct.pack("<II", data_type, len(data)) + data
        return out + b"\0" * ((8 - len(out) % 8) % 8 if pad else 0)

    def small(data_type, data):
        return struct.pack("<HH", data_type, len(data)) + data.ljust(4, b"\0")

    def matrix(cls, rows, cols, name, *parts, flags=0):
        return tag(14, tag(6, struct.pack("<II", cls | flags, 0)) + tag(5, struct.pack("<ii", rows, cols)) +
                   tag(1, name) + b"".join(parts))

    empty = matrix(9, 0, 0, b"", tag(2, b""))
    doubles = matrix(6, 1, 3, b"x", tag(9, struct.pack("<3d", 1.0, 2.0, 3.0)))
    compact = matrix(6, 2, 3, b"", tag(2, bytes(range(1, 7))))
    complex_single = matrix(7, 1, 2, b"", tag(7, struct.pack("<2f", 1, 2)), tag(7, struct.pack("<2f", 3, -4)),
                            flags=0x800)
    int16 = matrix(10, 1, 2, b"ab", small(3, struct.pack("<2h", 1, -2)))
    logical = matrix(9, 1, 1, b"", small(2, b"\1"), flags=0x200)
    text = matrix(4, 1, 3, b"", tag(4, "abc".encode("utf-16-le")))
    utf8 = matrix(4, 1, 1, b"", small(16, "\u00e9".encode()))
    names = b"a\0\0bc\0"
    struct_1x2 = matrix(2, 1, 2, b"s", small(5, struct.pack("<i", 3)), tag(1, names), doubles, empty, int16, text)
    cell = matrix(1, 1, 3, b"", logical, utf8, compact)
    seeds = {
        "empty": empty,
        "doubles": doubles,
        "compact-doubles": compact,
        "complex-single": complex_single,
        "int16-small": int16,
        "logical": logical,
        "text": text + utf8,
        "struct": struct_1x2,
        "cell": cell,
        "numeric": tag(5, struct.pack("<3i", 1, 2, 3)) + small(3, struct.pack("<2h", 4, 5)),
        "compressed": tag(15, zlib.compress(struct_1x2), pad=False) + tag(15, zlib.compress(cell), pad=False),
        "compressed-padded": tag(15, zlib.compress(doubles, 1)),
    }
    for name, data in seeds.items():
        write("MatElementFuzz", name, data)


TARGETS = {
    "FrameDecoderFuzz": frame_decoder,
    "NodeValuesFuzz": node_values_target,
    "ScopeFramesFuzz": scope_target,
    "VectorTransferFuzz": vector_target,
    "MemoryFileFuzz": memory_file_target,
    "NodePropsFuzz": node_props_target,
    "HelpJsonFuzz": help_target,
    "DiscoveryFuzz": discovery_target,
    "MatElementFuzz": mat_element_target,
}

if __name__ == "__main__":
    for target, make in TARGETS.items():
        clear(target)
        make()
