"""AWG cores of a simulated device (device_sim.py): the sample clock, the waveform
listing of each core and the waves it lists.

Enabled per device by the key "awg" of a sweepSim device object (an object, {} for the
defaults):
  cores        number of AWG cores C (default 2)
  sampleclock  the device's sample clock in Hz (default 2.4e9)
  waves        {core: [wave, ...]}: the waves of a core, W = 0, 1, ... in order; a wave is
               a list of signed 16-bit words (the frames as the sequencer stores them:
               one word per channel, then a marker word when the wave has markers)
  listings     {core: listing}: the listing of a core; a JSON object or array is written
               as JSON text, a string is taken as it is (malformed listings included), and
               a number makes the listing node a plain double node instead of a vector.
               Without an entry a core lists each of its waves as one channel without
               markers: {"waveforms": [{"channels": "1", "length": "<words>",
               "marker_bits": "0"}, ...]}.

Nodes of the device:
  system/clocks/sampleclock/freq   double register (value type 32); writable, and a
                                   write reaches every other session that subscribed it
  awgs/C/waveform/descriptors      vector node (value type 67, element type 6: text)
  awgs/C/waveform/waves/W          vector node (value type 67, element type 1) of the
                                   words, little-endian
Both vector kinds go out in blocks (at most 65K bytes each) to a get, a getAsEvent and a
subscriber; an upload (setVector) replaces a node's bytes, whatever their element type,
and reaches every other session that subscribed the node, as a register write does.
"""

import json
import struct

import impedance_device
import nodes
import wire

DEFAULT_SAMPLE_CLOCK = 2.4e9
TEXT = 6
UINT16 = 1
SAMPLE_CLOCK = "system/clocks/sampleclock/freq"
KNOWN = {"cores", "sampleclock", "waves", "listings"}


def check_options(options):
    unknown = set(options) - KNOWN
    if unknown:
        raise ValueError("unknown awg keys %s" % sorted(unknown))
    cores = int(options.get("cores", 2))
    if cores < 1:
        raise ValueError("awg cores must be at least 1, got %r" % cores)
    for key in ("waves", "listings"):
        bad = [c for c in options.get(key, {}) if not 0 <= int(c) < cores]
        if bad:
            raise ValueError("awg %s: no core %s" % (key, bad))
    for waves in options.get("waves", {}).values():
        for wave in waves:
            if any(not -32768 <= int(w) <= 32767 for w in wave):
                raise ValueError("awg waves hold signed 16-bit words")
    return cores


def registers(options):
    """Relative path -> (kind, initial value, value type, clamp, read only) of the AWG registers."""
    check_options(options)
    return {SAMPLE_CLOCK: ("double", float(options.get("sampleclock", DEFAULT_SAMPLE_CLOCK)), 32, None, False)}


def wave_bytes(words):
    return struct.pack("<%dh" % len(words), *[int(w) for w in words])


def default_listing(waves):
    return {"waveforms": [{"channels": "1", "length": str(len(w)), "marker_bits": "0"} for w in waves]}


def listing_bytes(listing):
    if isinstance(listing, str):
        return listing.encode()
    return json.dumps(listing).encode()


class AwgVectorNode(impedance_device.VectorNode):
    """A vector node of an AWG core; an upload is announced to the other sessions."""

    def __init__(self, clock, path, data, element_type):
        super().__init__(clock, path, data)
        self.element_type = element_type
        self.on_change = None  # called with the node after an upload completed

    def receive_chunk(self, req):
        status, complete = super().receive_chunk(req)
        if complete is not None and self.on_change is not None:
            self.on_change(self)
        return status, complete

    def change_message(self):
        """The value messages of the node's bytes, for a session that subscribed it."""
        return b"".join(wire.frame(wire.MSG_VALUE, 0, wire.node_value(self.value_type, self.path, body, count))
                        for count, body in self.value_blocks(0))


class AwgCores:
    """The waveform nodes of one simulated device's AWG cores."""

    def __init__(self, device, options):
        cores = check_options(options)
        waves = {int(c): w for c, w in options.get("waves", {}).items()}
        listings = {int(c): v for c, v in options.get("listings", {}).items()}
        self.vector_nodes = []
        self.plain_nodes = []
        for core in range(cores):
            own = waves.get(core, [])
            listing = listings.get(core, default_listing(own))
            path = device.path("awgs/%d/waveform/descriptors" % core)
            if isinstance(listing, (int, float)) and not isinstance(listing, bool):
                # A node of another type than the listing's, as a broken device might give.
                self.plain_nodes.append(nodes.Node(path, "double", float(listing), 1))
            else:
                self.vector_nodes.append(AwgVectorNode(device.clock, path, listing_bytes(listing), TEXT))
            for index, words in enumerate(own):
                self.vector_nodes.append(AwgVectorNode(device.clock, device.path(
                    "awgs/%d/waveform/waves/%d" % (core, index)), wave_bytes(words), UINT16))

    def nodes(self):
        return self.vector_nodes + self.plain_nodes
