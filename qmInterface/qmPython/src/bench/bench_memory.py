"""Resident memory of this process as Linux tells it, for the Python benchmarks."""


def memory_status():
    """VmHWM (peak) and VmRSS (now) of this process, in bytes."""
    out = {}
    with open("/proc/self/status", encoding="ascii") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("VmHWM", "VmRSS"):
                out[name] = int(rest.split()[0]) * 1024
    return out


def reset_peak_resident():
    """Sets the peak (VmHWM) back to the present size; True when the kernel took it."""
    try:
        with open("/proc/self/clear_refs", "w", encoding="ascii") as refs:
            refs.write("5")
        return True
    except OSError:
        return False
