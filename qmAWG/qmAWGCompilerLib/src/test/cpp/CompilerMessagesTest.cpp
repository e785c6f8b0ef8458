// The compiler's message list: what is kept, merged and at which line, and how the
// services' warnings reach it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "CompileContext.h"
#include "Compiler.h"
#include "CompilerTestBench.h"
#include "Constants.h"
#include "ParserState.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_messages_test {

// Members initialise in declaration order, so the constants exist before the wavetable and the
// compiler take their address, and the wavetable is shared between the bench and the compiler.
struct MessagesBench {
  AWGCompilerConfig config;
  DeviceConstants constants = getDeviceConstants(DeviceType::VRZ);
  std::shared_ptr<Wavetable> wavetable = std::make_shared<Wavetable>(&constants, 0, 0, "");
  Compiler compiler{&config, &constants, wavetable};

  // Each message comes back as "kind@line:text"; the expectations below read kind 0 as error, 1 as
  // warning and 2 as info.
  std::vector<std::string> texts() const { return compiler_test_bench::messageTexts(compiler); }
};

// Messages are merged by line and text alone, so a later message of another kind on the same line
// is dropped.
TEST(CompilerMessages, SameLineAndTextIsKeptOnceWhateverTheKind) {
  MessagesBench bench;
  bench.compiler.warning("w", 3);
  bench.compiler.warning("w", 3);
  bench.compiler.error("e", 4);
  bench.compiler.warning("e", 4);  // the first kind wins
  bench.compiler.info("w", 5);     // another line is another message
  bench.compiler.warning("n\n", 6);
  bench.compiler.warning("n", 6);
  bench.compiler.warning("two\n\n", 7);  // only one line end goes
  EXPECT_EQ(bench.texts(), (std::vector<std::string>{"1@3:w", "0@4:e", "2@5:w", "1@6:n", "1@7:two\n"}));
  EXPECT_TRUE(bench.compiler.errorOccurred());
}

// A call without a line uses the current one, which is 0 before setCurrentLine; an info leaves
// errorOccurred false, and only the error sets it.
TEST(CompilerMessages, NegativeLineMeansTheCurrentOneAndOnlyErrorsFail) {
  MessagesBench bench;
  bench.compiler.warning("before any node");
  bench.compiler.setCurrentLine(12);
  bench.compiler.info("i");
  EXPECT_FALSE(bench.compiler.errorOccurred());
  bench.compiler.error("e");
  EXPECT_TRUE(bench.compiler.errorOccurred());
  EXPECT_EQ(bench.texts(), (std::vector<std::string>{"1@0:before any node", "2@12:i", "0@12:e"}));
}

TEST(CompilerMessages, ServiceWarningsArriveAtTheCurrentLine) {
  MessagesBench bench;
  // setCurrentLine also passes the line to the instruction builders and the wavetable, which the
  // next two checks confirm.
  bench.compiler.setCurrentLine(9);
  EXPECT_EQ(bench.compiler.asmCommands().line, 9);
  EXPECT_EQ(bench.wavetable->currentLine(), 9);
  // An immediate out of range warns through the instruction builders.
  bench.compiler.asmCommands().toImmediate(1e12);
  ASSERT_EQ(bench.compiler.messages().size(), 1u);
  EXPECT_EQ(bench.compiler.messages()[0].kind, CompilerMessage::WARNING);
  EXPECT_EQ(bench.compiler.messages()[0].line, 9);
  EXPECT_EQ(bench.compiler.messages()[0].text, "undefined value, out of range");
}

TEST(CompilerMessages, ParserMessagesFailTheParseNotTheEvaluation) {
  MessagesBench bench;
  bench.compiler.setCurrentLine(12);
  ParserState& parser = bench.compiler.context().parser();
  // resetParser clears the parser's error flag, so the check below sees only what parserMessage
  // set.
  parser.resetParser();
  bench.compiler.parserMessage(3, "Unexpected character\n");
  EXPECT_TRUE(parser.parserErrorOccurred());
  EXPECT_FALSE(bench.compiler.errorOccurred());
  EXPECT_EQ(bench.texts(), std::vector<std::string>{"0@3:Unexpected character"});
}

TEST(CompilerLineEndings, OnlyPairsBecomeLineFeedsWhenThereArePairs) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"a\r\nb\rc\r\n", "a\nb\rc\n"}, {"a\rb\r", "a\nb\n"}, {"a\nb", "a\nb"}, {"", ""}, {"\r\n\r", "\n\r"}};
  for (const Case& c : cases) EXPECT_EQ(Compiler::normalizeLineEndings(c.in), c.out);
}

}  // namespace compiler_messages_test
}  // namespace quelmar
