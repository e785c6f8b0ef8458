#!/usr/bin/python3
"""qmPython demo: talks to a data server (the fake one in the demo script) through the
Python API.

Usage: demo.py PORT [HOST]

Connects, lists nodes, reads and writes a few values, subscribes to demodulator 0 of
dev1000, polls one second of samples into numpy arrays and prints a summary; then sweeps
the oscillator of dev2 from 1 kHz to 10 kHz across a resonance, prints the result as a
small table and saves it as CSV, as a MAT file and as an HDF5 file, printing the
variables that scipy.io.loadmat reads from the MAT file and the groups and data sets that
h5py lists in the HDF5 file; last, records five segments of dev3's
demodulator cut at rising edges of its x signal, prints one line per segment and saves
them as CSV;
then averages the spectra of forty noisy scope shots of a sine on dev1000 and takes a
zoom FFT of dev2's demodulator 1, which carries a tone, printing each peak; last,
captures spectra of dev3's demodulator 1, which streams a tone, with the data acquisition
module and prints the frequency of their peak; last, runs a 21-point short-open-load
compensation of the impedance analyser dev4, switching the standard on its terminals
between the steps, prints the module's messages and writes the compensation to the
device; in between, saves a grid of dev3's demodulator 1 as an SXM scan image and a
frequency sweep of dev4's impedance as a ZView file and prints what they hold; last,
saves the settings of dev5 to an XML file, changes two of them, loads the
file and prints them restored; then asks the PID advisor for the gains of dev6's first
PID for a 1 kHz bandwidth and prints them with the loop's bandwidth, phase margin and
stability verdict; then lets the precompensation advisor run a step through one
exponential correction of an AWG output and prints the latency and a few samples of the
initial, forward and backward waves; last, synchronises the PX2 devices dev21 and dev22 as
device group 0 with the multi-device sync module, printing its messages until the group is
monitored; last, compiles a sequencer program that plays a Gaussian pulse in a loop for the
TORVA device dev31 with the AWG module, uploads the image while printing the progress, and
prints the status text, the checksum and the sections of the image as pyelftools reads
them. The fake server streams samples and scope shots, simulates dev2, the LQ analyser
dev4, the PID units of dev6 and the device groups, keeps the settings of dev5, and clocks dev3 (a
square wave on x of demodulator 0, a 625 Hz tone as x + iy of demodulator 1) when started
with apps/demo/demo_server_script.json.

Every file the run writes goes below one new folder in the temporary folder, which it
names at the start and lists at the end; the AWG module keeps its image in a folder of its
own, listed too.
"""

import glob
import os
import sys
import tempfile
import time

import numpy as np

import qmPython

DEVICE = "dev1000"
SAMPLE_PATH = "/%s/demods/0/sample" % DEVICE
# The folder below which this run writes its files, made by main, and the files a module
# writes into a folder of its own (the AWG module's images).
OUTPUT = None
WRITTEN_ELSEWHERE = []


def step_folder(name):
    """A fresh folder for one step's files, below the run's folder."""
    return tempfile.mkdtemp(prefix=name + "-", dir=OUTPUT)


def print_written_files():
    """Says where the run wrote its files and lists them."""
    files = sorted(os.path.join(top, name) for top, _, names in os.walk(OUTPUT) for name in names)
    print("The demo wrote %d files below %s:" % (len(files), OUTPUT))
    for path in files:
        print("  " + os.path.relpath(path, OUTPUT))
    for path in WRITTEN_ELSEWHERE:
        print("and, in the module's own folder, " + path)


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip())
        return 2
    port = int(argv[1])
    host = argv[2] if len(argv) > 2 else "127.0.0.1"
    print("qmPython %s" % qmPython.__version__)

    daq = qmPython.qmDAQServer(host, port, 6)
    print("Connected to %s:%d at API level %d" % (host, port, daq.getConnectionAPILevel()))

    nodes = daq.listNodes("/%s" % DEVICE, recursive=True, leavesonly=True)
    print("%d nodes below /%s, for example:" % (len(nodes), DEVICE))
    for path in nodes[:5]:
        print("  " + path)

    rate_path = "/%s/demods/0/rate" % DEVICE
    print("Demodulator rate: %g Sa/s" % daq.getDouble(rate_path))
    applied = daq.syncSetDouble(rate_path, 1700.0)
    print("Demodulator rate set to %g Sa/s" % applied)
    daq.set([("/%s/sigouts/0/amplitudes/0" % DEVICE, 0.25), ("/%s/sigouts/0/on" % DEVICE, 1)])
    settings = daq.get("/%s/sigouts/0" % DEVICE, flat=True)
    for path, value in settings.items():
        print("  %s = %s" % (path, np.asarray(value["value"] if isinstance(value, dict) else value).tolist()))

    daq.sync()
    daq.subscribe(SAMPLE_PATH)
    data = daq.poll(1.0, 500, 0, True)
    daq.unsubscribe(SAMPLE_PATH)

    sample = data.get(SAMPLE_PATH)
    if not sample:
        print("No demodulator samples arrived within one second.")
        return 1
    x, y = sample["x"], sample["y"]
    r = np.abs(x + 1j * y)
    timestamps = sample["timestamp"]
    seconds = (int(timestamps[-1]) - int(timestamps[0])) / daq.getDouble("/%s/clockbase" % DEVICE)
    print("Polled %d demodulator samples (%s, %s) over %.3f s of device time" %
          (len(x), x.dtype, timestamps.dtype, seconds))
    print("  R mean %.4g, min %.4g, max %.4g; sample loss: %s" %
          (r.mean(), r.min(), r.max(), sample["time"]["dataloss"]))
    global OUTPUT
    OUTPUT = tempfile.mkdtemp(prefix="qmpython-demo-")
    print("This run writes its files below %s" % OUTPUT)
    try:
        for step in (sweep_resonance, record_edges, scope_spectrum, zoom_tone, tone_spectrum, grid_image,
                     compensate_impedance, impedance_sweep, save_and_load_settings, advise_pid, precompensate_step,
                     sync_devices, program_awg):
            status = step(daq)
            if status:
                return status
        return 0
    finally:
        print_written_files()


def sweep_resonance(daq, device="dev2"):
    sweeper = daq.sweep()
    sweeper.set("sweep/device", device)
    sweeper.set("sweep/gridnode", "oscs/0/freq")
    sweeper.set("sweep/start", 1000.0)
    sweeper.set("sweep/stop", 10000.0)
    sweeper.set("sweep/samplecount", 10)
    sweeper.set("sweep/averaging/sample", 10)
    folder = step_folder("sweep")
    sweeper.set("sweep/save/directory", folder)
    path = "/%s/demods/0/sample" % device
    sweeper.subscribe(path)
    sweeper.execute()
    deadline = time.time() + 60
    while not sweeper.finished():
        if time.time() > deadline:
            print("The sweep did not finish within a minute.")
            return 1
        time.sleep(0.1)
    # Saved before the read: the first read of a finished sweep takes its results, and a
    # save after it finds nothing to write.
    deadline = time.time() + 60
    saved = [(name, save_sweep(sweeper, folder, fileformat, pattern, deadline))
             for name, fileformat, pattern in (("CSV", 1, "*.csv"), ("MAT", 0, "*.mat"), ("HDF5", 4, "*.h5"))]
    wave = sweeper.read(True)[path][0][0]
    print("Sweep of %s over oscs/0/freq:" % path)
    print("  %10s %10s %10s %10s %6s" % ("freq (Hz)", "x", "y", "r", "count"))
    for f, x, y, r, n in zip(wave["grid"], wave["x"], wave["y"], wave["r"], wave["count"]):
        print("  %10.1f %10.4f %10.4f %10.4f %6d" % (f, x, y, r, n))
    peak = wave["grid"][int(np.argmax(wave["r"]))]
    print("Largest response at %.0f Hz." % peak)
    for name, files in saved:
        print("Saved as %s: %s" % (name, ", ".join(files) if files else "nothing was written"))
        if not files:
            return 1
        if name == "MAT":
            print_mat_variables(files[0])
        elif name == "HDF5":
            print_hdf5_objects(files[0])
    return 0


def save_sweep(sweeper, folder, fileformat, pattern, deadline):
    """Saves the sweep's result as sweep/save/fileformat says and returns the files below
    folder that match pattern, once the save is complete."""
    sweeper.set("sweep/save/fileformat", fileformat)
    sweeper.save("resonance")
    # The save is a queued set: save/save may still read 0 from before it, so the files
    # show that the job ran, and save/save falls back to 0 once they are complete.
    files = []
    while not files and time.time() < deadline:
        time.sleep(0.05)
        files = sorted(glob.glob(os.path.join(folder, "**", pattern), recursive=True))
    while sweeper.getInt("sweep/save/save") != 0 and time.time() < deadline:
        time.sleep(0.05)
    return files


def print_mat_variables(path):
    """Prints what scipy.io.loadmat reads of the MAT file."""
    import scipy.io
    content = scipy.io.loadmat(path)

    def describe(value, name, depth):
        if value.dtype.names:
            print("  %s%s: struct %s, fields %s" % ("  " * depth, name, "x".join(map(str, value.shape)),
                                                  ", ".join(value.dtype.names)))
            if value.size and depth < 3:
                for field in value.dtype.names:
                    describe(value[0, 0][field], field, depth + 1)
        elif value.dtype == object:
            print("  %s%s: cell %s" % ("  " * depth, name, "x".join(map(str, value.shape))))
            if value.size and depth < 3:
                describe(value.flat[0], name + "{1}", depth + 1)
        else:
            print("  %s%s: %s %s" % ("  " * depth, name, value.dtype, "x".join(map(str, value.shape))))

    for name in sorted(k for k in content if not k.startswith("__")):
        describe(content[name], name, 0)


def print_hdf5_objects(path):
    """Prints the groups and data sets that h5py lists in the HDF5 file, down to those of
    the saved node."""
    import h5py

    def describe(group, depth):
        for name, item in group.items():
            if isinstance(item, h5py.Group):
                attributes = " (attributes %s)" % ", ".join(sorted(item.attrs)) if len(item.attrs) else ""
                print("  %s%s: group of %d%s" % ("  " * depth, name, len(item), attributes))
                if depth < 6:
                    describe(item, depth + 1)
            elif item.dtype.names:
                print("  %s%s: compound %s, fields %s" % ("  " * depth, name, "x".join(map(str, item.shape)),
                                                        ", ".join(item.dtype.names)))
            else:
                print("  %s%s: %s %s" % ("  " * depth, name, item.dtype, "x".join(map(str, item.shape))))

    with h5py.File(path, "r") as content:
        print("  /: attributes %s" % ", ".join(sorted(content.attrs)))
        describe(content, 0)


def record_edges(daq, device="dev3", segments=5):
    recorder = daq.record()
    path = "/%s/demods/0/sample" % device
    recorder.set("trigger/device", device)
    recorder.set("trigger/0/triggernode", path + ".x")
    recorder.set("trigger/0/type", 1)  # edge
    recorder.set("trigger/0/edge", 1)  # rising
    recorder.set("trigger/0/level", 0.0)
    recorder.set("trigger/0/hysteresis", 0.1)
    recorder.set("trigger/0/delay", -0.005)
    recorder.set("trigger/0/duration", 0.02)
    # Shorter than the square wave's period of 0.1 s, so that every rising edge counts.
    recorder.set("trigger/0/holdoff/time", 0.05)
    recorder.set("trigger/0/count", segments)
    folder = step_folder("edges")
    recorder.set("trigger/save/directory", folder)
    recorder.set("trigger/save/fileformat", 1)  # CSV
    # The recorder cuts what its subscriptions bring; it does not subscribe its source.
    recorder.subscribe(path)
    recorder.execute()
    deadline = time.time() + 60
    while not recorder.finished():
        if time.time() > deadline:
            print("The recorder did not see %d edges within a minute." % segments)
            return 1
        time.sleep(0.1)
    recorder.save("edges")
    time.sleep(0.1)
    while recorder.getInt("trigger/save/save") != 0 and time.time() < deadline:
        time.sleep(0.05)
    chunks = recorder.read(True).get(path, [])
    timebase = daq.getDouble("/%s/system/properties/timebase" % device)
    print("%d segments of %s at rising edges of x:" % (len(chunks), path))
    print("  %14s %8s %10s %10s" % ("trigger (s)", "samples", "first x", "last x"))
    for chunk in chunks:
        x = chunk["x"]
        print("  %14.6f %8d %10.4f %10.4f" %
              (int(chunk["time"]["trigger"]) * timebase, len(x), x[0] if len(x) else np.nan,
               x[-1] if len(x) else np.nan))
    files = sorted(glob.glob(os.path.join(folder, "**", "*.csv"), recursive=True))
    print("Saved as CSV: " + (", ".join(files) if files else "nothing was written"))
    recorder.clear()
    return 0 if len(chunks) == segments and files else 1


def scope_spectrum(daq, shots=40):
    scope = daq.scopeModule()
    path = "/%s/scopes/0/wave" % DEVICE
    scope.set("scopeModule/mode", 3)  # FFT
    scope.set("scopeModule/fft/window", 1)  # Hann
    scope.set("scopeModule/averager/weight", 10)
    scope.execute()
    # The fake server sends its shots to a subscriber from the start.
    scope.subscribe(path)
    deadline = time.time() + 60
    while scope.getInt("scopeModule/records") < shots:
        if time.time() > deadline:
            print("The scope module did not see %d shots within a minute." % shots)
            return 1
        time.sleep(0.1)
    scope.finish()
    chunks = scope.read(True).get(path, [])
    scope.clear()
    if not chunks:
        print("The scope module returned no spectrum.")
        return 1
    wave = chunks[-1][0]
    spectrum = wave["wave"][0]
    bin_hz = 1.0 / (2 * len(spectrum) * wave["dt"])
    peak = int(np.argmax(spectrum[1:])) + 1
    print("Scope spectrum of %s averaged over %d shots: %d bins of %.1f Hz, peak at %.4f MHz, amplitude %.4f V" %
          (path, shots, len(spectrum), bin_hz, peak * bin_hz / 1e6, spectrum[peak]))
    return 0


def zoom_tone(daq, device="dev2", demod=1):
    zoom = daq.zoomFFT()
    path = "/%s/demods/%d/sample" % (device, demod)
    zoom.set("zoomFFT/device", device)
    zoom.set("zoomFFT/bit", 12)
    zoom.set("zoomFFT/mode", 0)  # x + iy
    zoom.subscribe(path)
    zoom.execute()
    deadline = time.time() + 60
    while not zoom.finished():
        if time.time() > deadline:
            print("The zoom FFT did not finish within a minute.")
            return 1
        time.sleep(0.1)
    chunks = zoom.read(True).get(path, [])
    zoom.clear()
    if not chunks:
        print("The zoom FFT returned no spectrum.")
        return 1
    wave = chunks[-1][-1]
    grid, r = wave["grid"], wave["r"]
    # The resonance's constant sits at 0 Hz; the tone is the largest line beside it.
    beside = np.where(np.abs(grid) > 2 * wave["resolution"], r, 0.0)
    peak = int(np.argmax(beside))
    print("Zoom FFT of %s: %d points, %.3f Hz apart at %.0f Sa/s; tone at %+.2f Hz, amplitude %.4f V" %
          (path, len(grid), wave["resolution"], wave["rate"], grid[peak], r[peak]))
    return 0


def tone_spectrum(daq, device="dev3", expected=625.0):
    daq_module = daq.dataAcquisitionModule()
    path = "/%s/demods/1/sample.xiy.fft.abs.avg" % device
    settings = {"device": device, "type": 0,  # continuous: frames one after the other
                "grid/cols": 256, "grid/repetitions": 4}
    for key, value in settings.items():
        daq_module.set("dataAcquisitionModule/" + key, value)
    daq_module.subscribe(path)
    daq_module.execute()
    deadline = time.time() + 60
    while not daq_module.finished():
        if time.time() > deadline:
            print("The data acquisition module made no spectrum within a minute.")
            return 1
        time.sleep(0.1)
    chunks = daq_module.read(True).get(path, [])
    daq_module.clear()
    if not chunks:
        print("No spectrum of %s arrived." % path)
        return 1
    spectrum = chunks[-1]
    header = {key: np.asarray(value).item() for key, value in spectrum["header"].items()
              if key in ("gridcoldelta", "gridcoloffset", "gridrepetitions")}
    delta, offset = header["gridcoldelta"], header["gridcoloffset"]
    values = np.asarray(spectrum["value"]).ravel()
    peak = offset + int(np.nanargmax(values)) * delta
    print("Spectrum of %s, mean of %d: %d bins %.4g Hz apart from %.1f Hz" %
          (path, int(header["gridrepetitions"]), len(values), delta, offset))
    print("  peak %.4g at %.1f Hz (the tone: %.1f Hz)" % (np.nanmax(values), peak, expected))
    return 0 if abs(peak - expected) <= delta / 2 else 1



def wait_finished(module, what, seconds=60):
    deadline = time.time() + seconds
    while not module.finished():
        if time.time() > deadline:
            print("%s did not finish within %d s." % (what, seconds))
            return False
        time.sleep(0.05)
    return True


def saved_files(module, prefix, folder, pattern, seconds=60):
    """Saves the module's result and returns the files below folder that match pattern,
    once the save is complete (see save_sweep)."""
    module.save("demo")
    deadline = time.time() + seconds
    files = []
    while not files and time.time() < deadline:
        time.sleep(0.05)
        files = sorted(glob.glob(os.path.join(folder, "**", pattern), recursive=True))
    while module.getInt(prefix + "/save/save") != 0 and time.time() < deadline:
        time.sleep(0.05)
    return files


def grid_image(daq, device="dev3", cols=64, rows=8):
    """A grid of x of dev3's demodulator 1 saved as an SXM scan image, read back."""
    module = daq.dataAcquisitionModule()
    folder = step_folder("grid")
    for key, value in {"device": device, "type": 0, "grid/cols": cols, "grid/rows": rows,
                       "save/directory": folder, "save/fileformat": 3}.items():  # 3: SXM
        module.set("dataAcquisitionModule/" + key, value)
    path = "/%s/demods/1/sample.x" % device
    module.subscribe(path)
    module.execute()
    if not wait_finished(module, "The grid of %s" % path):
        return 1
    files = saved_files(module, "dataAcquisitionModule", folder, "*.sxm")
    module.clear()
    if not files:
        print("No SXM image of %s was written." % path)
        return 1
    with open(files[0], "rb") as f:
        header, image = f.read().split(b"\x1a\x04", 1)
    lines = header.decode("latin-1").split("\n")
    pixels = lines[lines.index(":SCAN_PIXELS:") + 1].split()
    values = np.frombuffer(image, dtype=">f4").reshape(2, rows, cols)  # forward, backward
    print("SXM image of %s: %s (%s x %s pixels, forward and backward)" % (path, files[0], pixels[0], pixels[1]))
    print("  row 0 forward starts %s; backward is the mirror: %s" %
          (np.round(values[0, 0, :4].astype(float), 3).tolist(), bool(np.array_equal(values[1, 0], values[0, 0, ::-1]))))
    return 0


def impedance_sweep(daq, device="dev4", points=11):
    """A frequency sweep of dev4's impedance with a 1 kOhm load on its terminals, saved
    as a ZView file, whose first rows are printed."""
    daq.setInt("/%s/fake/dut/select" % device, 2)  # the load
    sweeper = daq.sweep()
    folder = step_folder("impedance")
    for key, value in {"device": device, "gridnode": "oscs/0/freq", "start": 1e3, "stop": 1e6,
                       "samplecount": points, "xmapping": 1,  # logarithmic
                       "save/directory": folder, "save/fileformat": 2}.items():  # 2: ZView
        sweeper.set("sweep/" + key, value)
    sweeper.subscribe("/%s/imps/0/sample" % device)
    sweeper.execute()
    if not wait_finished(sweeper, "The impedance sweep"):
        return 1
    files = saved_files(sweeper, "sweep", folder, "*.txt")
    sweeper.clear()
    if not files:
        print("No ZView file of the impedance sweep was written.")
        return 1
    with open(files[0]) as f:
        lines = f.read().splitlines()
    rows = lines[lines.index("End Comments") + 1:]
    print("ZView file of the impedance sweep of %s: %s, %d rows" % (device, files[0], len(rows)))
    print("  %14s %14s %14s" % ("freq (Hz)", "Z' (Ohm)", "Z'' (Ohm)"))
    for row in rows[:3] + rows[-1:]:
        cells = row.split("\t")
        print("  %14.6g %14.6g %14.6g" % (float(cells[0]), float(cells[4]), float(cells[5])))
    return 0 if len(rows) == points else 1


def compensate_impedance(daq, device="dev4", points=21):
    module = daq.impedanceModule()
    settings = {"device": device, "mode": 7,  # short, open, load
                "freq/start": 1e3, "freq/stop": 1e6, "freq/samplecount": points,
                # The simulated open is a bare 3 pF, not the module's default standard.
                "validation": 0}
    for key, value in settings.items():
        module.set("impedanceModule/" + key, value)
    module.execute()

    def wait(condition, what):
        deadline = time.time() + 120
        while not condition():
            if time.time() > deadline:
                print("The impedance module did not finish %s within two minutes." % what)
                return False
            time.sleep(0.1)
        return True

    print("Compensation of %s (SOL, %d points from 1 kHz to 1 MHz):" % (device, points))
    for standard, name in enumerate(("short", "open", "load")):
        # The fake analyser's control node puts that standard on its terminals.
        daq.setInt("/%s/fake/dut/select" % device, standard)
        module.set("impedanceModule/calibrate", 1)
        if not wait(lambda: module.getInt("impedanceModule/calibrate") == 0, "the %s step" % name):
            return 1
        print("  %s: status %d of %d" % (name, module.getInt("impedanceModule/status"),
                                       module.getInt("impedanceModule/expectedstatus")))
    module.set("impedanceModule/todevice", 1)
    if not wait(lambda: module.getInt("impedanceModule/todevice") == 0, "the transfer"):
        return 1
    for line in module.getString("impedanceModule/message").split("\n"):
        print("  | " + line)
    enabled = daq.getInt("/%s/imps/0/calib/user/enable" % device)
    module.clear()
    print("User compensation of %s %s." % (device, "enabled" if enabled else "NOT enabled"))
    return 0 if enabled else 1

def save_and_load_settings(daq, device="dev5"):
    """Saves the device's settings, changes two of them and loads the file back."""
    paths = ["/%s/sigouts/0/range" % device, "/%s/demods/0/rate" % device]
    module = daq.deviceSettings()
    module.set("deviceSettings/device", device)
    module.set("deviceSettings/path", step_folder("settings"))
    module.set("deviceSettings/filename", "demo")

    def command(name):
        module.set("deviceSettings/command", name)
        module.execute()
        deadline = time.time() + 60
        while not module.finished():
            if time.time() > deadline:
                return "the %s did not finish within a minute" % name
            time.sleep(0.05)
        return module.getString("deviceSettings/errortext")

    error = command("save")
    saved = [daq.getDouble(p) for p in paths]
    for path in paths:
        daq.setDouble(path, 2 * daq.getDouble(path))
    changed = [daq.getDouble(p) for p in paths]
    error = error or command("load")
    module.clear()
    if error:
        print("Device settings of %s: %s" % (device, error))
        return 1
    print("Settings of %s saved, changed and loaded back:" % device)
    for path, before, during in zip(paths, saved, changed):
        print("  %s: %g -> %g -> %g" % (path, before, during, daq.getDouble(path)))
    return 0 if [daq.getDouble(p) for p in paths] == saved else 1


def advise_pid(daq, device="dev6", target_bw=1000.0):
    """Asks the PID advisor for the gains of the device's PID 0 that give the target
    bandwidth, and prints them with the modelled loop's bandwidth and phase margin."""
    module = daq.pidAdvisor()
    module.set("pidAdvisor/auto", 0)
    module.set("pidAdvisor/device", device)
    module.set("pidAdvisor/pid/targetbw", target_bw)
    module.set("pidAdvisor/dut/source", 1)  # a first-order low-pass as the device under test
    module.set("pidAdvisor/dut/bw", 500.0)
    module.execute()
    module.set("pidAdvisor/calculate", 1)
    deadline = time.time() + 120
    while module.getInt("pidAdvisor/calculate") == 1:
        if time.time() > deadline:
            module.clear()
            print("The PID advice did not finish within two minutes.")
            return 1
        time.sleep(0.05)
    done = module.getDouble("pidAdvisor/progress") == 1.0
    gains = [module.getDouble("pidAdvisor/pid/" + g) for g in ("p", "i", "d")]
    bw = module.getDouble("pidAdvisor/bw")
    pm = module.getDouble("pidAdvisor/pm")
    stable = module.getInt("pidAdvisor/stable")
    module.clear()
    if not done:
        print("The PID advisor could not advise gains for %s." % device)
        return 1
    print("PID advice for %s at a target bandwidth of %g Hz:" % (device, target_bw))
    print("  P = %.6g, I = %.6g /s, D = %.6g s" % tuple(gains))
    print("  bandwidth %.4g Hz, phase margin %.1f deg: %s" % (bw, pm, "stable" if stable else "NOT stable"))
    return 0


def precompensate_step(daq, time_constant=20e-9, amplitude=0.1):
    """Runs the step input through one exponential correction of an AWG output (at the
    default 2.4 GHz sample clock) and prints the stage's latency and a few samples of
    the initial, forward (what the output plays) and backward (the signal path that the
    setting compensates) waves."""
    module = daq.precompensationAdvisor()
    prefix = "precompensationAdvisor/"
    module.set(prefix + "exponentials/0/timeconstant", time_constant)
    module.set(prefix + "exponentials/0/amplitude", amplitude)
    module.set(prefix + "exponentials/0/enable", 1)
    latency = module.getDouble(prefix + "latency/value")
    stored = (module.getDouble(prefix + "exponentials/0/timeconstant"),
              module.getDouble(prefix + "exponentials/0/amplitude"))
    waves = {}
    for name in ("initialwave", "forwardwave", "backwardwave"):
        (value,) = module.get(prefix + "wave/output/" + name, flat=True).values()
        (record,) = value if isinstance(value, list) else [value]
        waves[name] = (np.asarray(record["grid"]), np.asarray(record["x"]))
    del module
    print("Precompensation of a step: exponential with time constant %.6g s and amplitude %.6g "
          "(on the hardware's grid), latency %.4g ns" % (stored[0], stored[1], latency * 1e9))
    grid = waves["initialwave"][0]
    print("  %10s %10s %10s %10s" % ("t (ns)", "initial", "forward", "backward"))
    for i in (95, 97, 98, 105, 120, 160, 300, 1000):
        print("  %10.3f %10.5f %10.5f %10.5f" % (grid[i] * 1e9, waves["initialwave"][1][i],
                                                 waves["forwardwave"][1][i], waves["backwardwave"][1][i]))
    return 0


def sync_devices(daq, devices="dev21,dev22", group=0):
    """Synchronises the devices as one group with the multi-device sync module, printing
    each new message until the group is monitored, then stops the run."""
    module = daq.multiDeviceSyncModule()
    module.set("multiDeviceSyncModule/devices", devices)
    module.set("multiDeviceSyncModule/group", group)
    module.execute()
    module.set("multiDeviceSyncModule/start", 1)
    print("Synchronising %s as device group %d:" % (devices, group))
    shown = ""
    deadline = time.time() + 60
    while time.time() < deadline:
        text = module.getString("multiDeviceSyncModule/message")
        if text and text != shown:
            print("  " + text)
            shown = text
        # The status turns 2 once the first check of the monitored group passed.
        status = module.getInt("multiDeviceSyncModule/status")
        if status == -1 or (shown == "Sync Done. Monitoring..." and status == 2):
            break
        time.sleep(0.05)
    status = module.getInt("multiDeviceSyncModule/status")
    module.set("multiDeviceSyncModule/start", 0)
    module.clear()
    if shown != "Sync Done. Monitoring..." or status != 2:
        print("The devices were not synchronised (status %d)." % status)
        return 1
    return 0


AWG_PROGRAM = """// A Gaussian pulse, played again and again.
const LENGTH = 1024;
wave pulse = gauss(LENGTH, 1.0, LENGTH / 2, LENGTH / 8);
while (true) {
  playWave(pulse);
  waitWave();
}
"""


def program_awg(daq, device="dev31"):
    """Compiles AWG_PROGRAM for the first AWG core of the device and uploads the image,
    printing the module's progress while it runs, then the status text, the checksum and
    the image's sections."""
    from elftools.elf.elffile import ELFFile

    module = daq.awgModule()
    module.set("awgModule/device", device)
    module.set("awgModule/index", 0)
    module.execute()
    module.set("awgModule/compiler/sourcestring", AWG_PROGRAM)
    print("Compiling a Gaussian pulse for %s and uploading it:" % device)
    deadline = time.time() + 60
    shown = -1.0
    # The upload ends with elf/status 0 (done) or 1 (failed); a failed compilation has
    # compiler/status 1 and uploads nothing.
    while time.time() < deadline:
        progress = module.progress()
        if progress != shown:
            print("  progress %3.0f%%" % (100 * progress))
            shown = progress
        if module.getInt("awgModule/compiler/status") == 1 or module.getInt("awgModule/elf/status") in (0, 1):
            break
        time.sleep(0.05)
    status = module.getInt("awgModule/elf/status")
    checksum = module.getInt("awgModule/elf/checksum")
    print("Status text:")
    for line in module.getString("awgModule/compiler/statusstring").splitlines():
        print("  " + line)
    image = os.path.join(module.getString("awgModule/directory"), "awg", "elf",
                         module.getString("awgModule/elf/file"))
    module.clear()
    if os.path.exists(image):
        WRITTEN_ELSEWHERE.append(image)
    if status != 0:
        print("The program was not uploaded (elf/status %d)." % status)
        return 1
    print("Image %s, checksum 0x%04x, sections:" % (image, checksum))
    with open(image, "rb") as f:
        elf = ELFFile(f)
        for section in elf.iter_sections():
            if section.name:
                print("  %-14s %6d bytes at 0x%08x" % (section.name, section["sh_size"], section["sh_addr"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
