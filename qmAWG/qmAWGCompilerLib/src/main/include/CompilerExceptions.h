#pragma once
// The exceptions of the compiler core. Neither carries a source line: whoever catches
// one reports it at the line being evaluated.
#include <exception>
#include <string>
#include <utility>

namespace quelmar {

/// Ends a compilation; the compiler facade passes its text on to the caller.
class CompilerException : public std::exception {
 public:
  explicit CompilerException(std::string message) : m_message(std::move(message)) {}
  ~CompilerException() override;
  /// The message, or "Compiler Exception" when it is empty.
  const char* what() const noexcept override;

 private:
  std::string m_message;
};

/// The error of the symbol tables and the instruction builders (an unknown or
/// uninitialised variable, a type mismatch, a missing register, ...); the compiler
/// reports its text at the line of the node being evaluated.
class ResourcesException : public std::exception {
 public:
  explicit ResourcesException(std::string message) : m_message(std::move(message)) {}
  ~ResourcesException() override;
  /// The message, or "Resource Exception" when it is empty.
  const char* what() const noexcept override;

 private:
  std::string m_message;
};

}  // namespace quelmar
