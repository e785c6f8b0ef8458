#pragma once
// The two errors of the sequencer's built-in functions. Kept apart from CustomFunctions.h
// so that the compiler core can catch them without the built-in table's includes.
#include <cstdint>
#include <string>
#include <utility>

#include "MessageException.h"

namespace quelmar {

/// A built-in refused its call (wrong device type, argument count or type, a math
/// error, a waveform function's refusal). The compiler reports the text at the call's
/// line and goes on with an empty result.
class CustomFunctionsException : public MessageException {
 public:
  explicit CustomFunctionsException(std::string message)
      : MessageException(std::move(message), "CustomFunctions Exception") {}
};

/// A built-in refused the value of one argument. Deliberately not a
/// CustomFunctionsException: the compiler handles the two differently.
///
/// argumentIndex() is the position of the argument concerned in the call's own argument
/// list, counted from 0; a raiser that points to no single argument gives 0. A call of a
/// waveform function by its name counts its own arguments like any built-in (the function
/// name that generate() takes in front is not counted). Whoever picks an argument by the
/// index must still check it against the argument count.
class CustomFunctionsValueException : public MessageException {
 public:
  CustomFunctionsValueException(std::string message, uint64_t argumentIndex)
      : MessageException(std::move(message), "CustomFunctions Exception"), m_argumentIndex(argumentIndex) {}

  uint64_t argumentIndex() const noexcept { return m_argumentIndex; }
  /// The source text of the argument concerned; empty until the compiler fills it.
  const std::string& argumentText() const noexcept { return m_argumentText; }
  void setArgumentText(std::string text) { m_argumentText = std::move(text); }

 private:
  uint64_t m_argumentIndex;
  std::string m_argumentText;
};

}  // namespace quelmar
