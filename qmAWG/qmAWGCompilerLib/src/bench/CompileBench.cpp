// Compile time of a large sequencer program of the kind users write: ten thousand lines
// of register arithmetic, branches, device loops, short compile-time loops, built-in
// calls, a few waveforms and plays, and small helper functions called from many places.
// The whole compilation (parse, evaluation, load planning, optimisation) runs for each
// device type with the AWG module's settings; the parse of the same text alone runs
// beside it as the yardstick. Lines per second is the counter to compare.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AWGCompilerConfig.h"
#include "Compiler.h"
#include "CompilerExceptions.h"
#include "Constants.h"
#include "Expression.h"
#include "ParserState.h"
#include "SequencerParse.h"
#include "Wavetable.h"

namespace quelmar {
namespace compile_bench {

constexpr int kTargetLines = 10000;

/// One stretch of the program body; the generator cycles through them. Each uses the
/// shared variables of the prologue, so the registers in use stay bounded however long
/// the program grows.
std::string block(int index) {
  const std::string n = std::to_string(index);
  switch (index % 8) {
    case 0:
      return "acc = acc + getDIO() * 3;\n"
             "acc = acc - (acc & 0xFF);\n"
             "level = (acc >> 2) + " + n + ";\n"
             "mark(level);\n";
    case 1:
      return "if (level > " + n + ") {\n"
             "  level = level - 50;\n"
             "  setTrigger(1);\n"
             "} else {\n"
             "  level += 7;\n"
             "  setTrigger(0);\n"
             "}\n";
    case 2:
      return "for (i = 0; i < 4; i++) {\n"
             "  setDIO(i + level);\n"
             "  wait(10);\n"
             "}\n";
    case 3:
      return "for (k = 0; k < 3; k++) {\n"
             "  setUserReg(k, level + k * " + n + ");\n"
             "}\n";
    case 4:
      return "waitTrigger(1, 1);\n"
             "acc = scaledSum(acc, 3);\n"
             "setUserReg(4, acc);\n"
             "wait(100);\n";
    case 5:
      return "switch (getUserReg(1)) {\n"
             "  case 0: level = 1;\n"
             "  case 1: level = 2;\n"
             "  default: level = 3;\n"
             "}\n";
    case 6:
      return "repeat (2) {\n"
             "  acc = acc + level;\n"
             "}\n"
             "mark(acc > 1000 ? acc - 1000 : acc);\n";
    default:
      // Plays only every so often: a few waveforms, played from a handful of places.
      if (index % 48 == 7) return "pulseAndWait(level);\nplayWave(readout, readout);\nwaitWave();\n";
      return "level = clampHigh(level, 4000);\n";
  }
}

int countLines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

std::string generateProgram(int targetLines) {
  std::string program =
      "// Generated: the compile benchmark's program.\n"
      "const LENGTH = 256;\n"
      "wave pulse = gauss(LENGTH, 1.0, LENGTH / 2, LENGTH / 8);\n"
      "wave readout = ones(2 * LENGTH) * 0.5;\n"
      "var acc = 0;\n"
      "var level = 0;\n"
      "var i;\n"
      "cvar k;\n"
      "void mark(var v) {\n"
      "  setDIO(v);\n"
      "}\n"
      "var scaledSum(var a, const factor) {\n"
      "  return a * factor + 1;\n"
      "}\n"
      "var clampHigh(var v, const limit) {\n"
      "  if (v > limit) {\n"
      "    return limit;\n"
      "  }\n"
      "  return v;\n"
      "}\n"
      "void pulseAndWait(var delay) {\n"
      "  playWave(pulse);\n"
      "  wait(delay);\n"
      "}\n";
  int lines = countLines(program);
  for (int index = 0; lines < targetLines; ++index) {
    const std::string next = block(index);
    lines += countLines(next);
    program += next;
  }
  return program;
}

const std::string& program() {
  static const std::string text = generateProgram(kTargetLines);
  return text;
}

/// The program of about `lines` lines; the sizes in use are kept, since each is generated
/// outside the timed loop and asked for again on every repetition.
const std::string& programOfLength(int lines) {
  static std::map<int, std::string> texts;
  auto found = texts.find(lines);
  if (found == texts.end()) found = texts.emplace(lines, generateProgram(lines)).first;
  return found->second;
}


/// One whole compilation as the module runs it: a fresh waveform table and compiler.
/// Returns the failure text, empty on success.
std::string compileOnce(const std::string& text, const AWGCompilerConfig& config, const DeviceConstants& constants,
                        std::size_t& instructions) {
  auto wavetable = std::make_shared<Wavetable>(&constants, config.memoryBase, config.cacheSize, config.cacheDirectory);
  Compiler compiler(&config, &constants, wavetable);
  try {
    const std::vector<Assembler> output = compiler.compile(text);
    instructions = output.size();
    benchmark::DoNotOptimize(output.data());
  } catch (const std::exception& e) {
    // The first few errors say what is wrong; the generated program repeats itself.
    std::string failure = e.what();
    int listed = 0;
    for (const CompilerMessage& m : compiler.messages())
      if (m.kind == CompilerMessage::ERROR && listed++ < 3) failure += "; line " + std::to_string(m.line) + ": " + m.text;
    return failure;
  }
  return std::string();
}

void compileProgram(benchmark::State& state, DeviceType type, const std::string& text) {
  const AWGCompilerConfig config = moduleCompilerConfig(type);
  const DeviceConstants constants = getDeviceConstants(type);
  std::size_t instructions = 0;
  for (auto _ : state) {
    // A program that does not compile would time the error path: refuse to report it.
    // One compile takes seconds, so the check costs nothing measurable.
    const std::string failure = compileOnce(text, config, constants, instructions);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(countLines(text)), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["instructions"] = static_cast<double>(instructions);
}

// The program is generated before the timed loop.
void BM_CompileVrz(benchmark::State& state) { compileProgram(state, DeviceType::VRZ, program()); }
void BM_CompileTorva(benchmark::State& state) { compileProgram(state, DeviceType::TORVA, program()); }

// The same compilation at several program lengths: time per line should stay about flat
// as the program grows.
void BM_CompileVrzLines(benchmark::State& state) {
  compileProgram(state, DeviceType::VRZ, programOfLength(static_cast<int>(state.range(0))));
}
void BM_CompileTorvaLines(benchmark::State& state) {
  compileProgram(state, DeviceType::TORVA, programOfLength(static_cast<int>(state.range(0))));
}

void BM_ParseOnly(benchmark::State& state) {
  const std::string& text = program();
  for (auto _ : state) {
    resetParser();
    Expression::Ptr_t root;
    const ParseResult result = parseProgram(text, root);
    if (result != PARSE_ACCEPTED || !root) {
      state.SkipWithError("the generated program does not parse");
      return;
    }
    benchmark::DoNotOptimize(root.get());
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(countLines(text)), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_CompileVrz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileTorva)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileVrzLines)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileTorvaLines)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace compile_bench
}  // namespace quelmar
