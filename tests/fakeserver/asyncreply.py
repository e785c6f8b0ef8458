"""Asynchronous reply records (value type 50) that answer tagged requests."""

import struct

import wire

VALUE_TYPE_ASYNC_REPLY = 50
COMMAND_GET_AS_POLL_DATA = 6
# Node path of the reply events: a server node of its own, so that replies never land
# in the node of the value they answer.
REPLY_PATH = "/qm/asyncreply"


def record(timestamp, command, result, tag):
    """One 24-byte reply record: timestamp, sample timestamp, command, result, tag."""
    return struct.pack("<QQHHI", timestamp, timestamp, command, result, tag)


def message(path, records):
    """A reference-0 node-value message carrying the records."""
    return wire.frame(wire.MSG_VALUE, 0,
                      wire.node_value(VALUE_TYPE_ASYNC_REPLY, path, b"".join(records), len(records)))
