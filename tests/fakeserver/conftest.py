"""pytest fixtures around the fake data server.

`fake_server` starts one server per test on 127.0.0.1, port 0, and yields a handle with
`host`, `port`, `frames()` (the request log, decoded), `lines()` (protocol lines) and
`sets()` (every set request: path, value, order).
A test chooses the server through `@pytest.mark.parametrize("fake_server", [...],
indirect=True)` with a dict {"kind", "revision", "script", "extra_args"} (extra_args:
further command-line options, e.g. ["--resonance", "2000,5,1,0"]).
"""

import json

import pytest

from launcher import FakeServerHandle, StartFailures

_start_failures = StartFailures()


@pytest.fixture
def fake_server(request):
    options = getattr(request, "param", None) or {}
    server = _start_failures.start(json.dumps(options, sort_keys=True), lambda: FakeServerHandle(**options))
    try:
        yield server
    finally:
        server.stop()
