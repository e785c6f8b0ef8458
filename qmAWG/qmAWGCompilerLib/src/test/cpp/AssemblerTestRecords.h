#pragma once
// Instruction records for the tests, written field by field as the compiler stages fill them.
#include "Assembler.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace assembler_test_records {

/// A record with the fields the builders fill; -1 leaves a register out.
inline Assembler rec(uint32_t opcode, int32_t reg1 = -1, int32_t reg2 = -1, int32_t reg3 = -1,
                     std::vector<int32_t> immediates = {}, std::string label = {}, std::string comment = {}) {
  Assembler record;
  record.opcode = opcode;
  record.reg1 = reg1;
  record.reg2 = reg2;
  record.reg3 = reg3;
  record.immediates = std::move(immediates);
  record.label = std::move(label);
  record.comment = std::move(comment);
  return record;
}

inline Assembler labelRec(const std::string& name, std::string comment = {}) {
  return rec(kOpcodeLabel, -1, -1, -1, {}, name, std::move(comment));
}

}  // namespace assembler_test_records
}  // namespace quelmar
