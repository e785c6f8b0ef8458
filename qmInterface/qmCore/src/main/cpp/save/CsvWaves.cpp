// The CSV rows of the wave and vector kinds: several rows, or a row of variable
// length, per item.
#include "CsvFile.h"
#include "CsvRecordColumns.h"

#include "CoreAdvisorWave.h"
#include "CoreSpectrumWave.h"
#include "CoreSweeperWave.h"
#include "CoreVectorData.h"
#include "QMEvent.h"
#include "QMLog.h"
#include "RecordFields.h"
#include "qmPwaWave.h"
#include "qmScopeWave.h"

#include <algorithm>
#include <cstring>
#include <variant>

namespace quelmar {

namespace {
// Digits for values that need more than kCsvDefaultPrecision: the PWA frequency column and the
// sweeper's grid, frequency and frequencypwr signals.
constexpr int kWidePrecision = 16;
// The two low bits of sampleformat pick the sample vector: 0 waveint16, 1 waveint32, 2 wavefloat;
// 3 matches none and is logged as unknown.
constexpr uint8_t kScopeFormatMask = 0x3;

bool isWideSweeperSignal(const std::string& name) {
  return name == "grid" || name == "frequency" || name == "frequencypwr";
}

void logUnknownScopeFormat(uint8_t format) {
  QM_LOG(logging::error) << "Unknown scope sample format " << unsigned(format) << " in CSVFile.";
}

/// Elements of type E read from the byte vector; memcpy because the bytes carry no alignment.
template <class E>
std::vector<E> elementsOf(const std::vector<uint8_t>& bytes) {
  // Trailing bytes that do not fill a whole E are dropped: 10 bytes read as uint32_t give 2
  // values.
  std::vector<E> values(bytes.size() / sizeof(E));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(E));
  return values;
}
}  // namespace

template <class V>
void CSVFile::putValue(V value) {
  // uint8_t goes to putByte, the same call putVectorValues uses to write bytes as numbers; every
  // other type goes to put.
  if constexpr (std::is_same_v<V, uint8_t>) {
    putByte(value);
  } else {
    put(value);
  }
}

template <class V>
void CSVFile::putSamples(const std::vector<V>& samples) {
  for (const auto& value : samples) put(value);
}

void CSVFile::writeWave(const qmPwaWave& wave) {
  beginItem(csvPwaHeaderColumns());
  beginRow();
  forEachCsvPwaColumn([this, &wave](const auto& row) {
    if constexpr (std::is_same_v<typename std::decay_t<decltype(row)>::Value, double>) {
      // Only the double column named frequency gets wide precision; every other column, double or
      // not, goes through putValue.
      if (std::strcmp(row.name, "frequency") == 0) return putDouble(wave.*row.member, kWidePrecision);
    }
    putValue(wave.*row.member);
  });
  endRow();
  // A row per bin field, named as the table names it, its values over the bins.
  forEachField<qmPwaBin>([this, &wave](const char* name, auto member) {
    beginRow();
    put(wave.timestamp);
    // Each bin row is timestamp, bin count, field name, then one value per bin: a wave with 3 bins
    // gives rows of 6 cells.
    put(wave.bins.size());
    put(name);
    for (const auto& bin : wave.bins) put(bin.*member);
    endRow();
  });
}

void CSVFile::writeWave(const qmScopeWave& wave, bool timestamped) {
  if (!timestamped) {
    const auto& samples = wave.waveint16;
    // Passes one less than the sample count, floored at 0: 5 samples give 4, and 0 or 1 sample
    // give 0.
    beginItem(csvScopeHeaderColumns(false), samples.size() > 1 ? samples.size() - 1 : 0);
    beginRow();
    for (const auto& column : csvPlainScopeColumns()) {
      std::visit([this](auto value) { putValue(value); }, column.value(wave));
    }
    for (const auto value : samples) put(value);
    endRow();
    return;
  }
  const uint8_t format = wave.sampleformat & kScopeFormatMask;
  std::size_t count = 0;
  if (format == 0) count = wave.waveint16.size();
  if (format == 1) count = wave.waveint32.size();
  if (format == 2) count = wave.wavefloat.size();
  // The roll-over happens before lineCount is read, so a freshly started file gets its header
  // before this row.
  rollOverIfFull();
  if (lineCount() == 0 && m_headerEnabled) {
    // Format 3 is logged here for the header and logged again below when the row is written.
    if (format == kScopeFormatMask) logUnknownScopeFormat(format);
    writeHeaderLine(csvScopeHeaderColumns(true), count > 1 ? count - 1 : 0);
  }
  beginRow();
  forEachField<qmScopeWave>([this, &wave](const char* name, auto member) {
    // The sample count is that of the samples the row holds, written with them below.
    if (!csvScopeHasColumn(name) || std::strcmp(name, "samplecount") == 0) return;
    // Per-channel fields give one cell per channel element; other fields give a single cell.
    if constexpr (FieldElement<RecordFieldType_t<decltype(member)>>::kPerChannel) {
      for (const auto value : wave.*member) putValue(value);
    } else {
      putValue(wave.*member);
    }
  });
  if (format == kScopeFormatMask) {
    logUnknownScopeFormat(format);
    // With an unknown format, one extra separator stands where the count and samples would go.
    m_stream << m_separator;
    endRow();
    return;
  }
  put(count);
  if (format == 0) {
    for (const auto v : wave.waveint16) put(v);
  } else if (format == 1) {
    for (const auto v : wave.waveint32) put(v);
  } else {
    for (const auto v : wave.wavefloat) put(v);
  }
  endRow();
}

template <class Wave>
void CSVFile::writeSignalWave(const Wave& wave, bool sweeper) {
  // The header is sized by the wave's samplecount, not by the length of any one signal.
  beginItem(csvSignalWaveHeaderColumns(), static_cast<std::size_t>(wave.samplecount));
  for (const auto& signal : wave.doubleSignals) {
    beginRow();
    put(wave.timestamp);
    put(signal.second.size());
    put(signal.first);
    // Only the sweeper's wide signals get 16 digits; the precision is restored after the samples
    // so that later rows and cells are unaffected.
    m_stream.precision(sweeper && isWideSweeperSignal(signal.first) ? kWidePrecision : kCsvDefaultPrecision);
    putSamples(signal.second);
    m_stream.precision(kCsvDefaultPrecision);
    endRow();
  }
}

void CSVFile::writeWave(const CoreSweeperWave& wave) {
  writeSignalWave(wave, true);
  // Integer signals follow the double rows in the same layout, at the default precision.
  for (const auto& signal : wave.integerSignals) {
    beginRow();
    put(wave.timestamp);
    put(signal.second.size());
    put(signal.first);
    putSamples(signal.second);
    endRow();
  }
}

void CSVFile::writeWave(const CoreSpectrumWave& wave) { writeSignalWave(wave, false); }

void CSVFile::writeWave(const CoreAdvisorWave& wave) { writeSignalWave(wave, false); }

void CSVFile::writeWave(const CoreVectorData& vector) {
  beginItem(csvVectorHeaderColumns());
  beginRow();
  forEachField<CoreVectorData>([this, &vector](const char* name, auto member) {
    if (!csvVectorHasColumn(name)) return;
    // The byte-vector field expands into a count followed by its values; each other listed field
    // is one cell.
    if constexpr (std::is_same_v<RecordFieldType_t<decltype(member)>, std::shared_ptr<std::vector<uint8_t>>>) {
      putVectorValues(vector);
    } else {
      putValue(vector.*member);
    }
  });
  endRow();
}

void CSVFile::putVectorValues(const CoreVectorData& vector) {
  // A null vector is written as an empty one, so numeric element types give a count of 0 and no
  // values.
  static const std::vector<uint8_t> kNoBytes;
  const std::vector<uint8_t>& bytes = vector.vector ? *vector.vector : kNoBytes;
  switch (static_cast<int32_t>(vector.elementType)) {
    case QM_VECTOR_UINT8: {
      put(bytes.size());
      // Numbers, never raw characters: bytes 0, 10, 13 or the separator would break the row.
      for (const auto b : bytes) putByte(b);
      break;
    }
    case QM_VECTOR_UINT16: {
      const auto values = elementsOf<uint16_t>(bytes);
      put(values.size());
      putSamples(values);
      break;
    }
    case QM_VECTOR_UINT32: {
      const auto values = elementsOf<uint32_t>(bytes);
      put(values.size());
      putSamples(values);
      break;
    }
    case QM_VECTOR_UINT64: {
      const auto values = elementsOf<uint64_t>(bytes);
      put(values.size());
      putSamples(values);
      break;
    }
    case QM_VECTOR_FLOAT: {
      const auto values = elementsOf<float>(bytes);
      put(values.size());
      putSamples(values);
      break;
    }
    case QM_VECTOR_DOUBLE: {
      const auto values = elementsOf<double>(bytes);
      put(values.size());
      putSamples(values);
      break;
    }
    case QM_VECTOR_ASCIIZ:
      if (!bytes.empty()) {
        // The text ends at its terminating zero, if any.
        const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
        // An ASCIIZ vector is a single text cell, so its count is 1; bytes from the first zero
        // onward are not written.
        put(1);
        put(std::string(bytes.begin(), end));
        break;
      }
      // Empty text and unknown element types both write a count of 0 followed by a separator.
      put(0);
      m_stream << m_separator;
      break;
    default:
      put(0);
      m_stream << m_separator;
      break;
  }
}

}  // namespace quelmar
