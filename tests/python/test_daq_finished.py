"""A finished data acquisition module's result is whole and stays as it is, on a loaded
machine.

Round after round the module records two streams, continuously or on the edges of a
square wave, is finished and saved at once (or as soon as finished() says so), saved
again a moment later in the other format, and then read, while the module's threads and
two spinning children share two CPUs. Checked each round:
- both files hold, grid by grid, exactly the cells the read returns (timestamps and
  values): nothing was added to the result after the finish, and no save missed a grid;
- the result holds what the module took in before the finish: with a buffer period
  longer than the run, every frame still waits in the input buffers when finish() comes;
- the frames follow each other in time, none twice;
- a run started after the finish begins with samples that came after it, not with what
  the ended run had taken in.
The streams carry ramps: a sample's value is its index k, its timestamp t0 + k * spacing.
"""

import pytest
from module_helpers import check_ramps_rise, finish_and_save_twice, run_finished_rounds
from module_helpers import two_busy_cpus  # noqa: F401 (a fixture, found by its name)

DEMOD_SPACING, AUX_SPACING = 2100, 7000  # 100 and 30 kSa/s at 210 MHz
DEMOD, AUX = "/dev1/demods/0/sample", "/dev1/auxins/0/sample"
STREAMS = [DEMOD, AUX]
# The grids of the ramps, as the module's output names them, and the field of their cells.
RAMPS = {DEMOD + ".y": "value", AUX + ".auxin0": "value"}
# x: one rising edge every 20 ms, the trigger of the triggered rounds.
EDGE_PERIOD = 2000
SCRIPT = {
    "devices": [{"id": "dev1", "streams": [
        {"path": "demods/0/sample", "kind": "demod", "spacing": DEMOD_SPACING,
         "fields": {"y": {"gen": "ramp"}, "x": {"gen": "square", "period": EDGE_PERIOD}}},
        {"path": "auxins/0/sample", "kind": "auxin", "spacing": AUX_SPACING, "fields": {"ch0": {"gen": "ramp"}}}]}],
    # The module reads the filter settings of a demodulator whose samples it records.
    "nodes": [{"path": "/dev1/demods/0/order", "kind": "integer", "valueType": 33, "value": 4},
              {"path": "/dev1/demods/0/timeconstant", "kind": "double", "valueType": 32, "value": 1e-5},
              {"path": "/dev1/demods/0/rate", "kind": "double", "valueType": 32, "value": 1e5}],
}
# Buffer periods of 10 s (longer than any round: no period step cuts a frame before the
# finish) and 0.25 s (several grids, and a finish within a period).
LONG_BUFFER, SHORT_BUFFER = 0.1, 4.0  # refresh rates, Hz; 5 is the default, which sets no buffer
PREFIX = "dataAcquisitionModule"

pytestmark = pytest.mark.parametrize("fake_server", [{"script": SCRIPT}], indirect=True)


def finish_and_check(daq, module, case, folder, label):
    """Finishes the running module as case says, saves it twice and reads it; returns the read."""
    result = finish_and_save_twice(daq, module, PREFIX, case, folder, label, RAMPS, ("timestamp", "value"))
    # Frames do not overlap: the ramps only rise, also from one row or grid to the next.
    # Frames must be there where the finish itself cuts them: in the first run with a buffer
    # period longer than the run, no period step came before it. Elsewhere a loaded machine may
    # leave a run without any: a continuous run on the exact grid frames nothing before a
    # period step has measured the sample spacing, and a stream the module has no sample of
    # yet has no grid (the auxiliary one is ten times sparser). The files must then lack them
    # as the read does, and a result without any is nothing to save.
    required = [DEMOD + ".y"] if case["rate"] == LONG_BUFFER and not case.get("second_run") else []
    check_ramps_rise(result, RAMPS, label, required=required)
    return result


# One row per round (the table runs twice): continuous frames (type 0) or frames on the
# edges of x (type 1); the refresh rate, which sets the buffer period; the grid mode
# (the exact grid cannot frame a continuous run before a period step has measured the
# sample spacing, so the long buffer's continuous rounds interpolate); whether
# finished() is waited for before the first save; the formats of the save at once and
# the later one; whether the module runs again afterwards.
CASES = [
    {"type": 0, "rate": LONG_BUFFER, "mode": 2, "await": False, "formats": ("hdf5", "mat"), "again": True},
    {"type": 0, "rate": LONG_BUFFER, "mode": 2, "await": True, "formats": ("mat", "hdf5"), "again": False},
    {"type": 1, "rate": LONG_BUFFER, "mode": 4, "await": False, "formats": ("mat", "hdf5"), "again": True},
    {"type": 1, "rate": LONG_BUFFER, "mode": 4, "await": True, "formats": ("hdf5", "mat"), "again": False},
    {"type": 0, "rate": SHORT_BUFFER, "mode": 4, "await": False, "formats": ("hdf5", "mat"), "again": True},
    {"type": 0, "rate": SHORT_BUFFER, "mode": 4, "await": True, "formats": ("mat", "hdf5"), "again": False},
    {"type": 1, "rate": SHORT_BUFFER, "mode": 4, "await": False, "formats": ("mat", "hdf5"), "again": False},
    {"type": 1, "rate": SHORT_BUFFER, "mode": 2, "await": True, "formats": ("hdf5", "mat"), "again": True},
]


def start_run(module, case, folder):
    settings = {"device": "dev1", "type": case["type"], "refreshrate": case["rate"], "grid/mode": case["mode"],
                "grid/cols": 200, "grid/rows": 5, "endless": 1, "save/directory": str(folder)}
    if case["type"] == 1:
        settings.update({"triggernode": DEMOD + ".x", "level": 0.5, "edge": 1, "holdoff/time": 0.0})
    for key, value in settings.items():
        module.set(PREFIX + "/" + key, value)
    for path in RAMPS:
        module.subscribe(path)
    module.execute()


def test_a_finished_acquisition_is_whole_and_stays_as_it_is(daq, two_busy_cpus, tmp_path):
    run_finished_rounds(daq, two_busy_cpus, tmp_path, CASES * 2, STREAMS, RAMPS, daq.dataAcquisitionModule, start_run,
                        lambda module, *round_: finish_and_check(daq, module, *round_))
