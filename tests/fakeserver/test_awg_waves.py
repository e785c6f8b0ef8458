"""Self-tests of the simulated AWG cores: the sample clock register, the waveform
listings and the waves as vector nodes, and uploads reaching the sessions that
subscribed them."""

import json
import struct
import time

import pytest

import awg_waves
import wire
from test_impedance_device import ImpClient, READS, chunk_payload, reassemble

WAVE = [0, 16384, -32768, 32767, -1]
BIG = [(k * 37) % 65536 - 32768 for k in range(40000)]  # 80000 bytes: more than one frame
AWG = {"cores": 2, "sampleclock": 1.8e9, "waves": {"1": [WAVE, BIG]},
       "listings": {"0": "not { json"}}
SIM = {"script": {"sweepSim": {"devices": [{"id": "dev1", "awg": AWG}, {"id": "dev2", "awg": {"listings": {"0": 5}}},
                                           "dev3"]}}}
FREQ = "/dev1/system/clocks/sampleclock/freq"


def sim(test):
    return pytest.mark.parametrize("fake_server", [SIM], indirect=True)(test)


def vector(client, path, code, ref):
    data, heads = reassemble(client.vector_messages(path, code, ref))
    return data, {etype for _, _, etype in heads}


@sim
@pytest.mark.parametrize("code", sorted(READS))
def test_waves_and_listings_by_every_read(fake_server, code):
    c = ImpClient(fake_server)
    data, types = vector(c, "/dev1/awgs/1/waveform/waves/0", code, 10)
    assert (list(struct.unpack("<5h", data)), types) == (WAVE, {awg_waves.UINT16})
    data, types = vector(c, "/dev1/awgs/1/waveform/waves/1", code, 20)
    assert list(struct.unpack("<%dh" % len(BIG), data)) == BIG
    # The default listing names each wave of the core: one channel, no markers.
    data, types = vector(c, "/dev1/awgs/1/waveform/descriptors", code, 30)
    assert types == {awg_waves.TEXT}
    assert json.loads(data) == {"waveforms": [{"channels": "1", "length": "5", "marker_bits": "0"},
                                              {"channels": "1", "length": "40000", "marker_bits": "0"}]}
    # A listing given as text is sent as it is.
    assert vector(c, "/dev1/awgs/0/waveform/descriptors", code, 40)[0] == b"not { json"
    c.close()


@sim
def test_device_without_awg_has_no_awg_nodes_and_a_number_listing_is_a_plain_node(fake_server):
    c = ImpClient(fake_server)
    assert not any("SAMPLECLOCK" in p or "/AWGS/" in p for p in c.list("/dev3", 1, 1))
    assert c.get_double("/dev2/awgs/0/waveform/descriptors", 3) == 5.0
    assert c.get_double("/dev2/system/clocks/sampleclock/freq", 4) == awg_waves.DEFAULT_SAMPLE_CLOCK
    c.close()


def wait_marks(client, predicate, ref):
    """Syncs until a value message of reference 0 that predicate accepts arrived."""
    deadline = time.monotonic() + 5
    marks = []
    while True:
        found = [m for m in marks if predicate(m)]
        if found:
            return found
        assert time.monotonic() < deadline, "no such message among %r" % marks
        time.sleep(0.01)
        client.call(26, ref, marks=marks)


@sim
def test_sample_clock_writes_and_uploads_reach_subscribers(fake_server):
    watcher, writer = ImpClient(fake_server), ImpClient(fake_server)
    watcher.subscribe("/*/system/clocks/sampleclock/freq", 1)
    watcher.subscribe("/dev1/awgs/1/waveform/descriptors", 2)
    assert watcher.get_double(FREQ, 3) == 1.8e9
    assert writer.set_double(FREQ, 2.4e9, 4) == 2.4e9
    found = wait_marks(watcher, lambda m: m[0] == FREQ, 5)
    assert struct.unpack_from("<d", found[-1][2], 8) == (2.4e9,)

    listing = b'{"waveforms": []}'
    writer.request(31, 6, chunk_payload("/dev1/awgs/1/waveform/descriptors", len(listing), 0, listing,
                                        element_type=awg_waves.TEXT))
    assert writer.read()[:2] == (wire.MSG_VECTOR_ACK, 6)
    found = wait_marks(watcher, lambda m: m[0] == "/dev1/awgs/1/waveform/descriptors", 7)
    assert reassemble([m[2] for m in found])[0] == listing
    # A wave may be uploaded in any element type: its bytes are kept.
    words = struct.pack("<3h", 1, -2, 3)
    writer.request(31, 8, chunk_payload("/dev1/awgs/1/waveform/waves/0", 3, 0, words, element_type=1, size=2))
    assert writer.read()[:2] == (wire.MSG_VECTOR_ACK, 8)
    assert vector(writer, "/dev1/awgs/1/waveform/waves/0", 4, 9)[0] == words
    watcher.close()
    writer.close()


@pytest.mark.parametrize("options", [
    {"cores": 0}, {"colour": 1}, {"waves": {"2": [[1]]}}, {"listings": {"-1": "x"}}, {"waves": {"0": [[40000]]}}],
    ids=["no core", "unknown key", "wave of a missing core", "listing of a missing core", "word beyond 16 bits"])
def test_bad_options_are_refused(options):
    with pytest.raises(ValueError):
        awg_waves.registers(options)
