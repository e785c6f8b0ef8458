#pragma once
// One waveform of a compilation: its samples and what the compiler stages record about
// it. Apart from the table (Wavetable.h), so that the image writer and the file cache can
// take waveforms without the table.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MessageException.h"
#include "Signal.h"
#include "Value.h"

namespace quelmar {

struct DeviceConstants;

/// Where a waveform's samples come from; the number is what the compiler stages compare.
enum class WaveformKind : int32_t {
  eCSVFILE = 0,    ///< a CSV or text file; the samples are read on first need
  eRAWFILE = 1,    ///< a raw binary file, decoded when the waveform folder is loaded
  eGENERATED = 2,  ///< made while compiling (waveform function, declaration, operator, copy)
};

/// One waveform. Shared: the table, expression results, instruction records and planner
/// nodes hold it by std::shared_ptr, and it lives as long as any of them. Used by one
/// thread at a time, like its table. A record with public fields: the compiler stages
/// read and flag it directly.
class Waveform {
 public:
  /// The file behind a file waveform. The CSV reader owns the meaning of format,
  /// columnsAreChannels and integerWords and fills cacheKey on its first read.
  struct File {
    std::string path;
    int32_t format = 0;
    int32_t columnsAreChannels = 1;
    int32_t integerWords = 1;
    std::vector<uint32_t> cacheKey;
  };

  /// The name the program refers to it by: the file stem, or a generated name.
  std::string name;
  WaveformKind kind = WaveformKind::eGENERATED;
  /// Written to the descriptor as "function"; nothing sets it, a copy keeps its source's.
  std::string function;
  /// Empty when no file backs the waveform; copies share the record.
  std::shared_ptr<File> file;
  /// Set by whoever plays or loads it: only used waveforms get an address and go into the image.
  bool used = false;
  /// Byte address of the waveform's data in the program image.
  uint32_t address = 0;
  /// The waveform function that made the samples, and its arguments; empty otherwise.
  std::string generator;
  std::vector<Value> arguments;
  /// How often a waveform function handed this waveform out.
  uint32_t useCount = 1;
  /// A single sample was assigned: the samples no longer match generator and arguments,
  /// so the waveform is never reused.
  bool modified = false;
  /// The wave memory planner keeps the cache position of a pinned waveform for it.
  bool pinned = false;
  /// Another file waveform of the same name exists.
  bool notUnique = false;
  /// Played in the second of two channel slots.
  bool secondChannel = false;
  /// The table's device constants; not owned.
  const DeviceConstants* deviceConstants = nullptr;
  Signal signal;

  /// Samples per channel: the sample entries divided by the channel count when there are
  /// two channels or more, else the sample entries. Throws WavetableException when the
  /// count does not fit 32 bits.
  uint32_t length() const;
};

/// The error of the table's lookups, checks and file loading. Plain standard exception:
/// the compiler reports its text at the line it is compiling.
class WavetableException : public MessageException {
 public:
  explicit WavetableException(std::string message) : MessageException(std::move(message), "Wavetable Exception") {}
};

}  // namespace quelmar
