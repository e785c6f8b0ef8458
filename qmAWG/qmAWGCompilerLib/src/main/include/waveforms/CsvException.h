#pragma once
// The error of the CSV waveform reader.
#include <string>
#include <utility>

#include "MessageException.h"

namespace quelmar {

/// A CSV or text waveform file the reader cannot take: a value that is no number or is out
/// of range, or a layout whose channels do not line up. The message is the formatted
/// catalog text naming the file (and the line where there is one); the waveform table
/// passes it on unchanged in a WavetableException.
class CsvException : public MessageException {
 public:
  explicit CsvException(std::string message) : MessageException(std::move(message), "CSV Exception") {}
};

}  // namespace quelmar
