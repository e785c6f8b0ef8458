#pragma once
// The exceptions of the compiler core. Neither carries a source line: whoever catches
// one reports it at the line being evaluated.
#include <string>
#include <utility>

#include "MessageException.h"

namespace quelmar {

/// Ends a compilation; the compiler facade passes its text on to the caller.
class CompilerException : public MessageException {
 public:
  explicit CompilerException(std::string message) : MessageException(std::move(message), "Compiler Exception") {}
};

/// The error of the symbol tables and the instruction builders (an unknown or
/// uninitialised variable, a type mismatch, a missing register, ...); the compiler
/// reports its text at the line of the node being evaluated.
class ResourcesException : public MessageException {
 public:
  explicit ResourcesException(std::string message) : MessageException(std::move(message), "Resource Exception") {}
};

}  // namespace quelmar
