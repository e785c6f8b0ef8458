"""Fixtures of the Python extension's tests.

`fake_server` is tests/fakeserver/fake_server.py running on 127.0.0.1 (port 0), started
once per test file and option set and stopped when the session ends; the handle has
`host`, `port`, `records()`, `frames()`, `count()` and `requests(name)` (decoded
requests of one kind, in order). A test picks the server's script with
`@pytest.mark.parametrize("fake_server", [{"script": {...}}], indirect=True)`.
`server_port` is just the port. `qm` is the imported extension (PYTHONPATH must hold
<build>/python), `daq` a qmDAQServer connected to the fake server at API level 6.
"""

import json
import os
import sys

import pytest

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TESTS, "fakeserver"))
from launcher import FakeServerHandle, StartFailures  # noqa: E402


class FakeServer(FakeServerHandle):
    def count(self):
        """Number of frames logged so far: the start index of a test's own requests."""
        return len(self.frames())

    def requests(self, name=None):
        """Decoded requests (all, or those of one request name), in arrival order."""
        out = [r["decoded"] for r in self.frames() if "decoded" in r]
        return out if name is None else [r for r in out if r["request"] == name]


@pytest.fixture(autouse=True)
def normal_priority(monkeypatch):
    # Module workers would otherwise ask for real-time priority on the test machine.
    monkeypatch.setenv("QM_TEST_NORMAL_PRIORITY", "1")


# Starting a server costs far more than most tests, so the tests of one file share
# the server of each option set; tests therefore look only at the requests logged
# since they started (see `count`) and never at values an earlier test may have set.
_servers = {}
_start_failures = StartFailures()


@pytest.fixture(scope="session")
def _server_pool():
    try:
        yield _servers
    finally:
        for server in _servers.values():
            server.stop()
        _servers.clear()


@pytest.fixture
def fake_server(request, _server_pool):
    options = getattr(request, "param", None) or {}
    key = (request.module.__name__, json.dumps(options, sort_keys=True))
    server = _server_pool.get(key)
    if server is None or server.process.poll() is not None:
        if server is not None:
            server.stop()  # it died: its log goes with it
        server = _server_pool[key] = _start_failures.start(key, lambda: FakeServer(**options))
    yield server


@pytest.fixture
def server_port(fake_server):
    yield fake_server.port


@pytest.fixture(scope="session")
def qm():
    import qmPython
    return qmPython


@pytest.fixture
def daq(qm, fake_server):
    return qm.qmDAQServer(fake_server.host, fake_server.port, 6)
