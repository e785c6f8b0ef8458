#pragma once
// What the built-in functions' tests share: a compiler's worth of services for one device
// type, arguments as the compiler core hands them over, and the checks of results and
// refusals.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ListingText.h"
#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "Constants.h"
#include "CustomFunctions.h"
#include "Resources.h"
#include "Value.h"
#include "WaveformGenerator.h"
#include "Wavetable.h"

namespace quelmar {
namespace custom_functions_test_bench {

using Texts = std::vector<std::string>;

/// The services a compiler gives its built-ins, with a fresh root scope (so registers are
/// handed out from 1 again) and every warning collected.
struct Bench {
  explicit Bench(DeviceType type = DeviceType::VRZ) : config(configFor(type)), constants(getDeviceConstants(type)) {}

  static AWGCompilerConfig configFor(DeviceType type) {
    AWGCompilerConfig config;
    config.deviceType = type;
    config.coreCount = 1;
    // Two output channels and four auxiliary outputs per core, as the devices have.
    config.configWord = 0x40002;
    return config;
  }

  AWGCompilerConfig config;
  DeviceConstants constants;
  Texts warnings;
  std::function<void(const std::string&)> warn = [this](const std::string& text) { warnings.push_back(text); };
  std::shared_ptr<Wavetable> wavetable = std::make_shared<Wavetable>(&constants, 0, 0, "");
  std::shared_ptr<WaveformGenerator> generator = std::make_shared<WaveformGenerator>(wavetable, warn);
  std::shared_ptr<AsmCommands> commands = std::make_shared<AsmCommands>(config.deviceType, warn, generator->sharedContext());
  CustomFunctions functions{&config, &constants, wavetable, generator, commands, warn};
  // Made last: the root scope restarts the register numbering.
  std::shared_ptr<Resources> scope = std::make_shared<Resources>("global", config, commands->sharedContext());

  CustomFunctions::Result call(const std::string& name, const CustomFunctions::Arguments& args) {
    return functions.call(name, args, scope);
  }

  /// A generated waveform of samples frames... with these channels.
  std::shared_ptr<Waveform> waveform(std::size_t samples, uint16_t channels) {
    return wavetable->newGeneratedWaveform(Signal(std::vector<double>(samples, 0.25), channels), "bench", {});
  }
};

/// Waveforms of a bench under short labels, so that tables can name them: an argument whose
/// text is "$label" stands for the labelled waveform's table name.
struct Labels {
  std::map<std::string, std::string> names;   // label -> table name
  std::map<std::string, std::string> labels;  // table name -> label

  void add(const std::string& label, const std::shared_ptr<Waveform>& waveform) {
    names[label] = waveform->name;
    labels[waveform->name] = label;
  }
  CustomFunctions::Arguments resolve(CustomFunctions::Arguments args) const {
    for (EvalResultValue& argument : args) {
      if (argument.value.tag() != Value::STRING) continue;
      const std::string text = argument.value.toString();
      if (!text.empty() && text[0] == '$') argument.value = Value(names.at(text.substr(1)));
    }
    return args;
  }
  /// The label of a waveform; a combination as its function with the labels combined;
  /// "-" for none.
  std::string of(const std::shared_ptr<Waveform>& waveform) const {
    if (!waveform) return "-";
    const auto found = labels.find(waveform->name);
    if (found != labels.end()) return found->second;
    std::string text = waveform->generator + "(";
    for (std::size_t k = 0; k < waveform->arguments.size(); ++k) {
      const std::string name = waveform->arguments[k].toString();
      const auto label = labels.find(name);
      text += (k ? "," : "") + (label != labels.end() ? label->second : name);
    }
    return text + ")";
  }
};

/// Both device types, for tests that hold for either.
constexpr DeviceType kDeviceTypes[] = {DeviceType::VRZ, DeviceType::TORVA};

inline const char* deviceName(DeviceType type) { return type == DeviceType::VRZ ? "VRZ" : "TORVA"; }

// Arguments as the compiler core evaluates them.
inline EvalResultValue constArg(double number, ValueType kind = VALUE_TYPE_NONE) {
  return EvalResultValue(VAR_TYPE_CONST, kind, Value(number), -1);
}
inline EvalResultValue cvarArg(double number) {
  return EvalResultValue(VAR_TYPE_CVAR, VALUE_TYPE_NONE, Value(number), -1);
}
inline EvalResultValue varArg(int32_t reg, ValueType kind = VALUE_TYPE_NONE) {
  return EvalResultValue(VAR_TYPE_VAR, kind, Value(), reg);
}
inline EvalResultValue stringArg(const std::string& text) {
  return EvalResultValue(VAR_TYPE_STRING, VALUE_TYPE_NONE, Value(text), -1);
}
inline EvalResultValue waveArg(const std::string& name, ValueType kind = VALUE_TYPE_NONE) {
  return EvalResultValue(VAR_TYPE_WAVE, kind, Value(name), -1);
}

/// The assembler text of each entry, without the leading tab.
inline Texts texts(const std::vector<AsmEntry>& entries) { return listing_text::listingLines(entries); }

/// What a refusal of a built-in is: its class, text and (for a value error) index.
enum class Refusal { Function, Value };

struct Expected {
  Refusal kind;
  std::string message;
  uint64_t index = 0;
};

/// Runs call and checks that it is refused exactly as expected.
inline void expectRefusal(const std::function<void()>& call, const Expected& expected) {
  SCOPED_TRACE(expected.message);
  try {
    call();
    ADD_FAILURE() << "no refusal";
  } catch (const CustomFunctionsValueException& e) {
    EXPECT_EQ(expected.kind, Refusal::Value) << e.what();
    EXPECT_EQ(std::string(e.what()), expected.message);
    EXPECT_EQ(e.argumentIndex(), expected.index);
  } catch (const CustomFunctionsException& e) {
    EXPECT_EQ(expected.kind, Refusal::Function) << e.what();
    EXPECT_EQ(std::string(e.what()), expected.message);
  }
}

inline Expected refused(std::string message) { return {Refusal::Function, std::move(message), 0}; }
inline Expected refusedValue(std::string message, uint64_t index) {
  return {Refusal::Value, std::move(message), index};
}

/// What a call returns: "void", "none" (no entry) or "var R<n>".
inline std::string shapeOf(const EvalResults& results) {
  if (results.values.empty()) return "none";
  if (results.values.size() != 1) return "several";
  const EvalResultValue& value = results.values[0];
  if (value.varType == VAR_TYPE_VOID && value.reg == -1) return "void";
  if (value.varType == VAR_TYPE_VAR) return "var R" + std::to_string(value.reg);
  return "other";
}

/// One accepted call: the records and the result on each device type. An empty VRZ or
/// TORVA column means the call is refused there (with message 58).
struct Case {
  const char* name;
  const char* function;
  CustomFunctions::Arguments args;
  Texts vrz;
  Texts torva;
  const char* shape;
};

inline void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (DeviceType type : kDeviceTypes) {
      SCOPED_TRACE(std::string(c.name) + " on " + deviceName(type));
      const Texts& expected = type == DeviceType::VRZ ? c.vrz : c.torva;
      Bench bench(type);
      if (expected.empty()) {
        expectRefusal(
            [&] { bench.call(c.function, c.args); },
            refused("function '" + std::string(c.function) + "' not supported on " + deviceName(type) + " devices"));
        continue;
      }
      const auto results = bench.call(c.function, c.args);
      EXPECT_EQ(texts(results->code), expected);
      EXPECT_EQ(shapeOf(*results), c.shape);
      EXPECT_TRUE(bench.warnings.empty());
    }
  }
}

struct RefusalCase {
  const char* function;
  CustomFunctions::Arguments args;
  Expected expected;
};

inline void runRefusals(DeviceType type, const std::vector<RefusalCase>& cases) {
  for (const RefusalCase& c : cases) {
    Bench bench(type);
    expectRefusal([&] { bench.call(c.function, c.args); }, c.expected);
  }
}

}  // namespace custom_functions_test_bench
}  // namespace quelmar
