"""Helpers of the module tests: waiting for a module's state, reading chunks of a result."""

import glob
import os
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


def save_and_wait(module, prefix, name, folder, *patterns):
    """Saves the module's results as name and waits until the files are complete; returns,
    for each glob pattern, the sorted paths below folder that match it. The save is a
    queued set, so the value 0 of save/save alone may still be the one from before it: the
    files show that the job ran, and save/save falls back to 0 only once the saver has
    written all of them."""
    module.save(name)

    def find(pattern):
        return sorted(glob.glob(os.path.join(str(folder), "**", pattern), recursive=True))

    wait_for(lambda: all(find(p) for p in patterns), "the saved files")
    wait_for(lambda: module.getInt(prefix + "/save/save") == 0, "the save to end")
    return [find(p) for p in patterns]
