#pragma once
// The trigger parameters of one module. The module owns the record and fills it from
// its parameters; its triggers keep a plain pointer and read it at every element, so a
// change the module makes between two process calls reaches them at the next element.
#include <cstdint>
#include <string>

namespace quelmar {

/// Plain value, used on the owning module's worker thread only.
struct TriggerSettings {
  uint64_t triggerIndex = 0;   // fills "$index$" of the low-pass node path
  std::string triggerNode;     // source text: node path, ".", signal name
  std::string path;            // older form of the trigger path
  std::string nodePath;        // lower-case node path of the source
  int64_t type = 0;            // 1 edge ... 8 event count; 0 continuous (no trigger)
  int64_t edge = 0;            // bit 0 rising edge / positive pulse, bit 1 falling / negative
  int64_t signalIndex = 0;     // sample field selector (signalIndexFromNode)
  int64_t eventCountMode = 0;  // 1 every sample, 2 counter increments
  int64_t count = 0;
  double level = 0.0;
  double hysteresis = 0.0;
  double risingHysteresis = 0.0;   // -hysteresis when edge bit 0 is set, else 0
  double fallingHysteresis = 0.0;  // +hysteresis when edge bit 1 is set, else 0
  bool findLevel = false;
  uint64_t holdoffCount = 0;
  double holdoffTime = 0.0;  // seconds
  double delay = 0.0;        // seconds; negative: history to collect before the first trigger
  double duration = 0.0;     // seconds
  double bandwidth = 0.0;    // Hz of the band-limiting filter; 0 or less: off
  uint64_t bits = 0;
  uint32_t bitmask = 0;
  int64_t hwTriggerIndex = 0;  // trigger-line mask (hwTriggerIndexFromNode)
  bool retrigger = false;
  double pulseMin = 0.0;  // seconds, exclusive
  double pulseMax = 0.0;  // seconds, inclusive
  bool endless = false;
  int32_t gridMode = 0;  // 4: trigger times are not interpolated
  int32_t gridOperation = 0;
  int32_t gridCols = 0;
  int32_t gridRows = 0;
  uint32_t gridRepetitions = 0;
  bool gridRowRepetition = false;
  int32_t gridDirection = 0;

  /// Sets hysteresis and its signed halves for the edges selected now.
  void setHysteresis(double value) {
    hysteresis = value;
    risingHysteresis = (edge & 1) != 0 ? -value : 0.0;
    fallingHysteresis = (edge & 2) != 0 ? value : 0.0;
  }
};

}  // namespace quelmar
