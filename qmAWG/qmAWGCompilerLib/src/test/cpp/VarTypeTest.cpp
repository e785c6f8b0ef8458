/*
 * Checks the VarType and ValueType helpers with tables of raw numbers cast into the enums,
 * including numbers outside the enumerations. The cases cover the name functions,
 * combineValueTypes, checkVarTypeConversion and the VarTypeException it throws. Unknown numbers
 * get the fallback names notype and none, and checkVarTypeConversion throws for them instead of
 * reading its table.
 */
#include "VarType.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace quelmar {

TEST(VarType, NamesIncludingNumbersOutsideTheEnumeration) {
  const struct {
    int32_t number;
    const char* name;
  } varTypes[] = {{-1, "notype"},  {0, "notype"}, {1, "void"}, {2, "var"},    {3, "string"},
                  {4, "const"},    {5, "wave"},   {6, "cvar"}, {7, "notype"}, {1000, "notype"}};
  // Only 1 through 6 get their own names; -1, 0, 7 and 1000 all print as notype, so an unknown
  // number cannot be told from notype by its name.
  for (const auto& c : varTypes) EXPECT_EQ(varTypeToString(static_cast<VarType>(c.number)), c.name) << c.number;

  const struct {
    int32_t number;
    const char* name;
  } valueTypes[] = {{-1, "none"}, {0, "none"}, {1, "bool"}, {2, "arg"}, {3, "vect"}, {4, "none"}};
  for (const auto& c : valueTypes) EXPECT_EQ(valueTypeToString(static_cast<ValueType>(c.number)), c.name) << c.number;
}

TEST(VarType, CombineValueTypesTable) {
  // Rows a, columns b, over none, bool, arg, vect and one number outside the enumeration.
  const int32_t kinds[] = {0, 1, 2, 3, 9};
  const int32_t expected[5][5] = {
      {0, 1, 2, 3, 9},  // none gives the other
      {1, 1, 2, 1, 1},  // bool
      {2, 2, 2, 2, 2},  // arg wins
      {3, 1, 2, 0, 0},  // two vect kinds give none
      {9, 1, 2, 0, 0},
  };
  for (int a = 0; a < 5; ++a) {
    for (int b = 0; b < 5; ++b) {
      EXPECT_EQ(combineValueTypes(static_cast<ValueType>(kinds[a]), static_cast<ValueType>(kinds[b])), expected[a][b])
          << kinds[a] << ", " << kinds[b];
    }
  }
}

TEST(VarType, ConversionTable) {
  // Rows: left operand, columns: right operand, in the order notype, void, var, string,
  // const, wave, cvar.
  const int32_t expected[7][7] = {
      {0, 1, 2, 3, 4, 5, 6},  // notype
      {1, 1, 2, 3, 2, 5, 2},  // void
      {2, 1, 2, 3, 2, 5, 2},  // var
      {3, 1, 2, 3, 3, 5, 3},  // string
      {4, 1, 2, 5, 4, 5, 6},  // const
      {5, 1, 2, 5, 5, 5, 5},  // wave
      {6, 1, 2, 5, 6, 5, 6},  // cvar
  };
  // left and right only run over 0..6; numbers outside that range throw, so they are tested
  // separately.
  for (int left = 0; left < 7; ++left) {
    for (int right = 0; right < 7; ++right) {
      EXPECT_EQ(checkVarTypeConversion(static_cast<VarType>(left), static_cast<VarType>(right)), expected[left][right])
          << varTypeToString(static_cast<VarType>(left)) << " with " << varTypeToString(static_cast<VarType>(right));
    }
  }
}

TEST(VarType, ConversionRefusesNumbersOutsideTheEnumeration) {
  const struct {
    int32_t left;
    int32_t right;
    const char* message;
  } cases[] = {
      {2, 7, "can't combine variables of type var and notype"},
      {7, 4, "can't combine variables of type notype and const"},
      {0, 7, "can't combine variables of type notype and notype"},
      // Negative numbers would index before the table.
      {-1, 3, "can't combine variables of type notype and string"},
      {5, -2147483647 - 1, "can't combine variables of type wave and notype"},
  };
  // One out-of-range operand is enough to throw. The message names both operands, an unknown one
  // as notype.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + ", " + std::to_string(c.right));
    try {
      checkVarTypeConversion(static_cast<VarType>(c.left), static_cast<VarType>(c.right));
      ADD_FAILURE() << "no exception";
    } catch (const VarTypeException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(VarType, ExceptionWithoutMessageHasItsDefaultText) {
  // An empty text falls back to the default; any other text is kept as given.
  EXPECT_STREQ(VarTypeException("").what(), "VarType Exception");
  EXPECT_STREQ(VarTypeException("x").what(), "x");
}

}  // namespace quelmar
