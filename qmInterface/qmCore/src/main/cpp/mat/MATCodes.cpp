/*
 * Maps MAT codes to their names, value widths and storage types through two constant tables
 * searched linearly. Every public lookup goes through findDataType or findClass, which return null
 * for a code the table does not hold.
 */
#include "MATCodes.h"

#include <ostream>

namespace quelmar {

namespace {

struct DataTypeRow {
  uint32_t code;
  const char* name;
  uint32_t width;  // 0: not a numeric type
};
// The widths feed matDataTypeWidth: miDOUBLE gives 8, while miMATRIX, miCOMPRESSED and the text
// types give 0.
const DataTypeRow kDataTypes[] = {
    {miINT8, "miINT8", 1},       {miUINT8, "miUINT8", 1},     {miINT16, "miINT16", 2},
    {miUINT16, "miUINT16", 2},   {miINT32, "miINT32", 4},     {miUINT32, "miUINT32", 4},
    {miSINGLE, "miSINGLE", 4},   {miDOUBLE, "miDOUBLE", 8},   {miINT64, "miINT64", 8},
    {miUINT64, "miUINT64", 8},   {miMATRIX, "miMATRIX", 0},   {miCOMPRESSED, "miCOMPRESSED", 0},
    {miUTF8, "miUTF8", 0},       {miUTF16, "miUTF16", 0},     {miUTF32, "miUTF32", 0},
};

struct ClassRow {
  uint32_t code;
  const char* name;
  MATDataType_enum type;  // how its values are stored; miMATRIX: no values of its own
};
// The character class stores as miINT8. The classes with no values of their own carry miMATRIX,
// which matClassDataType turns into false.
const ClassRow kClasses[] = {
    {mxCELL_CLASS, "mxCELL_CLASS", miMATRIX},     {mxSTRUCT_CLASS, "mxSTRUCT_CLASS", miMATRIX},
    {mxOBJECT_CLASS, "mxOBJECT_CLASS", miMATRIX}, {mxCHAR_CLASS, "mxCHAR_CLASS", miINT8},
    {mxSPARSE_CLASS, "mxSPARSE_CLASS", miMATRIX}, {mxDOUBLE_CLASS, "mxDOUBLE_CLASS", miDOUBLE},
    {mxSINGLE_CLASS, "mxSINGLE_CLASS", miSINGLE}, {mxINT8_CLASS, "mxINT8_CLASS", miINT8},
    {mxUINT8_CLASS, "mxUINT8_CLASS", miUINT8},    {mxINT16_CLASS, "mxINT16_CLASS", miINT16},
    {mxUINT16_CLASS, "mxUINT16_CLASS", miUINT16}, {mxINT32_CLASS, "mxINT32_CLASS", miINT32},
    {mxUINT32_CLASS, "mxUINT32_CLASS", miUINT32}, {mxINT64_CLASS, "mxINT64_CLASS", miINT64},
    {mxUINT64_CLASS, "mxUINT64_CLASS", miUINT64},
};

const DataTypeRow* findDataType(uint32_t code) {
  for (const auto& row : kDataTypes) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

const ClassRow* findClass(uint32_t code) {
  for (const auto& row : kClasses) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace

const char* matDataTypeName(uint32_t type) {
  const DataTypeRow* row = findDataType(type);
  // Any other code, such as 8 or 0, yields the fixed text rather than a null pointer, so the
  // result can always be streamed.
  return row != nullptr ? row->name : "Illegal type";
}

const char* matClassName(uint32_t cls) {
  const ClassRow* row = findClass(cls);
  return row != nullptr ? row->name : "Illegal type";
}

std::ostream& operator<<(std::ostream& os, MATDataType_enum type) { return os << matDataTypeName(type); }

std::ostream& operator<<(std::ostream& os, MATArrayType_enum cls) { return os << matClassName(cls); }

uint32_t matDataTypeWidth(uint32_t type) {
  const DataTypeRow* row = findDataType(type);
  return row != nullptr ? row->width : 0;
}

// result is left unchanged when false is returned. For mxUINT16_CLASS it becomes miUINT16 with
// width 2.
bool matClassDataType(uint32_t cls, MATClassDataType& result) {
  const ClassRow* row = findClass(cls);
  if (row == nullptr || row->type == miMATRIX) return false;
  result = {row->type, matDataTypeWidth(row->type)};
  return true;
}

}  // namespace quelmar
