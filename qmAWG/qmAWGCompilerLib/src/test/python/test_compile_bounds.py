"""What one compilation may cost, measured in a process of its own: every case compiles one
program through the compiler facade with the AWG module's settings (the probe in
QM_FACADE_PROBE, one process per case), and the test reads the process's CPU time, page
faults and peak resident memory from the kernel (wait4) and holds them against the case's
bounds, beside the message the compilation must end with.

The time bound holds the compilation's own work, the process's user CPU time. The kernel's
share is mostly the zeroing of pages on their first touch, whose cost per page varies more
than tenfold on a busy virtual machine (7 µs quiet, 30 to 45 µs beside other builds): it is
bounded by the number of page faults instead, which the compilation alone decides.

The cases: the failing programs of the sequencer fuzz target's seed corpus and of the
issue that made the compiler stop early (each ends within a second), the legal programs
that reach the evaluation limit, waveforms past the device's memory, a filter past its
cost, and the largest legal waveform of each device family, whose compilation holds a
small multiple of its image. A probe built
with the address sanitizer is checked for the messages only: its time and memory say
nothing about the plain build's, and the cases at the evaluation limit are left out."""
import os
import pathlib
import resource
import select
import signal
import subprocess
import time

import pytest

PROBE = os.environ.get("QM_FACADE_PROBE")
pytestmark = pytest.mark.skipif(not PROBE, reason="QM_FACADE_PROBE not set")
ROOT = pathlib.Path(__file__).resolve().parents[5]
FUZZ_CORPUS = ROOT / "fuzz" / "corpus" / "SequencerCompileFuzz"
EVALUATION_LIMIT = "exceeded during program evaluation: loops or recursive calls unroll too far"
WAVEFORM_MEMORY = "samples for all waveforms of the program (the device's waveform memory)"
# Virtual memory of a case's process: far above what any case needs, so that a
# compilation that runs away ends with an allocation failure instead of taking the machine.
ADDRESS_SPACE = 3 << 30
# CPU time of a case's process: runaway work ends there however busy the machine is. The
# wall clock, at ten times that, only catches a process that waits without working.
CPU_LIMIT = 60
MB = 1 << 20
PAGE = os.sysconf("SC_PAGE_SIZE")


def sanitized():
    return PROBE is not None and b"__asan_init" in pathlib.Path(PROBE).read_bytes()


SANITIZED = sanitized() if PROBE else False


def compile_measured(tmp_path, device, program):
    """(answer fields decoded, its rusage) of one compilation."""
    source = tmp_path / "program.seq"
    source.write_bytes(program if isinstance(program, bytes) else program.encode())
    image = tmp_path / "program.elf"

    def limit():
        if not SANITIZED:
            resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))
            resource.setrlimit(resource.RLIMIT_CPU, (CPU_LIMIT, CPU_LIMIT + 1))

    proc = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=limit)
    proc.stdin.write(f"compile {device} 0 0 {source} {image}\n".encode())
    proc.stdin.close()
    wall_limit = 10 * CPU_LIMIT
    deadline = time.monotonic() + wall_limit
    answer = b""
    while True:
        ready, _, _ = select.select([proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            proc.kill()
            proc.wait()
            pytest.fail(f"no answer within {wall_limit} s")
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            break
        answer += chunk
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    assert proc.returncode != -signal.SIGXCPU, f"past the limit of {CPU_LIMIT} s of CPU"
    proc.stdout.close()
    assert proc.returncode == 0, answer
    fields = answer.decode().split()
    decoded = [fields[0]] + [bytes.fromhex(f).decode(errors="replace") if f != "-" else f for f in fields[1:]]
    return decoded, usage


def check_bounds(usage, cpu_bound, rss_bound):
    """User CPU within cpu_bound, peak resident memory within rss_bound, and page faults
    within two touches of each page that memory may hold (a compilation that keeps freeing
    and taking large blocks would pass the memory bound, not this one)."""
    if SANITIZED:
        return
    cpu, rss, faults = usage.ru_utime, usage.ru_maxrss * 1024, usage.ru_minflt + usage.ru_majflt
    assert cpu <= cpu_bound, f"{cpu:.2f} s of user CPU ({usage.ru_stime:.2f} s in the kernel), bound {cpu_bound} s"
    assert rss <= rss_bound, f"{rss / MB:.0f} MiB resident, bound {rss_bound / MB:.0f} MiB"
    fault_bound = int(2 * rss_bound) // PAGE
    assert faults <= fault_bound, f"{faults} page faults, bound {fault_bound}"


def fuzz_inputs():
    for path in sorted(FUZZ_CORPUS.iterdir()):
        data = path.read_bytes()
        if data:
            yield pytest.param(path.name, "TORVA" if data[0] & 1 else "VRZ", data[1:], id=path.name)


# The seeds that reach the module's evaluation limit or fill the device's waveform memory
# (the fuzz target's own limits are smaller): seconds each in the plain build, minutes and
# gigabytes under the address sanitizer.
AT_THE_MODULES_LIMITS = {"nested-repeats-changing-a-cvar", "nested-unrolled-loops", "recursive-calls-twice",
                         "repeat-changing-a-cvar", "waveform-joined-to-itself"}


@pytest.mark.parametrize("name,device,program", list(fuzz_inputs()))
def test_the_fuzz_seeds_end_within_their_bounds(tmp_path, name, device, program):
    """A failing seed ends within a second with its message; one that reaches the
    evaluation limit, or makes waveforms up to the device's memory before the next one
    passes it, within the bounds of those cases below; a passing one is left alone."""
    if SANITIZED and name in AT_THE_MODULES_LIMITS:
        pytest.skip("the module's limits take minutes under the address sanitizer")
    answer, usage = compile_measured(tmp_path, device, program)
    if answer[0] == "ok":
        return
    messages = answer[2]
    assert messages.strip(), answer
    # At the evaluation limit: 1.7 to 3.7 s of user CPU measured on a quiet machine, the most
    # memory (1.0 GiB) for a loop whose every iteration adds instructions; with the kernel's
    # share 2 to 7 s, and up to 11.5 s beside other builds at a load of 15 to 22. Up to the
    # device's memory: 0.5 s and 270 MiB (1.2 s and 1.2 GB while waveforms of ones were doubles).
    if EVALUATION_LIMIT in messages:
        check_bounds(usage, 20.0, 1500 * MB)
    elif WAVEFORM_MEMORY in messages:
        check_bounds(usage, 5.0, 1024 * MB)
    else:
        check_bounds(usage, 1.0, 512 * MB)


TWO_TYPOS = """cvar step;
for (step = 0; step < 8; Tstep++) {
  repeat (100) {
    waat(2000);
  }
}
"""
RECURSION = "void f(const n) { if (n > 0) { f(n - 1); f(n - 1); } } f(40);\n"
NESTED_REPEATS = "cvar c = 0;\nrepeat (100000) {\n  repeat (100000) {\n    c = c + 1;\n  }\n}\n"
DOUBLINGS = "wave w0 = ones(16);\n" + "".join(f"wave w{i} = join(w{i - 1}, w{i - 1});\n" for i in range(1, 41))
PAST_MEMORY = "wave w = zeros(134217729);\nplayWave(w);\n"
# A switch on a value known while compiling, with 5,000 defaults before 5,000 cases: each
# default after the first is an error. Every default used to look at every label after it
# again, up to the evaluation limit (whose error it then reported too) and past it through
# the limit's exception for each label: 61 s.
DEFAULTS = 5000
MANY_DEFAULTS = ("switch (3) {\n" + "".join(f"  default: setDIO({i});\n" for i in range(DEFAULTS)) +
                 "".join(f"  case {i + 10}: setDIO({i});\n" for i in range(DEFAULTS)) + "}\n")
# 2^21 samples through 1025 coefficients: one multiply-add per sample past the bound.
FILTER_PAST_ITS_COST = ("wave x = zeros(2097152);\nwave b = ones(1025);\nwave a = ones(1);\n"
                        "wave y = filter(b, a, x);\n")


@pytest.mark.parametrize("device,program,messages,cpu_bound,rss_bound", [
    # Measured at 0.03 s and 9 MiB; before the compiler stopped early, 42 s.
    ("VRZ", TWO_TYPOS, ["Compiler Error (line: 2): tried to access unknown variable 'Tstep'",
                        "Compiler Error (line: 4): calling unknown function 'waat'"], 1.0, 128 * MB),
    # Legal programs at the evaluation limit: 1.9 to 2.9 s of user CPU and 9 MiB (3.1 to 3.9 s
    # before the evaluation got cheaper per node, 18 s before the early stop); 3.5 to 4.4 s and
    # 225 MiB (7.4 to 8.3 s and 255 MiB before), and up to 5.5 s with two more compiler test
    # programs on the same four cores. Beside other builds at a load of 6 to 22 the recursion
    # took up to 7.7 s of CPU with the kernel's share: the bounds leave room for that.
    ("VRZ", NESTED_REPEATS, [EVALUATION_LIMIT], 10.0, 256 * MB),
    ("TORVA", RECURSION, [EVALUATION_LIMIT], 15.0, 512 * MB),
    # Forty doublings of a waveform: refused when the next would pass the device's memory,
    # before it is made. Waveforms of ones hold two bytes a sample: 270 MiB and 1.0 GiB
    # measured (1.2 and 4.7 GB while they were doubles), in 0.4 and 1.3 s of user CPU. With
    # the kernel's share the TORVA case took 3.2 s on a quiet machine and 12.5 s on a busy one.
    ("VRZ", DOUBLINGS, ["argument 1 (wave) of join out of range, positive overflow: 67108864 samples, with the "
                        "134217712 samples of the waveforms made before, exceed the limit of 134217728 samples"],
     10.0, 512 * MB),
    ("TORVA", DOUBLINGS, ["argument 2 (wave) of join out of range, positive overflow: 536870912 samples exceed the "
                          "limit of 268435456 samples of one waveform"], 10.0, 1536 * MB),
    # One waveform past the memory: refused before a sample is made.
    ("VRZ", PAST_MEMORY, ["argument 1 (length) of zeros out of range, positive overflow: 134217729 samples, with the 0 "
                          "samples of the waveforms made before, exceed the limit of 134217728 samples"],
     1.0, 128 * MB),
    # Refused before a multiply-add runs (the filter at the bound takes about 1.4 s).
    ("VRZ", FILTER_PAST_ITS_COST, ["argument 3 (x) of filter out of range, positive overflow: 2097152 samples through "
                                   "b of 1025 and a of 1 coefficients take 2149580800 multiply-adds, above the limit "
                                   "of 2147483648 of one filter"], 1.0, 128 * MB),
    # Measured at 0.24 s and 27 MiB. The line of each error is the one before its default's.
    ("VRZ", MANY_DEFAULTS, [f"Compiler Error (line: {n}): redefined default case" for n in range(2, DEFAULTS + 1)],
     1.0, 128 * MB),
], ids=["two-typos", "nested-repeats-at-the-evaluation-limit", "recursion-at-the-evaluation-limit",
        "forty-doublings", "forty-doublings-torva", "one-waveform-past-the-memory", "filter-past-its-cost",
        "many-defaults"])
def test_the_issues_cases_end_with_their_message_within_their_bounds(tmp_path, device, program, messages, cpu_bound,
                                                                     rss_bound):
    if SANITIZED and cpu_bound > 1.0:
        pytest.skip("a case of seconds takes minutes under the address sanitizer")
    answer, usage = compile_measured(tmp_path, device, program)
    assert answer[0] == "error", answer
    text = answer[2]
    for message in messages:
        assert message in text, text
    if messages[0].startswith("Compiler Error"):
        assert text == "\n".join(messages) + "\n"  # nothing else: each error once
    check_bounds(usage, cpu_bound, rss_bound)


# The largest waveform each family's image holds, compiled and written: a constant one is
# held as levels, about twice the image (533 MiB for a 256 MiB image, 1.0 GiB for 512 MiB,
# measured; 1.4 and 2.9 GB while samples were doubles); a computed one holds its doubles,
# four times the image, and the image is packed piece by piece as it is written (1.19 GB
# for a 256 MiB image, measured; 1.45 GB while the image was held whole).
@pytest.mark.parametrize(
    "device,waveform,samples,times",
    [("VRZ", "zeros({n})", 134213632, 4.0), ("TORVA", "zeros({n})", 268435456, 4.0),
     ("VRZ", "sine({n}, 1.0, 0, 1000)", 134213632, 4.6)],
    ids=["VRZ", "TORVA", "VRZ-computed"])
def test_the_largest_legal_waveform_costs_a_small_multiple_of_its_image(tmp_path, device, waveform, samples, times):
    if SANITIZED:
        pytest.skip("a waveform of the device's size takes minutes under the address sanitizer")
    program = f"wave a = {waveform.format(n=samples)};\nplayWave(a);\n"
    answer, usage = compile_measured(tmp_path, device, program)
    assert answer[0] == "ok", answer
    image = (tmp_path / "program.elf").stat().st_size
    assert image > 2 * samples
    (tmp_path / "program.elf").unlink()
    check_bounds(usage, 20.0, times * image)
