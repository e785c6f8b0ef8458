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
import subprocess
import tempfile

import pytest

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.path.join(TESTS, "fakeserver", "fake_server.py")
PYTHON = "/usr/bin/python3"


class FakeServer:
    def __init__(self, kind="new", revision=64471, script=None):
        self.folder = tempfile.TemporaryDirectory(prefix="qmpython-fakeserver-")
        self.log = os.path.join(self.folder.name, "requests.log")
        args = [PYTHON, "-B", SERVER, "--kind", kind, "--revision", str(revision), "--log", self.log]
        if script is not None:
            path = os.path.join(self.folder.name, "script.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(script, f)
            args += ["--script", path]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("fake server did not start: %r" % line)
        self.host = "127.0.0.1"
        self.port = int(line.split()[1])

    def records(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def frames(self):
        return [r for r in self.records() if r["event"] == "frame"]

    def count(self):
        """Number of frames logged so far: the start index of a test's own requests."""
        return len(self.frames())

    def requests(self, name=None):
        """Decoded requests (all, or those of one request name), in arrival order."""
        out = [r["decoded"] for r in self.frames() if "decoded" in r]
        return out if name is None else [r for r in out if r["request"] == name]

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.folder.cleanup()


# Starting a server costs far more than most tests, so the tests of one file share
# the server of each option set; tests therefore look only at the requests logged
# since they started (see `count`) and never at values an earlier test may have set.
_servers = {}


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
        server = _server_pool[key] = FakeServer(**options)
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
