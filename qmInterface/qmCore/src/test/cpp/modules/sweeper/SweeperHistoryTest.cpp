// The clear-history request, taken by a pass of the worker or by a read of finished
// results, whichever comes first.
#include "SweeperModule.h"

#include "ChildExceptionSlot.h"
#include "FakeServer.h"
#include "SweeperModuleImpl.h"
#include "SweeperTestAccess.h"
#include "TestSupport.h"
#include "ValueNodes.h"
#include "WaitStopped.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quelmar {
namespace {

using impl::SweeperModuleImpl;
using impl::SweeperTestAccess;

constexpr const char* kSignal = "/dev1/demods/0/sample";
constexpr std::size_t kChunks = 2;

class SweeperHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SweeperModuleImpl::setWorkerPriorityForTest(impl::QMBaseImpl::PriorityNormal);
    server = std::make_unique<test::FakeServer>();
    // Never executed, so finished: each pass of its worker takes requests and serves
    // saves, as the worker of a finished sweep does.
    module = std::make_shared<SweeperModule>(&slot, "127.0.0.1", server->port(), 6, test::tempHome() + "/history",
                                             "session");
  }

  void TearDown() override {
    if (!module) return;
    module->stop();
    test::waitUntilStopped(*module);
  }

  // A result of kChunks chunks, as a finished sweep with a history leaves it; put in
  // place under the mutex that a read of finished results takes.
  void arrangeResult() {
    SweeperTestAccess access(static_cast<SweeperModuleImpl&>(*module->coreImpl()));
    std::lock_guard<std::mutex> lock(access.results().finishedMutex);
    auto node = std::make_shared<qmData<CoreInteger>>(false);
    node->setChunkCount(kChunks);
    access.results().current[kSignal] = node;
  }

  std::size_t readChunks() {
    CoreNodeTree tree;
    module->read(tree);
    const auto found = tree.find(kSignal);
    return found == tree.end() ? 0 : found->second->chunkCount();
  }

  ChildExceptionSlot slot;
  std::unique_ptr<test::FakeServer> server;
  std::shared_ptr<SweeperModule> module;
};

TEST_F(SweeperHistoryTest, ClearRequestRacingAReadIsActedOnOnce) {
  // The worker once looked at the request without the parameter mutex that every writer
  // holds, and cleared apart from taking it: a read in between could get the history
  // uncleared, or the worker's late clear emptied the next result, which nobody asked
  // to clear. Each request is now taken by one side and acted on there.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    arrangeResult();
    module->set("sweep/clearhistory", int64_t{1});
    EXPECT_EQ(readChunks(), 0u) << "the request applies to the read that follows it";
    EXPECT_EQ(module->getInt("sweep/clearhistory"), 0);
    arrangeResult();
    EXPECT_EQ(readChunks(), kChunks) << "a request is acted on once";
  }
}

}  // namespace
}  // namespace quelmar
