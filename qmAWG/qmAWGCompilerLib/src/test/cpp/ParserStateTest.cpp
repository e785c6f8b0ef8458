#include "ParserState.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelmar {
namespace parserStateTest {

class ParserState : public ::testing::Test {
 protected:
  void TearDown() override {
    setParserMessageCallback(nullptr);
    resetParser();
  }
};

TEST_F(ParserState, ResetStartsAParseButKeepsTheCallback) {
  std::vector<std::string> seen;
  setParserMessageCallback([&seen](int32_t line, const std::string& text) {
    seen.push_back(std::to_string(line) + ": " + text);
  });
  setParserError();
  setParserLine(42);
  resetParser();
  EXPECT_EQ(parserLine(), 1);
  EXPECT_FALSE(parserErrorOccurred());
  reportParserMessage(3, "after reset");
  EXPECT_EQ(seen, (std::vector<std::string>{"3: after reset"}));
  EXPECT_FALSE(parserErrorOccurred()) << "reporting leaves the flag to the callback";
}

TEST_F(ParserState, UntrackedMessagesAreLoggedAsWarnings) {
  test::LogCapture log(logging::warning);
  setParserMessageCallback(nullptr);
  resetParser();
  reportParserMessage(7, "Unexpected character");
  EXPECT_EQ(log.messages("warning"), (std::vector<std::string>{"Line 7: Warning not tracked: Unexpected character"}));
  EXPECT_FALSE(parserErrorOccurred());
}

TEST_F(ParserState, TheLatestCallbackGetsTheMessages) {
  std::vector<std::string> first;
  std::vector<std::string> second;
  setParserMessageCallback([&first](int32_t, const std::string& text) { first.push_back(text); });
  setParserMessageCallback([&second](int32_t, const std::string& text) {
    second.push_back(text);
    // Replacing itself while running must not pull the callback from under its own call.
    setParserMessageCallback(nullptr);
    second.push_back("still running");
  });
  reportParserMessage(1, "a");
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second, (std::vector<std::string>{"a", "still running"}));
  test::LogCapture log(logging::warning);
  reportParserMessage(2, "b");
  EXPECT_EQ(log.count(logging::warning, "Line 2: Warning not tracked: b"), 1u);
}

}  // namespace parserStateTest
}  // namespace quelmar
