// The tests' log capture, read by the test while other threads log into it.
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace quelmar {
namespace {

TEST(LogCapture, ReadWhileAWorkerLogs) {
  // The capture was once a plain string stream, read here while the worker's log sink
  // appended to it: a data race that the thread checker reports and that can tear the text.
  constexpr int kLines = 2000;
  test::LogCapture log;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < kLines; ++i) QM_LOG(logging::warning) << "capture line " << i;
    done.store(true);
  });
  std::size_t seen = 0;
  while (!done.load()) {
    const std::size_t now = log.count("capture line ");
    EXPECT_GE(now, seen) << "lines never disappear";
    seen = now;
  }
  worker.join();
  EXPECT_EQ(log.count("capture line "), static_cast<std::size_t>(kLines));
  EXPECT_EQ(log.messages("warning").back(), "capture line " + std::to_string(kLines - 1));
}

TEST(LogCapture, NestedCaptureHandsTheLogBack) {
  test::LogCapture outer;
  QM_LOG(logging::warning) << "before inner";
  {
    test::LogCapture inner;
    QM_LOG(logging::warning) << "inside inner";
    EXPECT_EQ(inner.count("inside inner"), 1u);
    EXPECT_EQ(inner.count("before inner"), 0u);
  }
  QM_LOG(logging::warning) << "after inner";
  EXPECT_EQ(outer.count("before inner"), 1u);
  EXPECT_EQ(outer.count("inside inner"), 0u);
  EXPECT_EQ(outer.count("after inner"), 1u);
}

}  // namespace
}  // namespace quelmar
