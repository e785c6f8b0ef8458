#pragma once
// Instruction lists for the optimizer's tests: written and read as assembler text, and
// run on a small register machine that knows the instructions whose registers the
// optimizer moves around.
#include "ListingText.h"
#include "Assembler.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace optimizer_test {

/// How the text operands of a mnemonic sit in the record's fields.
enum class Shape {
  None,          ///< end, nop
  DestSourceImm, ///< addi Rd, Rs, imm: reg2 = d, reg1 = s
  TwoRegisters,  ///< addr Ra, Rb: reg3 = a, reg1 = b
  DestImm,       ///< ld Rd, imm: reg2 = d
  SourceImm,     ///< st Rs, imm: reg1 = s
  SourceLabel,   ///< brz Ra, label: reg1 = a
  Label,         ///< jmp label
};

/// The instructions the machine executes, with the opcode words spelled out here (not
/// taken from the library) and the register fields each one reads and writes by its
/// meaning; a test holds these against the assembler's register-use classes.
struct OpSpec {
  const char* mnemonic;
  uint32_t opcode;
  Shape shape;
  bool readsReg1;
  bool readsReg3;
  bool writesReg2;
  bool writesReg3;
};

inline const std::vector<OpSpec>& opSpecs() {
  static const std::vector<OpSpec> specs = {
      {"end", 0x00000000, Shape::None, false, false, false, false},
      {"nop", 0x00000001, Shape::None, false, false, false, false},
      {"addi", 0x40000000, Shape::DestSourceImm, true, false, true, false},
      {"addiu", 0x50000000, Shape::DestSourceImm, true, false, true, false},
      {"andi", 0x70000000, Shape::DestSourceImm, true, false, true, false},
      {"ori", 0x90000000, Shape::DestSourceImm, true, false, true, false},
      {"xnori", 0xB0000000, Shape::DestSourceImm, true, false, true, false},
      {"addr", 0x60000000, Shape::TwoRegisters, true, true, false, true},
      {"subr", 0x60000001, Shape::TwoRegisters, true, true, false, true},
      {"andr", 0x60000002, Shape::TwoRegisters, true, true, false, true},
      {"orr", 0x60000003, Shape::TwoRegisters, true, true, false, true},
      {"xnorr", 0x60000004, Shape::TwoRegisters, true, true, false, true},
      {"ld", 0xD0000000, Shape::DestImm, false, false, true, false},
      {"st", 0xF6000000, Shape::SourceImm, true, false, false, false},
      {"brz", 0xF3000000, Shape::SourceLabel, true, false, false, false},
      {"brnz", 0xF4000000, Shape::SourceLabel, true, false, false, false},
      {"brgz", 0xF5000000, Shape::SourceLabel, true, false, false, false},
      {"jmp", 0xFE000000, Shape::Label, false, false, false, false},
  };
  return specs;
}

inline const OpSpec* findSpec(uint32_t opcode) {
  for (const OpSpec& spec : opSpecs())
    if (spec.opcode == opcode) return &spec;
  return nullptr;
}

inline const OpSpec& findSpec(const std::string& mnemonic) {
  for (const OpSpec& spec : opSpecs())
    if (mnemonic == spec.mnemonic) return spec;
  throw std::invalid_argument("no instruction " + mnemonic);
}

inline int32_t parseRegister(const std::string& text) {
  if (text.size() < 2 || text[0] != 'R') throw std::invalid_argument("not a register: " + text);
  return std::stoi(text.substr(1));
}

/// One entry from its text: "name:" a label, "-" a deleted entry, "placeholder TEXT" a
/// placeholder, otherwise an instruction as the listing writes it ("addi R5, R0, 7",
/// "addr R1, R2", "st R3, 4", "brz R2, L", "jmp L"). A trailing " @N" gives the line,
/// a trailing " keep" sets the keep flag.
inline AsmEntry parseEntry(std::string text) {
  AsmEntry entry;
  const auto at = text.find(" @");
  if (at != std::string::npos) {
    entry.line = std::stoi(text.substr(at + 2));
    text.erase(at);
  }
  const std::string keepMark = " keep";
  if (text.size() > keepMark.size() && text.compare(text.size() - keepMark.size(), keepMark.size(), keepMark) == 0) {
    entry.keep = true;
    text.erase(text.size() - keepMark.size());
  }
  Assembler& in = entry.instruction;
  if (text == "-") return entry;
  if (!text.empty() && text.back() == ':') {
    in.opcode = kOpcodeLabel;
    in.label = text.substr(0, text.size() - 1);
    return entry;
  }
  const std::string placeholder = "placeholder ";
  if (text.compare(0, placeholder.size(), placeholder) == 0) {
    in.opcode = kOpcodePlaceholder;
    in.label = text.substr(placeholder.size());
    return entry;
  }
  std::istringstream words(text);
  std::string mnemonic;
  words >> mnemonic;
  std::vector<std::string> operands;
  for (std::string word; words >> word;) {
    if (!word.empty() && word.back() == ',') word.pop_back();
    operands.push_back(word);
  }
  const OpSpec& spec = findSpec(mnemonic);
  in.opcode = spec.opcode;
  auto need = [&](std::size_t n) {
    if (operands.size() != n) throw std::invalid_argument("operands of: " + text);
  };
  switch (spec.shape) {
    case Shape::None: need(0); break;
    case Shape::DestSourceImm:
      need(3);
      in.reg2 = parseRegister(operands[0]);
      in.reg1 = parseRegister(operands[1]);
      in.immediates = {std::stoi(operands[2])};
      break;
    case Shape::TwoRegisters:
      need(2);
      in.reg3 = parseRegister(operands[0]);
      in.reg1 = parseRegister(operands[1]);
      break;
    case Shape::DestImm:
      need(2);
      in.reg2 = parseRegister(operands[0]);
      in.immediates = {std::stoi(operands[1])};
      break;
    case Shape::SourceImm:
      need(2);
      in.reg1 = parseRegister(operands[0]);
      in.immediates = {std::stoi(operands[1])};
      break;
    case Shape::SourceLabel:
      need(2);
      in.reg1 = parseRegister(operands[0]);
      in.label = operands[1];
      break;
    case Shape::Label:
      need(1);
      in.label = operands[0];
      break;
  }
  return entry;
}

inline std::vector<AsmEntry> parseProgram(const std::vector<std::string>& lines) {
  std::vector<AsmEntry> entries;
  for (const std::string& line : lines) entries.push_back(parseEntry(line));
  return entries;
}

/// The listing text of every entry, "-" for a deleted one.
inline std::vector<std::string> render(const std::vector<AsmEntry>& entries) {
  return listing_text::listingLines(entries, [](const AsmEntry& entry) -> std::optional<std::string> {
    const Assembler& in = entry.instruction;
    if (in.opcode == kOpcodeNone) return std::string("-");
    if (in.opcode == kOpcodePlaceholder) return "placeholder " + in.label;
    return std::nullopt;
  });
}

inline std::string renderText(const std::vector<AsmEntry>& entries) {
  std::string text;
  int index = 0;
  for (const std::string& line : render(entries)) text += std::to_string(index++) + "\t" + line + "\n";
  return text;
}

/// What a run leaves that a correct optimisation must keep: every store in order, and
/// the memory the stores wrote.
struct Outcome {
  std::vector<std::pair<int32_t, uint32_t>> stores;
  std::map<int32_t, uint32_t> memory;
  /// Empty when the run ended at "end" or behind the last entry.
  std::string fault;
  uint64_t steps = 0;

  bool operator==(const Outcome& other) const {
    return stores == other.stores && memory == other.memory && fault == other.fault;
  }
};

struct MachineLimits {
  /// Registers the program may name; 0 for any number.
  int32_t registerCount = 0;
  /// Flag a read of a register no earlier instruction of the run wrote (a fault of the
  /// program generator, not of the optimizer).
  bool checkDefinedReads = true;
  uint64_t maxSteps = 200000;
};

/// Runs the list from its first entry. Labels, deleted entries and placeholders do
/// nothing; a branch goes to the first label of its name, as the assembler resolves it.
/// Loads read `input` (0 where it has no value) unless the run stored there before.
inline Outcome runProgram(const std::vector<AsmEntry>& program, const std::map<int32_t, uint32_t>& input,
                          const MachineLimits& limits = MachineLimits()) {
  Outcome outcome;
  std::map<std::string, std::size_t> labels;
  for (std::size_t i = 0; i < program.size(); ++i) {
    if (program[i].instruction.opcode == kOpcodeLabel) labels.emplace(program[i].instruction.label, i);
  }
  std::map<int32_t, uint32_t> registers;
  std::map<int32_t, uint32_t> memory = input;
  auto fail = [&](std::size_t pc, const std::string& why) {
    outcome.fault = "entry " + std::to_string(pc) + ": " + why;
  };
  auto checkRegister = [&](std::size_t pc, int32_t reg) {
    if (reg < 0) {
      fail(pc, "register field not set");
      return false;
    }
    if (limits.registerCount > 0 && reg >= limits.registerCount) {
      fail(pc, "register R" + std::to_string(reg) + " beyond the device");
      return false;
    }
    return true;
  };
  std::size_t pc = 0;
  while (pc < program.size() && outcome.fault.empty()) {
    if (++outcome.steps > limits.maxSteps) {
      fail(pc, "step limit");
      break;
    }
    const Assembler& in = program[pc].instruction;
    if (in.opcode == kOpcodeNone || in.opcode == kOpcodeLabel || in.opcode == kOpcodePlaceholder) {
      ++pc;
      continue;
    }
    const OpSpec* spec = findSpec(in.opcode);
    if (!spec) {
      fail(pc, "instruction outside the machine");
      break;
    }
    auto read = [&](int32_t reg) -> uint32_t {
      if (!checkRegister(pc, reg)) return 0;
      if (reg == 0) return 0;
      const auto found = registers.find(reg);
      if (found == registers.end()) {
        if (limits.checkDefinedReads) fail(pc, "R" + std::to_string(reg) + " read before written");
        return 0;
      }
      return found->second;
    };
    auto write = [&](int32_t reg, uint32_t value) {
      if (checkRegister(pc, reg) && reg != 0) registers[reg] = value;
    };
    auto immediate = [&]() -> uint32_t {
      if (in.immediates.empty()) {
        fail(pc, "no immediate");
        return 0;
      }
      return static_cast<uint32_t>(in.immediates[0]);
    };
    std::size_t next = pc + 1;
    const std::string mnemonic = spec->mnemonic;
    if (mnemonic == "end") {
      break;
    } else if (mnemonic == "nop") {
    } else if (spec->shape == Shape::DestSourceImm) {
      const uint32_t a = read(in.reg1);
      const uint32_t v = immediate();
      uint32_t result = 0;
      if (mnemonic == "addi") result = a + v;
      if (mnemonic == "addiu") result = a + (v << 12);
      if (mnemonic == "andi") result = a & v;
      if (mnemonic == "ori") result = a | v;
      if (mnemonic == "xnori") result = ~(a ^ v);
      write(in.reg2, result);
    } else if (spec->shape == Shape::TwoRegisters) {
      const uint32_t a = read(in.reg3);
      const uint32_t b = read(in.reg1);
      uint32_t result = 0;
      if (mnemonic == "addr") result = a + b;
      if (mnemonic == "subr") result = a - b;
      if (mnemonic == "andr") result = a & b;
      if (mnemonic == "orr") result = a | b;
      if (mnemonic == "xnorr") result = ~(a ^ b);
      write(in.reg3, result);
    } else if (mnemonic == "ld") {
      const int32_t address = static_cast<int32_t>(immediate());
      const auto found = memory.find(address);
      write(in.reg2, found == memory.end() ? 0 : found->second);
    } else if (mnemonic == "st") {
      const uint32_t value = read(in.reg1);
      const int32_t address = static_cast<int32_t>(immediate());
      memory[address] = value;
      outcome.stores.emplace_back(address, value);
      outcome.memory[address] = value;
    } else {
      bool taken = true;
      if (spec->shape == Shape::SourceLabel) {
        const uint32_t value = read(in.reg1);
        if (mnemonic == "brz") taken = value == 0;
        if (mnemonic == "brnz") taken = value != 0;
        if (mnemonic == "brgz") taken = static_cast<int32_t>(value) > 0;
      }
      if (taken) {
        const auto target = labels.find(in.label);
        if (target == labels.end()) {
          fail(pc, "no label " + in.label);
          break;
        }
        next = target->second;
      }
    }
    pc = next;
  }
  return outcome;
}

}  // namespace optimizer_test
}  // namespace quelmar
