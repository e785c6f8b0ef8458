// Compile time of large sequencer programs of the kind users write: register arithmetic,
// branches, device loops, short compile-time loops, built-in calls, a few waveforms and
// plays, and small helper functions called from many places, repeated to 1,000, 10,000
// and 100,000 lines. The whole compilation (parse, evaluation, load planning,
// optimisation) runs for each device type with the AWG module's settings; the parse of
// the same text alone runs beside it as the yardstick. The time per line is the counter
// to compare across lengths: it stays flat when no step grows faster than the program.
// The sample programs of the test corpus that make waveforms are compiled whole too,
// again beside their parse.
// Beside them, one and two compilations at once on threads of their own: the wall time
// of two at once is about that of one when compilations share nothing.
// Last, a switch of 50,000 cases timed by turns with a straight-line program of as many
// statements, both compiled through the facade to the error that they do not fit.
// QM_BENCH_QUICK=1 (the short CI run) stops at 5,000 lines and 2,000 cases.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AWGCompiler.h"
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
    const std::vector<Assembler> output = compiler.compile(text).records;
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

/// Seconds per line, shown with its prefix ("21.3us"): flat across lengths when the
/// compilation grows linearly.
benchmark::Counter perLine(const std::string& text) {
  return benchmark::Counter(static_cast<double>(countLines(text)),
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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
  state.counters["time/line"] = perLine(text);
  state.counters["instructions"] = static_cast<double>(instructions);
}

void parseProgramText(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    ParserState parser;
    Expression::Ptr_t root;
    const ParseResult result = parseProgram(text, root, parser);
    if (result != PARSE_ACCEPTED || !root) {
      state.SkipWithError("the program does not parse");
      return;
    }
    benchmark::DoNotOptimize(root.get());
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(countLines(text)), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["time/line"] = perLine(text);
}

// The programs are generated before the timed loop.
void BM_CompileVrz(benchmark::State& state) {
  compileProgram(state, DeviceType::VRZ, programOfLength(static_cast<int>(state.range(0))));
}
void BM_CompileTorva(benchmark::State& state) {
  compileProgram(state, DeviceType::TORVA, programOfLength(static_cast<int>(state.range(0))));
}
void BM_ParseOnly(benchmark::State& state) {
  parseProgramText(state, programOfLength(static_cast<int>(state.range(0))));
}

bool quickRun() {
  const char* quick = std::getenv("QM_BENCH_QUICK");
  return quick && std::string(quick) == "1";
}

void programLengths(benchmark::internal::Benchmark* bench) {
  const std::vector<int> lengths = quickRun() ? std::vector<int>{1000, 5000} : std::vector<int>{1000, 10000, 100000};
  for (int lines : lengths) bench->Arg(lines);
}

/// Whole compilations of the same program on as many threads at once as the argument
/// says (1 or 2), each with a compiler of its own, as AWG modules of two devices compile:
/// the wall time of two at once stands beside the wall time of one.
void BM_CompileSideBySide(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string& text = programOfLength(quickRun() ? 5000 : 20000);
  const AWGCompilerConfig config = moduleCompilerConfig(DeviceType::TORVA);
  const DeviceConstants constants = getDeviceConstants(DeviceType::TORVA);
  for (auto _ : state) {
    std::vector<std::string> failures(static_cast<std::size_t>(count));
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
      threads.emplace_back([&, t] {
        std::size_t instructions = 0;
        failures[static_cast<std::size_t>(t)] = compileOnce(text, config, constants, instructions);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) {
      if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
      }
    }
  }
  state.counters["compilations/s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["lines"] = static_cast<double>(countLines(text));
}

BENCHMARK(BM_CompileSideBySide)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileVrz)->Apply(programLengths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileTorva)->Apply(programLengths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnly)->Apply(programLengths)->Unit(benchmark::kMillisecond);

/// A switch of `cases` cases on a register; with statements, each case holds one. A case
/// label is a statement of its own, so the switch holds `cases` statements without them
/// and twice as many with them.
std::string switchProgram(int cases, bool withStatements) {
  std::string program = "var x = getUserReg(0);\nswitch (x) {\n";
  for (int k = 0; k < cases; ++k) {
    const std::string n = std::to_string(k);
    program += withStatements ? "  case " + n + ": setUserReg(1, " + n + ");\n" : "  case " + n + ":\n";
  }
  return program + "    setUserReg(1, 0);\n  default:\n    setUserReg(1, 1);\n}\n";
}

/// `statements` statements of the kind a case of switchProgram holds, one after the other.
std::string straightProgram(int statements) {
  std::string program = "var x = getUserReg(0);\n";
  for (int k = 0; k < statements; ++k) program += "setUserReg(1, " + std::to_string(k) + ");\n";
  return program;
}

/// Seconds of one compilation through the facade, as the AWG module compiles. The
/// programs are far beyond a device's instruction memory: the compilation must end with
/// exactly that error, so that the time is that of the whole road to the image.
double facadeSeconds(const AWGCompilerConfig& config, const std::string& text, std::string& failure) {
  AWGCompiler facade(config);
  const auto start = std::chrono::steady_clock::now();
  try {
    facade.compileString(text);
    failure = "compiled, but a program this large must not fit";
  } catch (const std::exception&) {
    if (facade.getMessageText().find("program is too large to fit into memory") == std::string::npos)
      failure = facade.getMessageText().substr(0, 300);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// A switch of range(0) cases (range(1): with a statement in each) compiled by turns
/// with a straight-line program of as many statements: the counters are the least seconds
/// of each over the rounds and their ratio, which stays near 1 where the switch compiles
/// in time linear in its cases (a switch of 50,000 cases used to take over 20 s).
void BM_SwitchBesideStraight(benchmark::State& state, DeviceType type) {
  const int cases = static_cast<int>(state.range(0));
  const bool withStatements = state.range(1) != 0;
  const AWGCompilerConfig config = moduleCompilerConfig(type);
  const std::string switchText = switchProgram(cases, withStatements);
  const std::string straightText = straightProgram(withStatements ? 2 * cases : cases);
  double switchSeconds = std::numeric_limits<double>::infinity();
  double straightSeconds = std::numeric_limits<double>::infinity();
  std::string failure;
  for (auto _ : state) {
    switchSeconds = std::min(switchSeconds, facadeSeconds(config, switchText, failure));
    if (failure.empty()) straightSeconds = std::min(straightSeconds, facadeSeconds(config, straightText, failure));
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
  }
  state.counters["switch_s"] = switchSeconds;
  state.counters["straight_s"] = straightSeconds;
  state.counters["ratio"] = switchSeconds / straightSeconds;
}

void switchSizes(benchmark::internal::Benchmark* bench) {
  const int cases = quickRun() ? 2000 : 50000;
  for (int withStatements : {0, 1}) bench->Args({cases, withStatements});
  bench->ArgNames({"cases", "statements"});
  // Three rounds by turns: the first compilation of a process meets a cold heap.
  bench->Iterations(quickRun() ? 1 : 3);
}

BENCHMARK_CAPTURE(BM_SwitchBesideStraight, Vrz, DeviceType::VRZ)->Apply(switchSizes)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SwitchBesideStraight, Torva, DeviceType::TORVA)->Apply(switchSizes)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

/// A sample program of the corpus and the device types it is written for (a "// device:"
/// line among its first comments names the only one).
struct CorpusProgram {
  std::string name;
  std::string text;
  std::vector<DeviceType> devices;
};

std::vector<DeviceType> programDevices(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line) && line.rfind("//", 0) == 0;) {
    if (line.find("device:") == std::string::npos) continue;
    if (line.find("TORVA") != std::string::npos) return {DeviceType::TORVA};
    if (line.find("VRZ") != std::string::npos) return {DeviceType::VRZ};
  }
  return {DeviceType::VRZ, DeviceType::TORVA};
}

/// The corpus programs that declare a waveform.
std::vector<CorpusProgram> waveformPrograms() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(QM_SEQUENCER_CORPUS))
    if (entry.is_regular_file() && entry.path().extension() == ".seq") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  const std::regex declaration(R"((^|\n)\s*wave\s+\w+)");
  std::vector<CorpusProgram> programs;
  for (const auto& path : paths) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    if (std::regex_search(text, declaration)) programs.push_back({path.stem().string(), text, programDevices(text)});
  }
  return programs;
}

std::string deviceName(DeviceType type) { return type == DeviceType::VRZ ? "Vrz" : "Torva"; }

const bool corpusRegistered = [] {
  for (const CorpusProgram& program : waveformPrograms()) {
    for (DeviceType type : program.devices) {
      benchmark::RegisterBenchmark(("BM_CorpusCompile" + deviceName(type) + "/" + program.name).c_str(),
                                   [program, type](benchmark::State& state) {
                                     compileProgram(state, type, program.text);
                                   })
          ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark(("BM_CorpusParseOnly/" + program.name).c_str(),
                                 [program](benchmark::State& state) { parseProgramText(state, program.text); })
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace compile_bench
}  // namespace quelmar
