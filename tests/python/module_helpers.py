"""Helpers of the module tests: waiting for a module's state, reading chunks of a result."""

import time


def wait_for(condition, what, timeout=60.0):
    """condition()'s first true value; fails once timeout seconds passed without one.
    The deadline is generous: a loaded CI machine makes modules slow, never wrong."""
    deadline = time.time() + timeout
    while True:
        value = condition()
        if value:
            return value
        assert time.time() < deadline, "timed out waiting for " + what
        time.sleep(0.02)


def chunks_of(result, path):
    """The chunks a read returned for path: a list also where the result holds one."""
    chunks = result.get(path, [])
    return chunks if isinstance(chunks, list) else [chunks]
