"""Starts the fake data server as a child process on 127.0.0.1 (port 0) and reads its
request log; shared by the fixtures of the server's own tests and of the extension's.
Options: kind, revision, script (a dict, written as the server's JSON script) and
extra_args (further command-line options, e.g. ["--resonance", "2000,5,1,0"]).
`read_ready_line` waits, within `START_LIMIT`, for the line any test server prints once
it is ready.
"""

import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_server.py")
# The server is killed with the test process however that ends (a crash or a sanitizer's
# abort runs no clean-up): left behind, it would keep serving, and keep open whatever
# output it shares with the test.
_SETPRIV = shutil.which("setpriv")
_DIE_WITH_PARENT = [_SETPRIV, "--pdeathsig", "KILL", "--"] if _SETPRIV else []

# How long a test's server may take to print its ready line, in seconds. A healthy start
# takes a fraction of a second, but an interpreter importing numpy on two cores that four
# test jobs kept busy once took more than 20 s. Only a server that will never start meets
# the limit, so it stands far above any start seen: reaching it costs a hung server's test
# two minutes, while a lower one would fail healthy starts on a loaded machine.
START_LIMIT = 120.0

# The most of a server's output and of its error output that a failed start quotes: a
# traceback's end fits, and a server that printed without end cannot swell the message.
_MAX_QUOTED = 16384


def _last(text):
    return text if len(text) <= _MAX_QUOTED else "[...]" + text[-_MAX_QUOTED:]


def read_ready_line(process, name, prefix, stderr_path=None, limit=START_LIMIT):
    """The rest of the first line `process` prints on its standard output (a pipe), which
    must begin with `prefix`. Waits at most `limit` seconds. When the limit passes, the
    process ends first or its first line is another, the process is killed and
    RuntimeError says which (`name` standing for it), with what it printed and its error
    output: the file `stderr_path`, or else its stderr pipe.

    Reads the descriptor a byte at a time, so that nothing after the line is taken from
    a later reader of `process.stdout`."""
    deadline = time.monotonic() + limit
    fd = process.stdout.fileno()
    waiting = select.poll()
    waiting.register(fd, select.POLLIN)
    output = b""
    while not output.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            _fail_start(process, name, "did not start within %g s" % limit, output, stderr_path)
        if not waiting.poll(left * 1000):
            continue
        byte = os.read(fd, 1)
        if byte:
            output = output[-_MAX_QUOTED:] + byte
            continue
        # The end of its output: it has ended, or is on its way out.
        try:
            status = process.wait(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            _fail_start(process, name, "closed its output and did not start within %g s" % limit, output,
                        stderr_path)
        if status >= 0:
            _fail_start(process, name, "exited with status %d before it started" % status, output, stderr_path)
        _fail_start(process, name, "was ended by signal %d before it started" % -status, output, stderr_path)
    line = output.decode("utf-8", "replace")
    if not line.startswith(prefix):
        _fail_start(process, name, "printed a first line that does not begin with %r" % prefix, output, stderr_path)
    return line[len(prefix):].rstrip("\n")


def _fail_start(process, name, why, output, stderr_path):
    process.kill()
    process.wait()
    if stderr_path is not None:
        with open(stderr_path, "rb") as f:
            errors = f.read()
    else:
        errors = process.stderr.read() if process.stderr is not None else b""
    if isinstance(errors, bytes):
        errors = errors.decode("utf-8", "replace")
    raise RuntimeError("%s %s; its output: %r; its error output: %s" % (
        name, why, _last(output.decode("utf-8", "replace")), _last(errors) or "(none)"))


class StartFailures:
    """The failed starts of one test run, by option set: the tests after the first that
    needs a server which did not start fail at once with its message. Each waiting out
    the start limit again, a file of tests would outlast ctest's time-out, and pytest's
    report of why would be lost with it."""

    def __init__(self):
        self._failed = {}

    def start(self, key, make):
        """make(), unless a start of the option set key failed before."""
        if key in self._failed:
            raise RuntimeError("an earlier start of this server failed: " + self._failed[key])
        try:
            return make()
        except RuntimeError as error:
            self._failed[key] = str(error)
            raise


def read_records(path):
    """The log's complete records; one the server is still appending is left for later."""
    if not os.path.exists(path):
        return []
    # One read of the bytes there are, cut after the last newline: iterating the file
    # line by line would go on reading while the server appends, and a record read in
    # two halves would come back as a torn first half (dropped) and a second half.
    with open(path, "rb") as f:
        data = f.read()
    complete = data[:data.rfind(b"\n") + 1].decode("utf-8")
    return [json.loads(line) for line in complete.splitlines()]


class FakeServerHandle:
    def __init__(self, kind="new", revision=64471, script=None, extra_args=(), start_limit=START_LIMIT):
        self.folder = tempfile.TemporaryDirectory(prefix="fakeserver-")
        self.log = os.path.join(self.folder.name, "requests.log")
        args = ["/usr/bin/python3", "-B", SERVER, "--kind", kind, "--revision", str(revision), "--log", self.log]
        if script is not None:
            path = os.path.join(self.folder.name, "script.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(script, f)
            args += ["--script", path]
        args += list(extra_args)
        # Its own error output: ctest reads a test's output until every writer closed it.
        self.stderr_path = os.path.join(self.folder.name, "stderr.txt")
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(_DIE_WITH_PARENT + args, stdout=subprocess.PIPE, stderr=stderr, text=True)
        try:
            self.port = int(read_ready_line(self.process, "fake server", "PORT ", self.stderr_path, start_limit))
        except BaseException:
            self.stop()
            raise
        self.host = "127.0.0.1"

    def records(self):
        return read_records(self.log)

    def frames(self):
        return [r for r in self.records() if r["event"] == "frame"]

    def sets(self):
        """Every set request received, in order of arrival: dicts with path (as sent),
        value (a number; [real, imag] for complex sets; hex for byte arrays and for the
        complete uploads to a simulated device's vector nodes, code 31), order, code,
        conn and time (the server's monotonic seconds at arrival)."""
        found = [r for r in self.records() if r["event"] == "set"]
        return sorted(({k: r[k] for k in ("path", "value", "order", "code", "conn", "time")} for r in found),
                      key=lambda r: r["order"])

    def lines(self):
        return [r["text"] for r in self.records() if r["event"] == "line" and r["complete"]]

    def drop_connections(self):
        """Drops every open connection, as a server that lost them would; it goes on
        listening. Returns at once: the drop itself happens on the server's time."""
        self.process.send_signal(signal.SIGUSR1)

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.folder.cleanup()
