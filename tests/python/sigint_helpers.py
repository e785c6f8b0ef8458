"""Ctrl-C for the extension's tests: SIGINT sent to this process by another one.

A call that keeps the interpreter lock while it waits (connecting, a module's hand-over)
lets no other thread of this process run until it returns, so a timer thread could not
send the signal in time; a helper process can. It writes the time it sent the signal
(time.monotonic, the system's monotonic clock, the same in every process) before it
sends it, so that a test measures how long the call took to end after the signal.
"""

import contextlib
import os
import signal
import subprocess
import sys
import time

import pytest
from launcher import START_LIMIT, read_ready_line

# The helper: "listen" accepts one connection on a fresh port of 127.0.0.1 and says nothing
# on it (a data server that never says hello), "after S" waits S seconds; then it prints
# "SENT <time>" and interrupts its parent. It lives until its input closes.
_HELPER = r"""
import os, signal, socket, sys, time
parent = int(sys.argv[1])
if sys.argv[2] == "listen":
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    connection, _ = listener.accept()
else:
    time.sleep(float(sys.argv[3]))
print("SENT %r" % time.monotonic(), flush=True)
os.kill(parent, signal.SIGINT)
sys.stdin.read()
"""

# Ctrl-C ends every wait within this; the figure the library promises.
LATENCY = 0.5


class SigintSender:
    def __init__(self, *mode):
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}  # a sanitizer runtime is not for it
        # Its error output on a pipe of its own: one left behind would otherwise hold the
        # test's, and a helper that fails says why in the failure.
        self.process = subprocess.Popen([sys.executable, "-c", _HELPER, str(os.getpid())] + [str(m) for m in mode],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, env=env)
        self.delay = float(mode[1]) if mode[0] == "after" else 0.0
        self.port = int(self._line("PORT")) if mode[0] == "listen" else None

    def _line(self, word):
        return read_ready_line(self.process, "the SIGINT helper", word + " ", limit=START_LIMIT + self.delay)

    def sent_at(self):
        """When the helper sent the signal (waits for it)."""
        return float(self._line("SENT"))

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)
        self.process.stdout.close()
        self.process.stderr.close()


@contextlib.contextmanager
def sigint_while(armed):
    """For the span, SIGINT raises KeyboardInterrupt as Python's own handler does, but only
    while armed["now"] holds; later it is only noted, so that a call which does not end on
    the signal fails its test instead of ending the test run. Also where the test runner
    was started with SIGINT ignored."""
    def handler(signum, frame):
        if armed["now"]:
            raise KeyboardInterrupt
    previous = signal.signal(signal.SIGINT, handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


def interrupt(call, *mode):
    """Runs call() while a helper (mode "listen" or "after", seconds) sends SIGINT; checks
    that call ended with KeyboardInterrupt within LATENCY of the signal. With "listen",
    call gets the port of the helper's silent listener. With "after", a signal that came
    before the call even started proves nothing, and the attempt is made again."""
    for _ in range(5):
        armed = {"now": True}
        started = None
        returned = False
        with sigint_while(armed):
            sender = None
            try:
                try:
                    sender = SigintSender(*mode)
                    started = time.monotonic()
                    try:
                        call(sender.port) if mode[0] == "listen" else call()
                        returned = True
                        sender.sent_at()
                        sender.process.stdout.readline()  # the signal on its way interrupts this
                    finally:
                        armed["now"] = False
                except KeyboardInterrupt:
                    ended = time.monotonic()
                assert not returned, "the call ended by itself, not on the signal"
                sent = sender.sent_at() if started is not None else None
            finally:
                armed["now"] = False
                if sender is not None:
                    sender.close()
        if started is not None and sent >= started:
            assert ended - sent < LATENCY, "the call ended %.3f s after the signal" % (ended - sent)
            return
    pytest.fail("the signal came before the call each time")
