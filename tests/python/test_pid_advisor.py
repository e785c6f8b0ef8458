"""The PID advisor module ("pidAdvisor") from Python, against the fake server's PID units
(tests/fakeserver/pid_device.py): defaults and limits, the PLL grid of the gains, the
advice, the loop's margins and responses against an independent numpy/scipy model of
the same loop, the writes to the device in order, and tuning on the device's error
stream."""

import math
import time

import numpy as np
import pytest
from scipy import optimize, signal

from module_helpers import wait_for

OPTIMUM = {"p": 2.5, "i": 400.0}
DEVICES = [
    {"id": "dev1", "devtype": "VRZLI", "pid": {"optimum": OPTIMUM, "maxRate": 20000}},
    {"id": "dev2", "devtype": "PX2LI", "pid": {}},
    # An output selector that no VRZ device knows.
    {"id": "dev3", "devtype": "VRZLI", "pid": {}, "values": {"pids/0/output": 9}},
    # A type text that ends in a NUL, as some servers send it.
    {"id": "dev4", "devtype": "DEFAULT\0", "pid": {}},
    # The PID controls the phase of the oscillator its own demodulator follows.
    {"id": "dev5", "devtype": "VRZLI", "pid": {}, "values": {"pids/0/input": 3, "pids/0/output": 3}},
]
SIM = pytest.mark.parametrize("fake_server", [{"script": {"sweepSim": {"devices": DEVICES}}}], indirect=True)
P = "pidAdvisor/"

# The VRZ family's constants of a PID with input and output selectors 0 (a demodulated
# input and a plain output): input, demodulator and output delays, the derivative limit.
VRZ_DELAY = 2e-7 + 1.2e-6 + 2e-7
VRZ_MAX_DERIVATIVE_BW = 1.4e7
VRZ_MAX_PID_RATE = 14062500.0
VRZ_HARMONIC_OUTPUT_DELAY = 1.6e-7


def advisor(daq, device="", **params):
    """A module of the PID advisor, executing, with auto off and the given parameters
    (names with "/" written as "__": pid__p=2 sets pid/p)."""
    module = daq.pidAdvisor()
    module.set(P + "auto", 0)
    module.set(P + "device", device)
    for name, value in params.items():
        module.set(P + name.replace("__", "/"), value)
    module.execute()
    return module


def command(module, name, timeout=120.0):
    """Sets the command to 1 and waits until the module has set it back to 0."""
    module.set(P + name, 1)
    wait_for(lambda: module.getInt(P + name) == 0, "the %s command to end" % name, timeout)


def wave(module, name):
    """The curves of an advisor wave parameter: {"grid", "x", "y"} as numpy arrays."""
    found = module.get(P + name, flat=True)
    (value,) = found.values()
    (record,) = value if isinstance(value, list) else [value]
    return {k: np.asarray(record[k]) for k in ("grid", "x", "y")}


# --- An independent model of the loop ---

def vrz_loop(p, i, d=0.0, rate=14060000.0, tc=1e-4, order=4, source=0, gain=1.0, bw=1000.0, phase_output=0):
    """(num, den, delay) of the whole loop of PID 0 on a VRZ device with selectors 0:
    PID, demodulator low-pass and device under test, all delays summed. phase_output +1
    or -1: the PID drives the phase of the oscillator of its own PLL input (selectors 3
    and 3) instead, with that sign."""
    tau = 1.0 / (2 * math.pi * VRZ_MAX_DERIVATIVE_BW)
    num = np.array([tau * p + d, tau * i + p, i])
    den = np.array([tau, 1.0, 0.0])
    if phase_output:
        num = num * phase_output  # the PLL input is not scaled; the output has harmonic 1
    else:
        num = num * (2.0 ** (-0.5 / order)) ** order  # each stage scaled so that the cascade passes 1/sqrt(2)
    for _ in range(order):
        den = np.polymul(den, [tc, 1.0])
    if source == 0:
        num = num * gain
    elif source == 1:
        num = num * gain
        den = np.polymul(den, [1.0 / (2 * math.pi * bw), 1.0])
    elif source == 4:
        num = num * -360.0  # the VRZ family inverts the phase
        den = np.polymul(den, [1.0, 0.0])
    else:
        raise ValueError(source)
    return num, den, VRZ_DELAY + 0.5 / rate + (VRZ_HARMONIC_OUTPUT_DELAY if phase_output else 0.0)


def open_loop(model, w):
    num, den, delay = model
    s = 1j * np.asarray(w, dtype=float)
    return np.polyval(num, s) / np.polyval(den, s) * np.exp(-s * delay)


def closed_polys(model):
    num, den, _ = model
    return num, np.polyadd(den, num)


def first_crossing(f, lo, hi, points=4000):
    """The first w of a logarithmic scan from lo to hi where f changes sign, refined."""
    w = np.logspace(math.log10(lo), math.log10(hi), points)
    v = f(w)
    k = int(np.argmax(np.sign(v[1:]) != np.sign(v[:-1])))
    assert np.sign(v[k + 1]) != np.sign(v[k]), "no crossing found"
    return optimize.brentq(lambda x: f(np.array([x]))[0], w[k], w[k + 1], xtol=1e-12, rtol=1e-14)


def phase_margin(model):
    """(phase margin in degrees, its frequency in rad/s) at the gain crossover."""
    wc = first_crossing(lambda w: np.log(np.abs(open_loop(model, w))), 1e-4, 1e9)
    margin = 180.0 + math.degrees(np.angle(open_loop(model, [wc])[0]))
    return (margin + 180.0) % 360.0 - 180.0, wc


def bandwidth_hz(model):
    """Where the closed loop has fallen 3 dB below its gain at zero frequency."""
    num, den = closed_polys(model)
    dc = abs(num[-1] / den[-1])
    level = dc * 10.0 ** (-3.0 / 20.0)

    def above(w):
        loop = open_loop(model, w)
        return np.abs(loop / (1 + loop)) - level
    return first_crossing(above, 1e-4, 1e9) / (2 * math.pi)


def gains_for_margin(source, margin):
    """P and I of an integrating loop with the given phase margin: I alone on a plain
    device under test; on the internal PLL (an integrator itself, of inverted phase) a
    negative PI with its zero at 10 rad/s. The brackets hold the margin's falling side."""
    def gains(x):
        return (0.0, x) if source == 0 else (-x, -10.0 * x)
    low, high = (1e-1, 1e4) if source == 0 else (0.6, 20.0)
    x = optimize.brentq(lambda x: phase_margin(vrz_loop(*gains(x), source=source))[0] - margin, low, high,
                        xtol=1e-12)
    return gains(x)


# --- Tests ---

DEFAULTS = {
    "tf/input": 1, "tf/output": 1, "tf/closedloop": 1, "pid/type": "pid", "pid/p": 1.0, "pid/i": 100000.0,
    "pid/d": 0.0, "pid/dlimittimeconstant": 0.0, "pid/rate": 14060000.0, "pid/mode": 3, "pid/targetbw": 10000.0,
    "pid/autobw": 1, "pid/autolimit": 1, "demod/timeconstant": 1e-4, "demod/order": 4, "demod/harmonic": 1,
    "dut/source": 0, "dut/delay": 0.0, "dut/gain": 1.0, "dut/bw": 1000.0, "dut/fcenter": 100000.0,
    "dut/damping": 0.707, "dut/q": 10.0, "display/freqstart": 0.01, "display/freqstop": 10000.0,
    "display/timestart": 0.0, "display/timestop": 60.0, "bw": 0.0, "targetfail": 0, "pm": 0.0, "pmfreq": 0.0,
    "stable": 0, "auto": 1, "calculate": 0, "tune": 0, "device": "", "index": 0, "progress": 0.0,
    "advancedmode": 0, "response": 0, "todevice": 0, "tuner/mode": 3, "tuner/averagetime": 0.05,
}
WAVES = ["bode", "impulse", "step"]


@SIM
def test_a_new_module_has_the_documented_defaults(daq):
    module = daq.pidAdvisor()
    listed = module.listNodes("*", recursive=True)
    assert sorted(listed) == sorted("/" + name for name in list(DEFAULTS) + WAVES)
    for name, expected in DEFAULTS.items():
        if isinstance(expected, str):
            assert module.getString(P + name) == expected, name
        elif isinstance(expected, int):
            assert module.getInt(P + name) == expected, name
        else:
            assert module.getDouble(P + name) == expected, name
    for name in WAVES:
        assert all(len(curve) == 0 for curve in wave(module, name).values()), name
    assert list(module.progress()) == [0.0]
    module.clear()


@SIM
@pytest.mark.parametrize("name,request_value,stored", [
    ("pid/mode", 0, 1), ("pid/mode", 16, 15), ("tuner/mode", -1, 0), ("tf/input", 7, 4), ("demod/order", 9, 8),
    ("demod/harmonic", 0, 1), ("dut/source", 7, 6), ("index", 5, 4), ("pid/rate", 2e9, 1e9),
    ("pid/targetbw", -1.0, 0.0), ("display/freqstart", 0.0, 1e-15), ("tuner/averagetime", 4000.0, 3600.0),
])
def test_sets_are_clamped_to_the_limits(daq, name, request_value, stored):
    module = daq.pidAdvisor()
    module.set(P + name, request_value)
    read = module.getInt if isinstance(stored, int) else module.getDouble
    assert read(P + name) == stored
    module.clear()


@SIM
@pytest.mark.parametrize("name", ["bw", "pm", "pmfreq", "stable", "targetfail", "progress"])
def test_results_are_read_only(daq, name):
    module = daq.pidAdvisor()
    with pytest.raises(RuntimeError, match="read-only"):
        module.set(P + name, 1)
    module.clear()


@SIM
def test_help_describes_the_parameters(daq, capsys):
    module = daq.pidAdvisor()
    module.help(P + "pmfreq")
    text = capsys.readouterr().out
    assert "rad/s" in text and "phase margin" in text.lower()
    module.clear()


# P, I and D on the grid of a PLL's gain registers: round half away from zero.
PLL_GAINS = [
    ("pid/p", 2.5, 2301 / 920.35),
    ("pid/p", 1e-25, 0.0),
    ("pid/p", -3.0, 0.0),
    ("pid/p", 0.0005, 0.0010865431629271472),
    ("pid/p", 1000.0, round(1000.0 * 920.35 / 256) * 256 / 920.35),
    ("pid/p", 50000.0, 36458.06052045417),
    ("pid/i", 1.0, round(1.02322 * 65536) / 67057.74592),
    ("pid/i", 1e-6, 1.4912520340200542e-05),
    ("pid/i", 5000.3, round(5000.3 * 1.02322) / 1.02322),
    ("pid/i", 1e6, round(1e6 * 1.02322 / 64) * 64 / 1.02322),
    ("pid/i", 1e9, 8198182.209104591),
    ("pid/d", 1e-9, round(1e-9 * 6781527100 * 256) / 1736070937600),
    ("pid/d", 1e-6, round(1e-6 * 6781527100) / 6781527100),
    ("pid/d", 1e-14, 5.760133289152527e-13),
    ("pid/d", 1.0, 1.932765261676828e-05),
]


@SIM
@pytest.mark.parametrize("name,request_value,rounded", PLL_GAINS)
def test_pll_gains_are_rounded_to_the_register_grid(daq, name, request_value, rounded):
    module = daq.pidAdvisor()
    module.set(P + name, request_value)
    assert module.getDouble(P + name) == request_value, "a PID keeps the value as set"
    module.set(P + "pid/type", "pll")
    module.set(P + name, request_value + 1.0)  # a change, so that the next set is one too
    module.set(P + name, request_value)
    assert module.getDouble(P + name) == pytest.approx(rounded, rel=1e-15, abs=0.0)
    module.clear()


@SIM
def test_switching_to_pll_rounds_the_current_gains_at_once(daq):
    module = daq.pidAdvisor()
    module.set(P + "pid/p", 2.5)
    module.set(P + "pid/i", 1.0)
    module.set(P + "pid/d", 1e-6)
    module.set(P + "pid/type", "PLL")
    assert [module.getDouble(P + g) for g in ("pid/p", "pid/i", "pid/d")] == pytest.approx(
        [2301 / 920.35, round(1.02322 * 65536) / 67057.74592, 6782 / 6781527100], rel=1e-15)
    module.clear()


@SIM
def test_calculate_advises_publishes_once_and_reads_zero_again(daq):
    module = advisor(daq, "dev1", pid__targetbw=1000.0)
    module.subscribe(P + "step")
    module.read()
    command(module, "calculate")
    assert list(module.progress()) == [1.0]
    assert module.getDouble(P + "progress") == 1.0
    assert module.getDouble(P + "pid/rate") == VRZ_MAX_PID_RATE  # 2^floor(log2(14062500 / 1e7)) = 1
    # Demodulator bandwidth five times the target, order 4.
    assert module.getDouble(P + "demod/timeconstant") == pytest.approx(
        math.sqrt(2 ** 0.25 - 1) / (2 * math.pi * 5000.0), rel=1e-12)
    bw = module.getDouble(P + "bw")
    assert bw > 0 and module.getInt(P + "targetfail") == int(bw < 1000.0)
    assert module.getInt(P + "response") == 0 and module.getInt(P + "tune") == 0
    first = module.read()
    assert len(wave(module, "step")["x"]) == 250
    assert any("step" in key for key in first), "the calculation published the step response"
    # Nothing further is published without another command (auto is off).
    wait_for(lambda: module.getInt(P + "calculate") == 0, "a quiet module", 1.0)
    second = module.read()
    assert not any("step" in key for key in second)
    module.clear()


@SIM
@pytest.mark.parametrize("device,pid_type,target,rate", [
    ("dev1", "pid", 1000.0, VRZ_MAX_PID_RATE),
    ("dev1", "pid", 10.0, VRZ_MAX_PID_RATE / 128),
    ("dev1", "pid", 0.0, VRZ_MAX_PID_RATE / 128),  # an infinite ratio is limited to 2^7
    ("dev2", "pid", 1000.0, 426000.0),
    ("dev2", "pll", 1000.0, 35e6 / 19),
    ("dev4", "pid", 1000.0, 426000.0),
])
def test_the_advised_rate_follows_target_and_family(daq, device, pid_type, target, rate):
    module = advisor(daq, device, pid__type=pid_type, pid__targetbw=target)
    command(module, "calculate")
    assert module.getDouble(P + "pid/rate") == rate
    module.clear()


@SIM
def test_another_device_brings_its_own_family(daq):
    module = advisor(daq, "dev1", pid__targetbw=1000.0)
    command(module, "calculate")
    assert module.getDouble(P + "pid/rate") == VRZ_MAX_PID_RATE
    module.set(P + "device", "dev2")
    command(module, "calculate")
    assert module.getDouble(P + "pid/rate") == 426000.0, "the PX2 family's fastest rate"
    module.set(P + "pid/type", "pll")
    command(module, "calculate")
    assert module.getDouble(P + "pid/rate") == 35e6 / 19, "a PX2 device's PLL has constants of its own"
    module.clear()


@SIM
def test_mode_5_advises_p_and_d_only(daq):
    module = advisor(daq, "dev1", pid__mode=5, pid__i=12345.0, pid__targetbw=1000.0)
    command(module, "calculate")
    assert module.getDouble(P + "progress") == 1.0
    assert module.getDouble(P + "pid/i") == 12345.0
    assert module.getDouble(P + "pid/p") != 1.0
    assert module.getDouble(P + "pid/d") != 0.0
    module.clear()


@SIM
@pytest.mark.parametrize("source,margin,stable", [(0, 50.0, 0), (0, 70.0, 1), (4, 50.0, 1), (4, 70.0, 1)])
def test_margins_and_verdict_match_the_independent_model(daq, source, margin, stable):
    p, i = gains_for_margin(source, margin)
    module = advisor(daq, "dev1", pid__p=p, pid__i=i, dut__source=source)
    command(module, "response")
    model = vrz_loop(p, i, source=source)
    pm, wc = phase_margin(model)
    assert pm == pytest.approx(margin, abs=1e-6)
    assert module.getDouble(P + "pm") == pytest.approx(pm, abs=0.05)
    assert module.getDouble(P + "pmfreq") == pytest.approx(wc, rel=1e-3), "rad/s"
    assert module.getInt(P + "stable") == stable, "the limit is 45 degrees for the internal PLL, else 60"
    assert module.getDouble(P + "bw") == pytest.approx(bandwidth_hz(model), rel=1e-3)
    module.clear()


@SIM
def test_bode_and_step_waves_match_scipy(daq):
    p, i, dut_bw = 0.5, 3000.0, 1000.0
    module = advisor(daq, "dev1", pid__p=p, pid__i=i, dut__source=1, dut__bw=dut_bw)
    command(module, "response")
    model = vrz_loop(p, i, source=1, bw=dut_bw)
    num, den = closed_polys(model)
    delay = model[2]
    bw = module.getDouble(P + "bw")
    assert bw == pytest.approx(bandwidth_hz(model), rel=1e-3)

    bode = wave(module, "bode")
    high = 100.0 * bw
    assert bode["grid"] == pytest.approx(np.logspace(math.log10(high / 1e5), math.log10(high), 500), rel=1e-12)
    w = 2 * math.pi * bode["grid"]
    _, h = signal.freqs(num, den, worN=w)
    h = h * np.exp(-1j * w * delay)  # the small delays act as one pure delay of the closed loop
    assert bode["x"] + 1j * bode["y"] == pytest.approx(h, rel=1e-6, abs=1e-9)

    step = wave(module, "step")
    total_time_constant = 1e-4 + 1.0 / (2 * math.pi * dut_bw)  # demodulator and device under test
    stop = (min(max(total_time_constant / 100, 1 / (2 * math.pi * bw)), 60.0) + delay) * 20 + 2 * delay
    assert step["grid"] == pytest.approx(np.linspace(0.0, stop, 250), rel=1e-12, abs=1e-18)
    _, y = signal.step((num, den), T=step["grid"])
    assert step["x"] == pytest.approx(y, abs=1e-4)
    assert not np.any(step["y"])
    assert all(len(curve) == 0 for curve in wave(module, "impulse").values()), "never written"
    assert (module.getDouble(P + "display/timestop"), module.getDouble(P + "display/freqstop")) == \
        (step["grid"][-1], bode["grid"][-1])
    module.clear()


@SIM
@pytest.mark.parametrize("name", ["calculate", "response"])
def test_an_unknown_output_selector_fails_the_calculation(daq, name):
    module = advisor(daq, "dev3")
    command(module, name)
    assert module.getDouble(P + "bw") == 0.0, "nothing published"
    command(module, name)  # the selector stays unknown: the model is never built on a guess
    assert module.getDouble(P + "bw") == 0.0
    assert [module.getInt(P + c) for c in ("calculate", "response", "tune")] == [0, 0, 0]
    module.clear()


@SIM
def test_a_phase_output_on_its_own_channel_inverts_the_loop(daq, fake_server):
    daq.setInt("/dev5/pids/0/inputchannel", 0)
    daq.setInt("/dev5/pids/0/outputchannel", 0)
    module = advisor(daq, "dev5", pid__p=0.0, pid__i=2000.0)
    command(module, "response")
    same = module.getDouble(P + "pm"), module.getDouble(P + "pmfreq")
    # Already the first calculation knows the sign of the loop.
    pm, wc = phase_margin(vrz_loop(0.0, 2000.0, phase_output=-1))
    assert same == (pytest.approx(pm, abs=0.05), pytest.approx(wc, rel=1e-3))
    daq.setInt("/dev5/pids/0/inputchannel", 1)
    command(module, "response")
    other = module.getDouble(P + "pm"), module.getDouble(P + "pmfreq")
    pm, wc = phase_margin(vrz_loop(0.0, 2000.0, phase_output=1))
    assert other == (pytest.approx(pm, abs=0.05), pytest.approx(wc, rel=1e-3))
    paths = [f.get("decoded", {}).get("path", "") for f in fake_server.frames()]
    assert "/dev5/pids/0/outputchannel" in paths
    assert "/dev1/pids/0/outputchannel" not in paths, "read only for a phase output fed by the PLL input"
    module.clear()


@SIM
def test_without_a_device_nothing_is_read(daq, fake_server):
    start = fake_server.count()
    module = advisor(daq, "")
    module.set(P + "pid/type", "pll")
    module.set(P + "index", 2)
    wait_for(lambda: module.getInt(P + "index") == 2, "the sets")
    command(module, "response")  # fails: no device to take the family from
    module.clear()
    paths = [f.get("decoded", {}).get("path", "") for f in fake_server.frames()[start:]]
    assert not [p for p in paths if "pids" in p.lower() or "plls" in p.lower() or "features" in p.lower()]


@SIM
def test_a_full_fit_advises_no_derivative_limit_below_the_familys(daq):
    module = advisor(daq, "dev1", pid__targetbw=1000.0, pid__mode=15)
    command(module, "calculate")
    assert module.getDouble(P + "progress") == 1.0
    assert module.getDouble(P + "pid/dlimittimeconstant") >= 1 / (2 * math.pi * VRZ_MAX_DERIVATIVE_BW)
    module.clear()


@SIM
def test_leaving_the_pll_settles_the_automatic_response(daq):
    # dev1's PLL adjusts its time constant itself; a PID does not: after the switch the
    # module must not see a change on every reading of the device.
    module = advisor(daq, "dev1", dut__source=1, pid__type="pll")
    module.set(P + "auto", 1)
    wait_for(lambda: module.getDouble(P + "bw") > 0, "the automatic response")
    module.set(P + "pid/type", "pid")
    module.subscribe(P + "step")
    wait_for(lambda: module.getDouble(P + "bw") > 0 and module.getString(P + "pid/type") == "pid", "the switch")
    deadline = time.time() + 2.0
    while any("step" in key for key in module.read()):
        assert time.time() < deadline, "the response is recalculated over and over"
        time.sleep(0.3)
    module.clear()


def sets_since(fake_server, order):
    return [s for s in fake_server.sets() if s["order"] > order]


def last_order(fake_server):
    sets = fake_server.sets()
    return sets[-1]["order"] if sets else 0


def pid_rows(device, index, values, with_rate, limits):
    rows = [("p", values["pid/p"]), ("i", values["pid/i"]), ("d", values["pid/d"])]
    if with_rate:
        rows += [("rate", values["pid/rate"]), ("dlimittimeconstant", values["pid/dlimittimeconstant"])]
    rows += [("demod/timeconstant", values["demod/timeconstant"]), ("demod/order", values["demod/order"]),
             ("demod/harmonic", values["demod/harmonic"])]
    rows += limits
    return [("/%s/pids/%d/%s" % (device, index, n), v) for n, v in rows]


@SIM
@pytest.mark.parametrize("device,pid_type,source,autolimit", [
    ("dev1", "pid", 0, 1), ("dev1", "pid", 4, 1), ("dev1", "pid", 4, 0), ("dev2", "pid", 4, 1),
    ("dev2", "pid", 0, 1), ("dev1", "pll", 0, 1),
])
def test_todevice_writes_the_unit_table_in_order(daq, fake_server, device, pid_type, source, autolimit):
    module = advisor(daq, device, index=1 if pid_type == "pid" else 0, pid__type=pid_type, dut__source=source,
                     pid__autolimit=autolimit, pid__p=0.75, pid__i=321.0, pid__d=2e-6,
                     pid__dlimittimeconstant=3e-6, pid__rate=1e6, demod__timeconstant=2e-4, demod__order=3,
                     demod__harmonic=2, dut__fcenter=12345.0)
    command(module, "response")  # a bandwidth for the limits
    names = ["pid/p", "pid/i", "pid/d", "pid/rate", "pid/dlimittimeconstant", "demod/timeconstant"]
    values = {n: module.getDouble(P + n) for n in names}
    values.update({n: module.getInt(P + n) for n in ("demod/order", "demod/harmonic")})
    bw = module.getDouble(P + "bw")
    order = last_order(fake_server)
    module.set(P + "todevice", 1)
    if pid_type == "pll":
        expected = [("/dev1/plls/0/" + n, v) for n, v in [
            ("autotimeconstant", 0), ("autopid", 0), ("p", values["pid/p"]), ("i", values["pid/i"]),
            ("d", values["pid/d"]), ("timeconstant", values["demod/timeconstant"]), ("order", 3), ("harmonic", 2)]]
    else:
        px2 = device == "dev2"
        limits = []
        if source == 4:
            limits.append(("center", 12345.0))
            if autolimit:
                limits += [("range", 2 * bw)] if px2 else [("limitlower", -2 * bw), ("limitupper", 2 * bw)]
        expected = pid_rows(device, 1, values, not px2, limits)
    wait_for(lambda: len(sets_since(fake_server, order)) >= len(expected), "all writes")
    assert module.getInt(P + "todevice") == 0, "cleared when taken"
    written = [(s["path"].lower(), s["value"]) for s in sets_since(fake_server, order)]
    assert written == expected
    module.clear()


@SIM
def test_tuning_moves_the_device_gains_to_the_quietest_point(daq):
    daq.setDouble("/dev1/pids/0/p", 1.0)
    daq.setDouble("/dev1/pids/0/i", 100.0)
    module = advisor(daq, "dev1", tuner__averagetime=0.01)
    module.set(P + "tune", 1)

    def distance():
        return math.hypot(daq.getDouble("/dev1/pids/0/p") - OPTIMUM["p"],
                          (daq.getDouble("/dev1/pids/0/i") - OPTIMUM["i"]) / 200.0)
    start = math.hypot(1.0 - OPTIMUM["p"], (100.0 - OPTIMUM["i"]) / 200.0)
    wait_for(lambda: distance() < 0.01 * start, "the gains to approach the optimum", 120.0)
    assert module.getInt(P + "tune") == 1, "tuning goes on until the user stops it"
    module.set(P + "tune", 0)
    assert module.getInt(P + "tune") == 0
    # Tuning changes the device, not the module's gains.
    assert (module.getDouble(P + "pid/p"), module.getDouble(P + "pid/i")) == (1.0, 100000.0)
    module.clear()


@SIM
def test_tuning_without_a_selected_gain_stops_at_once(daq, fake_server):
    module = advisor(daq, "dev1", tuner__mode=0)
    order = last_order(fake_server)
    command(module, "tune", timeout=30.0)
    assert not [s for s in sets_since(fake_server, order) if s["path"].lower().endswith(("/p", "/i", "/d"))]
    module.clear()


@SIM
def test_a_set_during_tuning_cancels_it_and_takes_effect(daq):
    daq.setDouble("/dev1/pids/0/p", 1.0)
    module = advisor(daq, "dev1", tuner__averagetime=0.01, pid__targetbw=1000.0)
    module.set(P + "tune", 1)
    wait_for(lambda: daq.getDouble("/dev1/pids/0/p") != 1.0, "the tuner's first trial gains")
    module.set(P + "calculate", 1)
    wait_for(lambda: module.getInt(P + "calculate") == 0, "the calculation after the tuning", 120.0)
    assert module.getInt(P + "tune") == 0, "the cancelled tuning cleared its command"
    assert module.getDouble(P + "progress") == 1.0
    module.clear()


@SIM
def test_a_set_during_a_calculation_cancels_it(daq):
    # All four gains free keep the fit busy for a second or so; a calculation that ends
    # before the set arrives (a slow test machine) proves nothing and is tried again.
    for _ in range(5):
        module = advisor(daq, "dev1", pid__targetbw=1000.0, pid__mode=15)
        module.set(P + "calculate", 1)
        wait_for(lambda: module.getDouble(P + "progress") >= 0.05, "the fit to start")
        module.set(P + "dut/gain", 2.0)
        wait_for(lambda: module.getInt(P + "calculate") == 0, "the calculation to end")
        cancelled = module.getDouble(P + "bw") == 0.0
        assert module.getDouble(P + "dut/gain") == 2.0, "the set itself takes effect"
        if cancelled:
            assert module.getDouble(P + "progress") < 1.0 or module.getInt(P + "stable") == 0
            assert all(len(curve) == 0 for curve in wave(module, "step").values()), "nothing published"
        module.clear()
        if cancelled:
            return
    pytest.fail("every calculation ended before the set arrived")


@SIM
def test_a_parameter_change_recalculates_the_response_when_auto_is_on(daq):
    module = advisor(daq, "dev1", dut__source=1)
    module.set(P + "auto", 1)
    module.set(P + "dut/gain", 0.5)
    wait_for(lambda: module.getDouble(P + "bw") > 0, "the automatic response")
    first = module.getDouble(P + "bw")
    module.set(P + "dut/gain", 2.0)
    wait_for(lambda: module.getDouble(P + "bw") != first, "the response to the new gain")
    assert [module.getInt(P + c) for c in ("calculate", "response", "tune")] == [0, 0, 0]
    module.clear()
