/*
 * Name lists that result waves use to create their named signal vectors: a double list and an
 * integer list for each sweep type, double and integer lists for spectra, and a double list for
 * advisor waves. Each list is a function-local static, built once on first call (thread-safe since
 * C++11) and returned by reference, so every caller shares one instance.
 */
#include "ResultSignalNames.h"

namespace quelmar {
namespace signalnames {

// Measured quantities come in triples: the quantity, its standard deviation and its power.

const std::vector<std::string>& valueSweepDoubleSignalNames() {
  // A value sweep measures one quantity, so a single value/stddev/pwr triple follows grid and
  // bandwidth.
  static const std::vector<std::string> names{"grid", "bandwidth", "value", "stddev", "pwr"};
  return names;
}

const std::vector<std::string>& valueSweepIntSignalNames() {
  static const std::vector<std::string> names{"count"};
  return names;
}

const std::vector<std::string>& demodSweepDoubleSignalNames() {
  // Each demod stem here, with its stddev and pwr forms, must match a name in CoreSweeperWave's
  // quantity table; any other name is logged as not found when written.
  static const std::vector<std::string> names{"grid",
                                              "bandwidth",
                                              "tc",
                                              "tcmeas",
                                              "settling",
                                              "x",
                                              "xstddev",
                                              "xpwr",
                                              "y",
                                              "ystddev",
                                              "ypwr",
                                              "r",
                                              "rstddev",
                                              "rpwr",
                                              "phase",
                                              "phasestddev",
                                              "phasepwr",
                                              "frequency",
                                              "frequencystddev",
                                              "frequencypwr",
                                              "auxin0",
                                              "auxin0stddev",
                                              "auxin0pwr",
                                              "auxin1",
                                              "auxin1stddev",
                                              "auxin1pwr"};
  return names;
}

const std::vector<std::string>& demodSweepIntSignalNames() {
  // The timestamps are integer signals because the sweeper passes them as uint64_t.
  static const std::vector<std::string> names{"count", "settimestamp", "nexttimestamp"};
  return names;
}

const std::vector<std::string>& impedanceSweepDoubleSignalNames() {
  // The impedance stems follow the same stddev/pwr pattern; the flags value goes into the integer
  // list instead.
  static const std::vector<std::string> names{
      "grid",         "bandwidth",    "tc",          "tcmeas",          "settling",
      "realz",        "realzstddev",  "realzpwr",    "imagz",           "imagzstddev",
      "imagzpwr",     "absz",         "abszstddev",  "abszpwr",         "phasez",
      "phasezstddev", "phasezpwr",    "frequency",   "frequencystddev", "frequencypwr",
      "param0",       "param0stddev", "param0pwr",   "param1",          "param1stddev",
      "param1pwr",    "drive",        "drivestddev", "drivepwr",        "bias",
      "biasstddev",   "biaspwr"};
  return names;
}

const std::vector<std::string>& impedanceSweepIntSignalNames() {
  static const std::vector<std::string> names{"count", "settimestamp", "nexttimestamp", "flags"};
  return names;
}

const std::vector<std::string>& spectrumDoubleSignalNames() {
  // Spectrum signals have no stddev/pwr triples.
  static const std::vector<std::string> names{"grid", "filter", "x", "y", "r"};
  return names;
}

const std::vector<std::string>& spectrumIntSignalNames() {
  // Empty list, so spectrum waves create no integer signals.
  static const std::vector<std::string> names;
  return names;
}

const std::vector<std::string>& advisorDoubleSignalNames() {
  // These are the same three names the CoreAdvisorWave data constructor inserts directly.
  static const std::vector<std::string> names{"grid", "x", "y"};
  return names;
}

}  // namespace signalnames
}  // namespace quelmar
