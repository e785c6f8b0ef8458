"""Listings of subscribed nodes and the "*" unsubscribe, as the modules use them."""

import struct

import wire
from test_fake_server import Client

SUBSCRIBED_ONLY = 0x20
ABSOLUTE = 0x02


def listing(client, ref, path, flags):
    client.request(2, ref, wire.text(path) + struct.pack("<I", flags))
    msg_type, got_ref, body = client.read()
    assert (msg_type, got_ref) == (wire.MSG_LIST, ref)
    text = body.rstrip(b"\0").decode()
    return text.split("\n") if text else []


def test_subscribed_only_lists_the_connections_own_subscriptions(fake_server):
    c = Client(fake_server)
    other = Client(fake_server)
    c.request(11, 1, wire.text("/dev1000/demods/*/rate"))
    assert c.read()[:2] == (wire.MSG_SUBSCRIBED, 1)
    assert listing(c, 2, "/dev1000/demods/0", ABSOLUTE | SUBSCRIBED_ONLY) == ["/DEV1000/DEMODS/0/RATE"]
    assert listing(other, 1, "/dev1000/demods/0", ABSOLUTE | SUBSCRIBED_ONLY) == []
    assert len(listing(c, 3, "/dev1000/demods/0", ABSOLUTE)) == 3
    c.request(13, 4, wire.text("*"))
    assert c.read()[:2] == (wire.MSG_UNSUBSCRIBED, 4)
    assert listing(c, 5, "/dev1000/demods/0", ABSOLUTE | SUBSCRIBED_ONLY) == []
    c.close()
    other.close()
