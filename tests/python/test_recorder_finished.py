"""A finished recorder's result is whole and stays as it is, on a loaded machine.

Round after round a continuous recording of two streams is finished and saved at once (or
as soon as finished() says so), saved again a moment later in the other format, and then
read, while the module's threads and two spinning children share two CPUs. Checked each
round:
- both files hold, chunk by chunk, exactly the samples the read returns (the last
  timestamp included): nothing was added to the result after the finish, and no save
  missed a chunk;
- the result holds what the recording took in before the finish: with a buffer period
  longer than the run, every sample still waits in the running period when finish()
  comes, and the first run of such a round must hold samples;
- a run started after the finish begins with samples that came after it, not with what
  the ended run had taken in;
- a stream subscribed only after some period steps, whose node holds fewer chunks than
  the other's, is saved as whole as the rest.
The streams carry ramps: a sample's value is its index k, its timestamp t0 + k * spacing.
"""

import pytest
from module_helpers import check_ramps_rise, finish_and_save_twice, run_finished_rounds, wait_device_time
from module_helpers import two_busy_cpus  # noqa: F401 (a fixture, found by its name)

DEMOD_SPACING, AUX_SPACING = 2100, 7000  # 100 and 30 kSa/s at 210 MHz
DEMOD, AUX = "/dev1/demods/0/sample", "/dev1/auxins/0/sample"
NODES = {DEMOD: "y", AUX: "auxin0"}  # the ramp field of each stream, as a read names it
DEVICES = [{"id": "dev1", "streams": [
    {"path": "demods/0/sample", "kind": "demod", "spacing": DEMOD_SPACING, "fields": {"y": {"gen": "ramp"}}},
    {"path": "auxins/0/sample", "kind": "auxin", "spacing": AUX_SPACING, "fields": {"ch0": {"gen": "ramp"}}}]}]
# Longer than any round: no period step comes before the finish, the whole run waits in
# the running period. The short one gives several chunks and a finish within a period.
LONG_BUFFER_S, SHORT_BUFFER_S = 10.0, 0.15

pytestmark = pytest.mark.parametrize("fake_server", [{"script": {"devices": DEVICES}}], indirect=True)


def finish_and_check(daq, recorder, case, folder, label):
    """Finishes the running recorder as case says, saves it twice and reads it; returns the read."""
    result = finish_and_save_twice(daq, recorder, "trigger", case, folder, label, NODES, ("timestamp",))
    # The finish completes the result with what the worker has taken in, and a loaded machine
    # may leave its worker behind the stream, without any sample of a stream yet (a second
    # run after the pause, or the stream subscribed late). Samples must be there where only
    # the finish puts them in: in the first run with a buffer period longer than the run.
    required = [DEMOD] if case["buffer"] == LONG_BUFFER_S and not case.get("second_run") else []
    check_ramps_rise(result, NODES, label, required=required)
    return result


# One row per round (the table runs twice): the buffer period; whether finished() is
# waited for before the first save; the formats of the save at once and the later one;
# whether the module runs again afterwards; whether the second stream is subscribed only
# after some period steps, so that its node holds fewer chunks than the first.
CASES = [
    {"buffer": LONG_BUFFER_S, "await": False, "formats": ("hdf5", "mat"), "again": True, "late": False},
    {"buffer": LONG_BUFFER_S, "await": True, "formats": ("mat", "hdf5"), "again": False, "late": False},
    {"buffer": LONG_BUFFER_S, "await": False, "formats": ("mat", "hdf5"), "again": False, "late": False},
    {"buffer": LONG_BUFFER_S, "await": True, "formats": ("hdf5", "mat"), "again": True, "late": False},
    {"buffer": SHORT_BUFFER_S, "await": False, "formats": ("hdf5", "mat"), "again": True, "late": False},
    {"buffer": SHORT_BUFFER_S, "await": True, "formats": ("mat", "hdf5"), "again": True, "late": True},
    {"buffer": SHORT_BUFFER_S, "await": False, "formats": ("mat", "hdf5"), "again": False, "late": True},
    {"buffer": SHORT_BUFFER_S, "await": True, "formats": ("hdf5", "mat"), "again": False, "late": False},
]


def start_run(daq, recorder, case, folder):
    for key, value in {"device": "dev1", "0/type": 0, "buffersize": case["buffer"],
                       "save/directory": str(folder)}.items():
        recorder.set("trigger/" + key, value)
    recorder.subscribe(DEMOD)
    if not case["late"]:
        recorder.subscribe(AUX)
    recorder.execute()
    if case["late"]:
        # Some period steps first: the node made afterwards holds fewer chunks.
        wait_device_time(daq, 3 * case["buffer"])
        recorder.subscribe(AUX)


def test_a_finished_recording_is_whole_and_stays_as_it_is(daq, two_busy_cpus, tmp_path):
    run_finished_rounds(daq, two_busy_cpus, tmp_path, CASES * 2, NODES, NODES, daq.record,
                        lambda recorder, case, folder: start_run(daq, recorder, case, folder),
                        lambda recorder, *round_: finish_and_check(daq, recorder, *round_))
