#include "VarType.h"

#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"

namespace quelmar {
namespace varTypeDetail {

constexpr int32_t kVarTypeCount = 7;

bool isVarType(VarType type) { return type >= 0 && type < kVarTypeCount; }

// Rows: left operand, columns: right operand, both in enumeration order. Not
// symmetric: a const with a string gives a wave, a string with a const a string.
constexpr VarType kConversion[kVarTypeCount][kVarTypeCount] = {
    // notype        void           var           string           const            wave           cvar
    {VAR_TYPE_NONE, VAR_TYPE_VOID, VAR_TYPE_VAR, VAR_TYPE_STRING, VAR_TYPE_CONST, VAR_TYPE_WAVE, VAR_TYPE_CVAR},
    {VAR_TYPE_VOID, VAR_TYPE_VOID, VAR_TYPE_VAR, VAR_TYPE_STRING, VAR_TYPE_VAR, VAR_TYPE_WAVE, VAR_TYPE_VAR},
    {VAR_TYPE_VAR, VAR_TYPE_VOID, VAR_TYPE_VAR, VAR_TYPE_STRING, VAR_TYPE_VAR, VAR_TYPE_WAVE, VAR_TYPE_VAR},
    {VAR_TYPE_STRING, VAR_TYPE_VOID, VAR_TYPE_VAR, VAR_TYPE_STRING, VAR_TYPE_STRING, VAR_TYPE_WAVE, VAR_TYPE_STRING},
    {VAR_TYPE_CONST, VAR_TYPE_VOID, VAR_TYPE_VAR, VAR_TYPE_WAVE, VAR_TYPE_CONST, VAR_TYPE_WAVE, VAR_TYPE_CVAR},
    {VAR_TYPE_WAVE, VAR_TYPE_VOID, VAR_TYPE_VAR, VAR_TYPE_WAVE, VAR_TYPE_WAVE, VAR_TYPE_WAVE, VAR_TYPE_WAVE},
    {VAR_TYPE_CVAR, VAR_TYPE_VOID, VAR_TYPE_VAR, VAR_TYPE_WAVE, VAR_TYPE_CVAR, VAR_TYPE_WAVE, VAR_TYPE_CVAR},
};

}  // namespace varTypeDetail

std::string varTypeToString(VarType type) {
  switch (type) {
    case VAR_TYPE_VOID:
      return "void";
    case VAR_TYPE_VAR:
      return "var";
    case VAR_TYPE_STRING:
      return "string";
    case VAR_TYPE_CONST:
      return "const";
    case VAR_TYPE_WAVE:
      return "wave";
    case VAR_TYPE_CVAR:
      return "cvar";
    case VAR_TYPE_NONE:
      break;
  }
  return "notype";
}

std::string valueTypeToString(ValueType type) {
  switch (type) {
    case VALUE_TYPE_BOOL:
      return "bool";
    case VALUE_TYPE_ARG:
      return "arg";
    case VALUE_TYPE_VECT:
      return "vect";
    case VALUE_TYPE_NONE:
      break;
  }
  return "none";
}

ValueType combineValueTypes(ValueType a, ValueType b) {
  if (a == VALUE_TYPE_NONE) return b;
  if (b == VALUE_TYPE_NONE) return a;
  if (a == VALUE_TYPE_ARG || b == VALUE_TYPE_ARG) return VALUE_TYPE_ARG;
  if (a == VALUE_TYPE_BOOL || b == VALUE_TYPE_BOOL) return VALUE_TYPE_BOOL;
  return VALUE_TYPE_NONE;
}

VarType checkVarTypeConversion(VarType left, VarType right) {
  // Negative numbers are refused as well as large ones: both would index outside the table.
  if (!varTypeDetail::isVarType(left) || !varTypeDetail::isVarType(right)) {
    QM_THROW(VarTypeException(ErrorMessages::format(msg::kCannotCombineVariablesType, varTypeToString(left), varTypeToString(right))));
  }
  return varTypeDetail::kConversion[left][right];
}

}  // namespace quelmar
