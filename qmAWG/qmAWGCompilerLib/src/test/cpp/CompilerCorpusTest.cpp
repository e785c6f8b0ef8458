// The sample programs of the corpus folder, compiled as the AWG module compiles them and
// assembled into machine words, for every device type a program is written for. A program
// says so in its first comment lines:
//   // device: VRZ          only for that device type (the default is both)
//   // dio-input: 12        the word the DIO port reads until the program's first write
//                           (the register machine keeps one word per address, so a read
//                           after a write gives the written word back)
//   // dio: 17 11 33        the words it writes to the DIO port, in order, worked out by
//                           hand from its text; the compiled program must write exactly these
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AWGAssembler.h"
#include "AWGAssemblerTables.h"
#include "AWGCompilerConfig.h"
#include "Assembler.h"
#include "Compiler.h"
#include "CompilerExceptions.h"
#include "CompilerTestBench.h"
#include "Constants.h"
#include "Expression.h"
#include "OptimizerTestMachine.h"
#include "VarType.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_corpus_test {

struct CorpusProgram {
  std::string name;
  std::string text;
  std::vector<DeviceType> devices;
  bool writesDio = false;
  uint32_t dioInput = 0;
  std::vector<uint32_t> dio;
};

const std::vector<DeviceType> kBothDevices = {DeviceType::VRZ, DeviceType::TORVA};

std::string deviceName(DeviceType type) { return type == DeviceType::VRZ ? "VRZ" : "TORVA"; }

std::vector<uint32_t> parseWords(const std::string& text) {
  std::vector<uint32_t> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 0)));
  return words;
}

/// Reads the header comment lines (those before the first line that is not a comment).
CorpusProgram readProgram(const std::filesystem::path& path) {
  CorpusProgram program;
  program.name = path.filename().string();
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  program.text = content.str();
  program.devices = kBothDevices;
  std::istringstream lines(program.text);
  for (std::string line; std::getline(lines, line) && line.rfind("//", 0) == 0;) {
    const std::string body = line.substr(2);
    const auto colon = body.find(':');
    if (colon == std::string::npos) continue;
    std::string key = body.substr(0, colon);
    key.erase(0, key.find_first_not_of(' '));
    const std::string value = body.substr(colon + 1);
    if (key == "device") {
      std::istringstream in(value);
      std::string name;
      in >> name;
      if (name == "VRZ") {
        program.devices = {DeviceType::VRZ};
      } else if (name == "TORVA") {
        program.devices = {DeviceType::TORVA};
      } else {
        ADD_FAILURE() << program.name << ": unknown device " << name;
      }
    } else if (key == "dio-input") {
      program.dioInput = parseWords(value).at(0);
    } else if (key == "dio") {
      program.writesDio = true;
      program.dio = parseWords(value);
    }
  }
  return program;
}

const std::vector<CorpusProgram>& corpus() {
  static const std::vector<CorpusProgram> programs = [] {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(QM_SEQUENCER_CORPUS))
      if (entry.is_regular_file() && entry.path().extension() == ".seq") paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<CorpusProgram> read;
    for (const auto& path : paths) read.push_back(readProgram(path));
    return read;
  }();
  return programs;
}


struct Compilation {
  explicit Compilation(DeviceType type) : config(moduleCompilerConfig(type)), constants(getDeviceConstants(type)) {}
  AWGCompilerConfig config;
  DeviceConstants constants;
  std::shared_ptr<Wavetable> wavetable =
      std::make_shared<Wavetable>(&constants, config.memoryBase, config.cacheSize, config.cacheDirectory);
  Compiler compiler{&config, &constants, wavetable};
  std::vector<Assembler> output;
  /// The CompilerException's text; empty when the compilation succeeded.
  std::string failure;

  void run(const std::string& text) {
    try {
      output = compiler.compile(text).records;
    } catch (const CompilerException& e) {
      failure = e.what();
    }
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const CompilerMessage& m : compiler.messages())
      if (m.kind == CompilerMessage::ERROR) out.push_back(std::to_string(m.line) + ": " + m.text);
    return out;
  }
  std::string messageList() const {
    std::string out;
    for (const std::string& line : compiler_test_bench::messageTexts(compiler)) out += "\n  " + line;
    return out;
  }
};

/// The instructions that neither write a register nor store to memory in the register
/// machine's eyes: waits, triggers, waveform loads and plays, traps. They run as NOPs.
const std::set<std::string> kRegisterNeutral = {"prf",  "wvf",  "wvfi",  "wtrig", "wprf",  "wwvf",   "cwvf", "trap",
                                                "irpt", "cwvfr", "wvfe", "wvfei", "wvfet", "wtrigi", "sync"};

constexpr uint32_t kOpcodeEnd = impl::opcode::kEnd;
constexpr uint32_t kOpcodeAddr = impl::opcode::kAddr;
constexpr uint32_t kOpcodeSsl = impl::opcode::kSsl;

/// The compiled program in the register machine's instructions. A shift left by one of a
/// register in place (whatever the second operand says on either generation) is the
/// register added to itself.
std::vector<AsmEntry> machineProgram(const std::vector<Assembler>& output) {
  std::vector<AsmEntry> entries = compiler_test_bench::runnable(output);
  for (AsmEntry& entry : entries) {
    Assembler& instruction = entry.instruction;
    if (instruction.opcode == kOpcodeSsl) {
      instruction.opcode = kOpcodeAddr;
      instruction.reg1 = instruction.reg3;
      continue;
    }
    if (instruction.opcode == kOpcodeLabel || instruction.opcode == kOpcodePlaceholder ||
        optimizer_test::findSpec(instruction.opcode))
      continue;
    if (kRegisterNeutral.count(AWGAssembler::opcodeToMnemonic(static_cast<int>(instruction.opcode))))
      instruction.opcode = compiler_test_bench::kOpcodeNop;
  }
  return entries;
}

TEST(CompilerCorpus, IsFoundAndEveryHeaderReads) {
  ASSERT_FALSE(corpus().empty()) << QM_SEQUENCER_CORPUS;
  for (const CorpusProgram& program : corpus()) {
    SCOPED_TRACE(program.name);
    EXPECT_FALSE(program.text.empty());
    EXPECT_FALSE(program.devices.empty());
    if (program.writesDio) {
      EXPECT_FALSE(program.dio.empty());
    }
  }
}

TEST(CompilerCorpus, EveryProgramCompilesAndAssemblesToOneWordPerInstruction) {
  for (const CorpusProgram& program : corpus()) {
    for (DeviceType type : program.devices) {
      SCOPED_TRACE(program.name + " on " + deviceName(type));
      Compilation compilation(type);
      compilation.run(program.text);
      EXPECT_EQ(compilation.failure, "") << compilation.messageList();
      EXPECT_EQ(compilation.errors(), std::vector<std::string>{}) << compilation.messageList();
      if (!compilation.failure.empty()) continue;
      ASSERT_FALSE(compilation.output.empty());

      AWGAssembler assembler(&compilation.constants);
      try {
        assembler.assemble(compilation.output);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what() << "\n" << assembler.getErrorText();
        continue;
      }
      EXPECT_EQ(assembler.getErrorText(), "");
      const std::vector<uint32_t>& words = assembler.getMachineCode();
      // Label records name positions and take no word. A program that never ends (its
      // closing records unreachable and so optimised away) gets the END word from the
      // assembler.
      std::vector<uint32_t> opcodes;
      for (const Assembler& record : compilation.output)
        if (record.opcode != kOpcodeLabel) opcodes.push_back(record.opcode);
      ASSERT_FALSE(opcodes.empty());
      if (opcodes.back() != kOpcodeEnd) opcodes.push_back(kOpcodeEnd);
      ASSERT_EQ(words.size(), opcodes.size());
      EXPECT_LE(words.size(), compilation.constants.maxInstructions);
      // Only END assembles to the all-zero word; a zero elsewhere is an instruction the
      // assembler could not encode.
      for (std::size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(words[i] == 0, opcodes[i] == kOpcodeEnd) << "word " << i << ": " << assembler.getErrorText();
    }
  }
}

// With every optimizer pass and with none: the passes must not change what is written.
TEST(CompilerCorpus, ProgramsWriteToTheDioPortWhatTheirTextSays) {
  for (const CorpusProgram& program : corpus()) {
    if (!program.writesDio) continue;
    for (DeviceType type : program.devices) {
      for (uint64_t passes : {0xFFu, 0u}) {
        SCOPED_TRACE(program.name + " on " + deviceName(type) + ", optimizer passes " + std::to_string(passes));
        Compilation compilation(type);
        compilation.config.optimizerPasses = passes;
        compilation.run(program.text);
        ASSERT_EQ(compilation.failure, "") << compilation.messageList();
        const std::vector<AsmEntry> entries = machineProgram(compilation.output);
        EXPECT_EQ(compiler_test_bench::dioWrites(entries, program.dioInput), program.dio)
            << optimizer_test::renderText(entries);
      }
    }
  }
}

TEST(CompilerCorpus, ProgramsForOneDeviceTypeAreRefusedOnTheOther) {
  for (const CorpusProgram& program : corpus()) {
    if (program.devices.size() != 1) continue;
    const DeviceType other = program.devices[0] == DeviceType::VRZ ? DeviceType::TORVA : DeviceType::VRZ;
    SCOPED_TRACE(program.name + " on " + deviceName(other));
    Compilation compilation(other);
    compilation.run(program.text);
    // A built-in of one type only, or a device node only the other type has.
    EXPECT_NE(compilation.failure, "");
    bool named = false;
    for (const std::string& error : compilation.errors()) {
      named = named || error.find("not supported on " + deviceName(other) + " devices") != std::string::npos ||
              error.find("doesn't exist") != std::string::npos;
    }
    EXPECT_TRUE(named) << compilation.messageList();
  }
}

/// What the syntax trees of the corpus hold, so that the corpus keeps touching every
/// statement kind, operator and declared type.
struct Coverage {
  std::set<int> commands;
  std::set<int> operators;
  std::set<int> declaredTypes;
  std::set<std::string> calls;
  std::set<std::string> definitions;
  bool arrayAccess = false;

  static std::string calleeName(const Expression::Ptr_t& call) {
    if (!call || call->children.empty() || !call->children[0] || call->children[0]->type != eVARIABLE) return "";
    return call->children[0]->text;
  }

  void collect(const Expression::Ptr_t& root) {
    std::vector<Expression::Ptr_t> pending = {root};
    while (!pending.empty()) {
      const Expression::Ptr_t node = pending.back();
      pending.pop_back();
      if (!node) continue;
      // A declaration carries its type on the declarator: the name, or the "=" of an
      // initialised one. A string literal's type is no declaration.
      if (node->type != eVALUE && node->varType != VAR_TYPE_NONE) declaredTypes.insert(node->varType);
      auto children = node->children.begin();
      switch (node->type) {
        case eCOMMAND: commands.insert(node->commandType); break;
        case eOPERATOR: operators.insert(node->operatorType); break;
        case eARRAY: arrayAccess = true; break;
        case eFUNCTIONCALL: calls.insert(calleeName(node)); break;
        case eFUNCTION:
          // The definition's declarator has the shape of a call (name, parameters): it is
          // no call.
          if (!node->children.empty()) {
            const Expression::Ptr_t& declarator = node->children[0];
            definitions.insert(calleeName(declarator));
            if (declarator && declarator->children.size() > 1) pending.push_back(declarator->children[1]);
            ++children;
          }
          break;
        default: break;
      }
      pending.insert(pending.end(), children, node->children.end());
    }
  }
};

TEST(CompilerCorpus, TouchesEveryStatementOperatorAndDeclaredType) {
  Coverage coverage;
  for (const CorpusProgram& program : corpus()) {
    SCOPED_TRACE(program.name);
    Compilation compilation(program.devices[0]);
    coverage.collect(compilation.compiler.parse(Compiler::normalizeLineEndings(program.text)));
  }
  // break and continue are refused by the language; every other statement appears.
  for (CommandType command : {eIF, eIFELSE, eSWITCH, eCASE, eFOR, eWHILE, eDOWHILE, eREPEAT, eCONDEXPR, eRETURN, eNEG,
                              ePOS, eINV, eNOT})
    EXPECT_EQ(coverage.commands.count(command), 1u) << commandTypeToString(command);
  // So is the exclusive or.
  for (int op = OP_ADD; op < OP_NONE; ++op) {
    if (op != OP_BITXOR) {
      EXPECT_EQ(coverage.operators.count(op), 1u) << operatorTypeToString(static_cast<OperatorType>(op));
    }
  }
  for (VarType type : {VAR_TYPE_VOID, VAR_TYPE_VAR, VAR_TYPE_STRING, VAR_TYPE_CONST, VAR_TYPE_WAVE, VAR_TYPE_CVAR})
    EXPECT_EQ(coverage.declaredTypes.count(type), 1u) << varTypeToString(type);
  EXPECT_TRUE(coverage.arrayAccess);
  EXPECT_EQ(coverage.definitions.count("main"), 1u);
  EXPECT_EQ(coverage.calls.count("main"), 0u) << "main is defined, not called";
  EXPECT_GE(coverage.definitions.size(), 2u);
  for (const char* builtin : {"setDIO", "getDIO", "wait", "waitWave", "waitDigTrigger", "setTrigger", "setUserReg",
                              "getUserReg", "setInt", "setDouble", "playWave", "playWaveIndexed", "prefetch", "info"})
    EXPECT_EQ(coverage.calls.count(builtin), 1u) << builtin;
}

/// What a failing program of the corpus must give, as its .expected file beside it says:
/// the first line the exception's text, then one line "<line>: <text>" per error, on every
/// device type the program is for.
std::string failureReport(const Compilation& compilation) {
  std::string out = compilation.failure + "\n";
  for (const std::string& error : compilation.errors()) out += error + "\n";
  return out;
}

TEST(CompilerCorpus, EveryFailingProgramGivesTheMessagesBesideIt) {
  const std::filesystem::path folder = std::filesystem::path(QM_SEQUENCER_CORPUS) / "failing";
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".seq") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  ASSERT_FALSE(paths.empty()) << folder;
  for (const auto& path : paths) {
    const CorpusProgram program = readProgram(path);
    std::filesystem::path expectedPath = path;
    expectedPath.replace_extension(".expected");
    std::ifstream expectedFile(expectedPath, std::ios::binary);
    ASSERT_TRUE(expectedFile) << "no " << expectedPath;
    std::ostringstream expected;
    expected << expectedFile.rdbuf();
    for (DeviceType type : program.devices) {
      SCOPED_TRACE(program.name + " on " + deviceName(type));
      Compilation compilation(type);
      compilation.run(program.text);
      EXPECT_FALSE(compilation.failure.empty()) << "the program compiled";
      EXPECT_EQ(failureReport(compilation), expected.str()) << compilation.messageList();
    }
  }
}

}  // namespace compiler_corpus_test
}  // namespace quelmar
