"""The precompensation advisor module ("precompensationAdvisor") from Python, against the
fake server's AWG cores (tests/fakeserver/awg_waves.py): defaults and limits, the
settings moved onto the hardware's grid, the vector parameter's rules, the filters
against scipy.signal.lfilter and a small numpy port of the hardware stages, the latency,
the device's sample clock and the loading of AWG waves from the device's listing."""

import json
import math

import numpy as np
import pytest
from scipy import signal

from module_helpers import NativeLog, wait_for

P = "precompensationAdvisor/"
FS = 2.4e9
RAMP = [(k * 1237) % 65536 - 32768 for k in range(1200)]
DEVICES = [
    {"id": "dev1", "awg": {"cores": 2, "waves": {"0": [RAMP, RAMP, RAMP], "1": [RAMP]}}},
    {"id": "dev2", "awg": {"sampleclock": 1.8e9}},
    # A listing node of another type than a vector.
    {"id": "dev3", "awg": {"listings": {"0": 5}}},
]
SIM = pytest.mark.parametrize("fake_server", [{"script": {"sweepSim": {"devices": DEVICES}}}], indirect=True)
LISTING = "/dev1/awgs/0/waveform/descriptors"


@pytest.fixture
def module(daq):
    # The wrapper has no control operations: dropping it ends the module.
    return daq.precompensationAdvisor()


def setp(module, **params):
    """Sets parameters (names with "/" written as "__") and waits until they are applied."""
    for name, value in params.items():
        module.set(P + name.replace("__", "/"), value)
    module.getInt(P + "wave/input/source")


def wave(module, name):
    """The curves of a result wave: {"grid", "x", "y"} as numpy arrays."""
    (value,) = module.get(P + "wave/output/" + name, flat=True).values()
    (record,) = value if isinstance(value, list) else [value]
    return {k: np.asarray(record[k]) for k in ("grid", "x", "y")}


def vector(module, name):
    (value,) = module.get(P + name, flat=True).values()
    (record,) = value if isinstance(value, list) else [value]
    return np.asarray(record["vector"] if isinstance(record, dict) else record, dtype=float)


# --- A small numpy port of the hardware's fixed-point stages ---

def round_away(v):
    return math.floor(abs(v) + 0.5) * (1 if v >= 0 else -1)


def fixed_point(v):
    """18-bit signed value with 17, 21, 25 or 29 fraction bits."""
    if v == 0:
        f = 17
    else:
        f = 17 + 4 * min(max(int(math.floor(-math.log2(abs(v))) / 4), 0), 3)
    return min(max(round_away(v * 2.0 ** f), -131072), 131071) / 2.0 ** f


def quantize_exponential(tau, amp, fs=FS):
    amp = 0.0 if math.isnan(amp) else max(amp, -0.999999)
    tau = max(tau, 1e-32)
    m = min(0.999999, 1 - math.exp(-1 / (tau * fs * (1 + amp))))
    if 16 * m > 1:
        m, d = 1 / 16, -1.0
    else:
        d = -16 * m
    k = amp / (1 + amp - m if amp > 0 else (1 - m) * (1 + amp))
    alpha = -fixed_point(d) / 16 or 1 / 16
    return alpha, fixed_point(k)


def exponential_pair(tau, amp):
    alpha, k = quantize_exponential(tau, amp)
    return [1, -(1 - alpha)], [k * alpha + (1 - k), -(1 - k) * (1 - alpha)]


def forward_exponential(x, tau, amp, fs=FS):
    x = np.array(x, dtype=float)
    m = 1 - math.exp(-1 / (tau * fs * (1 + amp)))
    k = amp / (1 + amp - m) if amp >= 0 else amp / ((1 - m) * (1 + amp))
    aq, kq = fixed_point(2 * 8 * m), fixed_point(k)
    avg = [x[i:i + 8].mean() for i in range(0, len(x), 8)]
    r = [0.0, 0.0]
    for i in range(len(x)):
        b = i // 8
        if i % 8 == 0:
            s = (avg[b - 1] if b >= 1 else 0) + (avg[b - 2] if b >= 2 else 0)
            r[b % 2] += aq * (s / 2 - r[b % 2])
        x[i] += kq * (r[b % 2] - x[i])
    return x


def forward_highpass(x, tau, fs=FS):
    orig = np.array(x, dtype=float)
    w = orig.copy()
    c, total = 1 / (2 * tau * fs), 0.0
    for i in range(len(w)):
        if i % 8 == 0:
            total += orig[i:i + 8].sum()
        w[i] += c * (2 * total - w[i])
    return w


def bounce_taps(delay, amp, fs=FS):
    d = int(round_away(fs * delay))
    b = np.zeros(d + 1)
    b[0] += 1
    b[d] = amp if d else amp
    return b


def fir_taps(c):
    return np.array(list(c[:8]) + [v for v in c[8:] for _ in (0, 1)])


# --- Defaults, limits, read-only results ---

@SIM
def test_defaults(module):
    ints = {"wave/input/length": 1500, "wave/input/source": 0, "wave/input/awgindex": 0, "wave/input/waveindex": 0,
            "latency/enable": 0, "highpass/0/enable": 0, "bounces/0/enable": 0, "fir/enable": 0}
    doubles = {"samplingfreq": FS, "highpass/0/timeconstant": 1e-6, "bounces/0/delay": 5e-9,
               "bounces/0/amplitude": 0.0, "latency/value": 0.0}
    for n in range(8):
        ints["exponentials/%d/enable" % n] = 0
        doubles["exponentials/%d/timeconstant" % n] = 1e-6
        doubles["exponentials/%d/amplitude" % n] = 0.0
    assert {k: module.getInt(P + k) for k in ints} == ints
    assert {k: module.getDouble(P + k) for k in doubles} == doubles
    assert module.getString(P + "device") == ""
    np.testing.assert_array_equal(vector(module, "fir/coefficients"), [1.0] + [0.0] * 39)
    assert len(vector(module, "wave/input/inputvector")) == 0
    # The step input and its unfiltered results are there from the start.
    initial = wave(module, "initialwave")
    i = np.arange(1500)
    np.testing.assert_allclose(initial["grid"], (i - 96) / FS, rtol=1e-15)
    np.testing.assert_array_equal(initial["x"], (i > 96).astype(float))
    for name in ("forwardwave", "backwardwave"):
        np.testing.assert_array_equal(wave(module, name)["x"], initial["x"])


@SIM
@pytest.mark.parametrize("name,requested,stored", [
    ("wave/input/length", 100, 200), ("wave/input/awgindex", 9, 8), ("wave/input/waveindex", 20000, 16000),
    ("wave/input/awgindex", -1, 0), ("bounces/0/amplitude", 2.0, 1.0), ("latency/enable", 3, 1),
    ("wave/input/length", 10 ** 12, 10000000),
])
def test_sets_are_clamped_to_the_limits(module, name, requested, stored):
    setp(module, **{name.replace("/", "__"): requested})
    read = module.getInt if isinstance(stored, int) else module.getDouble
    assert read(P + name) == stored


@SIM
@pytest.mark.parametrize("name", ["latency/value", "samplingfreq", "wave/output/initialwave",
                                  "wave/output/forwardwave", "wave/output/backwardwave"])
def test_results_are_read_only(module, name):
    with pytest.raises(RuntimeError, match="read-only"):
        module.set(P + name, 1)


def test_vector_parameters_are_listed_as_vector_data(module):
    listing = json.loads(module.listNodesJSON(P + "fir/coefficients"))
    (entry,) = listing.values()
    assert entry["Type"] == "QMVectorData"
    assert entry["Description"].startswith("Vector of FIR filter coefficients. Maximum length 40 elements.")
    (source,) = json.loads(module.listNodesJSON(P + "wave/input/source")).values()
    assert source["Options"]["2"] == 'Load AWG with the wave specified by the "waveindex" and "awgindex" nodes.'


# --- Settings moved onto the hardware's grid ---

@SIM
@pytest.mark.parametrize("name,requested,stored", [
    ("highpass/0/timeconstant", 1e-6, 1.000000953675226e-06),
    ("highpass/0/timeconstant", 1e-9, 9.999877931177598e-10),
    ("highpass/0/timeconstant", 1e-10, 2.0833492280265404e-10),
    ("highpass/0/timeconstant", 0.1, 0.11184810666666667),
    ("highpass/0/timeconstant", 1.0, 0.11184810666666667),
    ("bounces/0/delay", 5e-9, 5e-9),
    ("bounces/0/delay", 1e-7, 1e-7),
    ("bounces/0/delay", 2e-7, 1.0333333333333333e-07),
    ("bounces/0/delay", 1.3e-9, 1.25e-09),
])
def test_settings_are_written_back_onto_the_grid(module, name, requested, stored):
    setp(module, **{name.replace("/", "__"): requested * 3})  # the defaults are off the grid: change first
    setp(module, **{name.replace("/", "__"): requested})
    assert module.getDouble(P + name) == stored


@SIM
@pytest.mark.parametrize("requested,expected", [
    ([0.1], [0.100006103515625] + [0.0] * 39),
    ([5.0, -7.0, np.nan], [4.0, -4.0] + [0.0] * 38),
    (list(np.linspace(-1, 1, 50)), [round(v * 32768) / 32768 for v in np.linspace(-1, 1, 50)[:40]]),
])
def test_fir_coefficients_are_written_back_onto_the_grid(module, requested, expected):
    setp(module, fir__coefficients=np.array(requested, dtype=float))
    np.testing.assert_array_equal(vector(module, "fir/coefficients"), expected)


@SIM
@pytest.mark.parametrize("tau,amp", [(1e-8, 0.1), (2e-7, -0.3), (1e-9, 0.5), (3e-6, -0.9999995)])
def test_exponentials_are_written_back_onto_the_grid(module, tau, amp):
    setp(module, exponentials__2__timeconstant=tau, exponentials__2__amplitude=amp)
    stored_tau = module.getDouble(P + "exponentials/2/timeconstant")
    stored_amp = module.getDouble(P + "exponentials/2/amplitude")
    # What is stored is a pair the hardware's coefficients represent: quantised again, it
    # stands for itself, and it is near the request.
    alpha, k = quantize_exponential(stored_tau, stored_amp)
    expected_amp = k * (1 - alpha) / (1 - k) if k >= 0 else k * (1 - alpha) / (alpha * k + 1 - k)
    expected_tau = -1 / ((expected_amp + 1) * FS * math.log(1 - alpha))
    assert stored_amp == pytest.approx(expected_amp, rel=1e-9, abs=1e-15)
    assert stored_tau == pytest.approx(expected_tau, rel=1e-9)
    if amp > -0.9:  # near -1 the representable amplitudes are far apart
        assert stored_amp == pytest.approx(amp, rel=1e-3)


@SIM
@pytest.mark.parametrize("source", [7, -1])
def test_an_unknown_source_becomes_the_step(module, source):
    setp(module, wave__input__source=1)
    setp(module, wave__input__source=source)
    assert module.getInt(P + "wave/input/source") == 0
    assert wave(module, "initialwave")["x"][97] == 1.0


def test_a_highpass_setting_while_disabled_changes_no_wave(module):
    before = wave(module, "forwardwave")
    setp(module, highpass__0__timeconstant=1e-8)
    np.testing.assert_array_equal(wave(module, "forwardwave")["x"], before["x"])


# --- Input waves ---

def test_pulse_and_user_vectors(module):
    setp(module, wave__input__source=1, wave__input__length=300)
    pulse = wave(module, "initialwave")
    assert len(pulse["x"]) == 300 and pulse["x"][96] == 1.0 and pulse["x"].sum() == 1.0 and pulse["grid"][96] == 0
    values = np.sin(np.arange(250) / 7.0)
    setp(module, wave__input__inputvector=values, wave__input__source=3)
    user = wave(module, "initialwave")
    np.testing.assert_array_equal(user["x"], values)
    np.testing.assert_allclose(user["grid"], np.arange(250) / FS, rtol=1e-15)
    assert module.getInt(P + "wave/input/length") == 250
    # A vector shorter than the length's lower limit is simulated as given.
    short = np.arange(50.0)
    setp(module, wave__input__inputvector=short)
    np.testing.assert_array_equal(wave(module, "initialwave")["x"], short)
    assert module.getInt(P + "wave/input/length") == 200
    np.testing.assert_array_equal(wave(module, "backwardwave")["x"], short)


# --- The vector parameter's rules, seen through the input callback's requests ---

@SIM
def test_vector_parameter_runs_its_callback_only_on_a_change(daq, module, fake_server):
    upload(daq, listing(("0", "5", "0")))  # loads nothing: the listing's arrivals change nothing
    setp(module, device="dev1", wave__input__source=2, wave__input__inputvector=np.array([1.0, 2.0, 3.0]))

    def requests_after(value):
        start = fake_server.count()
        setp(module, wave__input__inputvector=value)
        return [r for r in fake_server.requests()[start:] if "waveform/descriptors" in r.get("path", "")
                and r["request"].startswith("getAsPollData")]

    assert requests_after(np.array([1.0, 2.0, 3.0])) == []
    assert len(requests_after(np.array([1.0, 2.0, 4.0]))) == 1
    assert len(requests_after(np.array([1.0, 2.0, 4.0, 0.0]))) == 1
    assert len(requests_after(np.array([1.0, np.nan]))) == 1
    assert len(requests_after(np.array([1.0, np.nan]))) == 1  # a NaN never equals itself
    assert requests_after(2.5) == []
    np.testing.assert_array_equal(vector(module, "wave/input/inputvector"), [2.5, 2.5])


# --- Filters against references ---

def filtered(module):
    return wave(module, "initialwave"), wave(module, "forwardwave"), wave(module, "backwardwave")


def test_no_stage_gives_no_latency_and_the_input(module):
    setp(module, wave__input__source=1)
    initial, forward, backward = filtered(module)
    assert module.getDouble(P + "latency/value") == 0.0
    np.testing.assert_array_equal(forward["x"], initial["x"])
    np.testing.assert_array_equal(backward["x"], initial["x"])


@pytest.mark.parametrize("source", [0, 1])
def test_each_stage_against_its_reference(module, source):
    setp(module, wave__input__source=source)
    x = wave(module, "initialwave")["x"]
    tol = dict(rtol=1e-9, atol=1e-12)

    setp(module, exponentials__0__timeconstant=2e-8, exponentials__0__amplitude=0.2, exponentials__0__enable=1)
    tau, amp = module.getDouble(P + "exponentials/0/timeconstant"), module.getDouble(P + "exponentials/0/amplitude")
    a, b = exponential_pair(tau, amp)
    _, forward, backward = filtered(module)
    np.testing.assert_allclose(backward["x"], signal.lfilter(a, b, x), **tol)
    np.testing.assert_allclose(forward["x"], forward_exponential(x, tau, amp), **tol)
    assert module.getDouble(P + "latency/value") == pytest.approx((88 + 72) / FS, rel=1e-15)
    setp(module, exponentials__0__enable=0)

    setp(module, highpass__0__timeconstant=5e-8, highpass__0__enable=1)
    tau = module.getDouble(P + "highpass/0/timeconstant")
    x0 = 2 * tau * FS
    _, forward, backward = filtered(module)
    np.testing.assert_allclose(backward["x"], signal.lfilter([1, -1], [(x0 + 1) / x0, (1 - x0) / x0], x), **tol)
    np.testing.assert_allclose(forward["x"], forward_highpass(x, tau), **tol)
    setp(module, highpass__0__enable=0)

    setp(module, bounces__0__delay=5e-9, bounces__0__amplitude=0.3, bounces__0__enable=1)
    taps = bounce_taps(5e-9, 0.3)
    _, forward, backward = filtered(module)
    np.testing.assert_allclose(backward["x"], signal.lfilter([1.0], taps, x), **tol)
    np.testing.assert_allclose(forward["x"], signal.lfilter(taps, [1.0], x), **tol)
    assert module.getDouble(P + "latency/value") == pytest.approx((32 + 72) / FS, rel=1e-15)
    setp(module, bounces__0__enable=0)

    coefficients = [1.0, 0.25, -0.125, 0.0625] + [0.0] * 6 + [0.03125] + [0.0] * 29
    setp(module, fir__coefficients=np.array(coefficients), fir__enable=1)
    taps = fir_taps(coefficients)
    assert len(taps) == 72
    _, forward, backward = filtered(module)
    np.testing.assert_allclose(backward["x"], signal.lfilter([1.0], taps, x), **tol)
    np.testing.assert_allclose(forward["x"], signal.lfilter(taps, [1.0], x), **tol)


def test_stages_in_series_and_the_latency_switch(module):
    setp(module, exponentials__0__timeconstant=1e-8, exponentials__0__amplitude=0.1, exponentials__0__enable=1,
         exponentials__5__timeconstant=1e-7, exponentials__5__amplitude=-0.05, exponentials__5__enable=1,
         fir__enable=1)
    latency = module.getDouble(P + "latency/value")
    assert latency == pytest.approx(384 / FS, rel=1e-15)
    x = wave(module, "initialwave")["x"]
    expected = x
    for n in (0, 5):
        tau = module.getDouble(P + "exponentials/%d/timeconstant" % n)
        amp = module.getDouble(P + "exponentials/%d/amplitude" % n)
        a, b = exponential_pair(tau, amp)
        expected = signal.lfilter(a, b, expected)
    initial, forward, backward = filtered(module)
    np.testing.assert_allclose(backward["x"], expected, rtol=1e-9, atol=1e-12)
    setp(module, latency__enable=1)
    shifted = wave(module, "forwardwave")
    np.testing.assert_allclose(shifted["grid"], initial["grid"] + latency, rtol=1e-12)
    np.testing.assert_array_equal(shifted["x"], forward["x"])
    np.testing.assert_array_equal(wave(module, "backwardwave")["grid"], initial["grid"])
    setp(module, latency__enable=0)
    np.testing.assert_array_equal(wave(module, "forwardwave")["grid"], initial["grid"])


# --- The device: sample clock and AWG waves ---

def listing(*entries):
    return json.dumps({"waveforms": [dict(zip(("channels", "length", "marker_bits"), e)) for e in entries]})


def upload(daq, text, path=LISTING):
    daq.setVector(path, text)
    daq.sync()


def expected_channel(words, channels, markers, awgindex):
    stride = channels + (1 if markers else 0)
    offset = awgindex % 2 if awgindex % 2 < channels else 0
    words = np.asarray(words)
    n = len(words) // stride
    return words[offset:offset + n * stride:stride][:n] / 32767.0


def loaded(module, expected):
    """Waits until the initial wave holds expected."""
    def check():
        x = wave(module, "initialwave")["x"]
        return len(x) == len(expected) and np.array_equal(x, expected)
    wait_for(check, "the AWG wave to be loaded", 30)


@SIM
@pytest.mark.parametrize("marker_bits,stride", [("0;0", 1), ("0", 1), ("1", 2), ("0;1", 2), ("", 2)])
def test_marker_bits_select_the_frame_stride(daq, module, marker_bits, stride):
    upload(daq, listing(("1", "1200", marker_bits)))
    setp(module, device="dev1", wave__input__source=2)
    loaded(module, np.asarray(RAMP[::stride]) / 32767.0)
    assert module.getInt(P + "wave/input/length") == 1200 // stride


@SIM
@pytest.mark.parametrize("channels,awgindex", [(1, 1), (2, 1), (2, 0), (3, 1)])
def test_channel_of_the_awg_output(daq, module, channels, awgindex):
    upload(daq, listing((str(channels), "100", "0")))
    setp(module, device="dev1", wave__input__awgindex=awgindex, wave__input__source=2)
    loaded(module, expected_channel(RAMP, channels, False, awgindex))


@SIM
def test_words_are_scaled_to_full_scale(daq, module):
    path = "/dev1/awgs/0/waveform/waves/2"
    daq.setVector(path, np.array([16384, -32768, 32767, 0] * 60, dtype=np.int16))
    upload(daq, listing(("1", "240", "0"), ("1", "240", "0"), ("1", "240", "0")))
    setp(module, device="dev1", wave__input__waveindex=2, wave__input__source=2)
    wait_for(lambda: len(wave(module, "initialwave")["x"]) == 240, "the wave of 240 words")
    x = wave(module, "initialwave")["x"]
    assert x[0] == pytest.approx(0.500015259254738, rel=1e-15)
    assert x[1] == pytest.approx(-1.000030518509476, rel=1e-15)
    assert x[2] == 1.0
    daq.setVector(path, np.array(RAMP, dtype=np.int16))


@SIM
def test_waveindex_beyond_the_listing_takes_the_last_wave(daq, module):
    upload(daq, listing(("1", "10", "0"), ("1", "10", "1")))
    setp(module, device="dev1", wave__input__waveindex=5, wave__input__source=2)
    loaded(module, np.asarray(RAMP[::2]) / 32767.0)
    assert module.getInt(P + "wave/input/waveindex") == 1


@SIM
@pytest.mark.parametrize("length,loads", [("10000000", True), ("10000001", False), ("-1", False)])
def test_listed_length_limit(daq, module, length, loads):
    log = NativeLog(daq)
    upload(daq, listing(("1", length, "0")))
    setp(module, device="dev1", wave__input__source=2)
    too_long = "AWG wave is too long to be loaded into Precompensation Advisor. Length: %s. Maximum allowed: 10000000"
    if loads:
        loaded(module, np.asarray(RAMP) / 32767.0)
    else:
        wait_for(lambda: log.count(too_long % length), "the warning")
        step = wave(module, "initialwave")["x"]
        assert len(step) == 1500 and step[97] == 1.0  # still the step


MALFORMED = [
    ("not JSON", "not { json", "Error parsing JSON: (not { json) in precompensationAdvisor."),
    ("no waveforms", '{"waves": []}', 'has no "waveforms"'),
    ("no channels", '{"waveforms": [{"length": "5", "marker_bits": "0"}]}', 'an entry has no "channels"'),
    ("no length", '{"waveforms": [{"channels": "1", "marker_bits": "0"}]}', 'an entry has no "length"'),
    ("no marker bits", '{"waveforms": [{"channels": "1", "length": "5"}]}', 'an entry has no "marker_bits"'),
    ("channels no integer", listing(("one", "5", "0")), '"channels" is not an integer'),
    ("length no integer", listing(("1", "", "0")), '"length" is not an integer'),
    # Waves 0 to 2 exist and hold the wave loaded before; wave 3 does not.
    ("no wave node", listing(("1", "5", "1"), ("1", "5", "1"), ("1", "5", "1"), ("1", "5", "1")),
     "no data read from '/dev1/awgs/0/waveform/waves/3'"),
]


@SIM
@pytest.mark.parametrize("text,logged", [m[1:] for m in MALFORMED], ids=[m[0] for m in MALFORMED])
def test_a_malformed_listing_is_logged_and_the_module_goes_on(daq, module, text, logged):
    log = NativeLog(daq)
    upload(daq, listing(("1", "1200", "1")))
    setp(module, device="dev1", wave__input__source=2)
    good = np.asarray(RAMP[::2]) / 32767.0
    loaded(module, good)
    upload(daq, text)
    setp(module, wave__input__waveindex=3)
    wait_for(lambda: log.count(logged), "the error in the log")
    np.testing.assert_array_equal(wave(module, "initialwave")["x"], good)
    # Still running: the next listing loads.
    upload(daq, listing(("1", "1200", "0")))
    setp(module, wave__input__waveindex=0)
    loaded(module, np.asarray(RAMP) / 32767.0)


@SIM
def test_a_listing_node_of_another_type_is_logged(daq, module):
    log = NativeLog(daq)
    setp(module, device="dev3", wave__input__source=2)
    wait_for(lambda: log.count("is not a vector node"), "the error in the log")
    setp(module, wave__input__source=1)
    assert wave(module, "initialwave")["x"][96] == 1.0


@SIM
def test_subscriptions_follow_the_device_and_the_awg_index(daq, module, fake_server):
    start = fake_server.count()
    setp(module, device="dev2")
    wait_for(lambda: module.getDouble(P + "samplingfreq") == 1.8e9, "the sample clock of dev2")
    setp(module, wave__input__awgindex=3)
    requests = [(r["request"], r["path"]) for r in fake_server.requests()[start:]
                if r["request"] in ("subscribe", "unsubscribe", "getAsPollData", "getAsPollDataAsync")]
    assert requests[:4] == [("unsubscribe", "/*/system/clocks/sampleclock/freq"),
                            ("subscribe", "/dev2/system/clocks/sampleclock/freq"),
                            (requests[2][0], "/dev2/system/clocks/sampleclock/freq"),
                            ("unsubscribe", "/dev2/awgs/*/waveform/descriptors")]
    assert requests[4:] == [("subscribe", "/dev2/awgs/0/waveform/descriptors"),
                            ("unsubscribe", "/dev2/awgs/*/waveform/descriptors"),
                            ("subscribe", "/dev2/awgs/1/waveform/descriptors")]
    # The device's sample clock changes: the module follows, and moves its settings.
    setp(module, bounces__0__delay=1.3e-9)
    delay = module.getDouble(P + "bounces/0/delay")
    assert delay == round_away(1.8e9 * 1.3e-9) / 1.8e9
    daq.setDouble("/dev2/system/clocks/sampleclock/freq", 1.2e9)
    wait_for(lambda: module.getDouble(P + "samplingfreq") == 1.2e9, "the new sample clock")
    assert module.getDouble(P + "bounces/0/delay") == round_away(1.2e9 * delay) / 1.2e9
    grid = wave(module, "initialwave")["grid"]
    assert grid[97] == pytest.approx(1 / 1.2e9, rel=1e-12)
    daq.setDouble("/dev2/system/clocks/sampleclock/freq", 1.8e9)
