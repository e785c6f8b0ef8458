import time, pytest, os
from test_awg_module import SIM, M, make, home, lines  # noqa
from module_helpers import wait_for

@SIM
def test_big(make, fake_server):
    module = make("dev1")
    module.set(M + "compiler/upload", 0)
    module.execute()
    big = "// comment\n" * 2_000_000
    t0 = time.monotonic()
    module.set(M + "compiler/sourcestring", big)
    wait_for(lambda: module.getInt(M + "compiler/status") != -1, "end")
    print("took", time.monotonic() - t0)
    print(repr(module.getString(M + "compiler/statusstring")))
