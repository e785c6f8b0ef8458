#pragma once
// A fake data server with one test module connected to it, torn down in the order
// the worker needs (stopped and ended before its exception slot goes).
#include "ChildExceptionSlot.h"
#include "FakeServer.h"
#include "ModuleHandOver.h"
#include "TestModule.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace quelmar {
namespace test {

/// Hand-overs of modules built while it lives give up after the given time.
class ShortHandOverTimeouts {
 public:
  explicit ShortHandOverTimeouts(std::chrono::milliseconds timeout) {
    setHandOverTimeoutForTest(std::chrono::nanoseconds(timeout).count());
  }
  ~ShortHandOverTimeouts() { setHandOverTimeoutForTest(0); }
};

struct ModuleRig {
  explicit ModuleRig(int apiLevel = 6, const std::string& directory = "/tmp/qmcore-module-test") {
    module = std::make_shared<TestModule>(&slot, "127.0.0.1", server.port(), apiLevel, directory, "session-1");
  }
  ~ModuleRig() {
    EXPECT_TRUE(stopAndWait(*module));
    module.reset();
  }
  TestModuleImpl& impl() const { return module->testImpl(); }
  /// Requests of one decoded name ("subscribe", ...) the server logged, in order.
  std::vector<std::string> requestPaths(const std::string& name) const {
    std::vector<std::string> paths;
    for (const auto& frame : server.requests(name)) paths.push_back(frame.decoded.get<std::string>("path", ""));
    return paths;
  }

  FakeServer server;
  ChildExceptionSlot slot;
  std::shared_ptr<TestModule> module;
};

}  // namespace test
}  // namespace quelmar
