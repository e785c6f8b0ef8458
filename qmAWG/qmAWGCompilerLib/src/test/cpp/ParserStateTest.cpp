/*
 * Checks ParserState on its own, with no parse running. resetParser puts the line back to 1 and
 * clears the error flag, but the installed message callback stays. reportParserMessage passes each
 * message to the latest callback, or logs it as an untracked warning when none is set, and never
 * sets the error flag itself. A callback may replace itself during its own call and still finish
 * that call. Separate instances share no line, flag or callback.
 */
#include "ParserState.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelmar {
namespace parserStateTest {

class ParserStateTest : public ::testing::Test {
 protected:
  // The fixture builds a new state for each test, so a callback or flag set in one test never
  // reaches another.
  ParserState state;
};

TEST_F(ParserStateTest, ResetStartsAParseButKeepsTheCallback) {
  std::vector<std::string> seen;
  state.setParserMessageCallback([&seen](int32_t line, const std::string& text) {
    seen.push_back(std::to_string(line) + ": " + text);
  });
  state.setParserError();
  state.setParserLine(42);
  state.resetParser();
  EXPECT_EQ(state.parserLine(), 1);
  EXPECT_FALSE(state.parserErrorOccurred());
  state.reportParserMessage(3, "after reset");
  EXPECT_EQ(seen, (std::vector<std::string>{"3: after reset"}));
  EXPECT_FALSE(state.parserErrorOccurred()) << "reporting leaves the flag to the callback";
}

TEST_F(ParserStateTest, UntrackedMessagesAreLoggedAsWarnings) {
  // The capture is opened before the report so the warning produced by the missing callback is
  // recorded.
  test::LogCapture log(logging::warning);
  state.setParserMessageCallback(nullptr);
  state.resetParser();
  state.reportParserMessage(7, "Unexpected character");
  EXPECT_EQ(log.messages("warning"), (std::vector<std::string>{"Line 7: Warning not tracked: Unexpected character"}));
  EXPECT_FALSE(state.parserErrorOccurred());
}

TEST_F(ParserStateTest, TheLatestCallbackGetsTheMessages) {
  std::vector<std::string> first;
  std::vector<std::string> second;
  state.setParserMessageCallback([&first](int32_t, const std::string& text) { first.push_back(text); });
  state.setParserMessageCallback([this, &second](int32_t, const std::string& text) {
    second.push_back(text);
    // Replacing itself while running must not pull the callback from under its own call.
    state.setParserMessageCallback(nullptr);
    second.push_back("still running");
  });
  state.reportParserMessage(1, "a");
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second, (std::vector<std::string>{"a", "still running"}));
  // Capturing starts only after the first report, so the count below sees just the message sent
  // once the callback had removed itself.
  test::LogCapture log(logging::warning);
  state.reportParserMessage(2, "b");
  EXPECT_EQ(log.count(logging::warning, "Line 2: Warning not tracked: b"), 1u);
}

TEST(ParserStates, TwoStatesShareNothing) {
  ParserState first;
  ParserState second;
  std::vector<std::string> seen;
  first.setParserMessageCallback([&seen](int32_t line, const std::string& text) {
    seen.push_back(std::to_string(line) + ": " + text);
  });
  first.setParserLine(9);
  first.setParserError();
  EXPECT_EQ(second.parserLine(), 1);
  EXPECT_FALSE(second.parserErrorOccurred());
  test::LogCapture log(logging::warning);
  second.reportParserMessage(4, "elsewhere");
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(log.count(logging::warning, "Line 4: Warning not tracked: elsewhere"), 1u);
}

}  // namespace parserStateTest
}  // namespace quelmar
