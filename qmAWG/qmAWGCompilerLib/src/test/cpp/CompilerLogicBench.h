#pragma once
// A compiler with a fresh root scope for calling the operator handlers directly on
// hand-made operand results, and the register machine of the optimizer's tests extended
// by the two shift instructions, to run what the handlers emit.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AWGAssemblerTables.h"
#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "Compiler.h"
#include "Constants.h"
#include "EvalResults.h"
#include "OptimizerTestMachine.h"
#include "Resources.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_logic_bench {

using ResultPtr = Compiler::ResultPtr;

/// Where the handlers' registers start; the hand-made operands live below.
constexpr int32_t kFirstFreshRegister = 9;

/// Making the root scope restarts the register counter at 1 and the label counter at 0;
/// the bench then moves the register counter to 9, so every bench numbers alike.
struct OperatorBench {
  AWGCompilerConfig config;
  DeviceConstants constants = getDeviceConstants(DeviceType::VRZ);
  std::shared_ptr<Wavetable> wavetable = std::make_shared<Wavetable>(&constants, 0, 0, "");
  Compiler compiler{&config, &constants, wavetable};
  std::shared_ptr<Resources> scope = std::make_shared<Resources>("global", config, compiler.sharedContext());

  /// The operands' fixed registers (below 9) stay clear of the fresh ones unless a test
  /// winds the counter back by making a new bench.
  OperatorBench() {
    for (int32_t taken = 0; taken < kFirstFreshRegister - 1;) taken = scope->newRegister();
  }

  /// kind@line:text of every message.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const CompilerMessage& m : compiler.messages())
      out.push_back(std::to_string(m.kind) + "@" + std::to_string(m.line) + ":" + m.text);
    return out;
  }
};

inline ResultPtr operand(VarType type, ValueType kind, Value value, int32_t reg,
                         std::vector<AsmEntry> code = std::vector<AsmEntry>()) {
  auto result = std::make_shared<EvalResults>();
  result->setValueRegisterResult(type, kind, value, reg);
  result->code = std::move(code);
  return result;
}

/// A var in reg whose one record loads it from the machine's address reg, so a run
/// takes its input from there and the golden lists show where the operand's records go.
inline ResultPtr var(int32_t reg) {
  return operand(VAR_TYPE_VAR, VALUE_TYPE_NONE, Value(), reg,
                 {optimizer_test::parseEntry("ld R" + std::to_string(reg) + ", " + std::to_string(reg))});
}
/// A var that is a boolean already (a comparison's result).
inline ResultPtr boolVar(int32_t reg) {
  auto result = var(reg);
  result->values.front().valueType = VALUE_TYPE_BOOL;
  return result;
}
inline ResultPtr constant(double number) { return operand(VAR_TYPE_CONST, VALUE_TYPE_NONE, Value(number), -1); }
inline ResultPtr cvar(double number) { return operand(VAR_TYPE_CVAR, VALUE_TYPE_NONE, Value(number), -1); }
/// A folded comparison: {type, bool, INT 0 or 1}.
inline ResultPtr folded(VarType type, int32_t value) { return operand(type, VALUE_TYPE_BOOL, Value(value), -1); }
inline ResultPtr text(const std::string& value) { return operand(VAR_TYPE_STRING, VALUE_TYPE_NONE, Value(value), -1); }
inline ResultPtr wave() { return operand(VAR_TYPE_WAVE, VALUE_TYPE_NONE, Value("w"), -1); }
inline ResultPtr none() { return std::make_shared<EvalResults>(); }

/// The records as the listing writes them, without the leading tab.
inline std::vector<std::string> listing(const ResultPtr& result) { return optimizer_test::render(result->code); }

inline std::string describe(const EvalResultValue& entry) {
  return varTypeToString(entry.varType) + "," + valueTypeToString(entry.valueType) + "," +
         (entry.value.tag() == Value::NONE ? std::string("-")
                                           : std::to_string(entry.value.tag()) + ":" + entry.value.toString()) +
         ",R" + std::to_string(entry.reg);
}

/// "type,kind,tag:value,Rreg" of the single entry; "no entry" or "N entries" otherwise.
inline std::string entryOf(const ResultPtr& result) {
  if (result->values.empty()) return "no entry";
  if (result->values.size() > 1) return std::to_string(result->values.size()) + " entries";
  return describe(result->values.front());
}

// Scratch registers and the address of the result, far above what the benches hand out.
constexpr int32_t kScratchAccumulator = 900;
constexpr int32_t kScratchBit = 901;
constexpr int32_t kResultAddress = 1000;

/// SSR Ra in the machine's own instructions: bit k of Ra goes to bit k - 1, the sign bit
/// stays (the device's shift right keeps the sign).
inline std::vector<AsmEntry> shiftRightByOne(int32_t a, const std::string& tag) {
  const std::string reg = "R" + std::to_string(a);
  const std::string acc = "R" + std::to_string(kScratchAccumulator);
  const std::string bit = "R" + std::to_string(kScratchBit);
  std::vector<std::string> lines = {"addi " + acc + ", R0, 0"};
  auto moveBit = [&](int from, int to, const std::string& skip) {
    lines.push_back("andi " + bit + ", " + reg + ", " + std::to_string(static_cast<int32_t>(1u << from)));
    lines.push_back("brz " + bit + ", " + skip);
    lines.push_back("ori " + acc + ", " + acc + ", " + std::to_string(static_cast<int32_t>(1u << to)));
    lines.push_back(skip + ":");
  };
  for (int k = 1; k < 32; ++k) moveBit(k, k - 1, tag + "_" + std::to_string(k));
  moveBit(31, 31, tag + "_sign");
  lines.push_back("addi " + reg + ", " + acc + ", 0");
  return optimizer_test::parseProgram(lines);
}

/// The machine lacks the shift instructions: SSL Ra becomes ADDR Ra, Ra (twice Ra, the
/// same on 32 bits) and SSR Ra the sequence above.
inline std::vector<AsmEntry> lowerShifts(const std::vector<AsmEntry>& code) {
  constexpr uint32_t kSsl = impl::opcode::kSsl;
  constexpr uint32_t kSsr = impl::opcode::kSsr;
  std::vector<AsmEntry> lowered;
  std::size_t shifts = 0;
  for (const AsmEntry& entry : code) {
    if (entry.instruction.opcode == kSsl) {
      const std::string reg = "R" + std::to_string(entry.instruction.reg3);
      lowered.push_back(optimizer_test::parseEntry("addr " + reg + ", " + reg));
    } else if (entry.instruction.opcode == kSsr) {
      for (AsmEntry& step : shiftRightByOne(entry.instruction.reg3, "ssr" + std::to_string(shifts++)))
        lowered.push_back(std::move(step));
    } else {
      lowered.push_back(entry);
    }
  }
  return lowered;
}

/// What a run gives: the word left in the result's register, or the machine's fault text.
struct MachineRun {
  uint32_t word = 0;
  std::string fault;
};

/// A result's records made runnable once: the shifts lowered and a store of the result's
/// register behind them.
struct Runnable {
  std::vector<AsmEntry> program;
  std::string fault;
};

inline Runnable prepare(const ResultPtr& result) {
  Runnable runnable;
  if (result->values.size() != 1 || result->values.front().reg < 0) {
    runnable.fault = "no register result";
    return runnable;
  }
  runnable.program = lowerShifts(result->code);
  runnable.program.push_back(optimizer_test::parseEntry("st R" + std::to_string(result->values.front().reg) + ", " +
                                                        std::to_string(kResultAddress)));
  return runnable;
}

/// Runs with the machine's addresses holding inputs: a var operand of the bench loads its
/// register from the address of its number.
inline MachineRun execute(const Runnable& runnable, const std::map<int32_t, uint32_t>& inputs) {
  MachineRun result;
  result.fault = runnable.fault;
  if (!result.fault.empty()) return result;
  const optimizer_test::Outcome outcome = optimizer_test::runProgram(runnable.program, inputs);
  result.fault = outcome.fault;
  const auto found = outcome.memory.find(kResultAddress);
  if (found != outcome.memory.end())
    result.word = found->second;
  else if (result.fault.empty())
    result.fault = "no result stored";
  return result;
}

inline MachineRun runResult(const ResultPtr& result, const std::map<int32_t, uint32_t>& inputs) {
  return execute(prepare(result), inputs);
}

inline uint32_t word(int64_t value) { return static_cast<uint32_t>(value); }

}  // namespace compiler_logic_bench
}  // namespace quelmar
