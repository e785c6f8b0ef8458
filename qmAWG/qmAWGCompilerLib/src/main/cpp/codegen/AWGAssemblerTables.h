#pragma once
// The instruction set of the sequencer machine, written once: the encoder, the text
// forms and the optimizer's and timing analysis's questions all read this table.
#include <cstdint>

namespace quelmar {
namespace impl {

/// The opcode word of every mnemonic; the rows of the table below are the authority
/// (the builders' tests read each word back through it).
namespace opcode {
constexpr uint32_t kEnd = 0x00000000;
constexpr uint32_t kNop = 0x00000001;
constexpr uint32_t kPrf = 0x10000000;
constexpr uint32_t kWvf = 0x20000000;
constexpr uint32_t kWvfi = 0x30000000;
constexpr uint32_t kAddi = 0x40000000;
constexpr uint32_t kAddiu = 0x50000000;
constexpr uint32_t kAddr = 0x60000000;
constexpr uint32_t kSubr = 0x60000001;
constexpr uint32_t kAndr = 0x60000002;
constexpr uint32_t kOrr = 0x60000003;
constexpr uint32_t kXnorr = 0x60000004;
constexpr uint32_t kSsl = 0x60000005;
constexpr uint32_t kSsr = 0x60000006;
constexpr uint32_t kAndi = 0x70000000;
constexpr uint32_t kAndiu = 0x80000000;
constexpr uint32_t kOri = 0x90000000;
constexpr uint32_t kOriu = 0xA0000000;
constexpr uint32_t kXnori = 0xB0000000;
constexpr uint32_t kXnoriu = 0xC0000000;
constexpr uint32_t kLd = 0xD0000000;
constexpr uint32_t kWtrig = 0xE0000000;
constexpr uint32_t kWprf = 0xF0000000;
constexpr uint32_t kWwvf = 0xF1000000;
constexpr uint32_t kCwvf = 0xF2000000;
constexpr uint32_t kBrz = 0xF3000000;
constexpr uint32_t kBrnz = 0xF4000000;
constexpr uint32_t kBrgz = 0xF5000000;
constexpr uint32_t kSt = 0xF6000000;
constexpr uint32_t kTrap = 0xF7000000;
constexpr uint32_t kIrpt = 0xF8000000;
constexpr uint32_t kCwvfr = 0xF9000000;
constexpr uint32_t kWvfe = 0xFA000000;
constexpr uint32_t kWvfei = 0xFB000000;
constexpr uint32_t kWvfet = 0xFC000000;
constexpr uint32_t kWtrigi = 0xFD000000;
constexpr uint32_t kJmp = 0xFE000000;
constexpr uint32_t kSync = 0xFF000000;
}  // namespace opcode

/// One instruction of the machine.
struct OpcodeInfo {
  const char* mnemonic;
  uint32_t opcode;
  /// How the operands are packed: 0 none, 1 "ld", 3 two registers and a value, 4 the
  /// 8-bit opcodes with one register and a value.
  int format;
  int cycles;
  /// Which register fields are read and written (see AWGAssembler::opcodeRegisterUse).
  int registerUse;
};

/// The row of an opcode word, or null for a word outside the instruction set (among
/// them the label and placeholder pseudo codes).
const OpcodeInfo* findOpcode(uint32_t opcode);

}  // namespace impl
}  // namespace quelmar
