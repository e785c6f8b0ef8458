// The cancel callback of an upload: quiet until the module's interrupt flag is raised,
// then it ends the upload with its own text.
#include "FileDownloadCancelCallback.h"

#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace quelmar {
namespace impl {
namespace {

TEST(FileDownloadCancelCallback, ThrowsOnlyOnceInterrupted) {
  std::atomic<bool> interrupt{false};
  FileDownloadCancelCallback callback(interrupt);
  EXPECT_FALSE(callback.isCancelled());
  interrupt = true;
  test::expectThrowWith<QMException>([&] { callback.isCancelled(); }, "File download interrupted.");
  try {
    callback.isCancelled();
  } catch (const QMInterruptException&) {
    ADD_FAILURE() << "a plain QMException is expected, not an interrupt";
  } catch (const QMException& e) {
    EXPECT_STREQ(e.what(), "File download interrupted.");
  }
  interrupt = false;
  EXPECT_FALSE(callback.isCancelled());
}

}  // namespace
}  // namespace impl
}  // namespace quelmar
