"""The documentation texts that help() and listNodesJSON show for the scope, zoom FFT and data
acquisition modules' parameters, byte for byte as the modules define them: a later edit of the
parameter document that changes one of them fails here instead of drifting silently."""

import json

import pytest

FOUR_WINDOWS = {"0": "Rectangular", "1": "Hann (default)", "2": "Hamming", "3": "Blackman Harris"}

# (module factory, parameter path, description, unit, options); a description of None is
# checked by its start only (see PREFIXES), a unit of "None" is the listing's word for no
# unit, options of None mean the parameter has none and ... that they are checked below.
TEXTS = [
    ("scopeModule", "historylength", "Maximum number of entries stored in the measurement history.", "None", None),
    ("scopeModule", "clearhistory", "Remove all records from the history list.", "None", None),
    ("scopeModule", "records",
     "The number of scope records that have been processed by the Scope Module since execute() was called or a "
     "critical scope setting has been modified (see manual for a list of scope settings that trigger a reset).",
     "None", None),
    ("scopeModule", "error",
     "Indicates whether an error occurred whilst processing the current scope record; set to non-zero when a scope "
     "flag indicates an error. The value indicates the accumulated error for all the processed segments in the "
     "current record and is reset for every new incoming scope record. It corresponds to the status LED in the "
     "Solvane User Interface's Scope tab - API users are recommended to use the flags structure member in "
     "QMScopeWaveEx instead of this output parameter.", "None", None),
    ("scopeModule", "externalscaling", None, "None", None),
    ("scopeModule", "mode", "The Scope Module's data processing mode.", "None", {
        "0": "Pass-through: scope segments assembled and returned unprocessed, non-interleaved.",
        "1": "Moving average: entire scope recording assembled, scaling applied, averager if enabled (see "
             "averager/weight), data returned in float non-interleaved format.",
        "2": "Reserved for future use (average n segments).",
        "3": "FFT, same as mode 1, except an FFT is applied to every segment of the scope recording before "
             "averaging. See the fft/* parameters for FFT parameters."}),
    ("scopeModule", "lastreplace", "Reserved for Solvane User Interface use.", "None", None),
    ("scopeModule", "averager/weight",
     "Specify the averaging behaviour. weight=0: Averaging disabled. weight>1: Moving average, updating last "
     "history entry.", "None", None),
    ("scopeModule", "averager/restart",
     "Set to 1 to reset the averager. The module sets averager/restart back to 0 automatically.", "None", None),
    ("scopeModule", "averager/resamplingmode",
     "Specifies the resampling mode. When averaging scope data recorded at a low sampling rate that is aligned by a "
     "high resolution trigger, scope data must be resampled to keep the corresponding samples between averaged "
     "recordings aligned correctly in time relative to the trigger time.", "None",
     {"0": "Linear interpolation", "1": "PCHIP interpolation"}),
    ("scopeModule", "fft/window", "FFT Window", "None", FOUR_WINDOWS),
    ("scopeModule", "fft/power", "Enable calculation of the power value.", "None", None),
    ("scopeModule", "fft/spectraldensity", "Enable calculation of the spectral density value.", "None", None),
    ("zoomFFT", "device",
     "The device ID that is being used for the measurement; the demodulator data is taken from this device. For "
     "example, dev123 (compulsory parameter).", "None", None),
    ("zoomFFT", "bit",
     "Number of lines of the FFT spectrum (powers of 2). A higher value increases the frequency resolution of the "
     "spectrum.", "None", None),
    ("zoomFFT", "overlap",
     "Overlap of the demodulator data used for the FFT. Use 0 for no overlap and 0.99 for maximal overlap.", "None",
     None),
    ("zoomFFT", "mode", "Select the source signal for the FFT.", "None", ...),
    ("zoomFFT", "loopcount", "The number of FFTs to perform if not running in Endless mode.", "None", None),
    ("zoomFFT", "endless", "Enable Endless mode; Run the FFT spectrum analysis continuously.", "None", None),
    ("zoomFFT", "absolute",
     "When enabled, shifts the frequencies in the output grid so that the center frequency corresponds to the "
     "demodulation frequency. If not enabled, the center frequency is 0 Hz.", "None", None),
    ("zoomFFT", "settling/time", None, "Seconds", None),
    ("zoomFFT", "settling/tc", None, "TC", None),
    ("zoomFFT", "window", "The type of FFT window to use.", "None", FOUR_WINDOWS),
    ("dataAcquisitionModule", "fft/window", None, "None", {
        "0": "Rectangular", "1": "Hann", "2": "Hamming", "3": "Blackman Harris 4 term",
        "16": "Exponential (ring-down)", "17": "Cosine (ring-down)", "18": "Cosine squared (ring-down)"}),
]

# Texts given only by their first sentence, or not at all.
PREFIXES = {
    ("scopeModule", "externalscaling"): "Scaling to apply to the scope data transferred over API level 1 connection.",
}

# The zoom FFT's first three source signals have fixed labels; the last two only a meaning.
ZOOM_MODES = {
    "0": "FFT(x+iy): Complex FFT of the demodulator result.",
    "1": "FFT(R): FFT of the demodulator amplitude sqrt(x^2 + y^2). The FFT is single-sided as performed on real "
         "data.",
    "2": "FFT(phase): FFT of the demodulator phase atan2(y, x). The FFT is single-sided as performed on real data.",
}


def entry(module, path):
    listing = json.loads(module.listNodesJSON(path))
    assert len(listing) == 1, sorted(listing)
    (found,) = listing.values()
    return found


@pytest.fixture
def modules(daq):
    made = {}

    def get(factory):
        if factory not in made:
            made[factory] = getattr(daq, factory)()
        return made[factory]

    yield get
    for module in made.values():
        module.clear()


@pytest.mark.parametrize("factory,path,description,unit,options", TEXTS,
                         ids=["%s/%s" % (t[0], t[1]) for t in TEXTS])
def test_parameter_texts(modules, factory, path, description, unit, options):
    found = entry(modules(factory), factory + "/" + path)
    if description is not None:
        assert found["Description"] == description
    elif (factory, path) in PREFIXES:
        assert found["Description"].startswith(PREFIXES[(factory, path)])
    assert found["Unit"] == unit
    if options is None:
        assert not found.get("Options")
    elif options is not ...:
        assert found["Options"] == options


def test_external_scaling_says_it_matters_only_for_px2(modules):
    assert "PX2" in entry(modules("scopeModule"), "scopeModule/externalscaling")["Description"]


def test_zoom_fft_modes_are_labelled(modules):
    options = entry(modules("zoomFFT"), "zoomFFT/mode")["Options"]
    assert sorted(options) == ["0", "1", "2", "3", "4"]
    for value, label in ZOOM_MODES.items():
        assert options[value] == label
    assert options["3"].startswith("FFT(f)")
    assert options["4"].startswith("FFT(dtheta/dt)/(2pi)")
