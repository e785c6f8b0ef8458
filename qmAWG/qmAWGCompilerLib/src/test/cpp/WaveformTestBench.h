#pragma once
// What the waveform functions' tests share: arguments as a program passes them, a
// generator over its own table that collects its warnings, and the checks of results and
// refusals.
#include "Constants.h"
#include "Signal.h"
#include "Value.h"
#include "WaveformGenerator.h"
#include "Wavetable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace waveform_test_bench {

inline Value arg(int number) { return Value(static_cast<int32_t>(number)); }
inline Value arg(double number) { return Value(number); }
inline Value arg(bool flag) { return Value(flag); }
inline Value arg(const char* text) { return Value(text); }

template <class... T>
std::vector<Value> args(T... values) {
  return {arg(values)...};
}

inline const DeviceConstants& vrzConstants() {
  static const DeviceConstants constants = getDeviceConstants(DeviceType::VRZ);
  return constants;
}

/// A generator over its own table, collecting the warnings it gives.
struct Bench {
  std::shared_ptr<Wavetable> table = std::make_shared<Wavetable>(&vrzConstants(), 0, 0, "");
  std::vector<std::string> warnings;
  WaveformGenerator generator{table, [this](const std::string& text) { warnings.push_back(text); }};

  /// Runs the table's entry of that name directly, as the generator's call does.
  Signal run(const std::string& name, const std::vector<Value>& arguments) {
    for (const auto& entry : WaveformGenerator::functionTable()) {
      if (name == entry.name) return (generator.*entry.member)(arguments);
    }
    ADD_FAILURE() << "no waveform function " << name;
    return Signal();
  }

  /// Registers a waveform holding exactly this signal; returns its name as an argument.
  Value waveOf(const Signal& signal) { return Value(table->newGeneratedWaveform(signal, "bench", {})->name); }
  /// Registers a waveform of these samples and markers (usage: the markers' OR per channel
  /// unless given).
  Value wave(std::vector<double> samples, uint16_t channels = 1, std::vector<uint8_t> markers = {},
             std::vector<uint8_t> usage = {}) {
    markers.resize(samples.size(), 0);
    if (usage.empty()) {
      usage.assign(channels, 0);
      for (std::size_t k = 0; k < markers.size() && channels != 0; ++k) usage[k % channels] |= markers[k];
    }
    return waveOf(Signal(samples, markers, usage, channels));
  }
};

inline void expectSignal(const Signal& signal, const std::vector<double>& samples, const std::vector<uint8_t>& markers,
                         const std::vector<uint8_t>& usage, uint16_t channels) {
  EXPECT_EQ(signal.samples, samples);
  EXPECT_EQ(signal.markers, markers);
  EXPECT_EQ(signal.markerUsage, usage);
  EXPECT_EQ(signal.channels, channels);
}

inline void expectValueError(const std::function<void()>& call, const std::string& message, int64_t index) {
  try {
    call();
    ADD_FAILURE() << "expected a value error: " << message;
  } catch (const WaveformGeneratorValueException& e) {
    EXPECT_EQ(std::string(e.what()), message);
    EXPECT_EQ(e.argumentIndex(), index) << message;
  }
}

inline void expectGeneratorError(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "expected a generator error: " << message;
  } catch (const WaveformGeneratorException& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

/// One refusal of a waveform function: its kind, text and, for a value error, the
/// argument it names.
enum class Error { Generator, Value };

struct ErrorCase {
  const char* function;
  std::vector<Value> arguments;
  Error kind;
  std::string message;
  int64_t index;  // of a value error
};

inline void expectError(const ErrorCase& c) {
  SCOPED_TRACE(c.message);
  Bench bench;
  try {
    bench.run(c.function, c.arguments);
    ADD_FAILURE() << "no error";
  } catch (const WaveformGeneratorValueException& e) {
    EXPECT_EQ(c.kind, Error::Value) << e.what();
    EXPECT_EQ(std::string(e.what()), c.message);
    EXPECT_EQ(e.argumentIndex(), c.index);
  } catch (const WaveformGeneratorException& e) {
    EXPECT_EQ(c.kind, Error::Generator) << e.what();
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

}  // namespace waveform_test_bench
}  // namespace quelmar
