"""A session whose data server is gone says so in the user's words: the connection to
host:port is lost and connect() brings it back. The first call tells what broke the link;
every call after it says the same at once, without waiting for a server that is gone."""

import re
import time

import pytest
from launcher import FakeServerHandle
from module_helpers import wait_for

# How the link can break, as the session's socket layer words it.
BROKEN_LINK = re.compile(r"(Remote error \d+ during waitAsync\(\) of (read|write)\.|Read error \d+ during waitAsync\(\)\."
                         r"|Write error \d+ during waitAsync\(\)\.|Connection reset by peer\.) ")
INVALID = "QMAPIConnectionException with status code: 32780. Connection invalid. "
REVISION = "/qm/about/revision"


@pytest.fixture
def own_server():
    """A fake server of the test's own, which the test may kill."""
    server = FakeServerHandle()
    try:
        yield server
    finally:
        server.stop()


def lost(server):
    return "Data server connection to %s:%d lost" % (server.host, server.port)


def failure_of(call):
    """The message of the RuntimeError that call raises, or None when it returns."""
    try:
        call()
    except RuntimeError as e:
        return str(e)
    return None


def test_a_killed_server_is_a_lost_connection_on_every_call(qm, own_server):
    daq = qm.qmDAQServer(own_server.host, own_server.port, 6)
    assert daq.getInt(REVISION) == 64471
    own_server.process.kill()
    own_server.process.wait()  # its sockets are closed once it is gone

    first = failure_of(lambda: daq.getDouble(REVISION))
    cause = BROKEN_LINK.match(first or "")
    assert cause, first
    assert first.startswith(cause.group(0) + lost(own_server) + ". "), first
    assert "connect()" in first

    advice = first[len(cause.group(0) + lost(own_server)):]
    for call in (lambda: daq.getInt(REVISION), lambda: daq.setDouble("/qm/test/double", 1.0), lambda: daq.sync(),
                 lambda: daq.poll(5.0, 100, 0, True), lambda: daq.listNodes("/")):
        # A poll that waited would take its 5 s; each call fails long before.
        started = time.monotonic()
        again = failure_of(call)
        assert time.monotonic() - started < 2.0
        assert again == INVALID + lost(own_server) + " (" + cause.group(0).rstrip() + ")" + advice


def test_connect_brings_a_dropped_session_back(qm, own_server):
    daq = qm.qmDAQServer(own_server.host, own_server.port, 6)
    own_server.drop_connections()
    # The server drops the link on its own time: calls answered before that do not fail.
    first = wait_for(lambda: failure_of(lambda: daq.getInt(REVISION)), "the dropped link to fail a call")
    assert lost(own_server) in first
    assert lost(own_server) in failure_of(lambda: daq.getInt(REVISION))
    daq.connect()
    assert daq.getInt(REVISION) == 64471
    assert daq.getConnectionAPILevel() == 6


def test_disconnect_is_no_lost_connection(qm, own_server):
    daq = qm.qmDAQServer(own_server.host, own_server.port, 6)
    daq.disconnect()
    # Nothing was lost: the user closed the session, and the message stays the plain one.
    assert failure_of(lambda: daq.getInt(REVISION)) == INVALID.rstrip()
