/*
 * Detects edges and pulses on the offset v, whose sign gives the side of the level, using state
 * kept per trigger between calls. Each call first passes the trigger's delay gate, then compares
 * v's sign with the remembered side and the previous offset. A crossing is reported through
 * passHoldoff only when the state is armed and the edge bit matches (1 for rising, 2 for falling).
 * The side flips and re-arms only once v passes the hysteresis level on the new side. Every
 * element that passes the gate is remembered as the previous one.
 */
#include "LevelCrossing.h"

#include "PayloadEncoding.h"
#include "TriggerSettings.h"
#include "qmTrigger.h"

#include <cmath>

namespace quelmar {

namespace {

/// Where the straight line between the previous element and this one meets the level.
template <class State>
tickType crossingTime(const State& state, bool interpolate, tickType t, double v) {
  // Equal offsets would divide by zero; without interpolation the crossing is the current tick.
  if (!interpolate || v == state.previousOffset) {
    return t;
  }
  const double elapsed = static_cast<double>(t - state.previousTime);
  // Linear interpolation: previous offset -1 at tick p and v = 3 at p + 4 give back = -1, and the
  // unsigned subtraction yields p + 1, where the line meets zero.
  const int64_t back = doubleToInt64(state.previousOffset * elapsed / (v - state.previousOffset));
  return state.previousTime - static_cast<uint64_t>(back);
}

/// Widths compare in ticks: a width equal to a limit in seconds must compare equal,
/// which products of a tick count and a time base do not promise.
bool widthAbove(const qmTrigger& trigger, uint64_t width, double limit) {
  // A NaN minimum never lets a width pass, and a negative one sets no lower bound; the comparison
  // is strict.
  if (std::isnan(limit)) {
    return false;
  }
  if (limit < 0.0) {
    return true;
  }
  return width > static_cast<uint64_t>(trigger.ticks(limit));
}

bool widthAtMost(const qmTrigger& trigger, uint64_t width, double limit) {
  // Inclusive upper bound; a NaN or negative maximum lets no width fit.
  if (std::isnan(limit) || limit < 0.0) {
    return false;
  }
  return width <= static_cast<uint64_t>(trigger.ticks(limit));
}

/// An unarmed trigger arms once the signal is beyond either hysteresis level, on that side.
template <class State>
void armBeyondHysteresis(State& state, const TriggerSettings& s, double v) {
  // Between the two hysteresis levels the trigger stays unarmed.
  if (v <= s.risingHysteresis) {
    state.armed = true;
    state.above = false;
  } else if (v >= s.fallingHysteresis) {
    state.armed = true;
    state.above = true;
  }
}

template <class State>
void remember(State& state, tickType t, double v, double x) {
  state.hasPrevious = true;
  state.previousOffset = v;
  state.previousValue = x;
  state.previousTime = t;
}

}  // namespace

bool evaluateEdge(qmTrigger& trigger, EdgeCrossing& state, bool interpolate, tickType t, double v, double x) {
  if (!trigger.passDelayGate(t)) {
    return false;
  }
  const TriggerSettings& s = *trigger.settings;
  bool reported = false;
  if (v > 0.0 && !state.above) {
    // A previous offset of exactly zero also counts as the other side.
    if (state.hasPrevious && state.previousOffset <= 0.0 && state.armed && (s.edge & 1) != 0) {
      reported = trigger.passHoldoff(t, crossingTime(state, interpolate, t, v));
    }
    // Below the falling hysteresis the side does not flip, so later positive samples report
    // nothing again.
    if (v >= s.fallingHysteresis) {
      state.armed = true;
      state.above = true;
    }
  } else if (v < 0.0 && state.above) {
    if (state.hasPrevious && state.previousOffset >= 0.0 && state.armed && (s.edge & 2) != 0) {
      reported = trigger.passHoldoff(t, crossingTime(state, interpolate, t, v));
    }
    if (v <= s.risingHysteresis) {
      state.armed = true;
      state.above = false;
    }
  } else if (!state.armed) {
    armBeyondHysteresis(state, s, v);
  }
  remember(state, t, v, x);
  return reported;
}

bool evaluatePulse(qmTrigger& trigger, PulseCrossing& state, bool interpolate, tickType t, double v, double x) {
  if (!trigger.passDelayGate(t)) {
    return false;
  }
  const TriggerSettings& s = *trigger.settings;
  // The pulse began when the signal last passed the hysteresis onto its current side.
  const uint64_t width = t - state.pulseStart;
  const bool widthFits = widthAbove(trigger, width, s.pulseMin) && widthAtMost(trigger, width, s.pulseMax);
  bool reported = false;
  if (v > 0.0 && !state.above) {
    // A negative pulse ends.
    if (state.hasPrevious && state.previousOffset <= 0.0 && state.armed && (s.edge & 2) != 0 && widthFits) {
      // Bit 2 selects negative pulses, which end on a rising crossing.
      reported = trigger.passHoldoff(t, crossingTime(state, interpolate, t, v));
    }
    if (v >= s.fallingHysteresis) {
      state.pulseStart = t;
      state.armed = true;
      state.above = true;
    }
  } else if (v < 0.0 && state.above) {
    // A positive pulse ends.
    if (state.hasPrevious && state.previousOffset >= 0.0 && state.armed && (s.edge & 1) != 0 && widthFits) {
      // A positive pulse ends on a falling crossing but is selected by bit 1.
      reported = trigger.passHoldoff(t, crossingTime(state, interpolate, t, v));
    }
    if (v <= s.risingHysteresis) {
      state.pulseStart = t;
      state.armed = true;
      state.above = false;
    }
  } else if (!state.armed) {
    armBeyondHysteresis(state, s, v);
  }
  remember(state, t, v, x);
  return reported;
}

}  // namespace quelmar
