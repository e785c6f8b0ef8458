"""A test tool that answers one request line with one answer line, driven from pytest.

The libraries' numeric oracles run their code in such a tool and compare its answers with
numpy, scipy or the C library; this is the conversation with it."""
import contextlib
import select
import subprocess


@contextlib.contextmanager
def line_probe(executable, timeout=60):
    """Starts the tool and yields ask(line) -> answer line; the tool must end cleanly."""
    proc = subprocess.Popen([executable], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def ask(line):
        proc.stdin.write(line + "\n")
        proc.stdin.flush()
        ready, _, _ = select.select([proc.stdout], [], [], timeout)
        assert ready, f"no answer to {line[:200]!r}"
        answer = proc.stdout.readline()
        assert answer, f"probe ended on {line[:200]!r} with {proc.poll()}"
        return answer.rstrip("\n")

    try:
        yield ask
    finally:
        proc.stdin.close()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    assert proc.returncode == 0
