#pragma once
// A compiler on a one-core VRZ configuration with a root scope, for tests that evaluate
// program text or hand-built syntax trees, and the builders of such trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AWGCompilerConfig.h"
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
  std::shared_ptr<Resources> root = std::make_shared<Resources>("global", config);

  Compiler::ResultPtr run(const std::string& program) { return compiler.evaluate(compiler.parse(program), root); }
  std::vector<std::string> texts() const { return messageTexts(compiler); }
};

constexpr uint32_t kOpcodeNop = 1;
constexpr uint32_t kOpcodeWwvf = 0xf1000000;
constexpr uint32_t kOpcodeCwvf = 0xf2000000;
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

inline Expression::Ptr_t makeNode(ExpressionType type, int32_t line) {
  auto made = std::make_shared<Expression>(type);
  made->line = line;
  return made;
}

inline Expression::Ptr_t makeNumber(double value, int32_t line) {
  auto made = makeNode(eVALUE, line);
  made->value = value;
  return made;
}

}  // namespace compiler_test_bench
}  // namespace quelmar
