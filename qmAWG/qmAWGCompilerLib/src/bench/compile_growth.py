#!/usr/bin/python3
"""How the compiler's time per line grows with the program, beside Python's own compile()
of programs of the same shape, measured by turns in one run.

Both sides are timed from fresh processes, one compilation each: the compile benchmark's
generated TORVA program (qmAWGCompilerLib_CompileBench, BM_CompileTorva) compiled once in a
process of its own (Google Benchmark with no minimum time runs the body once), and beside
it Python's compile() of a Python program made of the same eight kinds of stretch as the
generated one (register arithmetic, if/else, short loops, calls of small helper functions,
a switch as a match, a conditional expression, a play every so often), cycled in the same
order to the same number of lines, compiled once in a fresh interpreter. Each side makes
its program text first and times only the compilation, by the CPU time of the compiling
thread (the benchmark's counter time/line; time.thread_time() in Python), so that what
else runs on the machine weighs little. A fresh process pays the first
touch of the memory its compilation takes on both sides alike; compiled again and again in
one process, each side would reuse freed memory at some lengths and fault in fresh pages at
others, so the growth would tell more of the allocators than of the compilers. The two
alternate length by length, process by process, so both see the same machine; each length
takes the median of --processes processes a round, and the rounds' medians.

What counts is the growth: the time per line at the longest length over that at the
shortest, for each.

A benchmark, not a test: nothing here checks a time.

Usage: compile_growth.py [--build DIR] [--lengths N,N,...] [--rounds R] [--processes P] [--quick]
  --build      build folder with the compile benchmark (default: $QM_BUILD_DIR, else
               <root>/build-bench)
  --lengths    program lengths in lines (default 1000,10000,100000)
  --rounds     rounds of all lengths, each length by turns (default 3)
  --processes  fresh processes per side, length and round (default 7)
  --quick      1,000 and 5,000 lines, one round of two processes: a check that the road
               still runs
"""

import argparse
import json
import os
import subprocess
import sys
from statistics import median

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))))
BENCH = os.path.join("qmAWG", "qmAWGCompilerLib", "src", "bench", "qmAWGCompilerLib_CompileBench")
PROCESSES = 7

# The child that times Python's compile(): argv[1] lines, compiled once in this fresh
# interpreter; prints the seconds per line.
PYTHON_SIDE = r'''
import sys, time

PROLOGUE = """# Generated: the compile benchmark's program, in Python.
LENGTH = 256
pulse = gauss(LENGTH, 1.0, LENGTH / 2, LENGTH / 8)
readout = ones(2 * LENGTH) * 0.5
acc = 0
level = 0
i = 0
k = 0
def mark(v):
    setDIO(v)
def scaledSum(a, factor):
    return a * factor + 1
def clampHigh(v, limit):
    if v > limit:
        return limit
    return v
def pulseAndWait(delay):
    playWave(pulse)
    wait(delay)
"""


def block(index):
    n = str(index)
    kind = index % 8
    if kind == 0:
        return ("acc = acc + getDIO() * 3\n"
                "acc = acc - (acc & 0xFF)\n"
                "level = (acc >> 2) + " + n + "\n"
                "mark(level)\n")
    if kind == 1:
        return ("if level > " + n + ":\n"
                "    level = level - 50\n"
                "    setTrigger(1)\n"
                "else:\n"
                "    level += 7\n"
                "    setTrigger(0)\n")
    if kind == 2:
        return ("for i in range(4):\n"
                "    setDIO(i + level)\n"
                "    wait(10)\n")
    if kind == 3:
        return ("for k in range(3):\n"
                "    setUserReg(k, level + k * " + n + ")\n")
    if kind == 4:
        return ("waitTrigger(1, 1)\n"
                "acc = scaledSum(acc, 3)\n"
                "setUserReg(4, acc)\n"
                "wait(100)\n")
    if kind == 5:
        return ("match getUserReg(1):\n"
                "    case 0: level = 1\n"
                "    case 1: level = 2\n"
                "    case _: level = 3\n")
    if kind == 6:
        return ("for _ in range(2):\n"
                "    acc = acc + level\n"
                "mark(acc - 1000 if acc > 1000 else acc)\n")
    if index % 48 == 7:
        return "pulseAndWait(level)\nplayWave(readout, readout)\nwaitWave()\n"
    return "level = clampHigh(level, 4000)\n"


def program(target):
    parts = [PROLOGUE]
    lines = PROLOGUE.count("\n")
    index = 0
    while lines < target:
        text = block(index)
        parts.append(text)
        lines += text.count("\n")
        index += 1
    return "".join(parts), lines


text, lines = program(int(sys.argv[1]))
start = time.thread_time()
compile(text, "<generated>", "exec")
print((time.thread_time() - start) / lines)
'''


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.environ.get("QM_BUILD_DIR") or os.path.join(ROOT, "build-bench"))
    parser.add_argument("--lengths", default="1000,10000,100000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--processes", type=int, default=PROCESSES)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    args.lengths = [1000, 5000] if args.quick else [int(float(n)) for n in args.lengths.split(",")]
    args.rounds = 1 if args.quick else max(1, args.rounds)
    args.processes = 2 if args.quick else max(1, args.processes)
    return args


def ours(bench, lines, args):
    """Seconds per line of one compilation of the compile benchmark's TORVA program of
    lines lines, in a fresh process."""
    out = subprocess.run(
        [bench, "--benchmark_filter=^BM_CompileTorva/%d$" % lines, "--benchmark_repetitions=1",
         "--benchmark_min_time=0", "--benchmark_format=json"],
        check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
        # The benchmark's own short run has the lengths of --quick, its full one the others.
        env=dict(os.environ, QM_BENCH_QUICK="1" if args.quick else "0")).stdout
    for run in json.loads(out)["benchmarks"]:
        if run.get("iterations") != 1:
            sys.exit("compile_growth: the compile benchmark ran %s compilations, not one" % run.get("iterations"))
        return run["time/line"]
    sys.exit("compile_growth: the compile benchmark printed no run for %d lines" % lines)


def python_compile(lines):
    """Seconds per line of one compile() of the program of the same shape, in a fresh
    interpreter."""
    out = subprocess.run([sys.executable, "-c", PYTHON_SIDE, str(lines)], check=True, stdout=subprocess.PIPE,
                         text=True).stdout
    return float(out)


def main():
    args = arguments()
    bench = os.path.join(args.build, BENCH)
    if not os.access(bench, os.X_OK):
        sys.exit("compile_growth: no compile benchmark at %s (build with QM_BUILD_BENCHMARKS=ON)" % bench)
    print("== time per line of the TORVA compile beside Python's compile() of the same shape, each compiled once in"
          " a fresh process, %d processes a side, length and round, %d rounds by turns, on CPUs %s" % (
              args.processes, args.rounds, ",".join(map(str, sorted(os.sched_getaffinity(0))))), flush=True)
    times = {lines: ([], []) for lines in args.lengths}
    for round_number in range(1, args.rounds + 1):
        for lines in args.lengths:
            pairs = [(ours(bench, lines, args), python_compile(lines)) for _ in range(args.processes)]
            a, b = median(p[0] for p in pairs), median(p[1] for p in pairs)
            times[lines][0].append(a)
            times[lines][1].append(b)
            print("round %d, %6d lines: compiler %7.2f us/line   Python compile() %7.2f us/line" % (
                round_number, lines, 1e6 * a, 1e6 * b), flush=True)
    print("== medians")
    first, last = args.lengths[0], args.lengths[-1]
    for lines in args.lengths:
        a, b = (median(v) for v in times[lines])
        print("%6d lines: compiler %7.2f us/line   Python compile() %7.2f us/line" % (lines, 1e6 * a, 1e6 * b))
    growth = [median(times[last][side]) / median(times[first][side]) for side in (0, 1)]
    print("== growth from %d to %d lines: compiler %.2f times, Python compile() %.2f times, ratio %.2f" % (
        first, last, growth[0], growth[1], growth[0] / growth[1]))


if __name__ == "__main__":
    main()
