#pragma once
// What the tests of the arithmetic and assignment operators share: a compiler with its
// own wavetable and a root scope, operand results made by hand, the records as listing
// text, and the register machine of the optimizer's tests extended by the one-bit shift.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ListingText.h"
#include "AWGCompilerConfig.h"
#include "AWGAssemblerTables.h"
#include "AsmCommands.h"
#include "Compiler.h"
#include "Constants.h"
#include "EvalResults.h"
#include "Node.h"
#include "OptimizerTestMachine.h"
#include "Resources.h"
#include "Signal.h"
#include "Value.h"
#include "VarType.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_operator_bench {

using ResultPtr = Compiler::ResultPtr;

/// The opcode words the tests name, spelled out here rather than taken from the builders.
constexpr uint32_t kOpcodeAddr = impl::opcode::kAddr;
constexpr uint32_t kOpcodeSsl = impl::opcode::kSsl;

struct OperatorBench {
  AWGCompilerConfig config;
  DeviceConstants constants = getDeviceConstants(DeviceType::VRZ);
  std::shared_ptr<Wavetable> wavetable = std::make_shared<Wavetable>(&constants, 0, 0, "");
  Compiler compiler{&config, &constants, wavetable};
  /// Made after the compiler: a root scope restarts the register numbering at 1.
  std::shared_ptr<Resources> scope = std::make_shared<Resources>("global", config, compiler.sharedContext());

  /// Takes registers until the next one handed out is next.
  void nextRegisterIs(int32_t next) {
    int32_t taken = 0;
    while (taken < next - 1) taken = scope->newRegister();
    ASSERT_EQ(taken, next - 1) << "the register counter was past " << next;
  }

  static ResultPtr entry(VarType type, ValueType kind, const Value& value, int32_t reg, const std::string& text = "") {
    auto result = std::make_shared<EvalResults>();
    result->setValueRegisterResult(type, kind, value, reg);
    result->text = text;
    return result;
  }
  static ResultPtr var(int32_t reg, const std::string& text = "x") {
    return entry(VAR_TYPE_VAR, VALUE_TYPE_NONE, Value(), reg, text);
  }
  static ResultPtr number(double value, VarType type = VAR_TYPE_CONST, ValueType kind = VALUE_TYPE_NONE,
                          const std::string& text = "") {
    return entry(type, kind, Value(value), -1, text);
  }
  static ResultPtr string(const std::string& text, ValueType kind = VALUE_TYPE_NONE) {
    return entry(VAR_TYPE_STRING, kind, Value(text), -1, text);
  }
  static ResultPtr empty() { return std::make_shared<EvalResults>(); }
  /// A list result: two entries, no type.
  static ResultPtr pair() {
    auto result = number(1.0);
    result->values.push_back(result->values.front());
    return result;
  }

  /// A generated waveform of these samples (one channel unless said) as a wave operand.
  ResultPtr wave(const std::vector<double>& samples, uint16_t channels = 1, ValueType kind = VALUE_TYPE_NONE) {
    std::shared_ptr<Waveform> waveform = wavetable->newGeneratedWaveform(Signal(samples, channels), "bench", {});
    auto result = entry(VAR_TYPE_WAVE, kind, Value(waveform->name), -1, waveform->name);
    result->waveform = waveform;
    return result;
  }

  /// "kind@line:text" per message.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const CompilerMessage& m : compiler.messages())
      out.push_back(std::to_string(m.kind) + "@" + std::to_string(m.line) + ":" + m.text);
    return out;
  }
};

/// The records as listing text without the leading tab; a setvar pseudo-record as
/// "setvar R<register>", any other pseudo-record as "-".
inline std::vector<std::string> listing(const std::vector<AsmEntry>& code) {
  return listing_text::listingLines(code, [](const AsmEntry& entry) -> std::optional<std::string> {
    if (entry.instruction.opcode != kOpcodeNone) return std::nullopt;
    return entry.node && entry.node->kind == kNodeSetVar ? "setvar R" + std::to_string(entry.node->valueRegister)
                                                         : std::string("-");
  });
}

/// "VARTYPE VALUETYPE TAG value R<reg>" of a result's single entry, or "none" / "N entries".
inline std::string describe(const ResultPtr& result) {
  if (!result) return "null";
  if (result->values.size() != 1) return std::to_string(result->values.size()) + " entries";
  const EvalResultValue& e = result->values.front();
  static const char* const kTags[] = {"NONE", "INT", "UINT", "BOOL", "DOUBLE", "STRING"};
  std::string text = varTypeToString(e.varType) + " " + valueTypeToString(e.valueType) + " " + kTags[e.value.tag()];
  if (e.value.tag() != Value::NONE) text += " " + e.value.toString();
  return text + " R" + std::to_string(e.reg);
}

/// Where the machine programs read their inputs: input k at kInputAddress + k.
constexpr int32_t kInputAddress = 100;

/// A program on the register machine: each register of inputs loaded with its input, the
/// records, and every register of stored written to the addresses 1, 2, ...
/// The machine has no one-bit shift; SSL Ra is run as ADDR Ra, Ra, which doubles Ra
/// modulo 2^32 just as the shift does.
inline std::vector<AsmEntry> machineProgram(const std::vector<int32_t>& inputs, const std::vector<AsmEntry>& code,
                                            const std::vector<int32_t>& stored) {
  std::vector<AsmEntry> program;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    program.push_back(optimizer_test::parseEntry("ld R" + std::to_string(inputs[k]) + ", " +
                                                 std::to_string(kInputAddress + static_cast<int32_t>(k))));
  }
  for (AsmEntry entry : code) {
    if (entry.instruction.opcode == kOpcodeSsl) {
      entry.instruction.opcode = kOpcodeAddr;
      entry.instruction.reg1 = entry.instruction.reg3;
    }
    program.push_back(entry);
  }
  for (std::size_t k = 0; k < stored.size(); ++k) {
    program.push_back(optimizer_test::parseEntry("st R" + std::to_string(stored[k]) + ", " + std::to_string(k + 1)));
  }
  return program;
}

/// The values the stores of a run left, in order; a run that faults fails the test.
inline std::vector<uint32_t> runOn(const std::vector<AsmEntry>& program, const std::vector<uint32_t>& inputs,
                                   std::size_t storeCount) {
  std::map<int32_t, uint32_t> memory;
  for (std::size_t k = 0; k < inputs.size(); ++k) memory[kInputAddress + static_cast<int32_t>(k)] = inputs[k];
  const optimizer_test::Outcome outcome = optimizer_test::runProgram(program, memory);
  std::vector<uint32_t> values;
  if (!outcome.fault.empty()) {
    ADD_FAILURE() << outcome.fault << "\n" << optimizer_test::renderText(program);
    return values;
  }
  for (std::size_t k = 1; k <= storeCount; ++k) {
    const auto found = outcome.memory.find(static_cast<int32_t>(k));
    values.push_back(found == outcome.memory.end() ? 0xdeadbeef : found->second);
  }
  return values;
}

}  // namespace compiler_operator_bench
}  // namespace quelmar
