#pragma once
// A compiler on a one-core VRZ configuration with a root scope, for tests that evaluate
// program text or hand-built syntax trees, and the builders of such trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AWGCompilerConfig.h"
#include "AWGAssemblerTables.h"
#include "Compiler.h"
#include "Constants.h"
#include "Expression.h"
#include "OptimizerTestMachine.h"
#include "Resources.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_test_bench {

/// Each message as "<kind>@<line>:<text>".
inline std::vector<std::string> messageTexts(const Compiler& compiler) {
  std::vector<std::string> out;
  for (const CompilerMessage& m : compiler.messages())
    out.push_back(std::to_string(m.kind) + "@" + std::to_string(m.line) + ":" + m.text);
  return out;
}

struct EvalBench {
  EvalBench() {
    config.coreCount = 1;
    config.sizeLimit = 131072;
  }
  AWGCompilerConfig config;
  DeviceConstants constants = getDeviceConstants(DeviceType::VRZ);
  std::shared_ptr<Wavetable> wavetable = std::make_shared<Wavetable>(&constants, 0, 0, "");
  Compiler compiler{&config, &constants, wavetable};
  std::shared_ptr<Resources> root = std::make_shared<Resources>("global", config, compiler.sharedContext());

  Compiler::ResultPtr run(const std::string& program) { return compiler.evaluate(compiler.parse(program), root); }
  std::vector<std::string> texts() const { return messageTexts(compiler); }
};

constexpr uint32_t kOpcodeNop = impl::opcode::kNop;
constexpr uint32_t kOpcodeWwvf = impl::opcode::kWwvf;
constexpr uint32_t kOpcodeCwvf = impl::opcode::kCwvf;
/// Where the DIO built-ins load from and store to on the register machine.
constexpr int32_t kDioAddress = 32;

/// The records as the register machine of the optimizer tests runs them: waiting for and
/// configuring playback leave registers and stores alone, so they run as NOPs.
inline std::vector<AsmEntry> runnable(std::vector<AsmEntry> entries) {
  for (AsmEntry& entry : entries) {
    if (entry.instruction.opcode == kOpcodeWwvf || entry.instruction.opcode == kOpcodeCwvf)
      entry.instruction.opcode = kOpcodeNop;
  }
  return entries;
}

inline std::vector<AsmEntry> runnable(const std::vector<Assembler>& output) {
  std::vector<AsmEntry> entries;
  for (const Assembler& instruction : output) {
    AsmEntry entry;
    entry.instruction = instruction;
    entries.push_back(entry);
  }
  return runnable(std::move(entries));
}

/// The values a run of program stores to the DIO port while the port reads input.
inline std::vector<uint32_t> dioWrites(const std::vector<AsmEntry>& program, uint32_t input) {
  const optimizer_test::Outcome run = optimizer_test::runProgram(program, {{kDioAddress, input}});
  EXPECT_EQ(run.fault, "");
  std::vector<uint32_t> values;
  for (const auto& store : run.stores)
    if (store.first == kDioAddress) values.push_back(store.second);
  return values;
}

/// The register machine knows no waveform instructions. A play becomes a store of its
/// position register to kPlayed plus its length, so that plays and DIO writes come out of
/// a run as one ordered list; loads, load waits and the play configuration leave the
/// registers alone and run as NOPs.
constexpr int32_t kPlayed = 100000;

inline std::vector<AsmEntry> playsAsStores(const std::vector<Assembler>& output) {
  std::vector<std::string> lines;
  for (const Assembler& instruction : output) {
    std::string text = instruction.toString();
    if (!text.empty() && text[0] == '\t') text.erase(0, 1);
    std::istringstream words(text);
    std::string mnemonic;
    std::vector<std::string> operands;
    words >> mnemonic;
    for (std::string word; words >> word;)
      operands.push_back(word.back() == ',' ? word.substr(0, word.size() - 1) : word);
    // Both generations' plays: "wvf Rpos, Rorigin, length" and "wvfe Rpos, length".
    if ((mnemonic == "wvf" || mnemonic == "wvfe") && operands.size() >= 2) {
      text = "st " + operands.front() + ", " + std::to_string(kPlayed + std::stoi(operands.back()));
    } else if (mnemonic == "prf" || mnemonic == "wprf" || mnemonic == "wwvf" || mnemonic == "cwvf") {
      text = "nop";
    }
    lines.push_back(text);
  }
  return optimizer_test::parseProgram(lines);
}

/// "dio V" for each DIO write and "play L" for each play of length L, in the order a run of
/// the output makes them while the DIO port reads input.
inline std::vector<std::string> dioAndPlayEvents(const std::vector<Assembler>& output, uint32_t input = 0) {
  const optimizer_test::Outcome run = optimizer_test::runProgram(playsAsStores(output), {{kDioAddress, input}});
  EXPECT_EQ(run.fault, "");
  std::vector<std::string> events;
  for (const auto& store : run.stores) {
    if (store.first == kDioAddress) events.push_back("dio " + std::to_string(store.second));
    if (store.first >= kPlayed) events.push_back("play " + std::to_string(store.first - kPlayed));
  }
  return events;
}

inline Expression::Ptr_t makeNode(ExpressionType type, int32_t line) {
  auto made = std::make_shared<Expression>(type);
  made->line = line;
  return made;
}

inline Expression::Ptr_t numberNode(double value, int32_t line) {
  auto made = makeNode(eVALUE, line);
  made->value = value;
  return made;
}

}  // namespace compiler_test_bench
}  // namespace quelmar
