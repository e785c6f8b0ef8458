"""The signal model of the simulated devices: a resonance seen by a demodulator.

At demodulator frequency f the demodulated signal is the complex Lorentzian

    x + i*y = A / (1 + 2i * Q * (f - f0) / f0)

so x = A / (1 + u^2) and y = -A * u / (1 + u^2) with u = 2Q(f - f0)/f0: x peaks at f0
with height A and full width at half maximum f0/Q, and r = sqrt(x^2 + y^2) =
A / sqrt(1 + u^2). A device adds the value of its signal-output offset node to x (so
that a sweep over that node has a known answer too).

Parameters (a JSON object, or "F0,Q,AMPLITUDE,NOISE" on the command line):
  f0         centre frequency in Hz (> 0; default 5000)
  q          quality factor (> 0; default 10)
  amplitude  A, the value of x at f0 (default 1)
  noise      standard deviation of the Gaussian noise added to x and y of every
             sample, independently (>= 0; default 0: samples equal the model)
  seed       seed of the noise; every stream draws from its own generator seeded with
             this number and the stream's path, so runs repeat (default 1)
  alternate  d >= 0: sample k of a stream gets +d (k even) or -d (k odd) added to x
             and y, so that per-point statistics have a known spread (default 0)
"""

import math
import random

DEFAULTS = {"f0": 5000.0, "q": 10.0, "amplitude": 1.0, "noise": 0.0, "seed": 1, "alternate": 0.0}


class Resonance:
    def __init__(self, f0=5000.0, q=10.0, amplitude=1.0, noise=0.0, seed=1, alternate=0.0):
        self.f0 = float(f0)
        self.q = float(q)
        self.amplitude = float(amplitude)
        self.noise = float(noise)
        self.seed = int(seed)
        self.alternate = float(alternate)
        if not (self.f0 > 0 and self.q > 0):
            raise ValueError("resonance needs f0 > 0 and q > 0, got f0=%r q=%r" % (f0, q))
        if not (self.noise >= 0 and self.alternate >= 0):
            raise ValueError("resonance noise and alternate must be >= 0, got %r and %r" % (noise, alternate))

    @classmethod
    def from_options(cls, options):
        """From a dict (missing keys take the defaults) or "F0,Q,AMPLITUDE,NOISE"."""
        if options is None:
            return cls()
        if isinstance(options, str):
            names = ("f0", "q", "amplitude", "noise")
            parts = [p for p in options.split(",") if p.strip()]
            if len(parts) > len(names):
                raise ValueError("resonance takes at most F0,Q,AMPLITUDE,NOISE, got %r" % options)
            options = {name: float(p) for name, p in zip(names, parts)}
        unknown = set(options) - set(DEFAULTS)
        if unknown:
            raise ValueError("unknown resonance parameters %s" % sorted(unknown))
        merged = dict(DEFAULTS)
        merged.update(options)
        return cls(**merged)

    def response(self, frequency):
        """The noiseless x + i*y at a demodulator frequency in Hz."""
        u = 2.0 * self.q * (frequency - self.f0) / self.f0
        return complex(self.amplitude / (1.0 + u * u), -self.amplitude * u / (1.0 + u * u))

    def generator(self, path):
        """The noise source of one stream."""
        return random.Random("%d:%s" % (self.seed, path.lower()))

    def sample_xy(self, frequency, offset, index, rng):
        """x and y of sample `index` of a stream: model, offset, alternation and noise."""
        return self.noisy(self.response(frequency), offset, index, rng)

    def noisy(self, z, offset, index, rng):
        """sample_xy for a response z computed once for many samples."""
        d = self.alternate if index % 2 == 0 else -self.alternate
        x = z.real + offset + d
        y = z.imag + d
        if self.noise > 0:
            x += rng.gauss(0.0, self.noise)
            y += rng.gauss(0.0, self.noise)
        return x, y

    def magnitude(self, frequency):
        z = self.response(frequency)
        return math.hypot(z.real, z.imag)
