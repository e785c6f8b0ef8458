"""Self-tests of the simulated PID units: their registers, the stream rate a device can
make, and an error stream whose mean and variance follow the gains written before a
sync, with the quietest error at the configured optimum."""

import struct

import numpy as np
import pytest

import pid_device
import wire
from test_device_sim import SimClient

OPTIONS = {"pids": 2, "plls": 1, "maxRate": 20000, "optimum": {"p": 3.0, "i": 500.0}, "noise": 0.01}
SIM = {"script": {"sweepSim": {"devices": [
    {"id": "dev1", "devtype": "VRZLI", "pid": OPTIONS, "values": {"pids/1/input": 3, "pids/1/output": 3}}]}}}
ERROR = "/dev1/pids/0/stream/error"


class PidClient(SimClient):
    """Files the error stream's records (value type 32) as they arrive."""

    def file(self, block, marks):
        vt, count, length = struct.unpack_from("<HIH", block)
        path = block[8:8 + length].decode()
        if vt == pid_device.ERROR_VALUE_TYPE:
            body = block[8 + length:]
            self.samples.setdefault(path, []).extend(
                pid_device.ERROR_RECORD.unpack_from(body, 16 * i) for i in range(count))
        else:
            super().file(block, marks)

    def get_int(self, path, ref):
        assert self.call(4, ref, wire.text(path)) == (wire.MSG_MATCH_COUNT, struct.pack("<I", 1))
        _, _, block = self.read()
        return struct.unpack_from("<q", block, len(block) - 8)[0]

    def measure(self, gains, count, ref):
        """Writes the gains, syncs and returns the next `count` error values."""
        for name, value in gains.items():
            self.set_double("/dev1/pids/0/" + name, value, ref)
            ref += 1
        self.call(26, ref)  # sync: everything streamed from here on follows the writes
        start = len(self.samples.get(ERROR, []))
        while len(self.samples.get(ERROR, [])) < start + count:
            self.call(17, ref + 1)  # an update's reply brings the samples produced so far
        return np.array([v for _, v in self.samples[ERROR][start:start + count]])


def test_error_model_is_quietest_at_the_optimum():
    model = pid_device.ErrorModel(OPTIONS)
    best = {"p": 3.0, "i": 500.0, "d": 1e-5, "dlimittimeconstant": 1e-4}
    assert model.statistics(best) == (0.0, pytest.approx(1e-4))
    assert model.cost(best) == pytest.approx(1e-8)
    rng = np.random.default_rng(5)
    for _ in range(20):
        other = {g: v + rng.normal() * pid_device.DEFAULT_WIDTH[g] for g, v in best.items()}
        assert model.cost(other) > model.cost(best)


@pytest.mark.parametrize("options,fragment", [
    ({"gain": 1}, "unknown pid keys"),
    ({"optimum": {"q": 1}}, "unknown gains"),
    ({"width": {"p": 0}}, "above 0"),
    ({"maxRate": 0}, "above 0"),
])
def test_bad_configuration_is_refused(options, fragment):
    with pytest.raises(ValueError, match=fragment):
        pid_device.registers(options)


@pytest.mark.parametrize("fake_server", [SIM], indirect=True)
def test_registers_and_the_stream_rate_limit(fake_server):
    c = PidClient(fake_server)
    assert c.get_int("/dev1/pids/1/input", 1) == 3, "initial values come from the device's values"
    assert c.get_int("/dev1/plls/0/autotimeconstant", 2) == 1
    assert c.get_double("/dev1/pids/0/p", 3) == 1.0
    assert c.set_double("/dev1/pids/0/stream/rate", 220000.0, 4) == 20000.0
    assert c.get_double("/dev1/pids/0/stream/rate", 5) == 20000.0
    c.set_int("/dev1/plls/0/autopid", 0, 6)
    c.close()
    assert [(s["path"], s["value"]) for s in fake_server.sets()] == [
        ("/dev1/pids/0/stream/rate", 220000.0), ("/dev1/plls/0/autopid", 0)]


@pytest.mark.parametrize("fake_server", [SIM], indirect=True)
def test_error_statistics_follow_the_written_gains(fake_server):
    model = pid_device.ErrorModel(OPTIONS)
    c = PidClient(fake_server)
    c.set_double("/dev1/pids/0/stream/rate", 20000.0, 1)
    c.subscribe(ERROR, 2)
    ref = 10
    for gains in ({"p": 1.0, "i": 100.0}, {"p": 3.0, "i": 500.0}, {"p": 4.0, "i": 200.0, "d": 2e-5}):
        values = c.measure(gains, 200, ref)
        ref += 10
        full = {"p": 1.0, "i": 100.0, "d": 0.0, "dlimittimeconstant": 0.0}
        full.update({g: c.get_double("/dev1/pids/0/" + g, ref + k) for k, g in enumerate(full)})
        ref += 10
        mean, variance = model.statistics(full)
        assert values.mean() == pytest.approx(mean, abs=1e-12)
        assert values.var() == pytest.approx(variance, rel=1e-9)
    times = [t for t, _ in c.samples[ERROR]]
    assert np.all(np.diff(times) > 0)
    assert set(np.diff(times)) == {round(210e6 / 20000)}, "one sample per 1/rate of device time"
    c.close()
