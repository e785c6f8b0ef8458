#pragma once
// The variable types of the sequencer language and the value kinds of evaluation
// results: their names and the rules that combine two of them.
#include <cstdint>
#include <string>
#include <utility>

#include "MessageException.h"

namespace quelmar {

/// The declared type of a name, declarator or evaluation result. The numbers are the
/// language's own: the parser stores them from the type keywords.
enum VarType : int32_t {
  VAR_TYPE_NONE = 0,
  VAR_TYPE_VOID = 1,
  VAR_TYPE_VAR = 2,
  VAR_TYPE_STRING = 3,
  VAR_TYPE_CONST = 4,
  VAR_TYPE_WAVE = 5,
  VAR_TYPE_CVAR = 6,
};

/// The second classification of an evaluation result entry.
enum ValueType : int32_t {
  VALUE_TYPE_NONE = 0,
  VALUE_TYPE_BOOL = 1,
  VALUE_TYPE_ARG = 2,
  VALUE_TYPE_VECT = 3,
};

/// The type's name ("notype" for 0 and for any number outside 0 to 6).
std::string varTypeToString(VarType type);
/// The kind's name ("none" for 0 and for any number outside 0 to 3).
std::string valueTypeToString(ValueType type);
/// Merges the value kinds of two combined operands.
ValueType combineValueTypes(ValueType a, ValueType b);
/// The type of an operation on a left and a right operand; VarTypeException when either
/// is outside 0 to 6.
VarType checkVarTypeConversion(VarType left, VarType right);

/// The error of checkVarTypeConversion.
class VarTypeException : public MessageException {
 public:
  explicit VarTypeException(std::string message) : MessageException(std::move(message), "VarType Exception") {}
};

}  // namespace quelmar
