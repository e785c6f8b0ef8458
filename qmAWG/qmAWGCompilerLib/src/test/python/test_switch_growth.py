"""A switch compiles in time linear in its cases: a switch of 50,000 cases takes at most
twice the time of a straight-line program of as many statements. Both are compiled
through the compiler facade with the AWG module's settings (the probe in QM_FACADE_PROBE)
and both end with the error that they do not fit the device, after the whole road to the
image: evaluation, planning, optimisation and assembly.

A case label is a statement of its own, so a switch whose cases hold no statement (the
last one and the default hold one each) stands beside a program of 50,000 statements,
and a switch whose every case holds one beside a program of 100,000. The statements are
the same kind on both sides.

The measure is the CPU time the probe spends on each compilation (read from /proc before
and after it), both sides compiled by turns in the one probe process, so that a busy
machine slows both alike; the least of each side's rounds is compared. A switch of 50,000
cases used to take 15 to 20 s of CPU, some twenty times its straight-line program: the
test stops at the first switch past five times its program rather than wait for further
rounds."""
import os
import pathlib
import select
import subprocess

import pytest

PROBE = os.environ.get("QM_FACADE_PROBE")
pytestmark = pytest.mark.skipif(not PROBE, reason="QM_FACADE_PROBE not set")
CASES = 50000
ROUNDS = 3
TOO_LARGE = "program is too large to fit into memory - has "
# Any one compilation: far beyond what either side takes, short of ctest's time-out.
ANSWER_SECONDS = 240
TICK = os.sysconf("SC_CLK_TCK")


def sanitized():
    return PROBE is not None and b"__asan_init" in pathlib.Path(PROBE).read_bytes()


def switch_program(cases, with_statements):
    body = "".join(f"  case {k}: setUserReg(1, {k});\n" if with_statements else f"  case {k}:\n"
                   for k in range(cases))
    return ("var x = getUserReg(0);\nswitch (x) {\n" + body +
            "    setUserReg(1, 0);\n  default:\n    setUserReg(1, 1);\n}\n")


def straight_program(statements):
    return "var x = getUserReg(0);\n" + "".join(f"setUserReg(1, {k});\n" for k in range(statements))


class Probe:
    """One facade probe process, asked one compilation at a time."""

    def __init__(self):
        self.proc = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def cpu_seconds(self):
        fields = pathlib.Path(f"/proc/{self.proc.pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK  # utime and stime

    def compile(self, device, source, image):
        """(CPU seconds, answer fields with the hex texts decoded)."""
        before = self.cpu_seconds()
        self.proc.stdin.write(f"compile {device} 0 0 {source} {image}\n".encode())
        self.proc.stdin.flush()
        ready, _, _ = select.select([self.proc.stdout], [], [], ANSWER_SECONDS)
        if not ready:
            pytest.fail(f"no answer within {ANSWER_SECONDS} s for {source}")
        line = self.proc.stdout.readline().decode()
        seconds = self.cpu_seconds() - before
        fields = line.split()
        return seconds, [fields[0]] + [bytes.fromhex(f).decode() if f != "-" else f for f in fields[1:]]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


@pytest.fixture
def probe():
    made = Probe()
    try:
        yield made
    finally:
        if made.proc.poll() is None:
            made.proc.kill()
        made.proc.wait()


@pytest.mark.parametrize("device", ["VRZ", "TORVA"])
@pytest.mark.parametrize("with_statements", [False, True], ids=["cases-alone", "a-statement-in-each-case"])
def test_a_switch_of_50000_cases_takes_at_most_twice_a_straight_program_of_as_many_statements(
        tmp_path, probe, device, with_statements):
    if sanitized():
        pytest.skip("the address sanitizer's times say nothing of the plain build's")
    switch = tmp_path / "switch.seq"
    switch.write_text(switch_program(CASES, with_statements))
    straight = tmp_path / "straight.seq"
    straight.write_text(straight_program(2 * CASES if with_statements else CASES))
    image = tmp_path / "program.elf"
    times = {"switch": [], "straight": []}
    for _ in range(ROUNDS):
        for side, source in (("straight", straight), ("switch", switch)):
            seconds, answer = probe.compile(device, source, image)
            assert answer[0] == "error" and TOO_LARGE in answer[2], (side, answer)
            times[side].append(seconds)
        if times["switch"][-1] > 5 * max(times["straight"]):
            break
    probe.close()
    switch_time, straight_time = min(times["switch"]), min(times["straight"])
    assert switch_time <= 2 * straight_time, (
        f"switch of {CASES} cases {switch_time:.2f} s of CPU, straight-line program {straight_time:.2f} s "
        f"(rounds: {times})")
