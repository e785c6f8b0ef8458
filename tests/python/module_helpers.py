"""Helpers of the module tests: waiting for a module's state, reading chunks of a result
and of a MAT file, reading what the modules logged, a FIFO in the place of a user's file."""

import contextlib
import glob
import os
import time
import uuid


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


@contextlib.contextmanager
def fifo_at(path):
    """A FIFO at path while the block runs. On the way out a reader or writer that waits
    on it (one that would never end) is set free: the FIFO's other end is opened, so its
    open returns, and closed again, so it reads the end of the file."""
    os.mkfifo(path)
    try:
        yield path
    finally:
        os.close(os.open(path, os.O_RDWR | os.O_NONBLOCK))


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


def mat_node_chunks(path, node_path):
    """The chunks of one node in a module's MAT file, each an array of its waves (one for a
    chunk of samples): each path level a struct, a number the index into its parent's
    struct array, the node a cell of chunks."""
    import numpy as np
    import scipy.io
    content = scipy.io.loadmat(path, mat_dtype=True)
    parts = node_path.strip("/").replace(".", "_").split("/")
    node, index = content[parts[0]], 0
    for part in parts[1:]:
        if part.isdigit():
            index = int(part)
            continue
        node, index = node.ravel()[index][part], 0
    return [np.asarray(chunk).ravel() for chunk in node.ravel()]


class NativeLog:
    """The extension's log file from the moment it is made on: the lines the modules
    write (warnings and status lines) as text."""

    def __init__(self, daq, tag="module test"):
        daq.setDebugLevel(3)
        self.marker = "%s %s" % (tag, uuid.uuid4())
        daq.writeDebugLog(3, self.marker)
        self.folder = daq.getDebugLogpath()

    def text(self):
        for path in glob.glob(os.path.join(self.folder, "*.log")):
            with open(path, encoding="utf-8", errors="replace") as f:
                content = f.read()
            if self.marker in content:
                return content.split(self.marker, 1)[1]
        return ""

    def count(self, fragment):
        return self.text().count(fragment)
