"""The normal replies of the fake data server: one function per request code, each
returning the list of frames that answer a decoded request."""

import re
import struct

import asyncreply
import nodes
import wire


def error(ref, status):
    return [wire.frame(wire.MSG_ERROR, ref, wire.error_block(status))]


def value_message(table, node, ref, value_type=None, value_bytes=None):
    vt = node.value_type if value_type is None else value_type
    body = node.value_bytes(table.timestamp(node.path)) if value_bytes is None else value_bytes
    return wire.frame(wire.MSG_VALUE, ref, wire.node_value(vt, node.path, body, node.count))


def value_messages(table, node, ref):
    """The value messages of a node's value: several for a vector sent in blocks."""
    blocks = node.value_blocks(table.timestamp(node.path))
    return [wire.frame(wire.MSG_VALUE, ref, wire.node_value(node.value_type, node.path, body, count))
            for count, body in blocks]


def list_nodes(table, ref, req):
    return [wire.frame(wire.MSG_LIST, ref, table.list_text(req["path"], req.get("flags", 0)).encode() + b"\0")]


# listNodes flag: only the nodes this connection subscribed to.
LIST_SUBSCRIBED_ONLY = 0x20


def list_subscribed(table, ref, req, session):
    found = [n for n in table.below(req["path"]) if session.subscribed(n.path)]
    return [wire.frame(wire.MSG_LIST, ref, "\n".join(n.path.upper() for n in found).encode() + b"\0")]


def list_json(table, ref, req):
    return [wire.frame(wire.MSG_JSON, ref, table.list_json(req["path"]).encode() + b"\0")]


def get(table, ref, req):
    found = table.match(req["path"])
    frames = [wire.frame(wire.MSG_MATCH_COUNT, ref, struct.pack("<I", len(found)))]
    return frames + [m for n in found for m in value_messages(table, n, ref)]


def get_as_poll_data(table, ref, req):
    found = table.match(req["path"])
    frames = [wire.frame(wire.MSG_MATCH_COUNT, ref, struct.pack("<I", len(found)))]
    return frames + [m for n in found for m in value_messages(table, n, 0)]


def get_as_poll_data_async(table, ref, req):
    found = table.match(req["path"])
    result = 0 if found else nodes.STATUS_GENERAL
    reply = asyncreply.record(table.timestamp(), asyncreply.COMMAND_GET_AS_POLL_DATA, result, req["tag"])
    return [m for n in found for m in value_messages(table, n, 0)] + \
        [asyncreply.message(asyncreply.REPLY_PATH, [reply])]


# Set request code -> (kind of the value, value type of the reply's value messages).
SET_KINDS = {7: ("integer", 2), 19: ("integer", 2), 8: ("double", 1), 20: ("double", 1),
             48: ("complex", 34), 49: ("complex", 34), 9: ("bytes", 2), 21: ("bytes", 2)}


def streamed(table, session, nodes_changed):
    """Reference-0 value messages for the changed nodes the connection subscribed to."""
    out = []
    for node in nodes_changed:
        echo = table.echo(node)
        for n in [node] + ([echo] if echo is not None else []):
            if session.subscribed(n.path):
                out.append(value_message(table, n, 0))
    return out


def set_value(table, ref, req, code, session):
    kind, reply_type = SET_KINDS[code]
    if kind == "complex":
        value = complex(req["real"], req["imag"])
    elif kind == "bytes":
        value = bytes.fromhex(req["value"])
    else:
        value = req["value"]
    found = table.match(req["path"])
    applied = []
    for node in found:
        status, result = table.set_value(node, kind, value)
        if status:
            return error(ref, status)
        applied.append((node, result))
    frames = [wire.frame(wire.MSG_SET_COUNT, ref, struct.pack("<I", len(applied)))]
    for node, result in applied:
        if reply_type == 34:
            body = struct.pack("<Qdd", table.timestamp(node.path), result.real, result.imag)
        elif reply_type == 2:
            body = struct.pack("<q", int(result))
        else:
            body = struct.pack("<d", float(result))
        frames.append(value_message(table, node, ref, reply_type, body))
    return frames + streamed(table, session, [node for node, _ in applied])


def get_nodes(table, ref, req):
    # A comma- or line-separated list of paths selects the nodes of each, once.
    found = []
    for path in [p.strip() for p in re.split(r"[,\n]", req["path"]) if p.strip()]:
        for n in table.match(path) if "*" in path else table.below(path):
            if n not in found:
                found.append(n)
    frames = [wire.frame(wire.MSG_GET_NODES_COUNT, ref, struct.pack("<I", len(found)))]
    for n in found:
        if n.fail_status:
            frames.append(wire.frame(wire.MSG_ERROR, ref, struct.pack("<H", n.fail_status) + wire.text(n.path.upper())))
        else:
            frames += value_messages(table, n, ref)
    return frames + [wire.frame(wire.MSG_GET_NODES_END, ref)]


def vector_chunk(table, ref, req, session):
    """Acknowledges a block of a vector upload; a node that takes uploads (a VectorNode)
    stores it, and a completed upload joins the set log."""
    with table.lock:
        node = table.nodes.get(req["path"].lower())
    if node is None or not hasattr(node, "receive_chunk"):
        return [wire.frame(wire.MSG_VECTOR_ACK, ref)]
    status, complete = node.receive_chunk(req)
    if status:
        return error(ref, status)
    if complete is not None:
        session.log_write(31, req["path"], complete.hex())
    return [wire.frame(wire.MSG_VECTOR_ACK, ref)]


def connect_device(table, ref, req):
    table.add_device(req["serial"])
    return [wire.frame(wire.MSG_DEVICE_CONNECTED, ref)]


def disconnect_device(table, ref, req):
    table.remove_device(req["serial"])
    return [wire.frame(wire.MSG_DEVICE_DISCONNECTED, ref)]


def subscribe(table, ref, req, session):
    session.subscribe_after_reply(req["path"].lower())
    return [wire.frame(wire.MSG_SUBSCRIBED, ref)] if ref else []


def unsubscribe(table, ref, req, session):
    if req["path"] == "*":
        session.subscriptions.clear()  # "*" drops every subscription of the connection
    else:
        session.subscriptions.discard(req["path"].lower())
    return [wire.frame(wire.MSG_UNSUBSCRIBED, ref)] if ref else []


def transaction(table, ref, req):
    return [wire.frame(wire.MSG_TRANSACTION_CLOSED, ref)] if req["close"] else []


READ_CODES = frozenset({4, 5, 30, 37})

SIMPLE = {17: wire.MSG_UPDATED, 26: wire.MSG_SYNCED}
SESSION_HANDLERS = {11: subscribe, 28: subscribe, 13: unsubscribe, 29: unsubscribe, 31: vector_chunk}

HANDLERS = {
    2: list_nodes, 35: list_json, 4: get, 5: get_as_poll_data, 30: get_as_poll_data_async,
    37: get_nodes, 22: connect_device, 24: disconnect_device, 50: transaction,
}


def reply(table, code, ref, req, session):
    """Frames of the normal reply to a decoded request (maybe none); session is the
    connection (its subscriptions)."""
    if code in SET_KINDS:
        return set_value(table, ref, req, code, session)
    if code in SESSION_HANDLERS:
        return SESSION_HANDLERS[code](table, ref, req, session)
    if code == 2 and req.get("flags", 0) & LIST_SUBSCRIBED_ONLY:
        return list_subscribed(table, ref, req, session)
    if code in SIMPLE:
        return [wire.frame(SIMPLE[code], ref)]
    if code in HANDLERS:
        return HANDLERS[code](table, ref, req)
    return []  # 40: no reply

