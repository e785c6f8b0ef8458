// The message list of the impedance module and the text it composes for "message".
#include "ImpedanceStatus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelmar {
namespace impl {
namespace {

// texts are appended in order; expected is the exact composed text for the given progress and
// withProgress.
struct ComposeCase {
  const char* name;
  std::vector<std::string> texts;
  double progress;
  bool withProgress;
  const char* expected;
};

// Messages are joined by one line break, and the progress line follows them only when withProgress
// is set. The progress rounds to a whole percent: 0.426 gives 43 and -1.0 gives -100. Texts are
// copied as they are, including entities and leading breaks.
const ComposeCase kComposeCases[] = {
    {"empty list without progress", {}, 0.3, false, ""},
    {"empty list with progress 1", {}, 1.0, true, "Progress: 100%"},
    {"two messages and progress 0.5", {"A", "B"}, 0.5, true, "A\nB\nProgress: 50%"},
    {"progress rounds to whole percent", {}, 0.426, true, "Progress: 43%"},
    {"progress before anything ran", {}, -1.0, true, "Progress: -100%"},
    {"leading line break is kept", {"first", "\nsecond"}, 0.0, false, "first\n\nsecond"},
    {"entities stay in the text", {"R = 5 &#8486;"}, 0.0, false, "R = 5 &#8486;"},
    {"one message, no trailing break", {"only"}, 0.0, false, "only"},
};

TEST(ImpedanceStatus, ComposedTexts) {
  for (const auto& c : kComposeCases) {
    SCOPED_TRACE(c.name);
    ImpedanceStatus status;
    status.progress = c.progress;
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      // The levels cycle 0, 1, 2, and the expected texts show that the level does not change the
      // composed text.
      appendMessage(status.messages, static_cast<int32_t>(i % 3), c.texts[i]);
    }
    EXPECT_EQ(composeStatusText(status, c.withProgress), c.expected);
  }
}

// Composing twice yields the same text and leaves the single message's level and text unchanged.
TEST(ImpedanceStatus, ComposingLeavesTheListAsItWas) {
  ImpedanceStatus status;
  status.progress = 0.25;
  appendMessage(status.messages, kImpedanceWarning, "careful");
  const std::string first = composeStatusText(status, true);
  EXPECT_EQ(composeStatusText(status, true), first);
  ASSERT_EQ(status.messages.size(), 1u);
  EXPECT_EQ(status.messages[0].level, kImpedanceWarning);
  EXPECT_EQ(status.messages[0].text, "careful");
}

// appendMessage keeps insertion order; kImpedanceError compares equal to 2 and kImpedanceInfo to
// 0.
TEST(ImpedanceStatus, MessagesKeepOrderAndLevel) {
  std::vector<ImpedanceMessage> messages;
  appendMessage(messages, kImpedanceError, "e");
  appendMessage(messages, kImpedanceInfo, "i");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].level, 2);
  EXPECT_EQ(messages[0].text, "e");
  EXPECT_EQ(messages[1].level, 0);
  EXPECT_EQ(messages[1].text, "i");
}

}  // namespace
}  // namespace impl
}  // namespace quelmar
