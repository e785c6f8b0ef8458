"""The registers of a simulated sweep device (device_sim.py): relative path, kind,
default, wire value type and limits. Writes are clamped to the limits; a
synchronised set answers with the clamped value.

  features/devtype                       text "VRZLI" (the device's devtype option), read-only
  clockbase, raw/system/sampleclk        clockbase in Hz, read-only
  system/properties/timebase             1/clockbase s, read-only
  system/properties/minfreq, maxfreq     0 and 5e8 Hz, read-only
  system/properties/negativefreq         integer 0, read-only
  system/properties/mintimeconstant      1e-6 s, read-only
  status/echowrite, status/echoread      integers (value type 2) for the legacy echo
  sigouts/0/offset                       0, limits -10..10; added to every sample's x
  oscs/o/freq                            10000 Hz, limits 0..maxfreq
  demods/d/enable                        1 (0..1); samples stream only while 1
  demods/d/oscselect                     0 (0..oscs-1)
  demods/d/harmonic                      1 (1..1023)
  demods/d/order                         4 (1..8)
  demods/d/sinc                          0 (0..1)
  demods/d/timeconstant                  1e-3 s (mintimeconstant..1000)
  demods/d/rate                          1674 Sa/s (0..14e6); 0 streams nothing
  imps/k/{enable, mode, demod/oscselect, voltage/demodselect, current/demodselect,
          auto/inputrange, auto/suppress, current/inputselect, voltage/inputselect}
                                         integers (0, except current/demodselect 1)
  imps/k/demod/rate                      1674 Sa/s
  boxcars/j/{enable, periods, oscselect} integers 0, 1, 0
  pids/k/..., plls/k/...                 PID and PLL units of a device with the key "pid"
                                         (pid_device.py)
  system/clocks/sampleclock/freq         the sample clock of a device with the key "awg"
                                         (awg_waves.py)
Timestamped value types (32, 33) carry the device time. The demodulators' sample
nodes (demods/d/sample) are made by device_sim.py.
A device with a personality (LQ, PX2) has at least one impedance channel and the
further nodes, defaults and maximum frequency of impedance_device.py.
"""

import awg_waves
import impedance_device
import pid_device


def device_registers(options, clockbase):
    """Relative path -> (kind, initial value, value type, clamp, read only) of one device."""
    personality = impedance_device.personality_of(options)
    values = {k.lower(): v for k, v in options.get("values", {}).items()}
    # The oscillators' limit follows a maximum frequency given as the device's own value.
    maxfreq = float(values.get("system/properties/maxfreq", personality["maxfreq"] if personality else 5e8))
    mintc = 1e-6
    regs = {
        "features/devtype": ("bytes", options.get("devtype", personality["devtype"] if personality else "VRZLI"), 38,
                             None, True),
        "clockbase": ("double", clockbase, 1, None, True),
        "raw/system/sampleclk": ("double", clockbase, 1, None, True),
        "system/properties/timebase": ("double", 1.0 / clockbase, 1, None, True),
        "system/properties/minfreq": ("double", 0.0, 1, None, True),
        "system/properties/maxfreq": ("double", maxfreq, 1, None, True),
        "system/properties/negativefreq": ("integer", 0, 2, None, True),
        "system/properties/mintimeconstant": ("double", mintc, 1, None, True),
        "status/echowrite": ("integer", 0, 2, None, False),
        "status/echoread": ("integer", 0, 2, None, True),
        "sigouts/0/offset": ("double", 0.0, 32, (-10.0, 10.0), False),
    }
    oscs = int(options.get("oscs", 2))
    for o in range(oscs):
        regs["oscs/%d/freq" % o] = ("double", 10000.0, 32, (0.0, maxfreq), False)
    for d in range(int(options.get("demods", 4))):
        p = "demods/%d/" % d
        regs[p + "enable"] = ("integer", 1, 33, (0, 1), False)
        regs[p + "oscselect"] = ("integer", 0, 33, (0, max(oscs - 1, 0)), False)
        regs[p + "harmonic"] = ("integer", 1, 33, (1, 1023), False)
        regs[p + "order"] = ("integer", 4, 33, (1, 8), False)
        regs[p + "sinc"] = ("integer", 0, 33, (0, 1), False)
        regs[p + "timeconstant"] = ("double", 1e-3, 32, (mintc, 1000.0), False)
        regs[p + "rate"] = ("double", 1674.0, 32, (0.0, 14e6), False)
    imps = impedance_device.channel_count(options) if personality else int(options.get("imps", 0))
    for k in range(imps):
        p = "imps/%d/" % k
        for name, value in (("enable", 0), ("mode", 0), ("demod/oscselect", 0), ("voltage/demodselect", 0),
                            ("current/demodselect", 1), ("auto/inputrange", 0), ("auto/suppress", 0),
                            ("current/inputselect", 0), ("voltage/inputselect", 0)):
            regs[p + name] = ("integer", value, 33, None, False)
        regs[p + "demod/rate"] = ("double", 1674.0, 32, (0.0, 14e6), False)
    for j in range(int(options.get("boxcars", 0))):
        p = "boxcars/%d/" % j
        for name, value in (("enable", 0), ("periods", 1), ("oscselect", 0)):
            regs[p + name] = ("integer", value, 33, None, False)
    if personality:
        regs.update(impedance_device.registers(options, personality, int(options.get("demods", 4))))
    if "pid" in options:
        regs.update(pid_device.registers(options["pid"]))
    if "awg" in options:
        regs.update(awg_waves.registers(options["awg"]))
    return regs
