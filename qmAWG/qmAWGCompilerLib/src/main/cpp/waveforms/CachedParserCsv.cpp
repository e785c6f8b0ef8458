// The CSV and text waveform reader of the waveform table's parser.
#include "CachedParser.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ErrorMessages.h"
#include "FileOpen.h"
#include "InputFile.h"
#include "MessageIds.h"
#include "SampleWords.h"

namespace quelmar {
namespace cached_parser_csv_detail {

// A plain table also splits at spaces; a headed table's channel names and the values of
// time-value records may hold spaces.
const char kPlainSeparators[] = ",; \t";
const char kTimedSeparators[] = ",;\t";
const char kTimeHeader[] = "% Time (s)";
// The channel count of a signal is 16 bits wide.
const uint64_t kMaxChannels = 65535;
// One waveform's sample entries. The zeros a headed table pads short lines with would
// otherwise let a small file ask for more memory than any machine has.
const uint64_t kMaxSampleEntries = uint64_t{1} << 28;
// Device words above these pass the check but lose their high bits in the conversion.
const uint32_t kMaxWord14 = 0xFFFEFFFFu;
const uint32_t kMaxWord18 = 0xFFFBFFFFu;

enum Format : int32_t { kPlain = 0, kRecords = 1, kHeaded = 2 };

// The C locale's white space, which includes the carriage return of a CRLF line end.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool isSeparator(char c, const char* separators) { return c != '\0' && std::strchr(separators, c) != nullptr; }

// Runs of separators count as one and empty fields are dropped.
std::vector<std::string> splitFields(const std::string& line, const char* separators) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSeparator(line[i], separators)) ++i;
    const std::size_t begin = i;
    while (i < line.size() && !isSeparator(line[i], separators)) ++i;
    if (i > begin) fields.push_back(line.substr(begin, i - begin));
  }
  return fields;
}

// The fields splitFields would give, without making them.
uint64_t fieldCount(const std::string& line, const char* separators) {
  uint64_t count = 0;
  bool inField = false;
  for (const char c : line) {
    const bool separator = isSeparator(c, separators);
    if (!separator && !inField) ++count;
    inField = !separator;
  }
  return count;
}

// 1 plus the separator runs of the line, a run counting unless it starts at the last
// character: a single trailing separator adds no channel.
uint64_t plainColumnCount(const std::string& line) {
  uint64_t count = 1;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!isSeparator(line[i], kPlainSeparators)) continue;
    if (i + 1 < line.size()) ++count;
    while (i + 1 < line.size() && isSeparator(line[i + 1], kPlainSeparators)) ++i;
  }
  return count;
}

bool looksFractional(const std::string& line) {
  if (line.compare(0, 2, "0x") == 0) return false;
  return line.find('.') != std::string::npos || line.find('e') != std::string::npos;
}

[[noreturn]] void wrongValue(const std::string& path, uint64_t line) {
  throw CsvException(ErrorMessages::format(msg::kWrongValueCSVFileLineNumerical, path, line));
}

[[noreturn]] void outOfRange(const std::string& path, uint64_t line) {
  throw CsvException(ErrorMessages::format(msg::kValueCSVFileLineOutRange, path, line));
}

[[noreturn]] void inconsistentChannels(const std::string& path) {
  throw CsvException(ErrorMessages::format(msg::kCSVFileInconsistentNumberChannels, path));
}

[[noreturn]] void unreadable(const std::string& path, const std::string& reason) {
  throw CsvException(textWithReason("CSV file '" + path + "' cannot be read", reason));
}

// Leading white space is skipped and the number ends where the text stops being one.
// Only an overflow is out of range: a value too small for a double reads as what strtod
// gives (a subnormal or zero), as any other parser of numbers would read it.
double toDouble(const std::string& text, const std::string& path, uint64_t line) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(begin, &end);
  if (end == begin) wrongValue(path, line);
  if (errno == ERANGE && std::isinf(value)) outOfRange(path, line);
  return value;
}

int64_t toInteger(const std::string& text, const std::string& path, uint64_t line) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 0);
  if (end == begin) wrongValue(path, line);
  if (errno == ERANGE) outOfRange(path, line);
  return value;
}

void checkSampleEntries(uint64_t frames, uint64_t channels, const std::string& path) {
  if (channels != 0 && frames > kMaxSampleEntries / channels) {
    throw CsvException("CSV file '" + path + "' would hold " + std::to_string(frames) + " x " +
                       std::to_string(channels) + " samples, more than the limit " +
                       std::to_string(kMaxSampleEntries));
  }
}

// What the first pass learns of a file.
struct Scan {
  std::vector<std::string> dataLines;
  uint64_t columns = 0;  // C of the layout rules: the channels the file announces
};

// The first pass: data lines kept in file order, comments and blank lines dropped, the
// layout recorded in the file record.
Scan scanFile(Waveform::File& file) {
  Scan scan;
  // Opened without waiting and only as a regular file: a pipe in the file's place must
  // not hold the compilation, and a file that cannot be read says so rather than
  // reading as one without lines.
  InputFile input(file.path);
  if (!input.is_open()) unreadable(file.path, input.failure());
  std::string raw;
  uint64_t physicalLine = 0;
  double previousTime = 1.0;
  while (std::getline(input, raw)) {
    ++physicalLine;
    const std::string line = trim(raw);
    if (line.empty()) continue;
    if (line[0] == '%') {
      if (file.format != kRecords && line.size() >= std::strlen(kTimeHeader) &&
          line.find(kTimeHeader) != std::string::npos) {
        const auto fields = splitFields(line, kTimedSeparators);
        if (fields.size() > 2) {
          file.format = kHeaded;
          scan.columns = fields.size() - 1;
        } else {
          file.format = kRecords;
        }
      }
      continue;
    }
    // Trimmed again after the trailing comment goes, so the blank before a "%" does not
    // count as a separator and add a channel.
    const std::string data = trim(line.substr(0, line.find('%')));
    if (file.format == kPlain) {
      if (scan.columns == 0) scan.columns = plainColumnCount(data);
      if (file.integerWords != 0 && looksFractional(data)) file.integerWords = 0;
    } else if (file.format == kRecords) {
      const std::size_t separator = data.find_first_of(kTimedSeparators);
      const double time = toDouble(data.substr(0, separator), file.path, physicalLine);
      if (previousTime > 0 && time < 0) ++scan.columns;
      previousTime = time;
    }
    scan.dataLines.push_back(data);
  }
  if (input.bad()) unreadable(file.path, input.failure());
  return scan;
}

void parseHeaded(const Scan& scan, Waveform& waveform) {
  const std::string& path = waveform.file->path;
  Signal& signal = waveform.signal;
  const uint64_t channels = signal.channels;
  checkSampleEntries(scan.dataLines.size(), channels, path);
  signal.samples.assign(scan.dataLines.size() * channels, 0.0);
  for (std::size_t i = 0; i < scan.dataLines.size(); ++i) {
    const auto fields = splitFields(scan.dataLines[i], kTimedSeparators);
    if (fields.size() < 2) continue;
    // More values than channels would run into the next frame or past the samples.
    if (fields.size() - 1 > channels) inconsistentChannels(path);
    for (std::size_t j = 1; j < fields.size(); ++j) {
      signal.samples[i * channels + j - 1] = toDouble(fields[j], path, i + 1);
    }
  }
  signal.markers.assign(signal.samples.size(), 0);
}

// Each series of records is one channel: a negative time after a positive one starts the
// next. The series are interleaved frame by frame, so they must be as many as the
// channels and all of the same length; anything else would overwrite samples or write
// past them.
void parseRecords(const Scan& scan, Waveform& waveform) {
  const std::string& path = waveform.file->path;
  Signal& signal = waveform.signal;
  const uint64_t channels = signal.channels;
  const uint64_t records = scan.dataLines.size();
  if (records % channels != 0) inconsistentChannels(path);
  const uint64_t seriesLength = records / channels;
  signal.samples.assign(records, 0.0);
  signal.markers.assign(records, 0);
  double previousTime = -1.0;
  uint64_t series = 0;
  uint64_t inSeries = 0;
  for (std::size_t i = 0; i < scan.dataLines.size(); ++i) {
    const std::string& line = scan.dataLines[i];
    const std::size_t separator = line.find_first_of(kTimedSeparators);
    const std::string valueText = separator == std::string::npos ? line : trim(line.substr(separator + 1));
    const double time = toDouble(line.substr(0, separator), path, i + 1);
    const double value = toDouble(valueText, path, i + 1);
    if (previousTime > 0 && time < 0) {
      ++series;
      inSeries = 0;
    }
    if (series >= channels || inSeries >= seriesLength) inconsistentChannels(path);
    signal.samples[series + inSeries * channels] = value;
    ++inSeries;
    previousTime = time;
  }
}

}  // namespace cached_parser_csv_detail

void CachedParser::parseCsvFile(const std::shared_ptr<Waveform>& waveform, int32_t deviceType) {
  namespace detail = cached_parser_csv_detail;
  if (!waveform || !waveform->file) {
    throw CsvException(ErrorMessages::format(msg::kNoWaveformNameFound, waveform ? waveform->name : std::string()));
  }
  Waveform::File& file = *waveform->file;
  // The key costs a pass over the file: once per file record.
  if (file.cacheKey.empty()) file.cacheKey = fileKey(file);
  ParsedWaveform cached = lookup(file.cacheKey);
  if (!cached.samples.empty()) {
    Signal& signal = waveform->signal;
    signal.samples = std::move(cached.samples);
    signal.markers = std::move(cached.markers);
    signal.markerUsage = std::move(cached.markerUsage);
    signal.channels = cached.channels;
    signal.markerUsage.resize(signal.channels, 0);
    return;
  }

  const detail::Scan scan = detail::scanFile(file);
  const uint64_t lines = scan.dataLines.size();
  const bool columnsAreChannels = scan.columns <= lines;
  file.columnsAreChannels = columnsAreChannels ? 1 : 0;
  const uint64_t channels = columnsAreChannels ? scan.columns : lines;
  // No channel (no data line, or records without a series) leaves nothing to play, and a
  // count past 16 bits cannot be recorded in the signal.
  if (channels == 0 || channels > detail::kMaxChannels) detail::inconsistentChannels(file.path);

  // Built aside: a file that fails half way leaves the waveform as it was, so the next
  // load reads it again and fails the same way instead of playing a half-read waveform.
  Waveform parsed = *waveform;
  Signal& signal = parsed.signal;
  signal = Signal();
  signal.channels = static_cast<uint16_t>(channels);
  signal.markerUsage.assign(channels, 0);
  if (file.format == detail::kHeaded) {
    detail::parseHeaded(scan, parsed);
  } else if (file.format == detail::kRecords) {
    detail::parseRecords(scan, parsed);
  } else if (columnsAreChannels) {
    for (uint64_t row = 0; row < lines; ++row) {
      const auto fields = detail::splitFields(scan.dataLines[row], detail::kPlainSeparators);
      if (fields.size() != channels) detail::inconsistentChannels(file.path);
      // Grown line by line: a short file cannot make room for frames it does not have.
      signal.samples.resize((row + 1) * channels, 0.0);
      signal.markers.resize(signal.samples.size(), 0);
      for (uint64_t column = 0; column < channels; ++column) {
        parseCsvValue(fields[column], parsed, deviceType, row, column);
      }
    }
  } else {
    // The first line fixes the frames of every channel. Room is made only for the lines
    // that hold that many: a long first line over short ones would otherwise ask for
    // lines x frames samples that the file does not have. The lines before a short or
    // long one are still read first, so their own errors come before its refusal.
    const uint64_t frames = detail::fieldCount(scan.dataLines[0], detail::kPlainSeparators);
    detail::checkSampleEntries(frames, channels, file.path);
    uint64_t whole = 1;
    while (whole < lines && detail::fieldCount(scan.dataLines[whole], detail::kPlainSeparators) == frames) ++whole;
    signal.channels = static_cast<uint16_t>(whole);
    signal.markerUsage.assign(whole, 0);
    signal.samples.assign(frames * whole, 0.0);
    signal.markers.assign(signal.samples.size(), 0);
    for (uint64_t line = 0; line < whole; ++line) {
      const auto fields = detail::splitFields(scan.dataLines[line], detail::kPlainSeparators);
      for (uint64_t frame = 0; frame < frames; ++frame) {
        parseCsvValue(fields[frame], parsed, deviceType, frame, line);
      }
    }
    if (whole != lines) detail::inconsistentChannels(file.path);
  }
  if (signal.samples.empty()) detail::inconsistentChannels(file.path);
  store(file, file.cacheKey, signal.channels, signal.markerUsage, signal.samples, signal.markers);
  waveform->signal = std::move(signal);
}

double CachedParser::parseCsvValue(const std::string& text, Waveform& waveform, int32_t deviceType, uint64_t row,
                                   uint64_t column) {
  namespace detail = cached_parser_csv_detail;
  if (!waveform.file) throw CsvException(ErrorMessages::format(msg::kNoWaveformNameFound, waveform.name));
  const Waveform::File& file = *waveform.file;
  Signal& signal = waveform.signal;
  const uint64_t channels = signal.channels;
  const uint64_t line = file.columnsAreChannels != 0 ? row : column;
  if (channels == 0 || column >= channels || row >= signal.samples.size() / channels ||
      signal.markers.size() != signal.samples.size() || signal.markerUsage.size() != channels) {
    detail::inconsistentChannels(file.path);
  }
  double sample = 0.0;
  uint8_t marker = 0;
  if (file.integerWords != 0) {
    const int64_t word = detail::toInteger(text, file.path, line);
    const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(word) & 0xFFFFFFFFu);
    const bool vrz = deviceType == 0;
    if (word < 0 || low > (vrz ? detail::kMaxWord14 : detail::kMaxWord18)) detail::outOfRange(file.path, line);
    sample = vrz ? fromAwgSample14(static_cast<int32_t>(low)) : fromAwgSample18(static_cast<int32_t>(low));
    marker = awgMarkerBits(low);
  } else {
    sample = detail::toDouble(text, file.path, line);
  }
  const uint64_t index = row * channels + column;
  signal.samples[index] = sample;
  signal.markers[index] = marker;
  signal.markerUsage[column] |= marker;
  return sample;
}

}  // namespace quelmar
