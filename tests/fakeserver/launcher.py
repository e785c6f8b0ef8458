"""Starts the fake data server as a child process on 127.0.0.1 (port 0) and reads its
request log; shared by the fixtures of the server's own tests and of the extension's.
Options: kind, revision, script (a dict, written as the server's JSON script) and
extra_args (further command-line options, e.g. ["--resonance", "2000,5,1,0"]).
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_server.py")
# The server is killed with the test process however that ends (a crash or a sanitizer's
# abort runs no clean-up): left behind, it would keep serving, and keep open whatever
# output it shares with the test.
_SETPRIV = shutil.which("setpriv")
_DIE_WITH_PARENT = [_SETPRIV, "--pdeathsig", "KILL", "--"] if _SETPRIV else []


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
    def __init__(self, kind="new", revision=64471, script=None, extra_args=()):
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
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
                said = f.read()
            self.stop()
            raise RuntimeError("fake server did not start: %r; its error output: %s" % (line, said))
        self.host = "127.0.0.1"
        self.port = int(line.split()[1])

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
