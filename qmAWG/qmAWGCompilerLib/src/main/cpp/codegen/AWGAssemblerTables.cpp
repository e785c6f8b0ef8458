/*
 * Holds the table of the machine's 38 instructions. Each row gives the mnemonic, opcode word,
 * operand format, cycle count and register-use code. Lookups by opcode word use a binary search.
 * Two compile-time checks guard the table: its row count, and strictly rising opcodes, which the
 * search depends on.
 */
#include "AWGAssemblerTables.h"

#include <algorithm>
#include <iterator>

namespace quelmar {
namespace impl {
namespace assemblerTablesDetail {

// In opcode order, so that a lookup by opcode can bisect.
constexpr OpcodeInfo kInstructionSet[] = {
    {"end", opcode::kEnd, 0, 0, 0},    {"nop", opcode::kNop, 3, 1, 0},    {"prf", opcode::kPrf, 3, 1, 1},
    {"wvf", opcode::kWvf, 3, 1, 1},    {"wvfi", opcode::kWvfi, 3, 1, 1},   {"addi", opcode::kAddi, 3, 1, 3},
    {"addiu", opcode::kAddiu, 3, 1, 3},  {"addr", opcode::kAddr, 3, 1, 7},   {"subr", opcode::kSubr, 3, 1, 7},
    {"andr", opcode::kAndr, 3, 1, 7},   {"orr", opcode::kOrr, 3, 1, 7},    {"xnorr", opcode::kXnorr, 3, 1, 7},
    {"ssl", opcode::kSsl, 3, 1, 3},    {"ssr", opcode::kSsr, 3, 1, 3},    {"andi", opcode::kAndi, 3, 1, 3},
    {"andiu", opcode::kAndiu, 3, 1, 3},  {"ori", opcode::kOri, 3, 1, 3},    {"oriu", opcode::kOriu, 3, 1, 3},
    {"xnori", opcode::kXnori, 3, 1, 3},  {"xnoriu", opcode::kXnoriu, 3, 1, 3}, {"ld", opcode::kLd, 1, 1, 2},
    {"wtrig", opcode::kWtrig, 3, 1, 1},  {"wprf", opcode::kWprf, 4, 1, 0},   {"wwvf", opcode::kWwvf, 4, 1, 0},
    {"cwvf", opcode::kCwvf, 4, 1, 0},   {"brz", opcode::kBrz, 4, 3, 1},    {"brnz", opcode::kBrnz, 4, 3, 1},
    {"brgz", opcode::kBrgz, 4, 3, 1},   {"st", opcode::kSt, 4, 1, 1},     {"trap", opcode::kTrap, 4, 1, 0},
    {"irpt", opcode::kIrpt, 4, 1, 0},   {"cwvfr", opcode::kCwvfr, 4, 1, 1},  {"wvfe", opcode::kWvfe, 4, 1, 1},
    {"wvfei", opcode::kWvfei, 4, 1, 1},  {"wvfet", opcode::kWvfet, 4, 1, 1},  {"wtrigi", opcode::kWtrigi, 4, 1, 0},
    {"jmp", opcode::kJmp, 4, 1, 0},    {"sync", opcode::kSync, 4, 1, 0},
};
static_assert(std::size(kInstructionSet) == 38, "the machine has 38 instructions");

constexpr bool inOpcodeOrder() {
  for (std::size_t i = 1; i < std::size(kInstructionSet); ++i)
    if (kInstructionSet[i - 1].opcode >= kInstructionSet[i].opcode) return false;
  return true;
}
static_assert(inOpcodeOrder(), "findOpcode bisects: keep the rows in opcode order");

}  // namespace assemblerTablesDetail

const OpcodeInfo* findOpcode(uint32_t opcode) {
  using assemblerTablesDetail::kInstructionSet;
  // lower_bound returns the first row whose opcode is not below the word. For example, 0x60000003
  // lands on orr, while 0x60000007 lands on andi at 0x70000000.
  const OpcodeInfo* row = std::lower_bound(std::begin(kInstructionSet), std::end(kInstructionSet), opcode,
                                           [](const OpcodeInfo& info, uint32_t word) { return info.opcode < word; });
  // The equality test turns a landing on the next larger row, as in the 0x60000007 case, into
  // null; so does running off the end.
  return row != std::end(kInstructionSet) && row->opcode == opcode ? row : nullptr;
}

}  // namespace impl
}  // namespace quelmar
