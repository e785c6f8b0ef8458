#pragma once
// The crossing state machines of the level-based kinds: an edge crosses the level with
// hysteresis, a pulse is a stay on one side between two crossings. The edge and tracking
// edge kinds share the first, the pulse and tracking pulse kinds the second.
#include "NodeTypes.h"

#include <cstdint>

namespace quelmar {

class qmTrigger;

struct EdgeCrossing {
  bool hasPrevious = false;
  double previousOffset = 0.0;  // previous element's distance from the level
  double previousValue = 0.0;
  uint64_t previousTime = 0;
  bool armed = false;  // the signal has been seen clearly on one side of the level
  bool above = false;
};

struct PulseCrossing {
  bool hasPrevious = false;
  double previousOffset = 0.0;
  double previousValue = 0.0;
  uint64_t previousTime = 0;
  uint64_t pulseStart = 0;  // tick time at which the current pulse began
  bool armed = false;
  bool above = false;
};

/// The element at t whose value x lies v above the level: true when trigger reports a
/// rising or falling crossing, with trigger.lastTriggerTime the crossing time
/// (interpolated between the two elements around it when interpolate is set).
bool evaluateEdge(qmTrigger& trigger, EdgeCrossing& state, bool interpolate, tickType t, double v, double x);

/// As evaluateEdge, for the end of a pulse whose width lies in (pulseMin, pulseMax].
bool evaluatePulse(qmTrigger& trigger, PulseCrossing& state, bool interpolate, tickType t, double v, double x);

}  // namespace quelmar
