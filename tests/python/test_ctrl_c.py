"""Ctrl-C ends every wait of the extension within half a second with KeyboardInterrupt, as
it ends a poll, and the session goes on afterwards: connecting to a server that never says
hello, a server that answers late, and a module whose worker is held up by its server."""

import pytest
from module_helpers import wait_for
from sigint_helpers import interrupt

REVISION = "/qm/about/revision"


def test_connecting_to_a_listener_that_never_says_hello(qm, fake_server):
    interrupt(lambda port: qm.qmDAQServer("127.0.0.1", port, 6), "listen")
    daq = qm.qmDAQServer(fake_server.host, fake_server.port, 6)
    assert daq.getInt(REVISION) == 64471


LATE = {"script": {"rules": [
    {"code": 26, "delayMs": 5000},                                 # sync
    {"path": "/qm/test/late", "read": True, "action": "withhold"},  # a read never answered
]}}


@pytest.mark.parametrize("fake_server", [LATE], indirect=True)
@pytest.mark.parametrize("call", [lambda daq: daq.sync(), lambda daq: daq.getDouble("/qm/test/late")],
                         ids=["sync", "get"])
def test_a_server_that_answers_late(daq, call):
    interrupt(lambda: call(daq), "after", 0.3)
    # The late answer, when it comes, is no answer to a later request.
    assert daq.getInt(REVISION) == 64471
    assert daq.getDouble("/qm/test/double") == 2.7


SIM = {"script": {
    "sweepSim": {"devices": ["dev1"], "speed": 20, "resonance": {"f0": 5000.0, "q": 10.0, "amplitude": 1.0,
                                                                 "noise": 1e-3}},
    # A sweep of oscillator 1, which no subscribed demodulator follows, sets each point and
    # waits for the answer: the third is answered 8 s late.
    "rules": [{"path": "/dev1/oscs/1/freq", "set": True, "nth": 3, "delayMs": 8000}]}}


@pytest.mark.parametrize("fake_server", [SIM], indirect=True)
def test_waits_for_a_module_whose_worker_is_held_up(daq, fake_server, tmp_path):
    sweeper = daq.sweep()
    for key, value in {"device": "dev1", "gridnode": "oscs/1/freq", "start": 1000.0, "stop": 10000.0,
                       "samplecount": 10, "averaging/sample": 5, "averaging/tc": 0.0,
                       "save/directory": str(tmp_path)}.items():
        sweeper.set("sweep/" + key, value)
    sweeper.subscribe("/dev1/demods/0/sample")
    since = len(fake_server.sets())
    sweeper.execute()
    wait_for(lambda: len([s for s in fake_server.sets()[since:] if s["path"].lower() == "/dev1/oscs/1/freq"]) >= 3,
             "the sweeper to set its third point")

    interrupt(sweeper.finish, "after", 0.3)                     # the finish hand-over
    interrupt(lambda: sweeper.read(True), "after", 0.3)         # the read transfer
    sweeper.save("interrupted")                                  # queued, handed over by the next call
    interrupt(lambda: sweeper.getInt("sweep/samplecount"), "after", 0.3)

    # The session went on meanwhile; the module takes the finish once its worker is free.
    assert daq.getInt(REVISION) == 64471
    wait_for(sweeper.finished, "the sweeper to take the finish")
    assert sweeper.getInt("sweep/samplecount") == 10
    sweeper.read(True)
