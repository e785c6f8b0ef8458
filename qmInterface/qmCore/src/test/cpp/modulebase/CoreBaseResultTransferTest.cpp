// The read hand-over that the module kinds whose worker owns the result share: a
// granted read gets the worker's tree; a read that times out is withdrawn, so no late
// grant fills a tree nobody reads and the worker keeps its results for the next read.
#include "CoreBase.h"

#include "ChildExceptionSlot.h"
#include "CoreBaseTestSupport.h"
#include "FakeServer.h"
#include "QMClientException.h"
#include "TestModule.h"
#include "TestSupport.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace quelmar {
namespace {

/// A test module whose reads go through the shared hand-over.
class TransferModuleImpl : public test::TestModuleImpl {
 public:
  using TestModuleImpl::TestModuleImpl;
  void readSpecifics(CoreNodeTree& result) override { requestResultTransfer(result, transfer, "the test module"); }
  CoreNodeTree transfer;  // guarded by the transfer mutex
};

class CoreBaseResultTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    impl = std::make_shared<TransferModuleImpl>(&slot, "127.0.0.1", server.port(), 6, "/tmp/qmcore-module-test",
                                                "session-1");
    module = std::make_shared<CoreBase>(impl);
  }
  void TearDown() override { EXPECT_TRUE(test::stopAndWait(*module)); }

  /// Has the worker grant a waiting read with one node "/worker"; whether fill ran.
  bool grantOnWorker() {
    bool filled = false;
    impl->runOnWorker([this, &filled](test::TestModuleImpl&) {
      impl->grantResultTransfer([this, &filled] {
        impl->transfer["/worker"] = std::make_shared<qmData<CoreInteger>>(false);
        filled = true;
      });
    });
    return filled;
  }

  test::FakeServer server;
  ChildExceptionSlot slot;
  std::shared_ptr<TransferModuleImpl> impl;
  std::shared_ptr<CoreBase> module;
};

TEST_F(CoreBaseResultTransferTest, AGrantedReadGetsTheWorkersTree) {
  CoreNodeTree tree;
  std::thread reader([&] { module->read(tree); });
  ASSERT_TRUE(test::waitUntil([&] { return impl->resultTransferRequested(); }));
  EXPECT_TRUE(grantOnWorker());
  reader.join();
  EXPECT_EQ(tree.count("/worker"), 1u);
  EXPECT_FALSE(impl->resultTransferRequested());
}

TEST_F(CoreBaseResultTransferTest, ATimedOutReadIsWithdrawn) {
  CoreNodeTree tree;
  tree["/reader"] = std::make_shared<qmData<CoreInteger>>(false);
  impl->holdWorker();
  {
    test::ShortHandOverTimeouts shortWait(std::chrono::milliseconds(50));
    test::expectThrowWith<QMAPIException>([&] { module->read(tree); }, "Timeout during read.");
  }
  EXPECT_FALSE(impl->resultTransferRequested()) << "no request is left behind";
  EXPECT_EQ(tree.count("/reader"), 1u) << "the reader's tree is as before";
  impl->releaseWorker();
  EXPECT_FALSE(grantOnWorker()) << "a late grant has nobody to fill for";

  // The next read waits for its own grant again.
  CoreNodeTree next;
  std::thread reader([&] { module->read(next); });
  ASSERT_TRUE(test::waitUntil([&] { return impl->resultTransferRequested(); }));
  EXPECT_TRUE(grantOnWorker());
  reader.join();
  EXPECT_EQ(next.count("/worker"), 1u);
}

namespace {
int g_transferChecks = 0;
struct TransferInterrupted {};
void interruptTheTransferAtTheThirdCheck() {
  if (++g_transferChecks == 3) throw TransferInterrupted{};
}
}  // namespace

TEST_F(CoreBaseResultTransferTest, AnInterruptedReadIsWithdrawn) {
  CoreNodeTree tree;
  tree["/reader"] = std::make_shared<qmData<CoreInteger>>(false);
  module->setInterruptCheck(&interruptTheTransferAtTheThirdCheck);
  impl->holdWorker();
  g_transferChecks = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(module->read(tree), TransferInterrupted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "before the 8 s time-out";
  EXPECT_EQ(g_transferChecks, 3);
  EXPECT_FALSE(impl->resultTransferRequested()) << "no request is left behind";
  EXPECT_EQ(tree.count("/reader"), 1u) << "the reader's tree is as before";
  impl->releaseWorker();
  EXPECT_FALSE(grantOnWorker()) << "a late grant has nobody to fill for";
  module->setInterruptCheck(nullptr);
  // The next read is served as ever.
  CoreNodeTree next;
  std::thread reader([&] { module->read(next); });
  ASSERT_TRUE(test::waitUntil([&] { return impl->resultTransferRequested(); }));
  EXPECT_TRUE(grantOnWorker());
  reader.join();
  EXPECT_EQ(next.count("/worker"), 1u);
}

TEST_F(CoreBaseResultTransferTest, AStoppedWorkerLeavesTheTreeAlone) {
  ASSERT_TRUE(test::stopAndWait(*module));
  CoreNodeTree tree;
  tree["/reader"] = std::make_shared<qmData<CoreInteger>>(false);
  module->read(tree);
  EXPECT_EQ(tree.count("/reader"), 1u);
}

}  // namespace
}  // namespace quelmar
