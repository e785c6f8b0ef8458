"""Helpers of the multi-device sync module's tests: making and starting a module, reading
its message, and the server's set log."""

from module_helpers import wait_for

M = "multiDeviceSyncModule/"


def sync_module(daq, group, devices, start=False, **params):
    """A sync module for the group's devices, executing; with start, its run is started."""
    module = daq.multiDeviceSyncModule()
    module.set(M + "devices", devices)
    module.set(M + "group", group)
    for name, value in params.items():
        module.set(M + name, value)
    module.execute()
    if start:
        module.set(M + "start", 1)
    return module


def message(module):
    return module.getString(M + "message")


def wait_message(module, text, timeout=60.0):
    wait_for(lambda: message(module) == text, "message %r (have %r)" % (text, message(module)), timeout)


def sets_since(fake_server, order):
    return [s for s in fake_server.sets() if s["order"] > order]


def last_order(fake_server):
    """The order of the newest set the server logged: later sets have larger ones."""
    sets = fake_server.sets()
    return sets[-1]["order"] if sets else 0
