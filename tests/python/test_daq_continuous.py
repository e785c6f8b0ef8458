"""Continuous capture of the data acquisition module ("dataAcquisitionModule", type 0) on
the default exact grid, against the fake server's clocked device: a stream of 1 kSa/s
whose y is the sample index, so every cell names the sample it holds. The frames cut
from it must hold consecutive samples, each beginning where the one before ended."""

import numpy as np
import pytest
from module_helpers import chunks_of, wait_for

T0 = 1 << 40
SPACING = 210000  # ticks at 210 MHz: 1 kSa/s, so 100 columns last 0.1 s, not the default 0.01 s
RAMP = "/dev4/demods/0/sample"
SCRIPT = {
    "devices": [{"id": "dev4", "streams": [
        {"path": "demods/0/sample", "kind": "demod", "spacing": SPACING, "fields": {"y": {"gen": "ramp"}}}]}],
    # The module reads the filter settings of a demodulator whose samples it records.
    "nodes": [{"path": "/dev4/demods/0/order", "kind": "integer", "valueType": 33, "value": 4},
              {"path": "/dev4/demods/0/timeconstant", "kind": "double", "valueType": 32, "value": 1e-3},
              {"path": "/dev4/demods/0/rate", "kind": "double", "valueType": 32, "value": 1000.0}],
}

pytestmark = pytest.mark.parametrize("fake_server", [{"script": SCRIPT}], indirect=True)


@pytest.fixture
def module(daq):
    m = daq.dataAcquisitionModule()
    try:
        yield m
    finally:
        m.clear()


def index_of(timestamp):
    k, rest = divmod(int(timestamp) - T0, SPACING)
    assert rest == 0, "timestamp %d is not a sample time of dev4" % timestamp
    return k


@pytest.mark.parametrize("rows, cols", [(1, 1000), (3, 100)])
def test_frames_hold_consecutive_samples(module, rows, cols):
    settings = {"type": 0, "device": "dev4", "grid/rows": rows, "grid/cols": cols, "count": 1, "endless": 0}
    for key, value in settings.items():
        module.set("dataAcquisitionModule/" + key, value)
    module.subscribe(RAMP + ".y")
    module.execute()
    wait_for(module.finished, "a grid of %d x %d" % (rows, cols))
    (grid,) = chunks_of(module.read(True), RAMP + ".y")
    values, stamps = grid["value"], grid["timestamp"]
    assert values.shape == stamps.shape == (rows, cols)
    assert not np.isnan(values).any(), "cells without data: %s" % np.isnan(values).sum(axis=1)
    # Row after row, every column one sample on: no cell repeated, none skipped.
    flat = values.ravel()
    np.testing.assert_array_equal(np.diff(flat), np.ones(flat.size - 1))
    np.testing.assert_array_equal(flat, [index_of(t) for t in stamps.ravel()])
    assert module.getDouble("dataAcquisitionModule/duration") == pytest.approx(cols * SPACING / 210e6, rel=1e-12)
