/*
 * Holds the machine's 38 instructions as a constant table sorted by opcode word and finds a row by
 * its exact 32-bit opcode. Each row pairs a mnemonic with its opcode word and three further
 * numbers. The table's size and its strictly rising order are both checked at compile time, so the
 * binary search in findOpcode can rely on them.
 */
#include "AWGAssemblerTables.h"

#include <algorithm>
#include <iterator>

namespace quelmar {
namespace impl {
namespace assemblerTablesDetail {

// In opcode order, so that a lookup by opcode can bisect.
constexpr OpcodeInfo kInstructionSet[] = {
    {"end", 0x00000000, 0, 0, 0},    {"nop", 0x00000001, 3, 1, 0},    {"prf", 0x10000000, 3, 1, 1},
    {"wvf", 0x20000000, 3, 1, 1},    {"wvfi", 0x30000000, 3, 1, 1},   {"addi", 0x40000000, 3, 1, 3},
    {"addiu", 0x50000000, 3, 1, 3},  {"addr", 0x60000000, 3, 1, 7},   {"subr", 0x60000001, 3, 1, 7},
    {"andr", 0x60000002, 3, 1, 7},   {"orr", 0x60000003, 3, 1, 7},    {"xnorr", 0x60000004, 3, 1, 7},
    {"ssl", 0x60000005, 3, 1, 3},    {"ssr", 0x60000006, 3, 1, 3},    {"andi", 0x70000000, 3, 1, 3},
    {"andiu", 0x80000000, 3, 1, 3},  {"ori", 0x90000000, 3, 1, 3},    {"oriu", 0xA0000000, 3, 1, 3},
    {"xnori", 0xB0000000, 3, 1, 3},  {"xnoriu", 0xC0000000, 3, 1, 3}, {"ld", 0xD0000000, 1, 1, 2},
    {"wtrig", 0xE0000000, 3, 1, 1},  {"wprf", 0xF0000000, 4, 1, 0},   {"wwvf", 0xF1000000, 4, 1, 0},
    {"cwvf", 0xF2000000, 4, 1, 0},   {"brz", 0xF3000000, 4, 3, 1},    {"brnz", 0xF4000000, 4, 3, 1},
    {"brgz", 0xF5000000, 4, 3, 1},   {"st", 0xF6000000, 4, 1, 1},     {"trap", 0xF7000000, 4, 1, 0},
    {"irpt", 0xF8000000, 4, 1, 0},   {"cwvfr", 0xF9000000, 4, 1, 1},  {"wvfe", 0xFA000000, 4, 1, 1},
    {"wvfei", 0xFB000000, 4, 1, 1},  {"wvfet", 0xFC000000, 4, 1, 1},  {"wtrigi", 0xFD000000, 4, 1, 0},
    {"jmp", 0xFE000000, 4, 1, 0},    {"sync", 0xFF000000, 4, 1, 0},
};
// Adding or removing a row without changing this count stops the build, so the table and the count
// stay in step.
static_assert(std::size(kInstructionSet) == 38, "the machine has 38 instructions");

// Requires each opcode to be strictly greater than the one before it, so a duplicated opcode fails
// as well as a row out of place. Being constexpr, the check runs during compilation.
constexpr bool inOpcodeOrder() {
  for (std::size_t i = 1; i < std::size(kInstructionSet); ++i)
    if (kInstructionSet[i - 1].opcode >= kInstructionSet[i].opcode) return false;
  return true;
}
static_assert(inOpcodeOrder(), "findOpcode bisects: keep the rows in opcode order");

}  // namespace assemblerTablesDetail

// Bisects with lower_bound to the first row whose opcode is not below the word, and returns that
// row only on an exact match, otherwise nullptr. For example, 0x60000003 gives the orr row.
// 0x60000007 lands on andi at 0x70000000 and yields nullptr, and any word above sync, the last
// row, reaches the end and yields nullptr too.
const OpcodeInfo* findOpcode(uint32_t opcode) {
  using assemblerTablesDetail::kInstructionSet;
  const OpcodeInfo* row = std::lower_bound(std::begin(kInstructionSet), std::end(kInstructionSet), opcode,
                                           [](const OpcodeInfo& info, uint32_t word) { return info.opcode < word; });
  return row != std::end(kInstructionSet) && row->opcode == opcode ? row : nullptr;
}

}  // namespace impl
}  // namespace quelmar
