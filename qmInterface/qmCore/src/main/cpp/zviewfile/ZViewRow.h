#pragma once
// The sixteen values of one ZView data row, where sweeper waves and impedance samples
// take them from, and the filling of the row template.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

struct CoreImpedanceSample;
struct CoreSweeperWave;

/// One row's values, in the order their placeholders are filled.
struct ZViewRowValues {
  const char* frequencyPattern = "%e";
  double frequency = 0.0;
  double phase = 0.0;
  double realz = 0.0;
  double imagz = 0.0;
  double absz = 0.0;
  double phasez = 0.0;
  uint64_t flags = 0;
  double param0 = 0.0;
  double param1 = 0.0;
  double drive = 0.0;
  double bias = 0.0;
  uint64_t timestamp = 0;
  uint64_t counter = 0;
  double timeSec = 0.0;
  double real = 0.0;
  double imag = 0.0;
};

/// A copy of rowTemplate with the sixteen placeholders filled; other text is kept.
std::string fillZViewRow(const std::string& rowTemplate, const ZViewRowValues& values);

/// A row template taken apart once, so that a row is filled in one pass over its pieces
/// instead of a search, a boost::format and a replacement per placeholder: a file has
/// a row per sample. Gives the text of fillZViewRow for every template and locale; one
/// whose text outside the placeholders holds a "$" (a filled value could complete a
/// placeholder there), a pattern other than the writers' own or a global locale other
/// than the classic one is filled by fillZViewRow.
class ZViewRowFormat {
 public:
  explicit ZViewRowFormat(std::string rowTemplate);
  /// Appends the row of values to text.
  void append(std::string& text, const ZViewRowValues& values) const;

 private:
  /// Text of the template, then the value of a placeholder (none after the last text).
  struct Piece {
    std::string text;
    int field;  // index into the placeholders, -1 after the last text
  };
  void appendDirect(std::string& text, const ZViewRowValues& values) const;

  std::string m_template;
  bool m_direct = false;
  std::vector<Piece> m_pieces;
};

/// (timestamp - reference) read as a signed tick count, times timeBase: a time stamp
/// before its reference gives a negative time.
double zviewElapsedSeconds(uint64_t timestamp, uint64_t reference, double timeBase);

/// The values of an impedance sample's row; magnitude and phase are computed.
ZViewRowValues zviewImpedanceRow(const CoreImpedanceSample& sample, uint64_t counter, uint64_t firstTimestamp,
                                 double timeBase);

/// The twelve signals of a sweeper wave that its rows show, looked up once per wave.
/// A signal the wave does not carry is logged ("Signal '<name>' not found.") and reads
/// as the wave's samplecount entries of NaN (integer signals: 0). An entry past the end
/// of a shorter signal reads the same way, so no read leaves a signal. Keeps pointers
/// into the wave, which must outlive it and stay unchanged.
class ZViewSweeperSignals {
 public:
  explicit ZViewSweeperSignals(const CoreSweeperWave& wave);
  /// The number of rows: the length of "frequency".
  std::size_t points() const { return m_points; }
  /// The values of the row of point index.
  ZViewRowValues row(std::size_t index, double timeBase) const;

 private:
  double value(std::size_t signal, std::size_t index) const;
  uint64_t integer(const std::vector<uint64_t>* signal, std::size_t index) const;

  std::vector<const std::vector<double>*> m_doubles;  // null: missing
  const std::vector<uint64_t>* m_flags = nullptr;
  const std::vector<uint64_t>* m_nextTimestamps = nullptr;
  std::size_t m_points = 0;
};

}  // namespace quelmar
