"""Calibration documents and images checked by readers written here from the formats'
tables, independent of the C++ code: a sample tool (path in QM_CALIB_SAMPLES_TOOL)
writes fixed records as <name>.json, <name>.bin and <name>.txt, the last listing the
record's fields plainly (numbers as %.17g, texts as hex)."""
import json
import math
import os
import subprocess

import pytest
from calibration_image import decode_image, pairs

SAMPLES = ["mode_NONE", "mode_SO", "mode_L", "mode_SL", "mode_OL", "mode_SOL", "mode_LLL", "mode_INTERNAL",
           "escaped_texts", "not_finite", "several_traces", "no_traces"]
MODE_TEXT = {0: "NONE", 3: "SO", 4: "L", 5: "SL", 6: "OL", 7: "SOL", 8: "LLL", 16: "INTERNAL"}
CURRENT_INPUT = {0: "CURRENTINPUT1", 8: "AUXIN1", 9: "AUXIN2"}
VOLTAGE_INPUT = {0: "VOLTAGEINPUT1", 8: "AUXIN1", 9: "AUXIN2"}
TEXTS = ["device", "time", "comment", "preamp", "last"]
TRACE_FIELDS = ["flags", "vch", "cch", "och", "vgain", "cgain", "voffset", "coffset"]
LISTS = ["short", "open", "load", "commonmode", "short2pt", "load2pt"]  # order of a point in the image


@pytest.fixture(scope="module")
def sample_dir(tmp_path_factory):
    out = tmp_path_factory.mktemp("calibration")
    subprocess.run([os.environ["QM_CALIB_SAMPLES_TOOL"], str(out)], check=True, timeout=120)
    return out


def read_description(path):
    record = {"traces": []}
    for line in path.read_text().splitlines():
        tag, *rest = line.split(" ")
        if tag == "header":
            record.update(zip(["version", "mode", "start", "stop", "points", "cin", "vin"],
                              [int(rest[0]), int(rest[1]), float(rest[2]), float(rest[3]), int(rest[4]),
                               int(rest[5]), int(rest[6])]))
        elif tag == "texts":
            record.update(zip(TEXTS, [bytes.fromhex(t[1:]) for t in rest]))
        elif tag in ("limit4", "limit2"):
            record[tag] = pairs(rest)
        elif tag == "compdelay":
            record[tag] = [float(t) for t in rest]
        elif tag == "trace":
            record["traces"].append({name: (int(v) if i < 4 else float(v))
                                     for i, (name, v) in enumerate(zip(TRACE_FIELDS, rest))})
        elif tag in LISTS:
            record["traces"][-1][tag] = pairs(rest)
        else:
            record["traces"][-1][tag] = [float(t) for t in rest]
    return record


def same(a):
    """Comparable form: NaN equals NaN, tuples compare as lists."""
    if isinstance(a, (list, tuple)):
        return [same(x) for x in a]
    if isinstance(a, float) and math.isnan(a):
        return "nan"
    return a


def as_json(value):
    """What the document holds for a number: eight significant digits, null if not finite."""
    return float("%.8g" % value) if math.isfinite(value) else None


def expected_document(r):
    if not r["traces"]:
        return {"HEADER": {}, "TRACES": []}
    text = {name: r[name].decode("utf-8") for name in TEXTS}
    header = {"MODE": MODE_TEXT[r["mode"]], "VERSION": r["version"], "TIME": text["time"],
              "DEVICE": text["device"], "COMMENT": text["comment"], "PREAMP": text["preamp"],
              "LASTINTERNALCALIB": text["last"], "START": as_json(r["start"]), "STOP": as_json(r["stop"]),
              "POINTS": r["points"], "COMPDELAY": [as_json(v) for v in r["compdelay"]],
              "FREQLIMIT4T": [[as_json(a), as_json(b)] for a, b in r["limit4"]],
              "FREQLIMIT2T": [[as_json(a), as_json(b)] for a, b in r["limit2"]],
              "CURRENTINPUT": CURRENT_INPUT[r["cin"]], "VOLTAGEINPUT": VOLTAGE_INPUT[r["vin"]]}
    lll = r["mode"] == 8
    names = [("load", "LOAD2" if lll else "LOAD"), ("open", "LOAD1" if lll else "OPEN"),
             ("short", "LOAD0" if lll else "SHORT"), ("commonmode", "COMMONMODE"), ("short2pt", "SHORT2PT"),
             ("load2pt", "LOAD2PT")]
    traces = []
    for t in r["traces"]:
        p = [as_json(v) for v in t["pairs"]]
        condition = {"FLAGS": t["flags"], "VOLTAGECHANNEL": t["vch"], "VOLTAGERANGES": [as_json(v) for v in t["vranges"]],
                     "CURRENTCHANNEL": t["cch"], "CURRENTRANGES": [as_json(v) for v in t["cranges"]],
                     "OUTPUTCHANNEL": t["och"], "EXTVOLTAGEGAIN": as_json(t["vgain"]),
                     "EXTCURRENTGAIN": as_json(t["cgain"]), "VOLTAGEOFFSET": as_json(t["voffset"]),
                     "CURRENTOFFSET": as_json(t["coffset"])}
        for i, key in enumerate(["SHORTRL", "OPENRC", "LOADRC", "SHORT2TRL", "OPEN2TRC", "LOAD2TRC"]):
            condition[key] = p[2 * i:2 * i + 2]
        data = {"FREQUENCY": [as_json(v) for v in t["frequency"]]}
        for field, key in names:
            if not any(math.isnan(re) for re, _ in t[field]):  # a list with a point not measured is left out
                data[key] = [[as_json(re), as_json(im)] for re, im in t[field]]
        traces.append({"CONDITION": condition, "TRACE": data})
    return {"HEADER": header, "TRACES": traces}


def keys_in_order(value):
    """The member names of every object, depth first, in document order."""
    if isinstance(value, dict):
        return [(key, keys_in_order(v)) for key, v in value.items()]
    if isinstance(value, list):
        return [keys_in_order(v) for v in value]
    return None


def expected_points(t):
    """Per frequency index: the frequency, then each list's value; a list too short gives NaN."""
    nan = float("nan")
    return [tuple([f] + [x for name in LISTS for x in (t[name][i] if i < len(t[name]) else (nan, nan))])
            for i, f in enumerate(t["frequency"])]


def test_tool_wrote_every_sample(sample_dir):
    assert sorted(p.stem for p in sample_dir.glob("*.txt")) == sorted(SAMPLES)


@pytest.mark.parametrize("name", SAMPLES)
def test_document_is_json_with_the_record_values(sample_dir, name):
    record = read_description(sample_dir / (name + ".txt"))
    text = (sample_dir / (name + ".json")).read_bytes()
    document = json.loads(text)  # strict: a raw control character in a string fails
    expected = expected_document(record)
    assert document == expected
    assert keys_in_order(document) == keys_in_order(expected)
    assert text.startswith(b"{\n") and text.endswith(b"\n}\n")


@pytest.mark.parametrize("name", SAMPLES)
def test_image_decodes_to_the_record(sample_dir, name):
    record = read_description(sample_dir / (name + ".txt"))
    data = (sample_dir / (name + ".bin")).read_bytes()
    if not record["traces"]:
        assert data == b""
        return
    image = decode_image(data)
    assert (image["version"], image["version2"], image["mode"], image["count"]) == (
        record["version"], record["version"], record["mode"], len(record["traces"]))
    widths = [8, 8, 32, 32, 32]
    for raw, name_, width in zip(image["texts"], ["device", "preamp", "time", "comment", "last"], widths):
        assert raw == record[name_][:width].ljust(width, b"\0"), name_
    for key in ("start", "stop", "points", "compdelay", "limit4", "limit2"):
        assert same(image[key]) == same(record[key]), key
    for got, want in zip(image["traces"], record["traces"]):
        for key in TRACE_FIELDS + ["vranges", "cranges", "pairs"]:
            assert same(got[key]) == same(want[key]), key
        assert same(got["points"]) == same(expected_points(want))
