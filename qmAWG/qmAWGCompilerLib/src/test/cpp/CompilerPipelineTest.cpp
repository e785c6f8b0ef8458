// The compile pipeline as a whole: parse failures, the failures that end an evaluation,
// cancellation, the shape of a compiled program (run on the test register machine), the
// source comments, the listing, the tree dump and the line-number table.
#include <gtest/gtest.h>

#include <algorithm>

#include <boost/numeric/conversion/converter_policies.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "AWGCompilerConfig.h"
#include "AWGAssemblerTables.h"
#include "AsmCommands.h"
#include "CompileCancelCallback.h"
#include "CompileProgressCallback.h"
#include "CompileContext.h"
#include "Compiler.h"
#include "CompilerTestBench.h"
#include "CompilerExceptions.h"
#include "Constants.h"
#include "Expression.h"
#include "Node.h"
#include "OptimizerTestMachine.h"
#include "ParserState.h"
#include "ProgramReport.h"
#include "Wavetable.h"

namespace quelmar {

/// The compiler's state a test sets up by hand.
struct CompilerTestAccess {
  static std::vector<AsmEntry>& entries(Compiler& compiler) { return compiler.m_entries; }
  static std::vector<std::string>& sourceLines(Compiler& compiler) { return compiler.m_sourceLines; }
  static void finishEntries(Compiler& compiler) { compiler.finishEntries(); }
  static const std::vector<std::string>& returnLabels(const Compiler& compiler) { return compiler.m_returnLabels; }
};

namespace compiler_pipeline_test {

using compiler_test_bench::kOpcodeCwvf;
using compiler_test_bench::kOpcodeNop;
using compiler_test_bench::kOpcodeWwvf;
using compiler_test_bench::runnable;
constexpr uint32_t kOpcodeEnd = impl::opcode::kEnd;

// Bench holds everything a Compiler is built from. The compiler itself is only made on the first
// call to compiler(), so a test may still change config fields such as coreCount, configWord or
// dumpFlags after constructing the bench.
struct Bench {
  // A VRZ device with optimizer passes 0xFF is the default. Tests that check the plain layout of
  // the output pass 0 instead.
  explicit Bench(DeviceType type = DeviceType::VRZ, uint64_t passes = 0xFF) {
    config.deviceType = type;
    config.coreCount = 1;
    config.optimizerPasses = passes;
    config.sizeLimit = 131072;
  }
  AWGCompilerConfig config;
  // Default member initializers run before the constructor body sets deviceType, so this first
  // fetch uses the config's default type. compiler() fetches the constants again for the type that
  // is actually set.
  DeviceConstants constants = getDeviceConstants(config.deviceType);
  // The wavetable keeps a pointer to the constants member, which is reassigned in place and never
  // moved. It is also the very wavetable handed to the compiler, so a test can add waveforms to it
  // before compiling.
  std::shared_ptr<Wavetable> wavetable = std::make_shared<Wavetable>(&constants, 0, 0, "");
  std::unique_ptr<Compiler> made;

  // Builds the compiler once and returns the same instance on every later call. Every query after
  // a compile therefore reads that compile's state.
  Compiler& compiler() {
    if (!made) {
      constants = getDeviceConstants(config.deviceType);
      made = std::make_unique<Compiler>(&config, &constants, wavetable);
    }
    return *made;
  }
  // Formats each message as kind@line:text, with the kind as a number. Errors print as 0 and info
  // messages as 2, as the expectations below show, for example "0@3:no register".
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const CompilerMessage& m : compiler().messages())
      out.push_back(std::to_string(m.kind) + "@" + std::to_string(m.line) + ":" + m.text);
    return out;
  }
  /// The CompilerException's text, or "" when compile returns.
  std::string failure(const std::string& program) {
    try {
      compiler().compile(program);
    } catch (const CompilerException& e) {
      return e.what();
    }
    return "";
  }
};

/// The device's two generations differ in the machine's eyes only by the wave memory
/// wait, which plays no part in what these programs store.

/// Answers false the first `calm` times, then throws what make throws.
class ThrowingCancel : public CompileCancelCallback {
 public:
  // calm is how many questions are answered before the thrower runs. For example, calm 2 answers
  // the first two with false and calls the thrower on the third and on every later one.
  ThrowingCancel(int calm, std::function<void()> thrower) : m_calm(calm), m_thrower(std::move(thrower)) {}
  // cancel() is const in the interface, so the call counter is mutable. If the thrower returns
  // without throwing, the answer is still false.
  bool cancel() const override {
    if (m_calls++ >= m_calm) m_thrower();
    return false;
  }

 private:
  int m_calm;
  std::function<void()> m_thrower;
  mutable int m_calls = 0;
};

// Answers false for the first calm questions and true from then on. With calm 0 the very first
// question already cancels.
class CancelAfter : public CompileCancelCallback {
 public:
  explicit CancelAfter(int calm) : m_calm(calm) {}
  bool cancel() const override { return m_calls++ >= m_calm; }

 private:
  int m_calm;
  mutable int m_calls = 0;
};

// Records every fraction reported, in order, so a test can compare the whole sequence.
class ProgressRecorder : public CompileProgressCallback {
 public:
  void onProgress(double fraction) override { seen.push_back(fraction); }
  std::vector<double> seen;
};

// Each kind of exception raised from inside the evaluation must be turned into a compiler message
// carrying its own text. The compile then fails with a fixed text chosen by the exception's kind.
TEST(CompilerPipeline, WhatEscapesTheEvaluationBecomesAMessageAndAFixedText) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    std::string message;
    std::string thrown;
  };
  // message is what the compiler stores, thrown is the text of the CompilerException that compile
  // raises. An exception that is not a std::exception, such as the int 42, still yields the
  // message "unexpected error".
  const std::vector<Case> cases = {
      {"resources", [] { throw ResourcesException("no register"); }, "no register", "Internal compiler error"},
      {"numeric", [] { throw boost::numeric::positive_overflow(); }, "bad numeric conversion: positive overflow",
       "Numeric error in sequence"},
      {"standard", [] { throw std::runtime_error("stop here"); }, "stop here", "Error in sequence"},
      {"compiler", [] { throw CompilerException("inner"); }, "inner", "Error in sequence"},
      {"anything else", [] { throw 42; }, "unexpected error", "Error in sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    // The first question comes after parsing, the second from the root's evaluation, the
    // third from its argument's, when the current line is the call's.
    auto cancel = std::make_shared<ThrowingCancel>(2, c.thrower);
    bench.compiler().setCancelCallback(cancel);
    EXPECT_EQ(bench.failure("\n\nsetDIO(1);"), c.thrown);
    EXPECT_EQ(bench.texts(), std::vector<std::string>{"0@3:" + c.message});
    // Unlike a syntax error, a failure during evaluation sets the error flag.
    EXPECT_TRUE(bench.compiler().errorOccurred());
  }
}

// An empty text, a line comment alone and a block comment alone hold no statements. Each must
// compile to no records and no messages, with progress reported only once, at 0.0.
TEST(CompilerPipeline, ProgramsWithoutStatementsGiveAnEmptyListAndNoMessage) {
  for (const char* program : {"", "// nothing\n", "/* nothing */"}) {
    SCOPED_TRACE(program);
    Bench bench;
    auto progress = std::make_shared<ProgressRecorder>();
    bench.compiler().setProgressCallback(progress);
    EXPECT_TRUE(bench.compiler().compile(program).records.empty());
    EXPECT_TRUE(bench.texts().empty());
    EXPECT_EQ(progress->seen, std::vector<double>{0.0});
  }
}

TEST(CompilerPipeline, SyntaxErrorFailsTheParseNotTheEvaluation) {
  Bench bench;
  EXPECT_EQ(bench.failure("setDIO(1);\nvar ;"), "Syntax error while parsing sequence");
  ASSERT_EQ(bench.compiler().messages().size(), 1u);
  EXPECT_EQ(bench.compiler().messages()[0].kind, CompilerMessage::ERROR);
  EXPECT_EQ(bench.compiler().messages()[0].line, 2);
  // A parse failure does not set the error flag.
  EXPECT_FALSE(bench.compiler().errorOccurred());
  // The front end's hook is the compiler's only while it parses.
  bench.compiler().context().parser().reportParserMessage(7, "after the parse");
  EXPECT_EQ(bench.compiler().messages().size(), 1u);
}

// The text is split at each newline and empty lines are kept. A text without a trailing newline
// gives no extra empty entry.
TEST(CompilerPipeline, ParseKeepsTheSourceLinesForTheComments) {
  Bench bench;
  ASSERT_TRUE(bench.compiler().parse("setDIO(1);\n\nsetDIO(2);"));
  EXPECT_EQ(CompilerTestAccess::sourceLines(bench.compiler()),
            (std::vector<std::string>{"setDIO(1);", "", "setDIO(2);"}));
}

TEST(CompilerPipeline, CaseOutsideASwitchEndsTheCompilation) {
  Bench bench;
  EXPECT_EQ(bench.failure("setDIO(1);\ncase 1:\nsetDIO(2);"), "Error in sequence");
  EXPECT_EQ(bench.texts(), std::vector<std::string>{"0@2:case should only be called out of a switch statment"});
}

TEST(CompilerPipeline, CancellationAfterParsingOrDuringEvaluationGivesAnEmptyList) {
  // Calm 0 cancels at the question after parsing, calm 1 at the root's evaluation, and calm 3 at
  // the fourth question, later in the evaluation. Each of these returns normally with no records
  // rather than throwing.
  for (int calm : {0, 1, 3}) {
    SCOPED_TRACE(calm);
    Bench bench;
    auto cancel = std::make_shared<CancelAfter>(calm);
    bench.compiler().setCancelCallback(cancel);
    EXPECT_TRUE(bench.compiler().compile("setDIO(1);\nsetDIO(2);\nsetDIO(3);").records.empty());
  }
}

TEST(CompilerPipeline, ErrorsOfTheEvaluationFailItAfterItsEnd) {
  Bench bench;
  // Both errors are collected: the first does not stop the evaluation.
  EXPECT_EQ(bench.failure("setDIO();\ncontinue;\nsetDIO(1);"), "Compiler error while evaluating sequence");
  EXPECT_EQ(bench.texts(), (std::vector<std::string>{
                               "0@1:function 'setDIO' expects a single const, cvar or var argument",
                               "0@2:continue statement is not supported"}));
}

// The compiled program: start-up records, the playback configuration of a program without
// uniform plays, start label, root record, code, WWVF, NOP, END.
TEST(CompilerPipeline, ProgramShapeByGeneration) {
  // Both generations are checked with optimizer passes 0, so the plain layout of the output is
  // kept.
  for (DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
    SCOPED_TRACE(static_cast<int>(type));
    Bench bench(type, 0);
    const std::vector<Assembler> output = bench.compiler().compile("setDIO(5);\nsetDIO(6);").records;
    AsmCommands reference(type, [](const std::string&) {});
    // The startup records come from a fresh AsmCommands for the same device type, whose message
    // callback ignores everything. The output must begin with exactly those records.
    const std::vector<AsmEntry> startup = reference.resetHandshake();
    // The five are the CWVF, the start label, at least one instruction of code, and the WWVF, NOP
    // and END at the tail.
    ASSERT_GE(output.size(), startup.size() + 5);
    for (std::size_t i = 0; i < startup.size(); ++i) EXPECT_EQ(output[i].toString(), startup[i].instruction.toString());
    EXPECT_EQ(output[startup.size()].opcode, kOpcodeCwvf);
    // The immediate is compared as a fixed value for a program that makes no uniform plays.
    EXPECT_EQ(output[startup.size()].immediates, (std::vector<int32_t>{0x4FFFC0}));
    EXPECT_EQ(output[startup.size() + 1].opcode, kOpcodeLabel);
    // rfind from position 0 is a prefix test: the label must begin with "start".
    EXPECT_EQ(output[startup.size() + 1].label.rfind("start", 0), 0u);
    EXPECT_EQ(output[output.size() - 3].opcode, kOpcodeWwvf);
    EXPECT_EQ(output[output.size() - 2].opcode, kOpcodeNop);
    EXPECT_EQ(output[output.size() - 1].opcode, kOpcodeEnd);
    // Empty records exist only in the entries and never reach the output.
    for (const Assembler& instruction : output) EXPECT_NE(instruction.opcode, kOpcodeNone);

    // The entries keep the root record: a load node carrying the start element.
    const std::vector<AsmEntry>& entries = bench.compiler().entries();
    const std::vector<Element>& elements = bench.compiler().report().elements();
    ASSERT_GE(elements.size(), 4u);
    EXPECT_EQ(elements.front().type, Element::START);
    EXPECT_EQ(elements.back().type, Element::END);
    // The entries keep the empty records that the output drops, so the root sits two past the
    // startup records: after the CWVF and the start label.
    const AsmEntry& root = entries[startup.size() + 2];
    EXPECT_EQ(root.instruction.opcode, kOpcodeNone);
    ASSERT_TRUE(root.node);
    EXPECT_EQ(root.node->kind, kNodeLoad);
    // The root carries the START element's id and the last entry carries the END element's id. The
    // statements' elements lie between them.
    EXPECT_EQ(root.elementId, elements.front().id);
    EXPECT_EQ(entries.back().elementId, elements.back().id);
    // An element's code is the statement's text without its semicolon.
    EXPECT_EQ(elements[1].code, "setDIO(5)");
    EXPECT_EQ(elements[2].code, "setDIO(6)");

    // The machine starts with no preset inputs. The DIO writes are the last two stores, both to
    // address 32.
    const optimizer_test::Outcome run = optimizer_test::runProgram(runnable(output), {});
    EXPECT_EQ(run.fault, "");
    ASSERT_GE(run.stores.size(), 2u);
    const std::vector<std::pair<int32_t, uint32_t>> dio(run.stores.end() - 2, run.stores.end());
    EXPECT_EQ(dio, (std::vector<std::pair<int32_t, uint32_t>>{{32, 5}, {32, 6}}));
    // The total count of stores must equal the count of startup records plus the two DIO writes,
    // so the code adds no other store.
    EXPECT_EQ(run.stores.size(), startup.size() + 2);
  }
}

TEST(CompilerPipeline, OptimizedProgramStillStoresTheSameValues) {
  // With the optimizer on, the call with a runtime argument and the call with a constant must
  // still store the same values as the plain program would.
  Bench bench(DeviceType::VRZ, 0xFF);
  const std::vector<Assembler> output =
      bench.compiler().compile("void f(var v) {\n  setDIO(v);\n}\nf(getDIO());\nf(7);").records;
  // Address 32 is preset to 77, so getDIO() reads 77 and the first call writes it back. The second
  // call writes 7.
  const optimizer_test::Outcome run = optimizer_test::runProgram(runnable(output), {{32, 77}});
  EXPECT_EQ(run.fault, "");
  ASSERT_GE(run.stores.size(), 2u);
  const std::vector<std::pair<int32_t, uint32_t>> dio(run.stores.end() - 2, run.stores.end());
  EXPECT_EQ(dio, (std::vector<std::pair<int32_t, uint32_t>>{{32, 77}, {32, 7}}));
}

TEST(CompilerPipeline, MainIsCompiledWhereItStandsAndOtherFunctionsOnlyWhenCalled) {
  Bench bench(DeviceType::TORVA, 0xFF);
  // unused is never called, so setDIO(9) must not appear. main's body is compiled in place of its
  // definition.
  const std::vector<Assembler> output =
      bench.compiler().compile("void unused() { setDIO(9); }\nvoid main() {\n  setDIO(1);\n}").records;
  const optimizer_test::Outcome run = optimizer_test::runProgram(runnable(output), {});
  // The whole store list is compared, so this single write is the only store the run makes.
  EXPECT_EQ(run.stores, (std::vector<std::pair<int32_t, uint32_t>>{{32, 1}}));
}

/// "dio V" for each DIO write and "play L" for each play of length L, in the order a run of
/// program, compiled for one core of two channels, makes them.
std::vector<std::string> dioAndPlays(DeviceType type, const std::string& program) {
  Bench bench(type);
  // The config word is set before the first compiler() call, because the bench only builds the
  // compiler on that call.
  bench.config.configWord = 2;
  std::vector<Assembler> output;
  try {
    output = bench.compiler().compile(program).records;
  } catch (const CompilerException& e) {
    // ADD_FAILURE records the failure but lets the helper go on, so an empty output simply yields
    // no events.
    ADD_FAILURE() << e.what() << testing::PrintToString(bench.texts());
  }
  return compiler_test_bench::dioAndPlayEvents(output);
}

// main is compiled where it stands: its plays run between the statements around it, and
// the plays of the statements around it are kept, exactly as when main's body stood there
// itself.
TEST(CompilerPipeline, PlaysOfMainAndAroundItRunInProgramOrder) {
  // a and b have lengths 64 and 128, so their play events differ.
  const std::string waves = "wave a = zeros(64);\nwave b = ones(128);\n";
  struct Case {
    const char* name;
    std::string program;
    std::string inlined;
    std::vector<std::string> kinds;
  };
  const std::vector<Case> cases = {
      {"plays around main and in it",
       waves + "setDIO(7);\nplayWave(a);\nvoid main() {\n  setDIO(1);\n  playWave(b);\n  setDIO(3);\n}\n"
               "playWave(a);\nsetDIO(2);",
       waves + "setDIO(7);\nplayWave(a);\nsetDIO(1);\nplayWave(b);\nsetDIO(3);\nplayWave(a);\nsetDIO(2);",
       {"dio 7", "play", "dio 1", "play", "dio 3", "play", "dio 2"}},
      {"main's first play behind other code",
       waves + "setDIO(7);\nvoid main() {\n  setDIO(1);\n  playWave(b);\n  setDIO(3);\n}",
       waves + "setDIO(7);\nsetDIO(1);\nplayWave(b);\nsetDIO(3);", {"dio 7", "dio 1", "play", "dio 3"}},
      {"main without plays", waves + "void main() {\n  setDIO(1);\n}\nplayWave(b);\nsetDIO(2);",
       waves + "setDIO(1);\nplayWave(b);\nsetDIO(2);", {"dio 1", "play", "dio 2"}},
      {"plays only before main", waves + "playWave(a);\nvoid main() {\n  playWave(b);\n}",
       waves + "playWave(a);\nplayWave(b);", {"play", "play"}},
  };
  for (DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (type == DeviceType::VRZ ? " on VRZ" : " on TORVA"));
      const std::vector<std::string> events = dioAndPlays(type, c.program);
      std::vector<std::string> kinds;
      // Play events lose their length here, so kinds checks only the order of DIO writes and
      // plays.
      for (const std::string& event : events) kinds.push_back(event.rfind("play", 0) == 0 ? "play" : event);
      EXPECT_EQ(kinds, c.kinds);
      // The exact events, lengths included, must match those of the same program with main's body
      // written out in place.
      EXPECT_EQ(events, dioAndPlays(type, c.inlined));
    }
  }
  // a and b differ in length: the two plays of a and the one of b are told apart.
  const std::vector<std::string> events = dioAndPlays(DeviceType::VRZ, cases[0].program);
  ASSERT_EQ(events.size(), 7u);
  // In the first case, events 1 and 5 are the two plays of a and event 3 is the play of b.
  EXPECT_EQ(events[1], events[5]);
  EXPECT_NE(events[1], events[3]);
}

// A core outside its group fails the compilation like any other failure: a
// CompilerException, never the planner's own exception.
TEST(CompilerPipeline, ACoreOutsideItsGroupFailsTheCompilation) {
  struct Case {
    uint64_t count;
    uint64_t index;
    const char* program;
    std::string thrown;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {0, 0, "setDIO(1);", "invalid device nr 0, just 0 devices activated", {}},
      {2, 2, "setDIO(1);", "invalid device nr 2, just 2 devices activated", {}},
      {1, 5, "wave w = zeros(32);", "invalid device nr 5, just 1 devices activated", {}},
      // A play needs its core's lists while the program is evaluated.
      {0, 0, "playWave(zeros(32));", "Error in sequence", {"0@1:AWG core 0 is outside its group of 0 cores"}},
      {2, 3, "playWave(zeros(32));", "Error in sequence", {"0@1:AWG core 3 is outside its group of 2 cores"}},
      {2, 1, "setDIO(1);\nplayWave(zeros(32));", "", {}},
  };
  for (DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.program) + " on core " + std::to_string(c.index) + " of " + std::to_string(c.count) +
                   (type == DeviceType::VRZ ? ", VRZ" : ", TORVA"));
      Bench bench(type);
      bench.config.coreCount = c.count;
      bench.config.coreIndex = c.index;
      bench.config.configWord = 2;
      EXPECT_EQ(bench.failure(c.program), c.thrown);
      std::vector<std::string> errors;
      // Only errors are compared, since other kinds of message may also appear.
      for (const std::string& text : bench.texts())
        if (text.rfind("0@", 0) == 0) errors.push_back(text);
      EXPECT_EQ(errors, c.messages);
    }
  }
}

TEST(CompilerPipeline, OptimizerMessagesReachTheListAndItsErrorsFailTheCompilation) {
  {
    Bench bench;
    // info and error add an info message and an error message. The error fails the compilation
    // only at the assembly stage, after the optimizer has run.
    EXPECT_EQ(bench.failure("setDIO(1);\ninfo(\"note\");\nerror(\"broken\");"),
              "Compiler error while assembling output file");
    std::vector<std::string> texts;
    // Formats each message as kind and text with no line, for example "2note" for the info.
    for (const CompilerMessage& m : bench.compiler().messages()) texts.push_back(std::to_string(m.kind) + m.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"2note", "0broken"}));
  }
  {
    Bench bench;
    // An info message alone neither fails the compilation nor sets the error flag.
    EXPECT_FALSE(bench.compiler().compile("info(\"only a note\");").records.empty());
    EXPECT_FALSE(bench.compiler().errorOccurred());
  }
}

// Whether the call compiles, matches no signature, gets a value of the wrong kind, or fails inside
// a nested call, the stack of return labels must be empty once compile is over.
TEST(CompilerPipeline, EveryWayOutOfAUserCallPopsItsReturnLabel) {
  struct Case {
    const char* name;
    const char* program;
  };
  const std::vector<Case> cases = {
      {"called", "void f(var v) { setDIO(v); }\nf(1);"},
      {"no signature fits", "void f(var v) { setDIO(v); }\nf(\"a\");"},
      {"a value of the wrong kind", "void f(const c) { setDIO(c); }\nf(getDIO());"},
      {"nested", "void f(const c) { setDIO(c); }\nvoid g(var v) { f(v); }\ng(1);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    // The result is ignored because several of these programs fail on purpose.
    bench.failure(c.program);
    EXPECT_TRUE(CompilerTestAccess::returnLabels(bench.compiler()).empty());
  }
}

TEST(CompilerPipeline, DumpsFollowTheirHeaders) {
  Bench bench(DeviceType::TORVA, 0);
  // These three dump bits must print the abstract syntax tree first and the generated tree after
  // it.
  bench.config.dumpFlags = 0x2 | 0x4 | 0x8;
  testing::internal::CaptureStdout();
  bench.compiler().compile("setDIO(5);");
  const std::string out = testing::internal::GetCapturedStdout();
  // Each dump header is followed by a line of 47 dashes.
  const std::string separator = std::string(47, '-') + "\n";
  const std::size_t tree = out.find("Generated Abstract Syntax Tree:\n" + separator + "eFUNCTIONCALL  (line: 1)\n");
  const std::size_t plan = out.find("Generated Tree:\n" + separator);
  EXPECT_EQ(tree, 0u) << out;
  EXPECT_NE(plan, std::string::npos) << out;
  EXPECT_LT(tree, plan);
  // The generated tree dump must contain the text "global" somewhere after its header.
  EXPECT_NE(out.find("global", plan), std::string::npos) << out;
}

TEST(CompilerPipeline, TimingAnalysisRunsOverTheFinalList) {
  Bench bench(DeviceType::VRZ, 0xFF);
  bench.config.timingReport = true;
  // With the timing report on and dump bit 0x10 set, standard output must hold exactly the
  // report's JSON and nothing else.
  bench.config.dumpFlags = 0x10;
  testing::internal::CaptureStdout();
  const std::vector<Assembler> output = bench.compiler().compile("setDIO(5);\nsetDIO(6);").records;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(output.empty());
  EXPECT_FALSE(bench.compiler().errorOccurred());
  EXPECT_EQ(out, bench.compiler().report().toJson());
  // The timing analysis must have found links in the final list of records.
  EXPECT_FALSE(bench.compiler().report().links().empty());
}

TEST(CompilerPipeline, TheResultCarriesWhatTheImageIsMadeOf) {
  const struct {
    const char* name;
    bool timingReport;
  } cases[] = {{"with the timing report", true}, {"without it", false}};
  // The result must carry the same messages, nodes, output mask, aux use and line numbers as the
  // compiler's getters. The report is filled only when the timing report is on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(DeviceType::TORVA, 0xFF);
    bench.config.timingReport = c.timingReport;
    // Two output channels and four auxiliary outputs, as the device has.
    bench.config.configWord = 0x40002;
    CompileResult result;
    try {
      result = bench.compiler().compile("wave w = ones(128);\nsetDIO(5);\nplayWave(w);\ninfo(\"note\");");
    } catch (const CompilerException& e) {
      FAIL() << e.what() << ": " << testing::PrintToString(bench.texts());
    }
    const Compiler& compiler = bench.compiler();
    EXPECT_FALSE(result.records.empty());
    ASSERT_FALSE(compiler.messages().empty());
    ASSERT_EQ(result.messages.size(), compiler.messages().size());
    for (std::size_t i = 0; i < result.messages.size(); ++i) EXPECT_EQ(result.messages[i].text, compiler.messages()[i].text);
    EXPECT_EQ(result.usedNodes, compiler.usedNodes());
    EXPECT_EQ(result.usedOutputMask, compiler.usedOutputMask());
    EXPECT_EQ(result.usesAux, compiler.usesAux());
    EXPECT_EQ(result.lineNumbers, compiler.lineNumbers(0));
    // The table has four numbers for every record except labels. For example, 10 records holding 2
    // labels give 4 × 10 − 4 × 2 = 32 numbers.
    EXPECT_EQ(result.lineNumbers.size(), 4 * result.records.size() - 4 * std::count_if(result.records.begin(),
                                                                                      result.records.end(),
                                                                                      [](const Assembler& a) {
                                                                                        return a.opcode == kOpcodeLabel;
                                                                                      }));
    // Without the timing report the result's report is an empty string.
    EXPECT_EQ(result.report, c.timingReport ? bench.compiler().report().toCompactJson() : std::string());
  }
}

TEST(CompilerPipeline, AWaveformThatCannotBeLoadedFailsTheCompilation) {
  Bench bench;
  // The path names a file that is not there.
  const std::shared_ptr<Waveform> file = bench.wavetable->newFileWaveform("fromfile", "/nonexistent/w.csv",
                                                                           WaveformKind::eCSVFILE);
  // The waveform is marked used so that this compile has to load it. Loading fails with a single
  // error, even though the program never names the waveform.
  file->used = true;
  EXPECT_EQ(bench.failure("setDIO(1);"), "Error updating waveforms");
  ASSERT_EQ(bench.compiler().messages().size(), 1u);
  EXPECT_EQ(bench.compiler().messages()[0].kind, CompilerMessage::ERROR);
}

TEST(CompilerPipeline, RunningOutOfRegistersIsAnErrorAtItsLine) {
  // Every argument stays alive until the body stores it, so the values outnumber the
  // device's registers.
  Bench bench(DeviceType::VRZ, 0xFF);
  // Four more parameters than the device has registers. Each one is read with getDIO() at the call
  // and stored only in the body, so all of them are alive together.
  const int count = static_cast<int>(bench.constants.registerCount) + 4;
  std::string parameters;
  std::string body;
  std::string arguments;
  for (int i = 0; i < count; ++i) {
    // Builds "var a0, var a1, ..." for the parameters, one setDIO per parameter for the body, and
    // one getDIO() per argument.
    parameters += (i ? ", var a" : "var a") + std::to_string(i);
    body += "  setDIO(a" + std::to_string(i) + ");\n";
    arguments += i ? ", getDIO()" : "getDIO()";
  }
  EXPECT_EQ(bench.failure("void f(" + parameters + ") {\n" + body + "}\nf(" + arguments + ");"),
            "Compiler error while assembling output file");
  bool found = false;
  // The error may come among other messages, so the whole list is searched for it.
  for (const CompilerMessage& m : bench.compiler().messages())
    found = found || (m.kind == CompilerMessage::ERROR && m.text == "run out of free registers, please reduce complexity");
  EXPECT_TRUE(found) << testing::PrintToString(bench.texts());
}

TEST(CompilerPipeline, SourceCommentsGoToTheFirstInstructionOfEachLine) {
  Bench bench(DeviceType::TORVA, 0);
  // Optimizer passes are 0 and rewriteLabels is on, which these comment checks rely on.
  bench.config.rewriteLabels = true;
  const std::vector<Assembler> output = bench.compiler().compile("setDIO(1);\nsetDIO(2);").records;
  std::vector<std::string> comments;
  for (const Assembler& instruction : output)
    if (!instruction.comment.empty()) comments.push_back(instruction.toString());
  // One comment per source line, each on that line's first instruction. For setDIO(1) that
  // instruction is the addi.
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_NE(comments[0].find("addi"), std::string::npos);
  EXPECT_NE(comments[0].find("// setDIO(1);"), std::string::npos);
  EXPECT_NE(comments[1].find("// setDIO(2);"), std::string::npos);
}

TEST(CompilerPipeline, SourceCommentsSkipLabelsNopsEmptyRecordsAndLinesOutsideTheText) {
  Bench bench(DeviceType::TORVA, 0);
  bench.config.rewriteLabels = true;
  Compiler& compiler = bench.compiler();
  CompilerTestAccess::sourceLines(compiler) = {"", "", "", "", "", "", "the seventh"};
  auto make = [](uint32_t opcode, int32_t line) {
    AsmEntry entry;
    entry.instruction.opcode = opcode;
    entry.line = line;
    return entry;
  };
  const uint32_t addi = impl::opcode::kAddi;
  CompilerTestAccess::entries(compiler) = {make(kOpcodeLabel, 7), make(kOpcodeNone, 7), make(kOpcodeNop, 7),
                                           make(addi, 7), make(addi, 7), make(addi, 99), make(addi, 0)};
  CompilerTestAccess::finishEntries(compiler);
  std::vector<std::string> comments;
  for (const AsmEntry& entry : compiler.entries()) comments.push_back(entry.instruction.comment);
  EXPECT_EQ(comments, (std::vector<std::string>{"", "", "", "the seventh", "", "", ""}));
}

TEST(CompilerPipeline, ListingLinesShowLineIdAndInstruction) {
  Bench bench;
  // The listing shows the source line in a field of three, then the id in parentheses in a field
  // of three, then the instruction's text.
  AsmEntry instruction;
  instruction.id = 5;
  instruction.line = 12;
  instruction.instruction.opcode = impl::opcode::kAddi;
  instruction.instruction.reg2 = 1;
  instruction.instruction.reg1 = 0;
  instruction.instruction.immediates = {7};
  AsmEntry empty;
  // An id wider than the field, 1234, is printed whole. An empty record prints nothing after the
  // colon.
  empty.id = 1234;
  empty.line = 0;
  testing::internal::CaptureStdout();
  bench.compiler().printListing({instruction, empty});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " 12 (  5): " + instruction.instruction.toString() + "\n  0 (1234): \n");
}

TEST(CompilerPipeline, ListingDumpFollowsTheOutputHeader) {
  Bench bench(DeviceType::TORVA, 0);
  // The listing dump must open with an empty line and the output header, followed by rows such as
  // "  1 (".
  bench.config.dumpFlags = 0x1;
  testing::internal::CaptureStdout();
  bench.compiler().compile("setDIO(5);");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string header = "\nOutput file:\n" + std::string(47, '-') + "\n";
  EXPECT_EQ(out.rfind(header, 0), 0u) << out;
  EXPECT_NE(out.find("  1 ("), std::string::npos) << out;
}

TEST(CompilerPipeline, TreeDumpOfAHandMadeTree) {
  Bench bench;
  // Makes an expression of the given type at the given line. Every other field is left at its
  // default.
  auto node = [](ExpressionType type, int32_t line) {
    auto made = std::make_shared<Expression>(type);
    made->line = line;
    return made;
  };
  auto sum = node(eOPERATOR, 3);
  sum->operatorType = OP_ADD;
  auto x = node(eVARIABLE, 3);
  x->text = "x";
  x->varType = VAR_TYPE_VAR;
  // Access 0 prints as [IN] and access 1 as [OUT].
  x->access = 0;
  auto two = node(eVALUE, 3);
  two->value = 2;
  sum->children = {x, two};
  auto text = node(eVALUE, 4);
  text->varType = VAR_TYPE_STRING;
  text->text = "'a'";
  auto out = node(eVARIABLE, 5);
  out->text = "y";
  out->access = 1;
  auto type = node(eVARIABLETYPE, 6);
  type->varType = VAR_TYPE_WAVE;
  auto label = node(eLABEL, 7);
  auto command = node(eCOMMAND, 8);
  command->commandType = eBREAK;
  auto list = node(eSTMTLIST, 1);
  // A null child prints as NULL. The last child of a node takes "`-" and the others "|-", and the
  // children of a node that is not last are indented with "| ".
  list->children = {sum, nullptr, text, out, type, label, command};
  testing::internal::CaptureStdout();
  bench.compiler().dumpTree(list, "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "eSTMTLIST  (line: 1)\n"
            "|-eOPERATOR (+)  (line: 3)\n"
            "| |-eVARIABLE = x (var) [IN]  (line: 3)\n"
            "| `-eVALUE = 2 (VALUE)  (line: 3)\n"
            "|-NULL\n"
            "|-eVALUE = 'a' (STRING)  (line: 4)\n"
            "|-eVARIABLE = y [OUT]  (line: 5)\n"
            "|-eVARIABLETYPE = wave  (line: 6)\n"
            "|-eLABEL????  (line: 7)\n"
            "`-eCOMMAND (eBREAK)????  (line: 8)\n");
}

TEST(CompilerPipeline, LineNumbersSkipEmptyRecordsAndCountLabelsOnlyAsListingLines) {
  Bench bench;
  Compiler& compiler = bench.compiler();
  auto make = [](uint32_t opcode, int32_t line) {
    AsmEntry entry;
    entry.instruction.opcode = opcode;
    entry.line = line;
    return entry;
  };
  CompilerTestAccess::entries(compiler) = {make(kOpcodeLabel, 0), make(0x40000000, 3), make(kOpcodeNone, 9),
                                           make(0x40000000, 4)};
  EXPECT_EQ(compiler.lineNumbers(0), (std::vector<int32_t>{0, 0, 2, 3, 1, 1, 3, 4}));
  // The base is added to the first number of each row only: 0x100 and 0x101, while the second
  // numbers stay 0 and 1.
  EXPECT_EQ(compiler.lineNumbers(0x100), (std::vector<int32_t>{0x100, 0, 2, 3, 0x101, 1, 3, 4}));
}

TEST(CompilerPipeline, LineNumbersOfACompiledProgramFollowItsOutput) {
  Bench bench(DeviceType::VRZ, 0);
  const std::vector<Assembler> output = bench.compiler().compile("setDIO(5);\n\nsetDIO(6);").records;
  const std::vector<int32_t> table = bench.compiler().lineNumbers(0);
  // One row per instruction of the output, in its order; labels only take a listing line.
  std::vector<int32_t> expected;
  int32_t index = 0;
  int32_t listingLine = 1;
  const std::vector<AsmEntry>& entries = bench.compiler().entries();
  // Rebuilds the table by hand. Empty records are skipped, labels advance only the listing line,
  // and every other record adds its row and its index.
  for (const AsmEntry& entry : entries) {
    if (entry.instruction.opcode == kOpcodeNone) continue;
    if (entry.instruction.opcode != kOpcodeLabel) {
      expected.insert(expected.end(), {index, index, listingLine, entry.line});
      ++index;
    }
    ++listingLine;
  }
  EXPECT_EQ(table, expected);
  // Every listing line is a record of the output, labels included, so the count of listing lines
  // equals the output's size.
  EXPECT_EQ(static_cast<std::size_t>(listingLine - 1), output.size());
  std::vector<int32_t> sourceLines;
  for (std::size_t row = 0; row < table.size(); row += 4) sourceLines.push_back(table[row + 3]);
  // The two DIO writes of lines 1 and 3, each a constant load and a store.
  int32_t first = 0;
  int32_t third = 0;
  for (int32_t line : sourceLines) {
    first += line == 1;
    third += line == 3;
  }
  EXPECT_EQ(first, 2);
  EXPECT_EQ(third, 2);
}

TEST(CompilerPipeline, NodeTextsNameTheKind) {
  struct Case {
    int32_t kind;
    const char* name;
  };
  // Only single-bit values from 1 to 4096 have names. 3 has two bits set, and 0, negative values,
  // 8192 and 16384 are unknown.
  const std::vector<Case> cases = {{1, "load"},        {2, "play"},       {3, "unknown"},    {4, "branch"},
                                   {8, "loop"},        {16, "setvar"},    {32, "rate"},      {64, "lock"},
                                   {128, "unlock"},    {256, "sync"},     {512, "table"},    {1024, "wtrig"},
                                   {2048, "dummyplay"}, {4096, "setprecomp"}, {8192, "unknown"}, {16384, "unknown"},
                                   {0, "unknown"},     {-1, "unknown"}};
  for (const Case& c : cases) EXPECT_EQ(nodeTypeToString(c.kind), c.name) << c.kind;
  Node loop;
  loop.id = 12;
  loop.kind = kNodeLoop;
  // A node prints its asm id and the name of its kind.
  EXPECT_EQ(loop.toString(), "Node (asm id 12, type loop)");
}

}  // namespace compiler_pipeline_test
}  // namespace quelmar
