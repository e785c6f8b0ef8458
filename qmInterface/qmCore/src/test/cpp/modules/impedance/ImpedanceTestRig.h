#pragma once
// A fake data server with one simulated impedance analyser ("dev1") and an impedance
// module connected to it whose worker never runs: tests play the worker through
// ImpedanceTestAccess. The embedded sweeper's worker runs and is stopped at the end.
#include "ChildExceptionSlot.h"
#include "FakeServer.h"
#include "ImpedanceModuleImpl.h"
#include "ImpedanceTestAccess.h"
#include "SweeperModule.h"
#include "SweeperModuleImpl.h"
#include "TestSupport.h"
#include "WaitStopped.h"

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quelmar {
namespace test {

/// The script of one simulated analyser of the personality ("LQ" or "PX2");
/// deviceKeys are further JSON members of the device object (",\"values\": {...}").
inline std::string impedanceScript(const std::string& personality, const std::string& deviceKeys = "",
                                   const std::string& rules = "") {
  std::string script = R"({"sweepSim": {"devices": [{"id": "dev1", "personality": ")" + personality + "\"" +
                       deviceKeys + "}]}";
  if (!rules.empty()) script += R"(, "rules": )" + rules;
  return script + "}";
}

/// One write the server logged: its path and value as the log decoded them.
struct LoggedWrite {
  std::string request;
  std::string path;
  std::string value;
};

template <class Module = impl::ImpedanceModuleImpl>
struct ImpedanceRig {
  explicit ImpedanceRig(const std::string& script) {
    impl::SweeperModuleImpl::setWorkerPriorityForTest(impl::QMBaseImpl::PriorityNormal);
    FakeServerOptions options;
    options.script = script;
    server = std::make_unique<FakeServer>(options);
    module = std::make_shared<Module>(&slot, "127.0.0.1", server->port(), 6, tempHome() + "/impedance",
                                      "session_test");
    access = std::make_unique<impl::ImpedanceTestAccess>(*module);
  }
  ~ImpedanceRig() {
    // The sweeper's worker must end before the module (and the slot) go.
    access->sweeper().stop();
    waitUntilStopped(access->sweeper());
    access.reset();
    module.reset();
  }

  /// Chooses dev1 as the worker would apply the set.
  void chooseDevice() { access->setText("device", "dev1"); }

  /// The set requests (integer and double, with or without waiting) the server logged
  /// from frame index `from` on, in order.
  std::vector<LoggedWrite> writes(std::size_t from = 0) const {
    std::vector<LoggedWrite> found;
    const auto frames = server->frames();
    for (std::size_t i = from; i < frames.size(); ++i) {
      const std::string request = frames[i].decoded.get<std::string>("request", "");
      if (request.rfind("set", 0) != 0) continue;
      found.push_back({request, frames[i].decoded.get<std::string>("path", ""),
                       frames[i].decoded.get<std::string>("value", "")});
    }
    return found;
  }
  std::size_t frameCount() const { return server->frames().size(); }

  ChildExceptionSlot slot;
  std::unique_ptr<FakeServer> server;
  std::shared_ptr<Module> module;
  std::unique_ptr<impl::ImpedanceTestAccess> access;
};

}  // namespace test
}  // namespace quelmar
