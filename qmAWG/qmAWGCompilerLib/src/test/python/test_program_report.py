"""The program report's JSON document held against json.loads and a small Python model of
the report's rules. A probe program (path in QM_REPORT_PROBE) builds a report from request
lines and prints its document; the model replays the same requests."""
import json
import os
import pathlib
import random
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[5] / "testsupport" / "python"))
from line_probe import line_probe  # noqa: E402

CLOCK_PS = {0: 4444, 1: 3333}
TYPES = {0: "inst", 1: "cond", 2: "func", 3: "start", 4: "end", 5: "join"}


def hexed(text):
    data = text.encode("utf-8")
    return data.hex() if data else "-"


@pytest.fixture(scope="module")
def probe():
    with line_probe(os.environ["QM_REPORT_PROBE"]) as ask:
        yield ask


def ok(answer):
    assert answer == "ok" or answer.startswith("ok "), answer
    return answer[3:]


class Report:
    """The probe's report driven through requests."""

    def __init__(self, ask, device=0):
        self.ask = ask
        ok(ask(f"report {device}"))

    def new(self, kind=0, line=0, scope="global", code=""):
        return int(ok(self.ask(f"new {kind} {line} {hexed(scope)} {hexed(code)}")))

    def do(self, request):
        return ok(self.ask(request))

    def document(self, pretty=False):
        text = bytes.fromhex(self.do("pretty" if pretty else "json")).decode("utf-8")
        assert text.endswith("\n")
        return json.loads(text)


# --- time texts -------------------------------------------------------------------------


def time_text(cycles, clock_ps):
    t = cycles * clock_ps
    if t <= 999:
        return f"{t} ps"
    for limit, divisor, unit in ((999_999, 1e3, "ns"), (999_999_999, 1e6, "us"), (999_999_999_999, 1e9, "ms")):
        if t <= limit:
            return f"{t / divisor:.3g} {unit}"
    return f"{t / 1e12:.3g} s"


def test_time_texts_of_the_stated_cases(probe):
    Report(probe, 0)
    stated = {1: "4.44 ns", 10: "44.4 ns", 0: "0 ps", -1: "-4444 ps", 225: "1e+03 ns", 225_000: "1e+03 us",
              1_000_000: "4.44 ms"}
    for cycles, text in stated.items():
        assert probe(f"time {cycles}") == f"ok {text}", cycles


@pytest.mark.parametrize("device", [0, 1], ids=["VRZ 4444 ps", "TORVA 3333 ps"])
def test_time_texts_at_every_unit_boundary(probe, device):
    Report(probe, device)
    clock = CLOCK_PS[device]
    cycles = {0, 1, -1, -(2 ** 63), 2 ** 63 - 1}
    for limit in (999, 999_999, 999_999_999, 999_999_999_999):
        edge = limit // clock
        cycles.update({edge - 1, edge, edge + 1})
    rng = random.Random(7)
    cycles.update(rng.randrange(-(2 ** 63), 2 ** 63) for _ in range(50))
    cycles.update(10 ** k + d for k in range(19) for d in (-1, 0, 1))
    for c in sorted(cycles):
        if -(2 ** 63) <= c < 2 ** 63:
            assert probe(f"time {c}") == f"ok {time_text(c, clock)}", c


# --- document layout --------------------------------------------------------------------


def test_empty_report_writes_both_lists_as_empty_strings(probe):
    report = Report(probe)
    assert report.document() == {"elements": "", "links": ""}
    assert report.document(pretty=True) == {"elements": "", "links": ""}


def test_member_order_and_string_values(probe):
    report = Report(probe)
    a = report.new(3, 12, "global", 'while (x < "/") {')
    b = report.new(9, 13, "f-args", "ü \t\n\\")
    report.do(f"add {a}")
    report.do(f"add {b}")
    report.do(f"begin {a} {hexed('loop')} 0")
    report.do(f"end {b} 0")
    text = bytes.fromhex(report.do("json")).decode("utf-8")
    assert "\n" not in text[:-1], "the compact form is one line"
    pairs = json.loads(text, object_pairs_hook=lambda items: items)
    assert [k for k, _ in pairs] == ["elements", "links"]
    elements = dict(pairs)["elements"]
    assert [k for k, _ in elements[0]] == ["id", "code", "lineNr", "type", "scope"]
    assert dict(elements[0]) == {"id": str(a), "code": 'while (x < "/") {', "lineNr": "12", "type": "start",
                                 "scope": "global"}
    assert dict(elements[1])["type"] == "none"
    assert dict(elements[1])["code"] == "ü \t\n\\"
    link = dict(pairs)["links"][0]
    assert [k for k, _ in link] == ["source", "target", "delay", "label", "never"]
    assert dict(link) == {"source": str(a), "target": str(b), "delay": "-4444 ps", "label": "loop", "never": "true"}
    assert report.document(pretty=True) == report.document()


# --- the rules, against a model ---------------------------------------------------------


class Model:
    """The report's rules written once more, from their description."""

    def __init__(self, clock):
        self.clock = clock
        self.elements = []  # dicts
        self.links = []  # finished
        self.open = []
        self.suspension = 0
        self.next_link = None  # link ids are only compared, so the model learns them

    def add(self, e):
        if self.suspension or any(x["id"] == e["id"] for x in self.elements):
            return
        self.elements.append(dict(e))

    def remove(self, i):
        if self.suspension or not self.elements or i > self.elements[-1]["id"]:
            return
        for k in range(len(self.elements) - 1, -1, -1):
            if self.elements[k]["id"] == i:
                del self.elements[k]
                break
        self.open = [l for l in self.open if l["source"] != i]
        for k in range(len(self.links) - 1, -1, -1):
            if self.links[k]["target"] == i:
                link = self.links.pop(k)
                link["target"] = 0
                self.open.append(link)

    def begin(self, source, label, never, link_id):
        if self.suspension:
            return
        self.open.append({"id": link_id, "source": source, "target": 0, "label": label,
                          "delay": [-1, 0, 0, 0], "never": never})

    def end(self, target, never):
        if self.suspension or not self.open:
            return
        link = self.open.pop()
        link["target"] = target
        link["never"] = link["never"] or never
        self.links.append(link)

    def relabel(self, link_id, label):
        for link in self.links:
            if link["id"] == link_id:
                link["label"] = label

    def remove_scope(self, text):
        while True:
            hit = next((e for e in self.elements if text in e["scope"]), None)
            if hit is None:
                return
            x = hit["id"]
            k = 0
            while k < len(self.links):
                link = self.links[k]
                if link["source"] == x and any(l["target"] == x for l in self.links):
                    for other in self.links:
                        if other["target"] == x:
                            other["target"] = link["target"]
                    del self.links[k]
                    k = 0
                else:
                    k += 1
            self.elements.remove(hit)

    @staticmethod
    def merge(d, other):
        """d and other are [min, max, kind, count]; returns the answer."""
        if d[0] == -1:
            d[:] = [other[0], other[1], other[2], 1]
            return True
        if d[:3] != other[:3]:
            if 3 in (d[2], other[2]):
                d[2] = 3
            else:
                d[2] = 1
                d[1] = max(d[1], other[1], d[0], other[0])
            d[0] = min(d[0], other[0])
        d[3] += 1
        return d[3] - 1 < 4

    def add_delay(self, s, t, d):
        for link in self.links:
            if link["source"] == s and link["target"] == t:
                return self.merge(link["delay"], d)
        for order, undo in ((self.links, True), (self.links[::-1], False)):
            visited, current = [s], s
            while True:
                step = next((l for l in order if not l["never"] and l["source"] == current
                             and (l["target"] == t or l["target"] not in visited)), None)
                if step is None:
                    break
                if step["target"] == t:
                    return self.merge(step["delay"], d)
                step["delay"] = [0, 0, 0, 0]
                current = step["target"]
                visited.append(current)
            if undo:
                for a, b in zip(visited, visited[1:]):
                    self.add_delay(a, b, [-1, 0, 0, 0])
        return False

    def document(self):
        def delay_text(d):
            text = {0: lambda: time_text(d[0], self.clock),
                    1: lambda: time_text(d[0], self.clock) + ".." + time_text(d[1], self.clock),
                    2: lambda: "~" + time_text(d[0], self.clock),
                    3: lambda: ">=" + time_text(d[0], self.clock)}
            return text[d[2]]() if d[2] in text else None

        elements = [{"id": str(e["id"]), "code": e["code"], "lineNr": str(e["line"]),
                     "type": TYPES.get(e["kind"], "none"), "scope": e["scope"]} for e in self.elements]
        links = []
        for l in self.links:
            link = {"source": str(l["source"]), "target": str(l["target"])}
            if delay_text(l["delay"]) is not None:
                link["delay"] = delay_text(l["delay"])
            link.update({"label": l["label"], "never": "true" if l["never"] or l["delay"][0] < 0 else "false"})
            links.append(link)
        return {"elements": elements or "", "links": links or ""}


SCOPES = ["global", "main", "f-args", "g-args-inner", "loop"]


def run_random_session(probe, seed, device):
    rng = random.Random(seed)
    report = Report(probe, device)
    model = Model(CLOCK_PS[device])
    made = []
    link_ids = []
    # Few elements, so that links meet and the walks of add delay find their way.
    cap = rng.randrange(3, 10)
    for step in range(rng.randrange(20, 120)):
        op = rng.choices(["new", "add", "begin", "end", "remove", "suspend", "resume", "label", "delay", "scope"],
                         [5, 6, 8, 8, 2, 1, 2, 1, 6, 1])[0]
        if op == "new" or not made:
            if len(made) >= cap:
                continue
            e = {"kind": rng.randrange(7), "line": rng.randrange(100), "scope": rng.choice(SCOPES),
                 "code": rng.choice(["", "x = 1;", 'play(w, "a/b")', "wait(10);"])}
            e["id"] = report.new(e["kind"], e["line"], e["scope"], e["code"])
            made.append(e)
        elif op == "add":
            e = rng.choice(made)
            report.do(f"add {e['id']}")
            model.add(e)
        elif op == "begin":
            e = rng.choice(made)
            label, never = rng.choice(["", "true", "case 1", "end"]), rng.random() < 0.1
            link_id = int(report.do(f"begin {e['id']} {hexed(label)} {int(never)}"))
            assert (link_id == 0) == (model.suspension > 0)
            if link_id:
                link_ids.append(link_id)
            model.begin(e["id"], label, never, link_id)
        elif op == "end":
            e, never = rng.choice(made), rng.random() < 0.1
            report.do(f"end {e['id']} {int(never)}")
            model.end(e["id"], never)
        elif op == "remove":
            i = rng.choice(made)["id"] + rng.choice([0, 0, 0, 1, -1])
            report.do(f"remove {i}")
            model.remove(i)
        elif op == "suspend":
            report.do("suspend")
            model.suspension += 1
        elif op == "resume":
            report.do("resume")
            model.suspension = max(0, model.suspension - 1)
        elif op == "label" and link_ids:
            link_id, label = rng.choice(link_ids + [0]), rng.choice(["default", "case 2.000000"])
            report.do(f"label {link_id} {hexed(label)}")
            model.relabel(link_id, label)
        elif op == "delay":
            ids = [e["id"] for e in made]
            s, t = rng.choice(ids), rng.choice(ids)
            if model.links and rng.random() < 0.7:
                # Along the graph: one link, or two in a row, which only a walk can join.
                first = rng.choice(model.links)
                onward = [l for l in model.links if l["source"] == first["target"]]
                s, t = first["source"], first["target"]
                if onward and rng.random() < 0.6:
                    t = rng.choice(onward)["target"]
            kind = rng.choice([0, 0, 1, 2, 3])
            lo = rng.choice([0, 1, 10, 12, 225, 10 ** 6])
            hi = lo + rng.choice([0, 5])
            answer = report.do(f"delay {s} {t} {kind} {lo} {hi}")
            assert answer == ("1" if model.add_delay(s, t, [lo, hi, kind, 0]) else "0"), (seed, step)
        elif op == "scope":
            text = rng.choice(["-args", "", "main", "nothing"])
            report.do(f"removescope {hexed(text)}")
            model.remove_scope(text)
    assert report.document() == model.document(), seed


@pytest.mark.parametrize("seed", range(60))
def test_random_sessions_match_the_model(probe, seed):
    run_random_session(probe, seed, seed % 2)


# --- the stated cases, end to end -------------------------------------------------------


def test_bridging_argument_scopes(probe):
    report = Report(probe)
    five, six, eight = report.new(0, 1, "main"), report.new(2, 2, "f-args"), report.new(0, 3, "main")
    for e in (five, six, eight):
        report.do(f"add {e}")
    report.do(f"begin {five} {hexed('into')} 0")
    report.do(f"end {six} 0")
    report.do(f"begin {five} {hexed('also into')} 0")
    report.do(f"end {six} 0")
    report.do(f"begin {six} {hexed('out')} 0")
    report.do(f"end {eight} 0")
    report.do(f"removescope {hexed('-args')}")
    doc = report.document()
    assert [e["id"] for e in doc["elements"]] == [str(five), str(eight)]
    assert [(l["source"], l["target"], l["label"]) for l in doc["links"]] == [
        (str(five), str(eight), "into"), (str(five), str(eight), "also into")]


def test_fifth_recording_of_a_link_answers_false(probe):
    report = Report(probe)
    a, b = report.new(), report.new()
    report.do(f"begin {a} - 0")
    report.do(f"end {b} 0")
    answers = [report.do(f"delay {a} {b} 0 10 10") for _ in range(5)]
    assert answers == ["1", "1", "1", "1", "0"]
    assert report.document()["links"][0]["delay"] == "44.4 ns"
    assert report.document()["links"][0]["never"] == "false"
