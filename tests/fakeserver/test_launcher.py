"""A test server that never starts ends its test with what it printed and why, instead of
hanging it or failing with nothing to read."""

import subprocess
import time

import pytest

from launcher import START_LIMIT, FakeServerHandle, StartFailures, read_ready_line

# Each server tells its process id on its error output first; what it prints there
# before the wait begins is waited for, however slowly a busy machine started it.
FAILED_STARTS = [
    pytest.param("printf 'half a line'; echo starting >&2; exec sleep 600", 0.3, "file", "starting",
                 ["test server did not start within 0.3 s", "its output: 'half a line'", "starting"],
                 id="silent until the limit"),
    pytest.param("printf partial; echo 'no such device' >&2; exit 3", START_LIMIT, "file", None,
                 ["test server exited with status 3 before it started", "its output: 'partial'", "no such device"],
                 id="exits at once with an error"),
    pytest.param("echo 'no such device' >&2; exit 3", START_LIMIT, "pipe", None,
                 ["test server exited with status 3 before it started", "no such device"],
                 id="error output on a pipe"),
    pytest.param("echo dying >&2; kill -KILL $$", START_LIMIT, "file", None,
                 ["test server was ended by signal 9 before it started", "its output: ''", "dying"],
                 id="ended by a signal"),
    pytest.param("echo 'usage: server'; exec sleep 600", START_LIMIT, "file", None,
                 ["test server printed a first line that does not begin with 'PORT '", "usage: server"],
                 id="another first line"),
    pytest.param("exec >&-; echo closed >&2; exec sleep 600", 0.3, "file", "closed",
                 ["test server closed its output and did not start within 0.3 s"],
                 id="closes its output and stays"),
]

def shell_server(script, stderr):
    return subprocess.Popen(["/bin/sh", "-c", 'echo "pid $$" >&2; ' + script], stdout=subprocess.PIPE,
                            stderr=stderr)


def file_holds(path, text):
    deadline = time.monotonic() + START_LIMIT
    while text not in path.read_text():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


@pytest.mark.parametrize("script, limit, error_output, printed_first, fragments", FAILED_STARTS)
def test_failed_start_says_why_with_the_servers_output(tmp_path, script, limit, error_output, printed_first,
                                                       fragments):
    stderr_path = tmp_path / "stderr.txt"
    with open(stderr_path, "wb") as stderr:
        process = shell_server(script, stderr if error_output == "file" else subprocess.PIPE)
    try:
        if printed_first is not None:
            assert file_holds(stderr_path, printed_first)
        started = time.monotonic()
        with pytest.raises(RuntimeError) as failure:
            read_ready_line(process, "test server", "PORT ", str(stderr_path) if error_output == "file" else None,
                            limit)
        waited = time.monotonic() - started
        # Nothing is left of the server that failed to start.
        assert process.returncode is not None
    finally:
        process.kill()
        process.wait()
        process.stdout.close()
        if process.stderr is not None:
            process.stderr.close()
    # A server that ended is told at once, not after the limit.
    assert waited < START_LIMIT / 2
    message = str(failure.value)
    for fragment in fragments + ["its error output: pid "]:
        assert fragment in message, message


def test_ready_line_leaves_what_follows_to_the_next_reader(tmp_path):
    # The SIGINT helper reads its port line here, and its later lines through its stdout.
    with open(tmp_path / "stderr.txt", "wb") as stderr:
        process = subprocess.Popen(["/bin/sh", "-c", "printf 'PORTS 4711 4712\\nSENT 1.5\\n'; exec sleep 600"],
                                   stdout=subprocess.PIPE, stderr=stderr, text=True)
    try:
        assert read_ready_line(process, "test server", "PORTS ") == "4711 4712"
        assert process.stdout.readline() == "SENT 1.5\n"
    finally:
        process.kill()
        process.wait()
        process.stdout.close()


@pytest.mark.parametrize("options, fragments", [
    ({"kind": "bogus"}, ["fake server exited with status 2 before it started", "invalid choice: 'bogus'"]),
    ({"start_limit": 0}, ["fake server did not start within 0 s", "its output: ''"]),
], ids=["exits at once", "not started within the limit"])
def test_fake_server_that_does_not_start_says_why(options, fragments):
    with pytest.raises(RuntimeError) as failure:
        FakeServerHandle(**options)
    for fragment in fragments:
        assert fragment in str(failure.value), str(failure.value)


def test_a_server_that_did_not_start_fails_the_next_tests_at_once():
    # Each waiting out the limit again, a file's tests outlasted ctest's time-out, and the
    # report of why went with them.
    starts = []

    def failing():
        starts.append("a")
        raise RuntimeError("fake server did not start within 120 s; its output: ''")

    failures = StartFailures()
    with pytest.raises(RuntimeError, match=r"^fake server did not start within 120 s; its output: ''$"):
        failures.start("a", failing)
    with pytest.raises(RuntimeError, match=r"^an earlier start of this server failed: fake server did not start"):
        failures.start("a", failing)
    assert starts == ["a"]
    assert failures.start("b", lambda: "started") == "started"
