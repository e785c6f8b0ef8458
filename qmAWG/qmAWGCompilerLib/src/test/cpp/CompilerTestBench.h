#pragma once
// A compiler on a one-core VRZ configuration with a root scope, for tests that evaluate
// program text or hand-built syntax trees, and the builders of such trees.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AWGCompilerConfig.h"
#include "Compiler.h"
#include "Constants.h"
#include "Expression.h"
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
