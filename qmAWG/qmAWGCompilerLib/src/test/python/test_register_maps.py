"""The register maps held against a generator written here from the register layout
tables of the two device families, kept below as text in the tables' own notation and
expanded by this file alone; the node path lookup against Python's re with the
lookup's expression; the node value encodings against Python's float arithmetic,
struct and numpy's float32. A probe program (path in QM_REGMAP_PROBE) answers one
request line with one result line."""
import collections
import json
import math
import os
import pathlib
import random
import re
import struct
import sys

import numpy as np
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[5] / "testsupport" / "python"))
from line_probe import line_probe  # noqa: E402

TYPES = {"NODE_INTEGER": 0, "NODE_LONG": 1, "NODE_FLOAT": 2, "NODE_DOUBLE": 3, "NODE_OSC_FREQUENCY": 4}

# The lock-in family (Vantrel): families of instances, each leaf at an offset within its
# instance. Rows with empty first cells continue the family above.
VANTREL_TABLE = r"""
| demods/N/… | N = 0 to 7; 0x1500 + 0x80·N | `NODE_INTEGER` | adcselect 0x00; order 0x04; harmonic 0x14; sinc 0x1c; bypass 0x20; enable 0x28 |
|  |  | `NODE_FLOAT` | rate 0x0c; timeconstant 0x24 |
|  |  | `NODE_INTEGER`, direct | oscselect 0x10, `directAddress` 0x30000040 + 0x4·N; phaseshift 0x18, `directAddress` 0x3000008c + 0x40·N |
| scopes/0/… | one instance; 0x1a00 | `NODE_INTEGER` | enable 0x00; time 0x04; trigenable 0x08; trigrising 0x0c; trigfalling 0x10; length 0x18; trigchannel 0x24; channels/M/inputselect 0x28 + 0x8·M (M = 0, 1); channels/M/bwlimit 0x2c + 0x8·M (M = 0, 1); segments/count 0x38; channel 0x3c; single 0x40; cont 0x54; trighysteresis/mode 0x60; trigforce 0x64; segments/counts/enable 0x6c; trigstate 0x78; triggate/enable 0x80; triggate/inputselect 0x84; trigholdofftriggerenable 0x90; trigholdofftrigger 0x94 |
|  |  | `NODE_FLOAT` | triglevel 0x14; trigholdoff 0x1c; trighysteresis/absolute 0x50; trighysteresis/relative 0x5c; trigreference 0x88; trigdelay 0x8c; channels/M/limitlower 0xa0 + 0xc·M (M = 0, 1); channels/M/limitupper 0xa4 + 0xc·M (M = 0, 1) |
| sigins/N/… | N = 0, 1; 0x1d00 + 0x80·N | `NODE_INTEGER` | ac 0x04; imp50 0x08; bw 0x20; on 0x24; range 0x28; diff 0x3c; autorange 0x40 |
|  |  | `NODE_FLOAT` | scaling 0x44 |
| sigouts/N/… | N = 0, 1; 0x1e00 + 0x40·N | `NODE_INTEGER` | on 0x00; imp50 0x14; autorange 0x20 |
|  |  | `NODE_FLOAT` | range 0x04; offset 0x30 |
| sigouts/N/… | N = 0, 1; 0x2000 + 0x100·N | `NODE_INTEGER` | enables/M 0x00 + 0x8·M (M = 0 to 7) |
|  |  | `NODE_FLOAT` | amplitudes/M 0x04 + 0x8·M (M = 0 to 7) |
| mods/N/… | N = 0, 1; 0x2200 + 0x100·N | `NODE_INTEGER` | enable 0x00; output 0x04; mode 0x08; sidebands/M/mode 0x0c + 0x4·M (M = 0, 1); freqdevenable 0x14; sampleenable 0x20; operation 0x24; trigger 0x2c; carrier/inputselect 0x30; sidebands/M/inputselect 0x34 + 0x4·M (M = 0, 1); carrier/order 0x3c; sidebands/M/order 0x40 + 0x4·M (M = 0, 1); carrier/oscselect 0x54; sidebands/M/oscselect 0x58 + 0x4·M (M = 0, 1); carrier/harmonic 0x60; sidebands/M/harmonic 0x64 + 0x4·M (M = 0, 1); carrier_enable 0x78; sidebands/M/enable 0x7c + 0x4·M (M = 0, 1) |
|  |  | `NODE_FLOAT` | freqdev 0x18; index 0x1c; rate 0x28; carrier/timeconstant 0x48; sidebands/M/timeconstant 0x4c + 0x4·M (M = 0, 1); carrier/phaseshift 0x6c; sidebands/M/phaseshift 0x70 + 0x4·M (M = 0, 1); carrier_gain 0x84; sideband0_gain 0x88; sideband1_gain 0x8c |
| boxcars/N/… | N = 0, 1; 0x4200 + 0x80·N | `NODE_INTEGER` | enable 0x00; periods 0x04; insel 0x18; oscsel 0x1c; baseline/enable 0x30 |
|  |  | `NODE_FLOAT` | windowstart 0x08; limitrate 0x2c; baseline/windowstart 0x34; windowsize 0x3c |
| outputpwas/N/… | N = 0, 1; 0x4300 + 0x80·N | `NODE_INTEGER` | enable 0x00; single 0x04; oscselect 0x08; insel 0x0c; mode 0x10; harmonic 0x14; termination 0x1c; status 0x30 |
|  |  | `NODE_FLOAT` | shift 0x18; holdoff 0x28; progress 0x2c |
|  |  | `NODE_LONG` | samplecount 0x20 |
| inputpwas/N/… | N = 0, 1; 0x4400 + 0x80·N | `NODE_INTEGER` | enable 0x00; single 0x04; oscselect 0x08; insel 0x0c; mode 0x10; harmonic 0x14; termination 0x1c |
|  |  | `NODE_FLOAT` | shift 0x18; holdoff 0x28 |
|  |  | `NODE_LONG` | samplecount 0x20 |
| pids/N/… | N = 0 to 3; 0x4800 + 0x100·N | `NODE_INTEGER` | enable 0x00; demod/adcselect 0x04; demod/order 0x08; demod/harmonic 0x2c; outputchannel 0x34; output 0x38; phaseunwrap 0x48; mode 0x68; inputsource 0x6c; inputchannel 0x70; pll/automode 0x94 |
|  |  | `NODE_FLOAT` | demod/timeconstant 0x0c; setpoint 0x10; dlimittimeconstant 0x14; limitupper 0x18; limitlower 0x1c; p 0x20; i 0x24; d 0x28; stream/rate 0x5c; rate 0x64 |
|  |  | `NODE_DOUBLE` | center 0x74 |
| awgs/0/… | one instance; 0x5000 | `NODE_INTEGER` | enable 0x00; single 0x04; time 0x08; userregs/M 0x60 + 0x4·M (M = 0 to 15) |
| awgs/0/triggers/N/… | N = 0, 1; 0x5200 + 0x40·N | `NODE_FLOAT` | level 0x00; hysteresis/absolute 0x04; hysteresis/relative 0x08 |
|  |  | `NODE_INTEGER` | hysteresis/mode 0x0c; rising 0x10; falling 0x14; channel 0x18; force 0x1c; state 0x20; gate/enable 0x24; gate/inputselect 0x28 |
| awgs/0/auxtriggers/N/… | N = 0, 1; 0x5300 + 0x10·N | `NODE_INTEGER` | channel 0x00; rising 0x04; falling 0x08; state 0x0c |
| awgs/0/outputs/N/… | N = 0, 1; 0x5500 + 0x40·N | `NODE_FLOAT` | amplitude 0x00 |
|  |  | `NODE_INTEGER` | mode 0x04 |
| auxouts/N/… | N = 0 to 3; 0xd700 + 0x40·N | `NODE_DOUBLE` | preoffset 0x00 |
|  |  | `NODE_FLOAT` | scale 0x10; limitlower 0x20; limitupper 0x24 |
|  |  | `NODE_INTEGER` | offset 0x28; outputselect 0x34; demodselect 0x38 |
| triggers/in/N/… | N = 0 to 3; 0xd900 + 0x20·N | `NODE_INTEGER` | imp50 0x00; level 0x04; dcc_fedge 0x10 |
| triggers/out/N/… | N = 0 to 3; 0xda00 + 0x20·N | `NODE_INTEGER` | srcsel 0x00; dir 0x04; static_value 0x08; hold 0x10 |
|  |  | `NODE_FLOAT` | delay 0x14 |
| aucarts/N/… | N = 0, 1; 0xe800 + 0x40·N | `NODE_INTEGER` | mode 0x00; enable 0x04; ops/M/demodselect 0x10 + 0x10·M (M = 0, 1); ops/M/value 0x14 + 0x10·M (M = 0, 1); ops/M/coeff 0x18 + 0x10·M (M = 0, 1) |
|  |  | `NODE_FLOAT` | rate 0x08; ops/M/scale 0x1c + 0x10·M (M = 0, 1) |
| aupolars/N/… | N = 0, 1; 0xea00 + 0x40·N | `NODE_INTEGER` | mode 0x00; enable 0x04; reserved1 0x0c; ops/M/demodselect 0x10 + 0x10·M (M = 0, 1); ops/M/value 0x14 + 0x10·M (M = 0, 1); ops/M/coeff 0x18 + 0x10·M (M = 0, 1); flags 0x34 |
|  |  | `NODE_FLOAT` | rate 0x08; ops/M/scale 0x1c + 0x10·M (M = 0, 1) |
| scopes/0/stream/… | one instance; 0xec00 | `NODE_INTEGER` | enables/M 0x00 + 0x4·M (M = 0, 1); rate 0x08 |
| oscs/N/… | N = 0 to 7; 0x1400 + 0x8·N | `NODE_OSC_FREQUENCY`, direct | freq 0x00, `directAddress` 0x8·N |
"""

# The AWG family (Dobrek): one key family per row.
DOBREK_TABLE = r"""
| `oscs/N/freq` | N = 0 to 15 | 0x1400 + 8·N | `NODE_DOUBLE` |
| `sines/N/enables/0` | N = 0 to 7 | 0x1500 + 0x40·N | `NODE_INTEGER` |
| `sines/N/enables/1` | N = 0 to 7 | 0x1504 + 0x40·N | `NODE_INTEGER` |
| `sines/N/amplitudes/0` | N = 0 to 7 | 0x1508 + 0x40·N | `NODE_FLOAT` |
| `sines/N/amplitudes/1` | N = 0 to 7 | 0x150C + 0x40·N | `NODE_FLOAT` |
| `sines/N/oscselect` | N = 0 to 7 | 0x1510 + 0x40·N | `NODE_INTEGER` |
| `sines/N/phaseshift` | N = 0 to 7 | 0x1514 + 0x40·N | `NODE_INTEGER` |
| `sines/N/harmonic` | N = 0 to 7 | 0x1518 + 0x40·N | `NODE_INTEGER` |
| `sigouts/N/on` | N = 0 to 7 | 0x1B00 + 0x80·N | `NODE_INTEGER` |
| `sigouts/N/range` | N = 0 to 7 | 0x1B04 + 0x80·N | `NODE_FLOAT` |
| `sigouts/N/direct` | N = 0 to 7 | 0x1B1C + 0x80·N | `NODE_INTEGER` |
| `sigouts/N/offset` | N = 0 to 7 | 0x1B30 + 0x80·N | `NODE_FLOAT` |
| `sigouts/N/filter` | N = 0 to 7 | 0x1B38 + 0x80·N | `NODE_INTEGER` |
| `sigouts/N/delay` | N = 0 to 7 | 0x1B4C + 0x80·N | `NODE_FLOAT` |
| `awgs/N/enable` | N = 0 to 3 | 0x5000 + 0x200·N | `NODE_INTEGER` |
| `awgs/N/single` | N = 0 to 3 | 0x5004 + 0x200·N | `NODE_INTEGER` |
| `awgs/N/time` | N = 0 to 3 | 0x5008 + 0x200·N | `NODE_INTEGER` |
| `awgs/N/userregs/M` | N = 0 to 3, M = 0 to 15 | 0x5060 + 0x200·N + 4·M | `NODE_INTEGER` |
| `awgs/N/modulation/M/mode` | N = 0 to 3, M = 0 to 1 | 0x9008 + 0x80·N + 0x40·M | `NODE_INTEGER` |
| `awgs/N/outputs/O/modulation/M/oscselect` | N = 0 to 3, O = 0 to 1, M = 0 to 3 | 0x43000 + 0x100·N + 0x80·O + 0x20·M | `NODE_INTEGER` |
| `awgs/N/outputs/O/modulation/M/phaseshift` | N = 0 to 3, O = 0 to 1, M = 0 to 3 | 0x43004 + 0x100·N + 0x80·O + 0x20·M | `NODE_FLOAT` |
| `awgs/N/outputs/O/modulation/M/harmonic` | N = 0 to 3, O = 0 to 1, M = 0 to 3 | 0x43008 + 0x100·N + 0x80·O + 0x20·M | `NODE_INTEGER` |
"""


# --- the generator ------------------------------------------------------------------------


def cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def index_values(text):
    """'N = 0 to 7' or 'M = 0, 1' -> ('N', [0, ..]); 'one instance' -> None."""
    match = re.fullmatch(r"([A-Z]) = (\d+) to (\d+)", text)
    if match:
        return match.group(1), list(range(int(match.group(2)), int(match.group(3)) + 1))
    match = re.fullmatch(r"([A-Z]) = ([\d, ]+)", text)
    assert match, text
    return match.group(1), [int(v) for v in match.group(2).split(",")]


def evaluate_sum(expression, indices):
    """'0x1500 + 0x80·N' with N from indices; every term is a number or number·letter."""
    total = 0
    for term in expression.split("+"):
        factor, _, letter = term.strip().partition("·")
        total += int(factor, 0) * (indices[letter] if letter else 1)
    return total


def substitute(pattern, indices):
    return "".join(str(indices[c]) if c.isupper() else c for c in pattern)


def expand(pattern, ranges):
    """Every index assignment of the letters in ranges, as dicts."""
    combos = [{}]
    for letter, values in ranges:
        combos = [dict(c, **{letter: v}) for c in combos for v in values]
    return combos


def vantrel_rows():
    """(key, record) rows of the table, record = (address, type, direct, directAddress)."""
    rows = []
    prefix = instances = base = None
    for line in VANTREL_TABLE.strip().splitlines():
        keys, where, kind, leaves = cells(line)
        if keys:
            prefix = keys.rstrip("…")
            if where.startswith("one instance"):
                instances, base = None, where.split(";")[1].strip()
            else:
                count, base = (part.strip() for part in where.split(";"))
                instances = index_values(count)
        type_name, _, direct = kind.partition(",")
        node_type = TYPES[type_name.strip("`")]
        for leaf in leaves.split(";"):
            leaf, _, direct_address = leaf.strip().partition(", `directAddress` ")
            match = re.fullmatch(r"(\S+) (0x[0-9a-f]+(?: \+ 0x[0-9a-f]+·M)?)(?: \((M = [^)]*)\))?", leaf)
            assert match, leaf
            name, offset, sub = match.groups()
            ranges = ([instances] if instances else []) + ([index_values(sub)] if sub else [])
            for indices in expand(prefix + name, ranges):
                address = evaluate_sum(base, indices) + evaluate_sum(offset, indices)
                record = (address, node_type, bool(direct), evaluate_sum(direct_address, indices) if direct else 0)
                rows.append((substitute(prefix + name, indices), record))
    return rows


def vantrel_map():
    """Assigned as the table's builder does: the indirect rows in ascending address order
    (with the two demodulator nodes at first indirect, and auxouts/N/offset at first a
    float at offset 0x08), then the oscillator frequencies, then the direct demodulator
    nodes; a later assignment replaces an earlier one."""
    rows = vantrel_rows()
    direct = [(key, rec) for key, rec in rows if rec[2]]
    first = [(key, rec) for key, rec in rows if not rec[2]]
    for key, (address, _, _, _) in direct:
        if key.startswith("demods/"):
            kind = TYPES["NODE_INTEGER"] if key.endswith("oscselect") else TYPES["NODE_FLOAT"]
            first.append((key, (address, kind, False, 0)))
    first += [(f"auxouts/{n}/offset", (0xD700 + 0x40 * n + 0x08, TYPES["NODE_FLOAT"], False, 0)) for n in range(4)]
    addresses = [rec[0] for _, rec in first]
    assert len(set(addresses)) == len(addresses), "the indirect rows have distinct addresses"
    first.sort(key=lambda row: row[1][0])
    assert [rec[0] for _, rec in first][0] == 0x1500 and first[-1][1][0] == 0xEC08
    oscs = [row for row in direct if row[0].startswith("oscs/")]
    demods = [row for row in direct if row[0].startswith("demods/")]
    assignments = first + oscs + demods
    assert len(assignments) == 585
    return dict(assignments)


def dobrek_map():
    table = {}
    for line in DOBREK_TABLE.strip().splitlines():
        pattern, ranges, address, kind = cells(line)
        ranges = [index_values(part.strip()) for part in ranges.split(",") if "=" in part]
        for indices in expand(pattern.strip("`"), ranges):
            key = substitute(pattern.strip("`"), indices)
            assert key not in table, key
            table[key] = (evaluate_sum(address, indices), TYPES[kind.strip("`")], False, 0)
    return table


# --- the probe ----------------------------------------------------------------------------


@pytest.fixture(scope="module")
def probe():
    with line_probe(os.environ["QM_REGMAP_PROBE"]) as ask:
        yield ask


def dumped(probe, name):
    answer = probe(f"dump {name}")
    assert answer.startswith("ok "), answer[:200]
    return {key: (a, t, bool(d), da) for key, (a, t, d, da) in json.loads(answer[3:]).items()}


def hex_text(text):
    return text.encode().hex() or "-"


@pytest.fixture(scope="module")
def maps(probe):
    return {"vantrel": dumped(probe, "vantrel"), "dobrek": dumped(probe, "dobrek")}


GENERATED = {"vantrel": vantrel_map(), "dobrek": dobrek_map()}


# --- the maps -------------------------------------------------------------------------------


@pytest.mark.parametrize("name", ["vantrel", "dobrek"])
def test_map_equals_generator(maps, name):
    library, expected = maps[name], GENERATED[name]
    assert sorted(library) == sorted(expected), (
        f"only in the library: {sorted(set(library) - set(expected))[:10]}, "
        f"only in the tables: {sorted(set(expected) - set(library))[:10]}")
    differing = {key: (library[key], expected[key]) for key in expected if library[key] != expected[key]}
    assert not differing, dict(list(differing.items())[:10])


@pytest.mark.parametrize("name, keys, types, direct, lowest, highest", [
    ("vantrel", 565, {0: 379, 2: 166, 3: 8, 1: 4, 4: 8}, 24, 0x1400, 0xEC08),
    ("dobrek", 300, {0: 212, 2: 72, 3: 16}, 0, 0x1400, 0x433E8),
])
def test_map_shape(maps, name, keys, types, direct, lowest, highest):
    table = maps[name]
    assert len(table) == keys
    assert collections.Counter(rec[1] for rec in table.values()) == types
    assert sum(rec[2] for rec in table.values()) == direct
    assert all(rec[3] == 0 for rec in table.values() if not rec[2])
    addresses = sorted(rec[0] for rec in table.values())
    assert (addresses[0], addresses[-1]) == (lowest, highest)
    assert len(set(addresses)) == len(addresses)
    assert all(a % 4 == 0 for a in addresses)
    # Two-word nodes take the 8 bytes from their address: no other node starts inside.
    wide = [rec[0] for rec in table.values() if rec[1] in (1, 3, 4)]
    assert not set(a + 4 for a in wide) & set(addresses)


def test_maps_share_what_the_tables_say(maps):
    vantrel, dobrek = maps["vantrel"], maps["dobrek"]
    shared = set(vantrel) & set(dobrek)
    assert (len(shared), len(set(dobrek) - shared), len(set(vantrel) - shared)) == (33, 267, 532)
    same = sorted(key for key in shared if vantrel[key] == dobrek[key])
    assert same == sorted(["awgs/0/enable", "awgs/0/single", "awgs/0/time"] +
                          [f"awgs/0/userregs/{m}" for m in range(16)])


I, L, F, D, O = range(5)
SPOT_CHECKS = [
    ("vantrel", "demods/3/phaseshift", (0x1698, I, True, 0x3000014C)),
    ("vantrel", "demods/5/oscselect", (0x1790, I, True, 0x30000054)),
    ("vantrel", "oscs/7/freq", (0x1438, O, True, 0x38)),
    ("vantrel", "oscs/0/freq", (0x1400, O, True, 0)),
    ("vantrel", "auxouts/2/offset", (0xD7A8, I, False, 0)),
    ("vantrel", "outputpwas/1/samplecount", (0x43A0, L, False, 0)),
    ("vantrel", "pids/2/center", (0x4A74, D, False, 0)),
    ("vantrel", "scopes/0/channels/1/limitupper", (0x1AB0, F, False, 0)),
    ("vantrel", "scopes/0/channels/1/bwlimit", (0x1A34, I, False, 0)),
    ("vantrel", "awgs/0/userregs/15", (0x509C, I, False, 0)),
    ("vantrel", "sigins/1/range", (0x1DA8, I, False, 0)),
    ("vantrel", "sigouts/1/range", (0x1E44, F, False, 0)),
    ("vantrel", "scopes/0/stream/rate", (0xEC08, I, False, 0)),
    ("vantrel", "pids/0/stream/rate", (0x485C, F, False, 0)),
    ("dobrek", "oscs/0/freq", (0x1400, D, False, 0)),
    ("dobrek", "oscs/15/freq", (0x1478, D, False, 0)),
    ("dobrek", "sines/7/harmonic", (0x16D8, I, False, 0)),
    ("dobrek", "sines/0/phaseshift", (0x1514, I, False, 0)),
    ("dobrek", "sigouts/7/delay", (0x1ECC, F, False, 0)),
    ("dobrek", "sigouts/0/on", (0x1B00, I, False, 0)),
    ("dobrek", "awgs/3/userregs/15", (0x569C, I, False, 0)),
    ("dobrek", "awgs/1/modulation/1/mode", (0x90C8, I, False, 0)),
    ("dobrek", "awgs/2/outputs/1/modulation/2/phaseshift", (0x432C4, F, False, 0)),
    ("dobrek", "awgs/3/outputs/1/modulation/3/harmonic", (0x433E8, I, False, 0)),
]
ABSENT = {
    "vantrel": ["awgs/1/enable", "scopes/1/enable", "demods/8/rate", "sigins/2/ac", "oscs/8/freq",
                "sines/0/enables/0"],
    "dobrek": ["oscs/16/freq", "oscs/01/freq", "awgs/0/userregs/16", "awgs/4/enable", "awgs/0/modulation/2/mode",
               "awgs/0/outputs/2/modulation/0/oscselect", "demods/0/oscselect", "sigouts/0/enables/0"],
}


@pytest.mark.parametrize("name, key, record", SPOT_CHECKS)
def test_stated_records(maps, name, key, record):
    assert maps[name][key] == record


@pytest.mark.parametrize("name", ["vantrel", "dobrek"])
def test_stated_absences(maps, name):
    assert [key for key in ABSENT[name] if key in maps[name]] == []
    assert 0xD788 not in {rec[0] for rec in maps["vantrel"].values()}


# --- the lookup -----------------------------------------------------------------------------

PATH_EXPRESSION = re.compile(r"/([0-9]+)/([\w/]+[\w])", re.ASCII)


def expected_resolve(table, path, core):
    match = PATH_EXPRESSION.fullmatch(path)
    key = match.group(2) if match else path
    if match and int(match.group(1)) > 0xFFFFFFFF:
        return "error", key
    if key not in table:
        return "error", key
    local = not match or int(match.group(1)) == core
    return "ok", (key, local, table[key])


def resolve(probe, name, path, core):
    status, _, rest = probe(f"resolve {name} {hex_text(path)} {core}").partition(" ")
    if status == "error":
        kind, _, message = rest.partition(" ")
        assert kind == "node", rest
        named = re.fullmatch(r"node '(.*)' doesn't exist", message, re.S)
        assert named, message
        return "error", named.group(1)
    assert status == "ok", rest
    key, local, address, kind, direct, direct_address = rest.split(" ")
    key = bytes.fromhex(key).decode() if key != "-" else ""
    return "ok", (key, local == "1", (int(address), int(kind), direct == "1", int(direct_address)))


def random_paths(table, count, seed):
    """Keys with and without core prefixes, mangled in the places the expression cares
    about: the slashes, the digits, the case and the characters around them."""
    rng = random.Random(seed)
    keys = sorted(table)
    pieces = ["/", "//", "0", "1", "7", "a", "_", "Z", "-", ".", " ", "é", "\t"]
    for _ in range(count):
        key = rng.choice(keys)
        path = key if rng.random() < 0.4 else f"/{rng.choice(['0', '1', '3', '00', '01', '4294967295'])}/{key}"
        for _ in range(rng.choice([0, 0, 1, 2])):
            at = rng.randrange(len(path) + 1)
            path = path[:at] + rng.choice(pieces) + path[at + rng.choice([0, 0, 1]):]
        yield path


STATED_PATHS = [
    "demods/0/rate", "/0/demods/0/rate", "/1/demods/0/rate", "/demods/0/rate", "demods/0/rate/", "Demods/0/rate",
    "/0/demods/0/rate/", "/0/oscs/0/freq/", "demods/1/rate", "demods/10/rate", "/007/demods/0/rate",
    "/4294967295/demods/0/rate", "/4294967296/demods/0/rate", "/99999999999999999999999/demods/0/rate",
    "/0/a", "/0/ab", "/0//demods/0/rate", "/0/", "//demods/0/rate", "", "/", "/0", "/1/x/", "/-1/demods/0/rate",
]


@pytest.mark.parametrize("name", ["vantrel", "dobrek"])
def test_resolve_matches_the_expression(probe, maps, name):
    table = maps[name]
    paths = STATED_PATHS + list(random_paths(table, 1500, seed=36))
    for path in paths:
        for core in (0, 1, 7):
            assert resolve(probe, name, path, core) == expected_resolve(table, path, core), (path, core)


def test_resolve_stated_cases(probe):
    rate = (0x150C, F, False, 0)
    assert resolve(probe, "vantrel", "/0/demods/0/rate", 0) == ("ok", ("demods/0/rate", True, rate))
    assert resolve(probe, "vantrel", "demods/0/rate", 5) == ("ok", ("demods/0/rate", True, rate))
    assert resolve(probe, "vantrel", "/1/demods/0/rate", 0) == ("ok", ("demods/0/rate", False, rate))
    for path in ["/demods/0/rate", "demods/0/rate/", "Demods/0/rate", "/0/oscs/0/freq/"]:
        assert resolve(probe, "vantrel", path, 0) == ("error", path)
    # A core index beyond 32 bits names no core; it must not wrap onto core 0.
    assert resolve(probe, "vantrel", "/4294967296/demods/0/rate", 0) == ("error", "demods/0/rate")
    assert resolve(probe, "vantrel", "/99999999999999999999999/demods/0/rate", 0) == ("error", "demods/0/rate")
    # A missing key fails even when another core writes it.
    assert resolve(probe, "vantrel", "/1/demods/8/rate", 0) == ("error", "demods/8/rate")


# --- the value encodings ------------------------------------------------------------------

TWO63 = 2.0 ** 63
TWO64 = 2.0 ** 64


def double_bits(x):
    return struct.pack(">d", x).hex()


def split(number):
    number %= 2 ** 64
    return number & 0xFFFFFFFF, number >> 32


def expected_words(kind, x):
    """(count, word0, word1, warnings)."""
    if kind == O:
        scaled = x * 2.0 ** 48 / 1.8e9
        if math.isnan(scaled) or scaled <= -1.0:
            return (2, 0, 0, 1)
        if scaled >= TWO64:
            return (2, 0xFFFFFFFF, 0xFFFFFFFF, 1)
        return (2, *split(math.trunc(scaled)), 0)
    if kind == L:
        if math.isnan(x):
            return (2, 0, 0, 1)
        if x < -TWO63:
            return (2, *split(-(2 ** 63)), 1)
        if x >= TWO63:
            return (2, *split(2 ** 63 - 1), 1)
        return (2, *split(math.trunc(x)), 0)
    if kind == F:
        with np.errstate(over="ignore", invalid="ignore"):
            single = np.array([x], dtype=np.float64).astype(np.float32)
        return (1, int(single.view(np.uint32)[0]), 0, 0)
    if kind == D:
        bits = struct.unpack(">Q", struct.pack(">d", x))[0]
        return (2, *split(bits), 0)
    if kind == I:
        return (1, math.trunc(x) % 2 ** 32, 0, 0)
    return (0, 0, 0, 0)


def encode(probe, kind, x):
    answer = probe(f"encode {kind} {double_bits(x)}")
    assert answer.startswith("ok "), answer
    return tuple(int(v) for v in answer[3:].split(" "))


def sample_doubles(seed):
    rng = random.Random(seed)
    specials = [0.0, -0.0, 0.5, -0.5, 1e6, -1e6, 0.9, -0.9, -1.0, -1.5, 1.5, 2.5, math.inf, -math.inf, math.nan,
                -math.nan, TWO63, -TWO63, np.nextafter(TWO63, 0), np.nextafter(-TWO63, -math.inf), TWO64,
                np.nextafter(TWO64, 0), 2.0 ** 31, -(2.0 ** 31), 3.4028234663852886e38, 3.4028235677973366e38,
                np.nextafter(3.4028235677973366e38, 0), 1e300, 5e-324, 1e-40,
                # the oscillator scale's own ends: 2^64 and 2^63 fixed-point units
                TWO64 * 1.8e9 / 2.0 ** 48, np.nextafter(TWO64 * 1.8e9 / 2.0 ** 48, 0), TWO63 * 1.8e9 / 2.0 ** 48,
                -1.8e9 / 2.0 ** 48, -0.9 * 1.8e9 / 2.0 ** 48]
    randoms = [rng.uniform(-1, 1) * 10.0 ** rng.uniform(-12, 40) for _ in range(400)]
    randoms += [struct.unpack(">d", rng.getrandbits(64).to_bytes(8, "big"))[0] for _ in range(200)]
    return [float(v) for v in specials + randoms]


@pytest.mark.parametrize("kind", [L, F, D, O])
def test_encodings(probe, kind):
    for x in sample_doubles(seed=kind):
        assert encode(probe, kind, x) == expected_words(kind, x), (kind, x, double_bits(x))


def test_integer_and_unknown_encodings(probe):
    for x in [0.0, 7.9, -7.9, 2147483647.0, -2147483648.0, 65536.5]:
        assert encode(probe, I, x) == expected_words(I, x), x
    for kind in (5, 4294967295):
        assert encode(probe, kind, 1.0) == (0, 0, 0, 0)


def test_stated_encodings(probe):
    assert encode(probe, O, 1e6) == (2, 0x68ACF135, 0x24, 0)
    assert encode(probe, O, 5.0) == (2, 781874, 0, 0)
    assert encode(probe, F, 0.5) == (1, 0x3F000000, 0, 0)
    assert encode(probe, D, 0.5) == (2, 0, 0x3FE00000, 0)
    assert encode(probe, L, -5.0) == (2, 0xFFFFFFFB, 0xFFFFFFFF, 0)
