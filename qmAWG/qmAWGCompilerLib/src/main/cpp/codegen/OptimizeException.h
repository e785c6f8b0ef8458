#pragma once
// The error of the instruction-list optimizer.
#include <string>
#include <utility>

#include "MessageException.h"

namespace quelmar {

/// The program needs more registers than the device has, even after constants were
/// split. Carries the source line of the instruction where the registers ran out; the
/// compiler reports the text at that line. what() is "Optimize Exception" for an empty
/// message.
class OptimizeException : public MessageException {
 public:
  OptimizeException(std::string message, int line)
      : MessageException(std::move(message), "Optimize Exception"), m_line(line) {}

  int line() const { return m_line; }

 private:
  int m_line;
};

}  // namespace quelmar
