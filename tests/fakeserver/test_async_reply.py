"""The fake server answers a tagged request for poll data with the value and a
value-type-50 reply record carrying the request's tag."""

import struct

import wire
from test_fake_server import Client


def read_value_message(client):
    msg_type, ref, block = client.read()
    assert (msg_type, ref) == (wire.MSG_VALUE, 0)
    value_type, count, path_length = struct.unpack_from("<HIH", block)
    path = block[8:8 + path_length].decode()
    return value_type, count, path, block[8 + path_length:]


def test_tagged_get_as_poll_data(fake_server):
    c = Client(fake_server)
    c.request(30, 0, wire.text("/qm/test/double") + struct.pack("<I", 0x01020304))
    assert read_value_message(c)[:3] == (1, 1, "/qm/test/double")
    value_type, count, path, records = read_value_message(c)
    assert (value_type, count, path, len(records)) == (50, 1, "/qm/asyncreply", 24)
    _, _, command, result, tag = struct.unpack("<QQHHI", records)
    assert (command, result, tag) == (6, 0, 0x01020304)
    c.request(30, 0, wire.text("/qm/nosuch") + struct.pack("<I", 9))
    _, _, _, records = read_value_message(c)
    assert struct.unpack("<QQHHI", records)[3:] == (0x8000, 9)
    c.close()
