/*
 * Runs the compiler facade end to end for both device types. A test compiles a source string or
 * file, writes the ELF image and reads its sections back to check version records, arguments,
 * source text, waveform descriptor and compressed sections. Failures are checked both as the
 * exception text and as the facade's message text. Other tests cover the budgets that stop a
 * compilation: instruction memory, evaluation nodes, waveform samples, string length and waveform
 * count. Others cover the cancel callback and facades running side by side, on one thread or on
 * two.
 */
#include "AWGCompiler.h"

#include "AWGCompilerImpl.h"
#include "CompileCancelCallback.h"
#include "Compiler.h"
#include "Constants.h"
#include "ElfReader.h"
#include "AWGCompilerConfig.h"
#include "FifoSupport.h"
#include "QMException.h"
#include "TestFolders.h"
#include "TestSupport.h"
#include "Wavetable.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quelmar {
namespace awgCompilerTest {

namespace fs = std::filesystem;
using test_folders::readFile;
using test_folders::writeFile;

// Each test gets its own folder under the awg-compiler group, so tests never see each other's
// files.
std::string freshFolder(const std::string& name) { return test_folders::freshFolder("awg-compiler", name); }

// The section's bytes as text. findSection throws for a section the image lacks, which the
// no-samples test relies on.
std::string sectionText(const ElfReader& reader, const std::string& name) {
  const std::vector<uint8_t>& data = reader.findSection(name).data();
  return std::string(data.begin(), data.end());
}

// read_json throws on text that is not valid JSON, so a call inside EXPECT_NO_THROW checks
// validity.
boost::property_tree::ptree parseJson(const std::string& text) {
  std::istringstream in(text);
  boost::property_tree::ptree tree;
  boost::property_tree::read_json(in, tree);
  return tree;
}

/// "QMAWGCompilerException" with what() equal to text, thrown by call.
template <class Call>
void expectCompilerError(Call&& call, const std::string& text) {
  // Only QMAWGCompilerException is caught. Any other exception leaves the test as an error, and a
  // call that returns normally is reported as a failure.
  try {
    call();
    ADD_FAILURE() << "expected QMAWGCompilerException '" << text << "'";
  } catch (const QMAWGCompilerException& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

/// k statements that each become one machine word.
std::string oneWordLines(uint64_t k) {
  // k copies of the statement, one per line, so line n of the program is its nth statement.
  std::string program;
  for (uint64_t i = 0; i < k; ++i) program += "wait(1);\n";
  return program;
}

std::size_t wordsOf(const AWGCompilerConfig& config, const std::string& program) {
  // The implementation class is used here because it exposes the machine code, which the public
  // facade does not.
  AWGCompilerImpl facade(config);
  facade.compileString(program);
  return facade.machineCode().size();
}

// Two generated waveforms, a played sum of them and a register write inside a loop. The image
// therefore holds waveform sections, a descriptor and line records.
const char* const kPlayProgram =
    "wave w = sine(64, 1.0, 0, 2);\n"
    "wave r = randomUniform(64, 0.5);\n"
    "var i;\n"
    "for (i = 0; i < 3; i++) {\n"
    "  playWave(w + r);\n"
    "  setUserReg(2, i);\n"
    "}\n"
    "waitWave();\n";

TEST(AWGCompiler, AnUnsupportedDeviceTypeMakesNoFacade) {
  AWGCompilerConfig config = moduleCompilerConfig(DeviceType::VRZ);
  // 7 is cast to the enum only so that it names no supported device type.
  config.deviceType = static_cast<DeviceType>(7);
  expectCompilerError([&] { AWGCompiler facade(config); }, "Instantiated compiler for unsupported device type");
  // A facade after a failed one is made as usual.
  const AWGCompilerConfig nextConfig = moduleCompilerConfig(DeviceType::VRZ);
  // Constructing a second facade checks that the failed constructor left nothing behind that a
  // later facade would trip over.
  AWGCompiler next(nextConfig);
}

TEST(AWGCompiler, ImagesOfBothDeviceTypesCarryTheirVersionRecordAndMetadata) {
  struct Case {
    DeviceType type;
    std::string versionJson;
    std::vector<uint8_t> versionBin;
  };
  const Case cases[] = {
      {DeviceType::VRZ, "{\"compiler\":\"63834\",\"target\":\"vantrel\",\"bitstream\":\"38322\"}\n",
       {0x5A, 0xF9, 0, 0, 'v', 'a', 'n', 't', 0xB2, 0x95, 0, 0, 0, 0, 0, 0}},
      {DeviceType::TORVA, "{\"compiler\":\"63834\",\"target\":\"dobrek\",\"bitstream\":\"59846\"}\n",
       {0x5A, 0xF9, 0, 0, 'd', 'o', 'b', 'r', 0xC6, 0xE9, 0, 0, 0, 0, 0, 0}},
  };
  const std::string folder = freshFolder("versions");
  for (const Case& c : cases) {
    SCOPED_TRACE(deviceTypeToString(c.type));
    const AWGCompilerConfig config = moduleCompilerConfig(c.type);
    // The image is named after its device type, and .filename must carry just that file name, not
    // the full path.
    const std::string output = (fs::path(folder) / (deviceTypeToString(c.type) + ".elf")).string();
    {
      AWGCompiler facade(config);
      facade.compileString(kPlayProgram);
      facade.writeElf(output);
    }
    ElfReader reader(output);
    EXPECT_EQ(sectionText(reader, ".version_json"), c.versionJson);
    EXPECT_EQ(reader.findSection(".version_bin").data(), c.versionBin);
    EXPECT_EQ(sectionText(reader, ".filename"), deviceTypeToString(c.type) + ".elf");
    EXPECT_EQ(sectionText(reader, ".c"), kPlayProgram);
    // .timing stays empty because timingReport is off; the compression test turns it on.
    EXPECT_EQ(reader.findSection(".channels").size(), 8u);
    EXPECT_EQ(reader.findSection(".timing").size(), 0u);
    // .linenr is a whole number of 16-byte records, and at least one of them.
    EXPECT_EQ(reader.findSection(".linenr").size() % 16, 0u);
    EXPECT_GT(reader.findSection(".linenr").size(), 0u);
    EXPECT_GT(reader.findSection(".text").size(), 0u);
    EXPECT_NO_THROW(parseJson(sectionText(reader, ".waveforms")));
    // Compact JSON, as every JSON section, ends with the writer's line feed.
    EXPECT_EQ(reader.findSection(".waveforms").data().back(), '\n');
  }
}

TEST(AWGCompiler, CompileArgumentsNameTheSourceFileOnlyWhenThereIsOne) {
  const std::string folder = freshFolder("arguments");
  // The source ends in a carriage return and line feed; .c must keep both.
  const std::string source = writeFile(fs::path(folder) / "prog.seq", "wait(10);\r\n");
  const std::string missing = (fs::path(folder) / "none").string();
  const std::string output = (fs::path(folder) / "out" / "image.elf").string();
  // Only the out folder is created here; whether writeElf can create folders is not what this test
  // checks.
  fs::create_directories(fs::path(output).parent_path());

  {
    const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
    AWGCompiler facade(facadeConfig);
    facade.compileString("wait(10);");
    facade.writeElf(output);
  }
  {
    ElfReader reader(output);
    const std::string arguments = sectionText(reader, ".arguments");
    EXPECT_EQ(arguments.back(), '\n');
    const boost::property_tree::ptree tree = parseJson(arguments);
    // For a compiled string there is no source key at all, and waves is an empty string rather
    // than an empty list.
    EXPECT_EQ(tree.get<std::string>("destination"), output);
    EXPECT_EQ(tree.count("source"), 0u);
    EXPECT_EQ(tree.get<std::string>("waves"), "");
    EXPECT_EQ(sectionText(reader, ".filename"), "image.elf");
  }
  {
    const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
    AWGCompiler facade(facadeConfig);
    // The missing path stays in the recorded list. Both entries are kept in the order given.
    facade.loadWaveforms({missing, folder});
    facade.compileFile(source);
    facade.writeElf(output);
  }
  ElfReader reader(output);
  const boost::property_tree::ptree tree = parseJson(sectionText(reader, ".arguments"));
  EXPECT_EQ(tree.get<std::string>("source"), source);
  std::vector<std::string> waves;
  for (const auto& child : tree.get_child("waves")) waves.push_back(child.second.data());
  EXPECT_EQ(waves, (std::vector<std::string>{missing, folder}));
  // The source text as it was read, line ends unchanged.
  EXPECT_EQ(sectionText(reader, ".c"), "wait(10);\r\n");
}

TEST(AWGCompiler, AMissingSourceFileIsNamed) {
  const std::string missing = (fs::path(freshFolder("missing")) / "gone.seq").string();
  const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
  AWGCompiler facade(facadeConfig);
  // The path is quoted in full in the text.
  expectCompilerError([&] { facade.compileFile(missing); }, "Input file '" + missing + "' does not exist");
}

// A source that is no regular file used to compile as an empty program (a FIFO held the
// worker first, waiting for a writer): it is refused at once with the reason.
TEST(AWGCompiler, ASourceThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string folder = freshFolder("not-regular");
  const std::string fifo = (fs::path(folder) / "pipe.seq").string();
  // The FIFO has no writer. Opening it for reading could block, so the compile must refuse it
  // before opening.
  test::makeFifo(fifo);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {{fifo, "Is a FIFO, not a regular file"}, {folder, "Is a directory, not a regular file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
    AWGCompiler facade(facadeConfig);
    const std::string text = "Input file '" + c.path + "' cannot be read: " + c.reason;
    // The refusal must come back without waiting on the path, and its text must give the reason
    // after the quoted path.
    test::expectNoWaitOn(c.path, [&] { expectCompilerError([&] { facade.compileFile(c.path); }, text); });
    // The same text is also kept as an error message, prefixed with its kind and ending in a line
    // feed.
    EXPECT_EQ(facade.getMessageText(), "Compiler Error: " + text + "\n");
  }
}

TEST(AWGCompiler, AProgramOfMoreWordsThanTheMemoryHoldsFails) {
  const AWGCompilerConfig config = moduleCompilerConfig(DeviceType::VRZ);
  const uint64_t limit = getDeviceConstants(DeviceType::VRZ).maxInstructions;
  // The texts and sizes below assume VRZ's 1024-word memory.
  ASSERT_EQ(limit, 1024u);
  // On this device each statement adds one word to what the program around it takes.
  const std::size_t base = wordsOf(config, oneWordLines(1)) - 1;
  // Five statements adding exactly five words confirm the one-word-per-statement assumption used
  // below.
  ASSERT_EQ(wordsOf(config, oneWordLines(5)), base + 5);
  const std::string folder = freshFolder("too-large");
  const std::string fits = (fs::path(folder) / "fits.elf").string();
  {
    AWGCompiler facade(config);
    // limit - base statements fill the memory exactly, 1024 words.
    facade.compileString(oneWordLines(limit - base));
    facade.writeElf(fits);
    EXPECT_EQ(facade.getMessageText(), "");
  }
  // Each word takes 4 bytes, so a full memory is 4096 bytes of .text.
  EXPECT_EQ(ElfReader(fits).findSection(".text").size(), limit * 4);

  const std::string output = (fs::path(folder) / "large.elf").string();
  AWGCompiler facade(config);
  // One more statement makes 1025 words, one past the memory.
  expectCompilerError([&] { facade.compileString(oneWordLines(limit - base + 1)); },
                      "Compiler error while generating assembly");
  EXPECT_EQ(facade.getMessageText(),
            "Compiler Error: program is too large to fit into memory - has 1025 instructions, maximum is 1024\n");
  // writeElf after a failed compile neither throws nor writes a file.
  facade.writeElf(output);
  EXPECT_FALSE(fs::exists(output));
}

/// The messages of compiling program with config; empty when it compiled.
std::string failureOf(const AWGCompilerConfig& config, const std::string& program) {
  // A fresh facade per call, so no program sees another's waveforms or messages.
  AWGCompiler facade(config);
  try {
    facade.compileString(program);
  } catch (const QMAWGCompilerException&) {
    const std::string text = facade.getMessageText();
    // "(no message)" marks a throw that left no message text, so it cannot be mistaken for a
    // success, which returns "".
    return text.empty() ? "(no message)" : text;
  }
  return "";
}

/// Unroll limit of the evaluation-limit tests: loops stay short, the limit small.
constexpr uint64_t kSmallUnrollLimit = 512;

TEST(AWGCompiler, NestedUnrolledLoopsStopAtTheEvaluationLimit) {
  AWGCompilerConfig config = moduleCompilerConfig(DeviceType::VRZ);
  config.sizeLimit = kSmallUnrollLimit;
  const uint64_t limit = Compiler::evaluationLimit(config);
  // The limit is sizeLimit * 64 + 2^14: with 512 that is 32768 + 16384 = 49152 nodes.
  ASSERT_EQ(limit, kSmallUnrollLimit * 64 + (uint64_t{1} << 14));
  const std::string overLimit =
      "Evaluation limit (" + std::to_string(limit) + " expression nodes) exceeded during program evaluation";
  struct Case {
    const char* what;
    std::string program;
    bool fits;
  };
  // 16 * 16 = 256 inner iterations stay far below 49152 nodes. 512 * 512 = 262144 inner iterations
  // go past it, although each loop alone stays within the unroll limit.
  const Case cases[] = {
      {"one loop at the unroll limit", "cvar i;\ncvar s = 0;\nfor (i = 0; i < 512; i++) {\n  s = s + i;\n}\nwait(s);\n",
       true},
      {"two short nested loops",
       "cvar i;\ncvar j;\ncvar s = 0;\nfor (i = 0; i < 16; i++) {\n"
       "  for (j = 0; j < 16; j++) {\n    s = s + 1;\n  }\n}\nwait(s);\n",
       true},
      {"two nested loops each at the unroll limit",
       "cvar i;\ncvar j;\ncvar s = 0;\nfor (i = 0; i < 512; i++) {\n"
       "  for (j = 0; j < 512; j++) {\n    s = s + 1;\n  }\n}\nwait(s);\n",
       false},
      // repeat is not held to the unroll limit, but unrolls once its body changes a cvar.
      {"a repeat that changes a cvar", "cvar c = 0;\nrepeat (1000000000) {\n  c = c + 1;\n}\nwait(c);\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string failure = failureOf(config, c.program);
    if (c.fits) {
      EXPECT_EQ(failure, "");
    } else {
      // Only part of the text is compared, since the failure may also carry a line and other
      // messages.
      EXPECT_NE(failure.find(overLimit), std::string::npos) << failure;
    }
  }
}

TEST(AWGCompiler, FunctionsThatCallThemselvesTwiceStopAtTheEvaluationLimit) {
  AWGCompilerConfig config = moduleCompilerConfig(DeviceType::TORVA);
  config.sizeLimit = kSmallUnrollLimit;
  const std::string calls =
      "void f(const n) {\n  if (n > 0) {\n    f(n - 1);\n    f(n - 1);\n  }\n}\n";
  // Each level doubles the calls: 2^5 calls evaluate, 2^40 would not end.
  EXPECT_EQ(failureOf(config, calls + "f(5);\nwait(1);\n"), "");
  // The limit must stop the compilation instead of letting it run on through 2^40 calls.
  const std::string failure = failureOf(config, calls + "f(40);\nwait(1);\n");
  const std::string overLimit =
      "Evaluation limit (" + std::to_string(Compiler::evaluationLimit(config)) + " expression nodes)";
  EXPECT_NE(failure.find(overLimit), std::string::npos) << failure;
}

TEST(AWGCompiler, WaveformsMadeInALoopStopAtTheSampleLimit) {
  AWGCompilerConfig config = moduleCompilerConfig(DeviceType::VRZ);
  // A small sample budget, so the cases need little memory.
  config.waveformSampleLimit = 4096;
  // The waveforms are made, not played: a play would add the padding it needs.
  struct Case {
    const char* what;
    const char* program;
    const char* failure;  // "" when it compiles
  };
  // The budget is shared by all waveforms: 2048 + 2048 fits, and 16 more samples go past it even
  // though that waveform alone is tiny. Doubling a 32-sample waveform passes 4096 long before the
  // 40th join.
  const Case cases[] = {
      {"one waveform at the limit", "wave w = zeros(4096);\nwait(1);\n", ""},
      {"one waveform past the limit", "wave w = zeros(4097);\nwait(1);\n",
       "argument 1 (length) of zeros out of range, positive overflow"},
      {"two waveforms filling the limit", "wave a = zeros(2048);\nwave b = ones(2048);\nwait(1);\n",
       ""},
      {"a third waveform past it", "wave a = zeros(2048);\nwave b = ones(2048);\nwave c = ones(16);\nwait(1);\n",
       "argument 1 (length) of ones out of range, positive overflow"},
      {"a waveform joined to itself in a loop",
       "wave w = zeros(32);\ncvar i;\nfor (i = 0; i < 40; i++) {\n  w = join(w, w);\n}\nplayWave(w);\n",
       "of join out of range, positive overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string failure = failureOf(config, c.program);
    if (*c.failure == '\0') {
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    }
  }
}

TEST(AWGCompiler, AWaveformLargerThanTheDevicesMemoryIsRefusedBeforeItIsMade) {
  // Refused before a sample is made: the test takes no memory for it.
  const struct {
    DeviceType type;
    uint64_t samples;
  } devices[] = {{DeviceType::VRZ, kVrzWaveformSamples}, {DeviceType::TORVA, kTorvaWaveformSamples}};
  for (const auto& device : devices) {
    const AWGCompilerConfig config = moduleCompilerConfig(device.type);
    // The default budget of a module configuration is the device's waveform memory in samples.
    EXPECT_EQ(config.waveformSampleLimit, device.samples);
    const std::string failure =
        failureOf(config, "wave w = zeros(" + std::to_string(device.samples + 1) + ");\nplayWave(w);\n");
    EXPECT_NE(failure.find("argument 1 (length) of zeros out of range, positive overflow"), std::string::npos)
        << failure;
  }
}

TEST(AWGCompiler, AStringJoinedToItselfStopsAtTheLengthLimit) {
  const AWGCompilerConfig config = moduleCompilerConfig(DeviceType::VRZ);
  const auto doubled = [](int times) {
    return "string s = \"a\";\ncvar i;\nfor (i = 0; i < " + std::to_string(times) +
           "; i++) {\n  s = s + s;\n}\nwait(1);\n";
  };
  // Sixteen doublings of one character give 2^16 = 65536, exactly the maximum. The 17th doubling
  // would give 131072, which the message names, so the loop stops long before its 60th pass.
  EXPECT_EQ(failureOf(config, doubled(16)), "");  // 65536 characters
  const std::string failure = failureOf(config, doubled(60));
  EXPECT_NE(failure.find("string is too long - has 131072 characters, maximum is 65536"), std::string::npos)
      << failure;
}

TEST(AWGCompiler, MessagesReadWithTheirKindAndLine) {
  {
    const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
    AWGCompiler facade(facadeConfig);
    // Before any compilation and after a clean one the text is empty, not a header.
    EXPECT_EQ(facade.getMessageText(), "");
    facade.compileString("wait(10);");
    EXPECT_EQ(facade.getMessageText(), "");
  }
  {
    const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
    AWGCompilerImpl facade(facadeConfig);
    EXPECT_THROW(facade.compileString(std::string(11, '\n') + "var x = ;\n"), QMAWGCompilerException);
    ASSERT_FALSE(facade.messages().empty());
    const CompilerMessage& first = facade.messages().front();
    EXPECT_EQ(first.kind, CompilerMessage::ERROR);
    EXPECT_EQ(first.line, 12);
    // rfind at position 0 checks a prefix: the first message is printed with its kind and line,
    // and other messages may follow.
    EXPECT_EQ(facade.getMessageText().rfind("Compiler Error (line: 12): " + first.text + "\n", 0), 0u)
        << facade.getMessageText();
  }
}

TEST(AWGCompiler, AFailedCompilationWritesNoImageNotEvenAnEarlierOne) {
  const std::string folder = freshFolder("failed");
  struct Case {
    const char* what;
    std::string program;
  };
  const Case cases[] = {
      {"syntax error", "wait(10);\nvar = ;\n"},
      {"evaluation error", "wait(10);\nsetUserReg(0, undefinedName);\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string output = (fs::path(folder) / "image.elf").string();
    const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
    AWGCompilerImpl facade(facadeConfig);
    // A successful compilation first, so that machine code from it exists when the next one fails.
    facade.compileString("wait(10);");
    ASSERT_FALSE(facade.machineCode().empty());
    // A failed compilation drops that earlier code, so writeElf below writes no file instead of
    // the earlier program.
    EXPECT_THROW(facade.compileString(c.program), QMAWGCompilerException);
    EXPECT_NE(facade.getMessageText().find("Compiler Error"), std::string::npos);
    facade.writeElf(output);
    EXPECT_FALSE(fs::exists(output));
  }
}

TEST(AWGCompiler, AProgramWithoutMachineCodeIsAnErrorNotAnEmptySuccess) {
  const std::string folder = freshFolder("empty");
  for (const char* program : {"", "// only a comment\n", "/* nothing */"}) {
    SCOPED_TRACE(program);
    const std::string output = (fs::path(folder) / "image.elf").string();
    const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
    AWGCompiler facade(facadeConfig);
    // Compiling a program with no statements succeeds; the refusal comes only when writeElf finds
    // nothing to write.
    facade.compileString(program);
    expectCompilerError([&] { facade.writeElf(output); }, "nothing to write, empty input");
    EXPECT_EQ(facade.getMessageText(), "Compiler Error: nothing to write, empty input\n");
    EXPECT_FALSE(fs::exists(output));
  }
}

// The catalog's text, then why: a missing folder, a folder in the image's place and a
// FIFO no program reads from each say so, also beside a warning of the compilation.
TEST(AWGCompiler, AnImageThatCannotBeSavedIsNamedWithTheReason) {
  const std::string folder = freshFolder("unsaved");
  // A folder sits where the image should be written, giving the "Is a directory" case.
  fs::create_directories(fs::path(folder) / "folder.elf");
  test::makeFifo((fs::path(folder) / "fifo.elf").string());
  const struct {
    std::string output;
    const char* reason;
  } cases[] = {
      {(fs::path(folder) / "no-such-folder" / "image.elf").string(), "No such file or directory"},
      {(fs::path(folder) / "folder.elf").string(), "Is a directory"},
      {(fs::path(folder) / "fifo.elf").string(), "Is a FIFO that no program reads from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
    AWGCompiler facade(facadeConfig);
    const std::string missing = (fs::path(folder) / "no-waves").string();
    // A missing waveform folder gives a warning, not an error, so the compilation still succeeds
    // and leaves a message to be kept.
    facade.loadWaveforms({missing});
    facade.compileString("wait(10);");
    const std::string warnings = facade.getMessageText();
    ASSERT_EQ(warnings, "Warning: waveform '" + missing + "' does not exist\n");
    const std::string text =
        "Could not write to file '" + c.output + "': invalid path or filename: " + c.reason;
    test::expectNoWaitOn(c.output, [&] { expectCompilerError([&] { facade.writeElf(c.output); }, text); });
    // The error is added after the earlier warning; the warning is not dropped.
    EXPECT_EQ(facade.getMessageText(), warnings + "Compiler Error: " + text + "\n");
  }
}

TEST(AWGCompiler, AUsedWaveformWithoutSamplesStaysOutOfTheImage) {
  const std::string folder = freshFolder("no-samples");
  // A one-byte .wave file registers a waveform "empty" that holds no samples, as the assertion
  // below checks.
  writeFile(fs::path(folder) / "waves" / "empty.wave", "x");
  const std::string output = (fs::path(folder) / "image.elf").string();
  std::vector<std::string> written;
  {
    const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
    AWGCompilerImpl facade(facadeConfig);
    facade.loadWaveforms({(fs::path(folder) / "waves").string()});
    const std::shared_ptr<Waveform> empty = facade.wavetable().getWaveform("empty");
    ASSERT_TRUE(empty);
    ASSERT_TRUE(empty->signal.samples.empty());
    // The waveform is marked used by hand, so it takes part in the image steps without the program
    // ever playing it.
    empty->used = true;
    facade.compileString("wave w = sine(64, 1.0, 0, 2);\nplayWave(w);\nwaitWave();\n");
    facade.writeElf(output);
    // used stays set, so the waveform is left out of the image only because it has no samples.
    EXPECT_TRUE(empty->used);
    for (const std::shared_ptr<Waveform>& waveform : facade.wavetable().waveforms()) {
      if (waveform->used && !waveform->signal.samples.empty()) written.push_back(waveform->name);
    }
  }
  ASSERT_EQ(written.size(), 1u);
  ElfReader reader(output);
  EXPECT_THROW(reader.findSection(".wf_empty"), std::exception);
  // Only one waveform section is written, so .text comes directly after it.
  EXPECT_EQ(reader.findSection(".wf_" + written[0]).index(), 2u);
  EXPECT_EQ(reader.findSection(".text").index(), 3u);
  EXPECT_EQ(parseJson(sectionText(reader, ".waveforms")).get_child("waveforms").size(), 1u);
}

TEST(AWGCompiler, MoreWaveformsWithSamplesThanAnImageCarriesFail) {
  const std::string folder = freshFolder("many-waveforms");
  // Two bytes give a waveform with samples; the empty file gives one without.
  const std::string full = writeFile(fs::path(folder) / "one.wave", std::string("\x00\x40", 2));
  const std::string empty = writeFile(fs::path(folder) / "none.wave", "");
  const uint64_t limit = getDeviceConstants(DeviceType::VRZ).maxWaveforms;
  // The same file named again registers again: a cheap way to many waveforms.
  std::vector<std::string> paths(limit, full);
  paths.push_back(empty);
  auto compileWithAllUsed = [](AWGCompilerImpl& facade, const std::vector<std::string>& waves) {
    facade.loadWaveforms(waves);
    // Marking every waveform used makes them all count, although the program plays none of them.
    for (const std::shared_ptr<Waveform>& waveform : facade.wavetable().waveforms()) waveform->used = true;
    facade.compileString("wait(10);");
  };
  {
    // The used waveform without samples is not counted.
    const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
    AWGCompilerImpl facade(facadeConfig);
    EXPECT_NO_THROW(compileWithAllUsed(facade, paths));
    EXPECT_EQ(facade.getMessageText(), "");
  }
  // One more waveform with samples makes limit + 1, which the assembly step refuses.
  paths.push_back(full);
  const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
  AWGCompilerImpl facade(facadeConfig);
  expectCompilerError([&] { compileWithAllUsed(facade, paths); }, "Compiler error while generating assembly");
  EXPECT_EQ(facade.getMessageText(), "Compiler Error: number of waveforms in wavetable is too large - has " +
                                         std::to_string(limit + 1) + " waveforms, maximum is " +
                                         std::to_string(limit) + "\n");
}

TEST(AWGCompiler, CompressedSectionsAndTheTimingReport) {
  const std::string folder = freshFolder("compressed");
  AWGCompilerConfig config = moduleCompilerConfig(DeviceType::TORVA);
  config.compressSections = true;
  config.timingReport = true;
  const std::string output = (fs::path(folder) / "image.elf").string();
  {
    AWGCompiler facade(config);
    facade.compileString(kPlayProgram);
    facade.writeElf(output);
  }
  ElfReader reader(output);
  for (const char* name : {".c", ".asm"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t>& data = reader.findSection(name).data();
    ASSERT_GE(data.size(), 2u);
    // 0x78 0xDA is the zlib header of a stream compressed at the highest level; both sections must
    // start with it.
    EXPECT_EQ(data[0], 0x78);
    EXPECT_EQ(data[1], 0xDA);
  }
  const std::string timing = sectionText(reader, ".timing");
  ASSERT_FALSE(timing.empty());
  // The timing report is JSON that ends in a line feed, like the other JSON sections.
  EXPECT_EQ(timing.back(), '\n');
  EXPECT_NO_THROW(parseJson(timing));
}

TEST(AWGCompiler, DeflateGivesALevelNineZlibStream) {
  using awg_compiler_elf::deflateSectionText;
  // Even empty input gives a complete 8-byte zlib stream, not an empty string.
  EXPECT_EQ(deflateSectionText("", "out.elf"), std::string("\x78\xDA\x03\x00\x00\x00\x00\x01", 8));
  // Larger than one output buffer even compressed: the loop must collect every piece.
  std::string noise;
  uint32_t state = 1;
  for (int i = 0; i < 200000; ++i) {
    // A fixed-seed pseudo-random sequence. Its bytes hardly compress, so the stream is larger than
    // a single output buffer, which the size check confirms.
    state = state * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(state >> 24));
  }
  const std::string stream = deflateSectionText(noise, "out.elf");
  EXPECT_GT(stream.size(), 100000u);
  EXPECT_EQ(stream.substr(0, 2), "\x78\xDA");
}

TEST(AWGCompiler, TheMachineCodeIsPrintedOnRequest) {
  AWGCompilerConfig config = moduleCompilerConfig(DeviceType::VRZ);
  config.dumpFlags = 0x20;
  AWGCompiler facade(config);
  testing::internal::CaptureStdout();
  facade.compileString("wait(10);");
  const std::string printed = testing::internal::GetCapturedStdout();
  // With this flag the compilation prints the listing, which starts with a header line and a rule
  // of 47 dashes.
  EXPECT_EQ(printed.rfind("Generated machine code:\n" + std::string(47, '-') + "\n", 0), 0u) << printed;
}

/// Asks nothing of the compilation but to stop with its own exception.
class ThrowingCancel : public CompileCancelCallback {
 public:
  // Throwing instead of answering checks that the compilation does not swallow or wrap the
  // callback's exception.
  bool cancel() const override { throw std::runtime_error("stopped by the user"); }
};

TEST(AWGCompiler, TheCallbacksOwnExceptionPassesUnchanged) {
  const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
  AWGCompilerImpl facade(facadeConfig);
  auto callback = std::make_shared<ThrowingCancel>();
  facade.setCallback(callback);
  try {
    facade.compileString("wait(10);");
    ADD_FAILURE() << "the callback's exception did not pass";
  } catch (const std::runtime_error& e) {
    // The callback's own type and text arrive, not a QMAWGCompilerException.
    EXPECT_EQ(std::string(e.what()), "stopped by the user");
  }
  // Held weakly: once its owner lets it go, the compilation runs without it.
  callback.reset();
  // Once the only owning pointer is reset, the facade's weak reference has expired and the
  // callback is no longer asked.
  EXPECT_NO_THROW(facade.compileString("wait(10);"));
}

/// One whole facade compilation with its image, as a worker thread of a module runs it;
/// a failure comes back as its text.
std::string compileToImage(const std::string& output) {
  try {
    const AWGCompilerConfig facadeConfig = moduleCompilerConfig(DeviceType::VRZ);
    AWGCompiler facade(facadeConfig);
    facade.compileString(kPlayProgram);
    facade.writeElf(output);
    return readFile(output);
  } catch (const std::exception& e) {
    return std::string("failed: ") + e.what();
  }
}

TEST(AWGCompiler, FacadesOnTwoThreadsGiveTheImagesEachGivesAlone) {
  const std::string folder = freshFolder("threads");
  const std::string first = (fs::path(folder) / "first.elf").string();
  const std::string second = (fs::path(folder) / "second.elf").string();
  // The two outputs differ only because each image names its own file, so each threaded result is
  // compared with its own sequential result.
  const std::string alone[] = {compileToImage(first), compileToImage(second)};
  ASSERT_FALSE(alone[0].empty());
  // Several rounds make an interference between the threads more likely to show.
  for (int round = 0; round < 3; ++round) {
    std::string together[2];
    std::thread a([&] { together[0] = compileToImage(first); });
    std::thread b([&] { together[1] = compileToImage(second); });
    a.join();
    b.join();
    EXPECT_EQ(together[0], alone[0]);
    EXPECT_EQ(together[1], alone[1]);
  }
}

TEST(AWGCompiler, TwoFacadesLiveSideBySideOnOneThread) {
  // Each facade compiles with state of its own: one made while another lives neither
  // waits for it nor changes what it compiles.
  const std::string folder = freshFolder("side-by-side");
  const std::string program = "var n = getUserReg(0);\nif (n == 1) { setDIO(n); } else { wait(5); }\n";
  // One path for every image: an image names the file it was written to.
  const std::string image = (fs::path(folder) / "program.elf").string();
  const AWGCompilerConfig config = moduleCompilerConfig(DeviceType::VRZ);
  {
    AWGCompiler alone(config);
    alone.compileString(program);
    alone.writeElf(image);
  }
  const std::string expected = test_folders::readFile(image);
  ASSERT_FALSE(expected.empty());
  AWGCompiler first(config);
  AWGCompiler second(config);
  first.compileString(program);
  // Both facades compile before either writes. The second is written first, so neither write order
  // nor the other facade's state can show up in an image.
  second.compileString(program);
  second.writeElf(image);
  EXPECT_TRUE(test_folders::readFile(image) == expected);
  first.writeElf(image);
  EXPECT_TRUE(test_folders::readFile(image) == expected);
}

}  // namespace awgCompilerTest
}  // namespace quelmar
