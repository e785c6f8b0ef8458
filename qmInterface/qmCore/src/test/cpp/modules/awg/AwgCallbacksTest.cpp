// The questions and the progress report the AWG module hands to the ELF transfer and to
// the compiler: a raised interrupt flag ends either with its interruption, a consumer that
// stops asking is noted, and the transfer's progress moves within its share and at most
// about ten times a second.
#include "AwgCallbacks.h"

#include "LogCapture.h"
#include "ModuleParamDouble.h"
#include "QMException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quelmar {
namespace impl {
namespace awgCallbacksTest {

using Clock = std::chrono::steady_clock;

std::shared_ptr<ModuleParamDouble> progressParam(std::recursive_mutex& mutex) {
  return createModuleParamDouble(mutex, "/progress", 0.0, std::make_unique<ModuleValueDblRefVoid>(), {},
                                 ModuleParamLimits<double>{}, 1);
}

// The interruption's message, and where its report says it was thrown.
template <class Ask>
std::pair<std::string, std::string> interruption(Ask ask) {
  try {
    ask();
  } catch (const QMInterruptException& e) {
    return {e.what(), formatExceptionReport(e)};
  }
  return {"", ""};
}

TEST(AwgCallbacksTest, ARaisedFlagEndsTheTransferOrTheCompilationWithItsInterruption) {
  std::atomic<bool> flag{false};
  ElfUploadCancelCallback upload(flag);
  const CompilerCancelCallback compiler(flag);
  EXPECT_FALSE(upload.isCancelled());
  EXPECT_FALSE(compiler.cancel());

  flag = true;
  test::LogCapture log(logging::status);
  const auto uploadStop = interruption([&] { upload.isCancelled(); });
  EXPECT_EQ(uploadStop.first, "File upload interrupted.");
  EXPECT_NE(uploadStop.second.find("AwgModuleImpl"), std::string::npos) << uploadStop.second;
  EXPECT_EQ(log.count(logging::status, "Compiler interrupted"), 0u);

  const auto compileStop = interruption([&] { compiler.cancel(); });
  EXPECT_EQ(compileStop.first, "Compiler interrupted.");
  EXPECT_NE(compileStop.second.find("AwgModuleImpl"), std::string::npos) << compileStop.second;
  EXPECT_EQ(log.messages("status"), std::vector<std::string>{"Compiler interrupted"});
}

TEST(AwgCallbacksTest, AConsumerThatStopsAskingForHalfASecondIsNoted) {
  std::atomic<bool> flag{false};
  const CompilerCancelCallback callback(flag);
  test::LogCapture log(logging::debug);
  const Clock::time_point start = Clock::now();
  callback.cancel();
  const bool quick = Clock::now() - start < std::chrono::milliseconds(400);
  std::this_thread::sleep_for(std::chrono::milliseconds(620));
  callback.cancel();
  const std::vector<std::string> lines = log.messages("debug");
  // The first question came at once (unless the machine stalled); only the pause counts.
  if (quick) {
    ASSERT_EQ(lines.size(), 1u);
  }
  ASSERT_FALSE(lines.empty());
  const std::string& line = lines.back();
  EXPECT_EQ(line.rfind("CompilerCancelCallback was not called for ", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - 4), " ms.") << line;
  const int silence = std::stoi(line.substr(std::string("CompilerCancelCallback was not called for ").size()));
  EXPECT_GE(silence, 620);
}

TEST(AwgCallbacksTest, TheTransferMovesProgressWithinItsShareOfTheUpload) {
  struct Case {
    double fraction;
    uint64_t targets;
    uint64_t target;
    double progress;
  };
  for (const Case& c : {Case{1.0, 2, 1, 0.6}, Case{0.5, 1, 0, 0.1}, Case{0.5, 0, 0, 0.1}, Case{0.0, 4, 3, 0.75},
                        Case{1.0, 1, 4, 0.98}, Case{-1.0, 1, 0, 0.0}}) {
    EXPECT_DOUBLE_EQ(ElfUploadProgressCallback::uploadProgress(c.fraction, c.targets, c.target), c.progress)
        << c.fraction << " of target " << c.target << " of " << c.targets;
  }
}

TEST(AwgCallbacksTest, ProgressReportsCloserThan101MsApartAreDropped) {
  std::recursive_mutex mutex;
  const auto progress = progressParam(mutex);
  ElfUploadProgressCallback callback(progress, 2, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  callback.onProgress(1.0);
  const Clock::time_point updated = Clock::now();
  EXPECT_DOUBLE_EQ(progress->value, 0.6);

  callback.onProgress(0.0);
  const bool soon = Clock::now() - updated < std::chrono::milliseconds(90);
  // Only a report that certainly came within the interval must be dropped.
  if (soon) {
    EXPECT_DOUBLE_EQ(progress->value, 0.6);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  callback.onProgress(0.0);
  EXPECT_DOUBLE_EQ(progress->value, 0.5);
}

}  // namespace awgCallbacksTest
}  // namespace impl
}  // namespace quelmar
