"""The assembler's machine words, error reports and record texts held against a model of
the sequencer's word layout written here on its own. A probe program (path in
QM_ASM_PROBE) assembles one program per request line; random programs of every mnemonic,
of edge values, of registers in and out of range and of defined, duplicate and missing
labels are compared word for word and text for text."""
import json
import os
import pathlib
import random
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[5] / "testsupport" / "python"))
from line_probe import line_probe  # noqa: E402

LABEL, PLACEHOLDER, NONE = 2, 3, 0xFFFFFFFF

# mnemonic: (opcode word, operand format)
INSTRUCTIONS = {
    "end": (0x00000000, 0), "nop": (0x00000001, 3), "prf": (0x10000000, 3), "wvf": (0x20000000, 3),
    "wvfi": (0x30000000, 3), "addi": (0x40000000, 3), "addiu": (0x50000000, 3), "addr": (0x60000000, 3),
    "subr": (0x60000001, 3), "andr": (0x60000002, 3), "orr": (0x60000003, 3), "xnorr": (0x60000004, 3),
    "ssl": (0x60000005, 3), "ssr": (0x60000006, 3), "andi": (0x70000000, 3), "andiu": (0x80000000, 3),
    "ori": (0x90000000, 3), "oriu": (0xA0000000, 3), "xnori": (0xB0000000, 3), "xnoriu": (0xC0000000, 3),
    "ld": (0xD0000000, 1), "wtrig": (0xE0000000, 3), "wprf": (0xF0000000, 4), "wwvf": (0xF1000000, 4),
    "cwvf": (0xF2000000, 4), "brz": (0xF3000000, 4), "brnz": (0xF4000000, 4), "brgz": (0xF5000000, 4),
    "st": (0xF6000000, 4), "trap": (0xF7000000, 4), "irpt": (0xF8000000, 4), "cwvfr": (0xF9000000, 4),
    "wvfe": (0xFA000000, 4), "wvfei": (0xFB000000, 4), "wvfet": (0xFC000000, 4), "wtrigi": (0xFD000000, 4),
    "jmp": (0xFE000000, 4), "sync": (0xFF000000, 4),
}
BY_OPCODE = {op: (name, fmt) for name, (op, fmt) in INSTRUCTIONS.items()}
REGISTERS, USER_REGISTERS = 16, 1024  # both device classes


class Failure(Exception):
    pass


def operands(record):
    op, r1, r2, r3, imms, label = record
    ops = [("reg", r) for r in (r2, r3, r1) if r != -1]
    ops += [("val", v) for v in imms]
    if label:
        ops.append(("label", label))
    return ops


def model(records):
    """(words, error list of (line, text), threw) as the layout and the rules say."""
    labels, errors, program = [], [], []
    for line, record in enumerate(records, 1):
        if record[0] == LABEL:
            name = record[5]
            if any(n == name for n, _ in labels):
                errors.append((line, f"label {name} defined more than once\n"))
            labels.append((name, len(program)))
        else:
            program.append((record, line))

    def encode(record, line):
        def error(text):
            errors.append((line, text))

        def reg(x):
            kind, n = x
            if kind != "reg":
                error("wrong argument type, expected register")
                return 0
            if not 0 <= n < REGISTERS:
                error("register does not exist")
                return 0
            return n

        def val(x, width):
            kind, v = x
            mask = (1 << width) - 1
            if kind == "label":
                for name, address in labels:
                    if name == v:
                        return address & mask
                error(f"label '{v}' not found")
                return 0
            if kind == "val":
                if v < (1 << width):
                    return v & mask
                error(f"value {v} out of range for {width} digits")
                return 0
            error("wrong argument type, expected value")
            return 0

        op = record[0]
        ops = operands(record)
        n = len(ops)
        if op not in BY_OPCODE:
            error(f"0x{op:08x} is not a valid opcode")
            return 0
        name, fmt = BY_OPCODE[op]
        if fmt == 0:
            if n:
                error(f"instruction {name} (opcode 0) expects 0 arguments")
                return 0
            return op
        if fmt == 1:
            if n < 2:
                error(f"instruction {name} (opcode 1) expects 2 arguments")
                return 0
            word = op | reg(ops[0]) << 24
            return word | val(ops[1], 20)
        if fmt == 3:
            if name == "nop":
                return 0x40000000
            if n < 2:
                error(f"instruction {name} (opcode 3) expects at least 2 argument(s), {n} argument(s) given")
                return 0
            if name in ("addr", "subr", "andr", "orr", "xnorr") and n != 2:
                error("addr, subr, andr, orr and xnorr expect exactly 2 arguments")
            word = op | reg(ops[0]) << 24
            word |= reg(ops[1]) << 20
            if n == 3:
                word |= val(ops[2], 20)
            return word
        # format 4
        if n == 0:
            if name in ("wprf", "wwvf", "trap", "irpt", "sync"):
                return op
            error(f"instruction {name} (opcode 4) expects at least 1 argument(s), 0 argument(s) given")
            return 0
        if n == 1:
            if name == "cwvf":
                return op | val(ops[0], 24)
            if name in ("st", "cwvfr"):
                return op | reg(ops[0]) << 20
            if name == "wtrigi":
                return op | val(ops[0], 5)
            if name == "jmp":
                return op | val(ops[0], 20)
        if n == 2:
            word = op | reg(ops[0]) << 20
            address = val(ops[1], 20)
            if name != "st":
                return word | address
            if address < USER_REGISTERS:
                return word | address
            error(f"user register does not exist, just {USER_REGISTERS} registers available")
            return word
        error(f"instruction {name} (opcode 4) expects 2 arguments")
        return 0

    words = [encode(record, line) for record, line in program]
    if errors:
        return words, errors, True
    if words and words[-1] != 0:
        words.append(0)
    return words, errors, False


def text(record):
    op, r1, r2, r3, imms, label = record
    if op == LABEL:
        return label + ":"
    t = "\t" + BY_OPCODE.get(op, ("", 0))[0]
    t += "".join(f" R{r}," for r in (r2, r3, r1) if r != -1)
    t += "".join(f" {v}," for v in imms)
    if label:
        t += " " + label
    return t[:-1] if t.endswith(",") else t


def request(device, records):
    def field(record):
        op, r1, r2, r3, imms, label = record
        return f"{op:x},{r1},{r2},{r3},{':'.join(str(v) for v in imms)},{label}"

    return device + ("" if not records else " " + "|".join(field(r) for r in records))


@pytest.fixture(scope="module")
def probe():
    with line_probe(os.environ["QM_ASM_PROBE"]) as ask:

        def run(records, device="vrz"):
            answer = json.loads(ask(request(device, records)))
            assert "bad_request" not in answer, answer
            return answer

        yield run


def check(run, records, device="vrz"):
    words, errors, threw = model(records)
    answer = run(records, device)
    report = "".join(f"Assembler Error (line: {line}): {text}\n" for line, text in errors)
    assert answer["errors"] == report, records
    assert answer["words"] == words, records
    assert answer["threw"] == threw
    assert answer["printed"] == (report + "\n" if threw else "")
    assert answer["texts"] == [text(r) for r in records]


def rec(name, r1=-1, r2=-1, r3=-1, imms=(), label=""):
    op = name if isinstance(name, int) else INSTRUCTIONS[name][0]
    return (op, r1, r2, r3, list(imms), label)


# The forms the compiler emits (fields as its builders fill them) and the edges the
# layout names.
FIXED = {
    "every emitted form": [
        rec("prf", 3, -1, 2, [5]), rec("wprf"), rec("wvf", 0, -1, 1, [0x123]), rec("wvfi", 5, -1, 4, [7]),
        rec("wvfe", 3, imms=[64]), rec("wvfei", 3, imms=[64]), rec("wvfet", 0, imms=[0]), rec("wwvf"),
        rec("cwvf", imms=[0xABCDEF]), rec("cwvfr", 9), rec("brz", 1, label="x"), rec("brnz", 2, label="x"),
        rec("brgz", 3, label="x"), rec(LABEL, label="x"), rec("jmp", label="x"), rec("addi", 0, 1, imms=[5]),
        rec("addiu", 2, 2, imms=[0xABCDE]), rec("addr", 4, -1, 3), rec("subr", 4, -1, 3),
        rec("andr", 4, -1, 3), rec("orr", 4, -1, 3), rec("xnorr", 4, -1, 3), rec("ssl", 5, -1, 5),
        rec("ssr", 0, -1, 5), rec("andi", 2, 1, imms=[255]), rec("ori", 8, 7, imms=[16]),
        rec("xnori", 14, 15, imms=[0xFFFFF]), rec("ld", -1, 3, imms=[34]), rec("st", 4, imms=[64]),
        rec("wtrig", 2, -1, 1), rec("wtrigi", imms=[31]), rec("trap"), rec("nop"), rec("sync"), rec("end")],
    "assembler-only mnemonics": [rec("andiu", 2, 1, imms=[1]), rec("oriu", 8, 7, imms=[16]),
                                 rec("xnoriu", 14, 15, imms=[-1]), rec("irpt")],
    "20-bit field edges": [rec("addi", 0, 1, imms=[-1]), rec("addi", 0, 1, imms=[1048575]),
                           rec("addi", 0, 1, imms=[1048576]), rec("addi", 0, 1, imms=[-2**31])],
    "store address edges": [rec("st", 1, imms=[1023]), rec("st", 1, imms=[1024]), rec("st", 1, imms=[-1])],
    "register edges": [rec("addr", 15, -1, 0), rec("addr", 16, -1, 0), rec("cwvfr", -2)],
    "duplicate and missing labels": [rec(LABEL, label="a"), rec("nop"), rec(LABEL, label="a"),
                                     rec("jmp", label="a"), rec("brz", 1, label="b")],
    "empty": [],
}


@pytest.mark.parametrize("name", FIXED)
@pytest.mark.parametrize("device", ["vrz", "torva"])
def test_fixed_programs(probe, name, device):
    check(probe, FIXED[name], device)


VALUES = [0, 1, -1, 2, 5, 31, 32, 33, 1023, 1024, 0xFFFFF, 0x100000, 0xFFFFFF, 0x1000000, 2**31 - 1, -2**31,
          -1048576, -1048577]
REGS = [-1, -1, -1, 0, 1, 7, 15, 16, -2, 2**31 - 1]
NAMES = ["a", "b", "loop", "end_3"]


def random_record(rng):
    roll = rng.random()
    if roll < 0.1:
        return rec(LABEL, label=rng.choice(NAMES))
    if roll < 0.13:
        op = rng.choice([PLACEHOLDER, NONE, 0x60000007, rng.getrandbits(32)])
    else:
        op = INSTRUCTIONS[rng.choice(sorted(INSTRUCTIONS))][0]
    imms = [rng.choice(VALUES) if rng.random() < 0.7 else rng.randint(-2**31, 2**31 - 1)
            for _ in range(rng.choice([0, 0, 1, 1, 1, 2, 3]))]
    label = rng.choice(NAMES) if rng.random() < 0.25 else ""
    return (op, rng.choice(REGS), rng.choice(REGS), rng.choice(REGS), imms, label)


def test_random_programs(probe):
    rng = random.Random(20261214)
    for _ in range(1500):
        records = [random_record(rng) for _ in range(rng.randint(0, 12))]
        check(probe, records, rng.choice(["vrz", "torva"]))


def test_random_valid_programs_end_with_one_end_word(probe):
    # Mostly error-free programs, so that the "end" rule and label addresses get exercised.
    rng = random.Random(7)
    forms = FIXED["every emitted form"] + FIXED["assembler-only mnemonics"]
    for _ in range(300):
        records = [rng.choice(forms) for _ in range(rng.randint(1, 15))]
        check(probe, records)
