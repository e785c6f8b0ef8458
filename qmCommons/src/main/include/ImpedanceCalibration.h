#pragma once
// The calibration record of an impedance compensation: a header describing the run and
// one trace per calibration range, with its JSON document (the .cal files and what the
// device hands out), its binary image (what the device receives) and the rules that
// complete the traces of ranges not measured. A value type; one thread per object.
#include "InterpolatorComplexPchip.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

enum ImpedanceCalibMode_enum : uint32_t {
  NONE = 0,
  SO = 3,
  L = 4,
  SL = 5,
  OL = 6,
  SOL = 7,
  LLL = 8,
  INTERNAL = 16,
};

/// "NONE", "SO", ... ; a value without text throws QMException
/// "Invalid ImpedanceCalibMode_enum value".
std::string impedanceCalibrationModeToString(ImpedanceCalibMode_enum mode);
/// Input numbers: 0 the instrument's own input, 8 auxiliary input 1, 9 auxiliary input 2.
/// Others throw QMException "Invalid number for impedance input.".
std::string impedanceCurrentInputNumberToString(int64_t input);
std::string impedanceVoltageInputNumberToString(int64_t input);

/// The name of calibration step `step` in messages ("SHORT", "LOAD0", ...); steps
/// without a name throw QMException "Unhandled zIndex when making POINTS XY identifier.".
std::string impedanceStep2String(ImpedanceCalibMode_enum mode, size_t step);

using CalibPair = std::pair<double, double>;
using CalibComplexList = std::vector<std::complex<double>>;
using CalibInterpolator = InterpolatorComplexPchip<double, std::complex<double>>;

struct CalibTracesHeader {
  uint32_t version = 1;
  std::string device;
  std::string time;
  std::string comment;
  std::string preamp;
  std::string lastInternalCalib;
  ImpedanceCalibMode_enum mode = NONE;
  double start = 1000;
  double stop = 10000;
  int64_t points = 2;
  std::vector<double> compDelay;
  /// Rows (current range in A, frequency in Hz).
  CalibComplexList freqLimit4T;
  CalibComplexList freqLimit2T;
  int64_t currentInput = 0;
  int64_t voltageInput = 0;
};

/// The data of one calibration range. A value whose real part is NaN was not measured.
struct CalibTrace {
  explicit CalibTrace(const std::string& name = std::string(), size_t count = 0);

  std::string name;
  uint32_t flags = 0;
  uint32_t voltageChannel = 0;
  uint32_t currentChannel = 0;
  uint32_t outputChannel = 0;
  std::vector<float> voltageRanges;
  std::vector<float> currentRanges;
  float extVoltageGain = 1.0f;
  float extCurrentGain = 1.0f;
  CalibPair shortRL{0, 0};
  CalibPair openRC{0, 0};
  CalibPair loadRC{0, 0};
  CalibPair short2TRL{0, 0};
  CalibPair open2TRC{0, 0};
  CalibPair load2TRC{0, 0};
  std::vector<double> frequency;
  CalibComplexList shortTrace;
  CalibComplexList openTrace;
  CalibComplexList loadTrace;
  CalibComplexList commonModeTrace;
  CalibComplexList short2PTTrace;
  CalibComplexList load2PTTrace;
  double voltageOffset = 0;
  double currentOffset = 0;
  CalibInterpolator shortInterpolator;
  CalibInterpolator openInterpolator;
  CalibInterpolator loadInterpolator;
  CalibInterpolator short2PTInterpolator;
  CalibInterpolator load2PTInterpolator;
};

/// True when no value of the list has a NaN real part (an empty list counts as present).
bool calibListPresent(const CalibComplexList& list);

/// The largest calibration document read: the largest compensation (36 calibration
/// ranges of 1500 points) takes some 10 MB. A larger .cal file is refused before it is read.
constexpr uint64_t kMaxCalibrationDocumentBytes = uint64_t(64) << 20;
/// The most JSON values (objects, arrays, numbers, texts) a calibration document may
/// hold: the largest compensation has about a million. Each costs some 300 bytes once
/// parsed, however short its text, so this bounds the parsed document (to some 650 MB)
/// where the size cannot (64 MiB of [0,0,...] would need some 10 GB).
constexpr uint64_t kMaxCalibrationDocumentValues = uint64_t(1) << 21;

class CalibTraces : public CalibTracesHeader {
 public:
  /// Trace i belongs to calibration range i of the impedance module.
  std::vector<CalibTrace> traces;

  /// Both frequency-limit lists become the 8-row defaults.
  void setDefaultFreqLimits();

  /// `out` becomes the JSON document of the record (no terminating zero). Texts are
  /// escaped by the JSON rules and numbers that are not finite written as null, so every
  /// document reads back.
  void writeCalibTraceJSON(std::vector<uint8_t>& out) const;
  /// Replaces the traces, and the header when the document has one, by the document's
  /// content; `device` is the device it is loaded for (an INTERNAL document of another
  /// device throws QMException "Internal calibration cannot be transferred between
  /// devices."). Malformed JSON, JSON nesting deeper than 64 levels, a document larger
  /// than kMaxCalibrationDocumentBytes or holding more than kMaxCalibrationDocumentValues
  /// values throws the property tree's json_parser_error, naming `source` (the file the
  /// bytes came from; none when empty), and leaves the record unchanged; the limits are
  /// checked before anything is parsed. A number that does not convert throws its
  /// ptree_bad_data once the traces were removed (traces read before it are kept, the
  /// header is replaced only if read completely).
  void parseCalibTraceJSON(const std::vector<uint8_t>& json, const std::string& device,
                           const std::string& source = std::string());

  /// The binary image the device receives, into the empty `out`; nothing for no traces.
  /// A data list shorter than `frequency` gives not-measured (NaN) points. A record too
  /// large for the image's 32-bit offsets throws QMException and leaves `out` unchanged.
  void writeCalibTraceBinary(std::vector<uint8_t>& out) const;

  /// The rule operations: the trace at `target` from the traces the rule names
  /// ([] nothing, [s] copy, [s, b, c] copy of s scaled by b / c; other lengths copy and
  /// then throw QMException "Illegal calculation rule for impedance trace.").
  void calculateShort4T(size_t target, const std::vector<size_t>& rule);
  void calculateOpen4T(size_t target, const std::vector<size_t>& rule);
  void calculateLoad4T(size_t target, const std::vector<size_t>& rule);
  void calculateShort2T(size_t target, const std::vector<size_t>& rule);
  void calculateLoad2T(size_t target, const std::vector<size_t>& rule);
};

}  // namespace quelmar
