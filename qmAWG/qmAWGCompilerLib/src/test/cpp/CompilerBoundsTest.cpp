// A compilation bounded by what its program means: a program with an error is evaluated
// once, not again and again; the messages say in the user's terms what nested too deeply,
// which call a conversion failed in and which literal did not fit; the facade refuses
// texts it cannot compile as a whole, waveforms beyond the device's memory before they
// are made and images beyond the device's program memory before they are written.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AWGCompiler.h"
#include "AWGCompilerConfig.h"
#include "AWGCompilerImpl.h"
#include "CompileCancelCallback.h"
#include "Compiler.h"
#include "Constants.h"
#include "QMException.h"
#include "TestFolders.h"

namespace quelmar {
namespace compiler_bounds_test {

namespace fs = std::filesystem;
using test_folders::readFile;
using test_folders::writeFile;

/// Counts the questions: the compiler asks once per syntax-tree node it evaluates, so the
/// count bounds the work of a compilation from outside.
class CountingCancel : public CompileCancelCallback {
 public:
  bool cancel() const override {
    ++questions;
    return false;
  }
  mutable uint64_t questions = 0;
};

struct Outcome {
  /// Every message as the facade gives them, one per line.
  std::string messages;
  bool failed = false;
  uint64_t questions = 0;
};

Outcome compile(const AWGCompilerConfig& config, const std::string& program) {
  Outcome outcome;
  auto counter = std::make_shared<CountingCancel>();
  AWGCompiler facade(config);
  facade.setCallback(counter);
  try {
    facade.compileString(program);
  } catch (const QMAWGCompilerException&) {
    outcome.failed = true;
  }
  outcome.messages = facade.getMessageText();
  outcome.questions = counter->questions;
  return outcome;
}

/// The program of two typos: the step names an unknown variable, so the loop's
/// variable never changes, and the call in the repeat names an unknown function.
const char* const kTwoTypos =
    "cvar step;\n"
    "for (step = 0; step < 8; Tstep++) {\n"
    "  repeat (100) {\n"
    "    waat(2000);\n"
    "  }\n"
    "}\n";

// Without the early stop each of these evaluates to the evaluation limit (millions of
// nodes) and repeats its messages all the way; the messages stay those of one pass.
TEST(CompilerBounds, AProgramWithAnErrorIsEvaluatedOnce) {
  struct Case {
    const char* name;
    std::string program;
    std::string messages;
  };
  const std::string nestedRepeats = [] {
    std::string program;
    for (int i = 0; i < 30; ++i) program += "repeat (2) {\n";
    program += "waat(1);\n";
    for (int i = 0; i < 30; ++i) program += "}\n";
    return program;
  }();
  const Case cases[] = {
      {"a loop whose step fails around a failing call", kTwoTypos,
       "Compiler Error (line: 2): tried to access unknown variable 'Tstep'\n"
       "Compiler Error (line: 4): calling unknown function 'waat'\n"},
      {"a while loop around a failing call", "cvar i = 0;\nwhile (i < 100000) {\n  i = i + 1;\n  waat(1);\n}\n",
       "Compiler Error (line: 4): calling unknown function 'waat'\n"},
      {"a do-while loop around a failing call", "cvar i = 0;\ndo {\n  i = i + 1;\n  waat(1);\n} while (i < 100000);\n",
       "Compiler Error (line: 4): calling unknown function 'waat'\n"},
      {"an unrolled repeat of a failing call", "repeat (1000000) {\n  waat(1);\n}\n",
       "Compiler Error (line: 2): calling unknown function 'waat'\n"},
      {"thirty nested repeats around a failing call", nestedRepeats,
       "Compiler Error (line: 31): calling unknown function 'waat'\n"},
      {"a function calling itself twice with an error in it",
       "void f(const n) {\n  if (n > 0) {\n    f(n - 1);\n    f(n - 1);\n  }\n  waat(1);\n}\nf(40);\n",
       "Compiler Error (line: 6): calling unknown function 'waat'\n"},
      {"a long loop after an error", "waat(1);\ncvar i;\nfor (i = 0; i < 100000; i++) {\n  wait(1);\n}\n",
       "Compiler Error (line: 1): calling unknown function 'waat'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = compile(moduleCompilerConfig(DeviceType::VRZ), c.program);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.messages, c.messages);
    EXPECT_LT(outcome.questions, 2000u);
  }
}

// The same loops without the error unroll in full: only a failed program stops early.
TEST(CompilerBounds, TheSameLoopsWithoutAnErrorRunInFull) {
  const Outcome loop = compile(moduleCompilerConfig(DeviceType::VRZ),
                               "cvar i = 0;\ncvar sum = 0;\nwhile (i < 10000) {\n  i = i + 1;\n  sum = sum + i;\n}\n"
                               "setUserReg(0, sum);\n");
  EXPECT_FALSE(loop.failed) << loop.messages;
  EXPECT_GT(loop.questions, 10000u);
  // The legal program of the issue that reaches the evaluation limit says so.
  AWGCompilerConfig small = moduleCompilerConfig(DeviceType::VRZ);
  small.sizeLimit = 512;
  const Outcome recursion =
      compile(small, "void f(const n) {\n  if (n > 0) {\n    f(n - 1);\n    f(n - 1);\n  }\n}\nf(40);\n");
  EXPECT_TRUE(recursion.failed);
  EXPECT_NE(recursion.messages.find("Evaluation limit (" + std::to_string(Compiler::evaluationLimit(small)) +
                                    " expression nodes) exceeded during program evaluation"),
            std::string::npos)
      << recursion.messages;
}

// The Part's text first, then what it means for the program.
TEST(CompilerBounds, MessagesSayWhatHappenedInTheUsersTerms) {
  struct Case {
    const char* name;
    std::string program;
    std::string message;
  };
  const std::string longSum = "const x = " + [] {
    std::string terms = "1";
    for (int i = 0; i < 20000; ++i) terms += "+1";
    return terms;
  }() + ";\n";
  const Case cases[] = {
      {"a conversion in setDIO", "setDIO(~5);\n",
       "Compiler Error (line: 1): bad numeric conversion: positive overflow in argument 1 (4294967290) of setDIO\n"},
      {"a conversion in wait", "wait(~5);\n",
       "Compiler Error (line: 1): bad numeric conversion: positive overflow in argument 1 (4294967290) of wait\n"},
      {"a conversion in the second argument", "setUserReg(0, ~5);\n",
       "Compiler Error (line: 1): bad numeric conversion: positive overflow in argument 2 (4294967290) of "
       "setUserReg\n"},
      {"a function calling itself without end", "void f(const n) {\n  f(n + 1);\n}\nf(0);\n",
       "Compiler Error (line: 2): Internal compiler error: Recursion depth limit (500) exceeded during program "
       "evaluation: function 'f' calls itself 497 levels deep; a recursion must end at compile time within 500 "
       "nested evaluations\n"},
      {"an expression of 20,001 terms", longSum,
       "Compiler Error (line: 1): Internal compiler error: Recursion depth limit (500) exceeded during program "
       "evaluation: statements or expressions at line 1 nest deeper than 500 levels (each operator of a long "
       "expression and each call nests one more); split them\n"},
      {"10,000 nested blocks", std::string(10000, '{') + std::string(10000, '}') + "\n",
       "Compiler Error (line: 1): memory exhausted: blocks, statements or expressions are nested too deeply for the "
       "parser (its stack holds 10000 entries)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = compile(moduleCompilerConfig(DeviceType::VRZ), c.program);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.messages, c.message);
  }
}

// Each literal at the largest value its form holds and one past it: the value is kept at
// the largest, as before, and the program is told.
TEST(CompilerBounds, ALiteralThatDoesNotFitWarns) {
  struct Case {
    std::string literal;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {"2147483647", ""},
      {"2147483648",
       "Warning (line: 1): decimal literal 2147483648 does not fit a 32-bit signed integer; 2147483647 is used "
       "instead\n"},
      {"0002147483647", ""},
      {"0xFFFFFFFF", ""},
      {"0x100000000", "Warning (line: 1): hexadecimal literal 0x100000000 does not fit 32 bits; 0xFFFFFFFF is used "
                      "instead\n"},
      {"0b" + std::string(64, '1'), ""},
      {"0b1" + std::string(64, '0'), "Warning (line: 1): binary literal 0b1000000000000000000000... (67 characters) "
                                     "does not fit 64 bits; 2^64 - 1 is used instead\n"},
      {std::string(100000, '9'), "Warning (line: 1): decimal literal 999999999999999999999999... (100000 "
                                 "characters) does not fit a 32-bit signed integer; 2147483647 is used instead\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal.substr(0, 40));
    const Outcome outcome =
        compile(moduleCompilerConfig(DeviceType::VRZ), "const x = " + c.literal + ";\nsetUserReg(0, x > 0);\n");
    EXPECT_FALSE(outcome.failed) << outcome.messages;
    EXPECT_EQ(outcome.messages, c.warning);
  }
  // Inside a comment a literal is no literal of the program.
  const Outcome commented =
      compile(moduleCompilerConfig(DeviceType::VRZ), "// 99999999999999999999\nsetUserReg(0, 1);\n");
  EXPECT_EQ(commented.messages, "");
}

// The scanner reads a text up to its first NUL byte: the rest would be left out unseen.
TEST(CompilerBounds, AProgramHoldingANulByteIsRefusedWithItsOffset) {
  const std::string folder = test_folders::freshFolder("compiler-bounds", "nul");
  const std::string text("wait(1);\nwait(2);\0wait(3);\n", 27);
  const std::string source = writeFile(fs::path(folder) / "prog.seq", text);
  const std::string image = (fs::path(folder) / "prog.elf").string();
  writeFile(image, "an older image");
  const AWGCompilerConfig config = moduleCompilerConfig(DeviceType::VRZ);
  {
    AWGCompiler facade(config);
    EXPECT_THROW(facade.compileFile(source), QMAWGCompilerException);
    EXPECT_EQ(facade.getMessageText(), "Compiler Error (line: 2): Input file '" + source +
                                           "' holds a NUL byte at byte offset 17: a sequencer program is text\n");
    // Nothing is written, and nothing of an earlier compilation either.
    facade.writeElf(image);
    EXPECT_EQ(readFile(image), "an older image");
  }
  AWGCompiler facade(config);
  EXPECT_THROW(facade.compileString(std::string("wait(1);\0", 9)), QMAWGCompilerException);
  EXPECT_EQ(facade.getMessageText(),
            "Compiler Error (line: 1): The sequencer program holds a NUL byte at byte offset 8: a sequencer program "
            "is text\n");
}

// At the limit and one byte past it, as a text and as a file.
TEST(CompilerBounds, AProgramLongerThanTheLimitIsRefusedBeforeItIsRead) {
  const AWGCompilerConfig config = moduleCompilerConfig(DeviceType::VRZ);
  const auto program = [](uint64_t bytes) {
    const std::string code = "wait(1);\n";
    return code + "//" + std::string(bytes - code.size() - 3, 'x') + "\n";
  };
  ASSERT_EQ(program(kMaxSequencerSourceBytes).size(), kMaxSequencerSourceBytes);
  const Outcome atLimit = compile(config, program(kMaxSequencerSourceBytes));
  EXPECT_FALSE(atLimit.failed) << atLimit.messages;
  const Outcome past = compile(config, program(kMaxSequencerSourceBytes + 1));
  EXPECT_TRUE(past.failed);
  EXPECT_EQ(past.messages, "Compiler Error: The sequencer program of " + std::to_string(kMaxSequencerSourceBytes + 1) +
                               " bytes exceeds the limit of " + std::to_string(kMaxSequencerSourceBytes) +
                               " bytes of a sequencer program\n");

  const std::string folder = test_folders::freshFolder("compiler-bounds", "long");
  const std::string source = writeFile(fs::path(folder) / "long.seq", program(kMaxSequencerSourceBytes + 1));
  AWGCompiler facade(config);
  EXPECT_THROW(facade.compileFile(source), QMAWGCompilerException);
  EXPECT_EQ(facade.getMessageText(), "Compiler Error: Input file '" + source + "' of " +
                                         std::to_string(kMaxSequencerSourceBytes + 1) + " bytes exceeds the limit of " +
                                         std::to_string(kMaxSequencerSourceBytes) + " bytes of a sequencer program\n");
}

/// The device's memory of these tests: 4096 samples, and an image of 8192 bytes.
AWGCompilerConfig smallDevice() {
  AWGCompilerConfig config = moduleCompilerConfig(DeviceType::VRZ);
  config.waveformSampleLimit = 4096;
  config.deviceMemoryBytes = 8192;
  return config;
}

// Every waveform function that makes its samples from other waveforms knows how many it
// makes before it makes them; the message names them, what was made before and the limit.
TEST(CompilerBounds, WaveformsPastTheDevicesMemoryAreRefusedWithTheirSize) {
  struct Case {
    const char* call;
    std::string fragment;
  };
  const std::string limit =
      ", with the 3000 samples of the waveforms made before, exceed the limit of 4096 samples for all waveforms of "
      "the program (the device's waveform memory)";
  const Case cases[] = {
      {"add(a, a)", "argument 1 (wave) of add out of range, positive overflow: 3000 samples" + limit},
      {"multiply(a, a)", "argument 1 (wave) of multiply out of range, positive overflow: 3000 samples" + limit},
      {"interleave(a, a)", "argument 1 (wave) of interleave out of range, positive overflow: 6000 samples" + limit},
      {"scale(a, 0.5)", "argument 1 (wave) of scale out of range, positive overflow: 3000 samples" + limit},
      {"cut(a, 0, 1999)", "argument 1 (wave) of cut out of range, positive overflow: 2000 samples" + limit},
      {"flip(a)", "argument 1 (waveform) of flip out of range, positive overflow: 3000 samples" + limit},
      {"circshift(a, 3)", "argument 1 (wave) of circshift out of range, positive overflow: 3000 samples" + limit},
      {"join(a, a)", "argument 1 (wave) of join out of range, positive overflow: 3000 samples" + limit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const Outcome outcome = compile(smallDevice(), std::string("wave a = ones(3000);\nwave b = ") + c.call + ";\n");
    EXPECT_TRUE(outcome.failed);
    EXPECT_NE(outcome.messages.find(c.fragment), std::string::npos) << outcome.messages;
  }
  // Equal calls share one waveform, which is copied before a sample of it is written: the
  // copy counts like a new waveform.
  const Outcome copy = compile(smallDevice(), "wave a = ones(3000);\nwave b = ones(3000);\nb[0] = 0.5;\n");
  EXPECT_TRUE(copy.failed);
  EXPECT_NE(copy.messages.find("3000 samples" + limit), std::string::npos) << copy.messages;
  const Outcome fits = compile(smallDevice(), "wave a = ones(2048);\nwave b = scale(a, 0.5);\n");
  EXPECT_FALSE(fits.failed) << fits.messages;
}

/// Bytes of the image of the program, written without a limit.
uint64_t imageBytes(const std::string& program, const std::string& path) {
  AWGCompilerConfig config = moduleCompilerConfig(DeviceType::VRZ);
  config.deviceMemoryBytes = 0;
  AWGCompiler facade(config);
  facade.compileString(program);
  facade.writeElf(path);
  return fs::file_size(path);
}

// The image at the device's memory and one byte past it; an image whose waveforms alone
// pass it is refused before they are packed.
TEST(CompilerBounds, NoImageLargerThanTheDevicesMemoryIsWritten) {
  const std::string folder = test_folders::freshFolder("compiler-bounds", "image");
  const std::string path = (fs::path(folder) / "prog.elf").string();
  const std::string program = "wave w = ramp(1024, -1.0, 1.0);\nplayWave(w);\n";
  const uint64_t bytes = imageBytes(program, path);
  AWGCompilerConfig config = moduleCompilerConfig(DeviceType::VRZ);
  for (const uint64_t memory : {bytes, bytes - 1}) {
    SCOPED_TRACE(memory);
    fs::remove(path);
    config.deviceMemoryBytes = memory;
    AWGCompiler facade(config);
    facade.compileString(program);
    if (memory == bytes) {
      facade.writeElf(path);
      EXPECT_EQ(fs::file_size(path), bytes);
      continue;
    }
    EXPECT_THROW(facade.writeElf(path), QMAWGCompilerException);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(facade.getMessageText(), "Compiler Error: ELF file too big for device memory: the image takes " +
                                           std::to_string(bytes) + " bytes, the device's program memory holds " +
                                           std::to_string(memory) + "\n");
  }
  config.deviceMemoryBytes = 1024;
  AWGCompiler facade(config);
  EXPECT_THROW(facade.compileString(program), QMAWGCompilerException);
  EXPECT_NE(facade.getMessageText().find("ELF file too big for device memory: the image takes at least "),
            std::string::npos)
      << facade.getMessageText();
}

// A raw file is decoded whether the program plays it or not: one beyond the device's
// waveform memory is refused before its samples are made, with its name and size.
TEST(CompilerBounds, ARawWaveformFileBeyondTheDevicesMemoryIsRefused) {
  const std::string folder = test_folders::freshFolder("compiler-bounds", "raw");
  writeFile(fs::path(folder) / "fits.wave", std::string(8192, '\0'));
  const AWGCompilerConfig config = smallDevice();
  {
    AWGCompiler facade(config);
    facade.loadWaveforms({folder});
    EXPECT_EQ(facade.getMessageText(), "");
  }
  const std::string large = writeFile(fs::path(folder) / "large.wave", std::string(2, '\0'));
  AWGCompiler facade(config);
  EXPECT_THROW(facade.loadWaveforms({folder}), QMAWGCompilerException);
  EXPECT_EQ(facade.getMessageText(),
            "Compiler Error: waveform file '" + large +
                "' of 1 samples exceeds the limit of 0 samples (the device's waveform memory of 4096 samples, 4096 of "
                "them taken by the raw files loaded before)\n");
}

}  // namespace compiler_bounds_test
}  // namespace quelmar
