/*
 * Gives both compiler exception types a defaulted destructor and a what() that returns the stored
 * message, or a fixed fallback text when the message is empty.
 */
#include "CompilerExceptions.h"

namespace quelmar {

CompilerException::~CompilerException() = default;

const char* CompilerException::what() const noexcept {
  // The returned pointer stays usable only while this exception object and its message live.
  return m_message.empty() ? "Compiler Exception" : m_message.c_str();
}

ResourcesException::~ResourcesException() = default;

const char* ResourcesException::what() const noexcept {
  return m_message.empty() ? "Resource Exception" : m_message.c_str();
}

}  // namespace quelmar
