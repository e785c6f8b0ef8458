#pragma once
// What one subscribed signal of the data acquisition module means: which number of
// the node's samples it reads (a signal index, see SelectSignal.h), how those numbers
// are treated, and which spectrum part and repetition statistic are output. Records
// are made on the module thread by the subscribe hook and never change afterwards.
#include "ModuleSubscription.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

class PathSignalPair;

namespace impl {

/// How the values of a signal's field are treated.
enum SignalKind : int32_t {
  SIGKIND_PLAIN = 0,
  SIGKIND_COMPLEX = 1,  ///< signalIndex + i imagSignalIndex ("xiy", "z")
  SIGKIND_PHASE = 2,    ///< an angle in radians ("theta", "phasez"): unwrapped before a transform
  SIGKIND_FREQDEV = 3,  ///< the demodulator's frequency deviation, derived from its phase ("df")
};

/// Which part of a spectrum is output; SEL_NONE whenever the signal is no spectrum.
enum ComplexSelector : int32_t {
  SEL_NONE = 0,
  SEL_REAL = 1,
  SEL_IMAG = 2,
  SEL_ABS = 3,
  SEL_PHASE = 4,
  SEL_FILTER = 5,  ///< "filter" after "real", "imag" or "abs"; which one is not kept
};

/// The parsed form of one subscribed signal. Always shared-owned; immutable.
class DataAcquisitionModuleSigInfo : public ModuleSigInfo {
 public:
  DataAcquisitionModuleSigInfo(std::string signalName, bool fft, bool avg, bool pwr, bool std,
                               uint64_t signalIndex, uint64_t imagSignalIndex, SignalKind signalKind,
                               ComplexSelector complexSelector);

  /// The record behind info. Throws QMException "Signal info missing - check
  /// subscription." for an empty pointer or a record another module kind made.
  static const DataAcquisitionModuleSigInfo& get(const std::shared_ptr<ModuleSigInfo>& info);

  /// Appends signalIndex unless indices holds it already, then (complex signals only)
  /// imagSignalIndex likewise. The resampler makes one value row per entry, so a
  /// signal's row is the position of its index in the list.
  void addSignalIndices(std::vector<uint64_t>& indices) const;
  /// The framework's form of addSignalIndices: the node entry's list holds every index
  /// as a pointer-sized number (see signalIndicesOf).
  void addTo(std::vector<void*>& sigInfos) override;

  /// The name as subscribed ("x", "xiy", "" for none); for spectra also the key under
  /// which the node's spectrum of this signal is requested and found.
  const std::string signalName;
  const bool fft;
  const bool avg;
  const bool pwr;
  const bool std;
  const uint64_t signalIndex;
  const uint64_t imagSignalIndex;  ///< 1 for "xiy" and "z", else 0
  const SignalKind signalKind;
  const ComplexSelector complexSelector;
};

/// The signal index list of a node entry (SubscribedNodeEntry::sigInfos), in row order.
std::vector<uint64_t> signalIndicesOf(const std::vector<void*>& sigInfos);

/// Checks a user's signal against the node kind and the operation grammar
/// ([fft real|imag|abs|phase] [filter] [pwr] [avg|std]). Accepted: the new record.
/// Refused: accepted false and no record, after logging why. Never throws for bad input.
SubscribeSignalResult parseSignal(const PathSignalPair& pair);

/// The record of a signal the module subscribes itself: the name, everything else 0.
std::shared_ptr<DataAcquisitionModuleSigInfo> makeModuleSigInfo(const std::string& signalName);

/// "real" 1, "imag" 2, "abs" 3, "phase" 4; any other text 0.
int32_t complexSelectorFromString(const std::string& text);

/// Node kinds told apart by their whole path, in any letter case.
enum class SampleNodeClass {
  Other,
  Demod,          ///< /devN/demods/K/sample
  Impedance,      ///< /devN/imps/K/sample
  AuxIn,          ///< /devN/auxins/K/sample
  Counter,        ///< /devN/cnts/K/sample
  TriggerStream,  ///< /devN/triggers/streams/K/sample
};
/// The class of path, tested in the order demodulator, impedance, aux input, counter,
/// trigger stream.
SampleNodeClass classifySampleNode(const std::string& path);
/// /devN/pids/K/stream/(error|shift|value), any letter case.
bool isPidStreamPath(const std::string& path);
/// /devN/boxcars/K/sample, any letter case.
bool isBoxcarSamplePath(const std::string& path);
/// The demodulator index text of a path ending in /devN/demods/K/sample ("K"), or ""
/// for any other path. The text is digits only but may exceed 64 bits.
std::string demodIndexTextFromPath(const std::string& path);

}  // namespace impl
}  // namespace quelmar
