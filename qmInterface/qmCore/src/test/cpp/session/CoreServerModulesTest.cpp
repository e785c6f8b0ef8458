// Modules by handle in a session on the fake data server: making and entering modules,
// calls by handle, exceptions of module threads, and stopping modules on disconnect.
#include "CoreServerImpl.h"

#include "ChildExceptionSlot.h"
#include "CoreBase.h"
#include "CoreServerHelp.h"
#include "CoreServerTestSupport.h"
#include "LogCapture.h"
#include "QMException.h"
#include "TestModule.h"
#include "TestSupport.h"
#include "UsageRecord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace quelmar {
namespace {

using test::ServerSession;
using test::TestModule;
using handle_t = CoreServer::handle_t;

/// The test module kind, whose worker can be told to end with an exception.
class FailingModuleImpl : public test::TestModuleImpl {
 public:
  using TestModuleImpl::TestModuleImpl;
  // Says how the next run of the worker ends.
  enum Failure { NONE, QM, PLAIN };
  void failWith(Failure failure) { m_failure.store(failure); }
  void run() override {
    // exchange resets the request, so a failure fires on one run only and later runs proceed
    // normally.
    const int failure = m_failure.exchange(NONE);
    if (failure == QM) QM_THROW(QMException("worker failed on purpose"));
    // A plain std::runtime_error is logged differently from a QMException, as
    // DisconnectLogsForeignExceptions shows.
    if (failure == PLAIN) throw std::runtime_error("plain failure on purpose");
    TestModuleImpl::run();
  }

 private:
  std::atomic<int> m_failure{NONE};
};

// Wraps FailingModuleImpl in CoreBase so makeModule<FailingModule> can build it with the same
// arguments as TestModule.
class FailingModule : public CoreBase {
 public:
  FailingModule(ChildExceptionSlot* slot, const std::string& host, uint16_t port, int apiLevel,
                const std::string& directory, const std::string& sessionName)
      : CoreBase(std::make_shared<FailingModuleImpl>(slot, host, port, apiLevel, directory, sessionName)) {}
  // The static_cast holds because the constructor always stores a FailingModuleImpl.
  FailingModuleImpl& failing() const { return static_cast<FailingModuleImpl&>(*implementation()); }
};

/// Lets the module's worker fail and waits until its exception is in the session's slot.
void failModule(impl::CoreServerImpl& session, handle_t handle, FailingModuleImpl::Failure failure) {
  // The reference dynamic_cast throws std::bad_cast if the handle names another module kind.
  auto& module = dynamic_cast<FailingModule&>(session.getModuleByHandle(handle));
  module.failing().failWith(failure);
  // An ASSERT here ends only this helper on failure, not the calling test.
  ASSERT_TRUE(test::waitUntil([&] { return session.childExceptionSlot().isFull(); }));
}

std::string usageShape(const std::string& device, int32_t id) {
  // Builds the JSON a usage record shows for the Python client: device name, then the id's usage
  // name mapped to "open".
  return "{\"" + device + "\": {\"Python\": {\"" + usageName(id) + "\": \"open\"}}}";
}

TEST(CoreServerModules, ModulesGetFreshHandlesAndAreReported) {
  ServerSession s;
  impl::CoreServerImpl& session = s.impl();
  // Connections are counted from here, after the session's own.
  const int connectionsBefore = s.server.connections();
  const handle_t first = session.makeModule<TestModule>(11);
  // The device is connected between the two modules, so only the second module's record names
  // dev8.
  session.connectDevice("dev8", "1GbE", "");
  const handle_t second = session.makeModule<TestModule>(19);
  EXPECT_GT(first, 0u);
  EXPECT_GT(second, first);
  EXPECT_EQ(session.moduleCount(), 2u);
  EXPECT_EQ(s.server.connections(), connectionsBefore + 2);  // each module has its own connection

  const auto records = s.usageRecords();
  ASSERT_EQ(records.size(), 4u);  // opening, first module, device, second module
  // The first module was made before any device, so its record names UnknownDevice.
  EXPECT_EQ(test::pythonJson(records[1]), usageShape("UnknownDevice", 11));
  // Connecting the device writes its own record.
  EXPECT_EQ(test::pythonJson(records[2]), usageShape("dev8", 37));
  EXPECT_EQ(test::pythonJson(records[3]), usageShape("dev8", 19));

  // A cleared handle is never given again, not even in another session.
  s.session.clear(second);
  ServerSession other;
  EXPECT_GT(other.impl().makeModule<TestModule>(11), second);
}

TEST(CoreServerModules, ModulesTakeTheSessionsIdentity) {
  test::FakeServer server;
  // The client kind is set before the session is built. The module takes that session's name.
  CoreServer::setClientKind("Python");
  impl::CoreServerImpl session("Python", "127.0.0.1", server.port(), QM_API_V6);
  const handle_t handle = session.makeModule<TestModule>(11);
  auto& module = dynamic_cast<TestModule&>(session.getModuleByHandle(handle));
  EXPECT_EQ(module.testImpl().sessionName(), session.sessionName());
}

TEST(CoreServerModules, ModuleKindsAreMadeWithTheirDefaults) {
  struct Kind {
    const char* name;
    std::function<handle_t(CoreServer&)> make;
    std::function<void(CoreServer&, handle_t)> checkDefaults;
    int usageId;
  };
  // Each entry builds a module through the public call, checks a few of its defaults, and names
  // its usage id.
  const Kind kinds[] = {
      {"zoom FFT", [](CoreServer& server) { return server.zoomFFT(); },
       [](CoreServer& server, handle_t handle) {
         EXPECT_EQ(server.getInt(handle, "zoomFFT/bit"), 15);
         EXPECT_EQ(server.getInt(handle, "zoomFFT/window"), 1);
       },
       10},
      {"scope", [](CoreServer& server) { return server.scopeModule(); },
       [](CoreServer& server, handle_t handle) {
         EXPECT_EQ(server.getInt(handle, "scopeModule/mode"), 1);
         EXPECT_EQ(server.getInt(handle, "scopeModule/historylength"), 100);
       },
       6},
      {"data acquisition", [](CoreServer& server) { return server.dataAcquisitionModule(); },
       [](CoreServer& server, handle_t handle) {
         EXPECT_EQ(server.getInt(handle, "dataAcquisitionModule/grid/mode"), 4);
         EXPECT_DOUBLE_EQ(server.getDouble(handle, "dataAcquisitionModule/buffersize"), 1.0);
       },
       7},
      {"impedance", [](CoreServer& server) { return server.impedanceModule(); },
       [](CoreServer& server, handle_t handle) {
         EXPECT_EQ(server.getInt(handle, "impedanceModule/freq/samplecount"), 201);
         EXPECT_EQ(server.getInt(handle, "impedanceModule/validation"), 1);
         EXPECT_EQ(server.getString(handle, "impedanceModule/device"), "");
       },
       18},
      {"device settings", [](CoreServer& server) { return server.deviceSettings(); },
       [](CoreServer& server, handle_t handle) {
         EXPECT_EQ(server.getInt(handle, "deviceSettings/throwonerror"), 1);
         EXPECT_EQ(server.getInt(handle, "deviceSettings/finished"), 0);
         EXPECT_EQ(server.getString(handle, "deviceSettings/filename"), "settings");
         EXPECT_EQ(server.getString(handle, "deviceSettings/path"),
                   test::tempHome() + "/Quelmar/Solvane/DedUzazaz/setting");
       },
       12},
      {"PID advisor", [](CoreServer& server) { return server.pidAdvisor(); },
       [](CoreServer& server, handle_t handle) {
         EXPECT_EQ(server.getString(handle, "pidAdvisor/pid/type"), "pid");
         EXPECT_DOUBLE_EQ(server.getDouble(handle, "pidAdvisor/pid/rate"), 14060000.0);
         EXPECT_EQ(server.getInt(handle, "pidAdvisor/auto"), 1);
         EXPECT_EQ(server.getString(handle, "pidAdvisor/device"), "");
       },
       19},
      {"multi-device sync", [](CoreServer& server) { return server.multiDeviceSyncModule(); },
       [](CoreServer& server, handle_t handle) {
         EXPECT_EQ(server.getInt(handle, "multiDeviceSyncModule/group"), -1);
         EXPECT_EQ(server.getString(handle, "multiDeviceSyncModule/devices"), "");
         EXPECT_EQ(server.getInt(handle, "multiDeviceSyncModule/start"), 0);
         EXPECT_EQ(server.getInt(handle, "multiDeviceSyncModule/status"), 0);
         EXPECT_EQ(server.getString(handle, "multiDeviceSyncModule/message"), "");
       },
       26},
      {"precompensation advisor", [](CoreServer& server) { return server.precompensationAdvisor(); },
       [](CoreServer& server, handle_t handle) {
         EXPECT_EQ(server.getInt(handle, "precompensationAdvisor/wave/input/length"), 1500);
         EXPECT_DOUBLE_EQ(server.getDouble(handle, "precompensationAdvisor/samplingfreq"), 2.4e9);
         EXPECT_EQ(server.getString(handle, "precompensationAdvisor/device"), "");
       },
       19},
      {"AWG", [](CoreServer& server) { return server.awgModule(); },
       [](CoreServer& server, handle_t handle) {
         EXPECT_EQ(server.getInt(handle, "awgModule/compiler/status"), -1);
         EXPECT_EQ(server.getInt(handle, "awgModule/compiler/upload"), 1);
         EXPECT_EQ(server.getInt(handle, "awgModule/elf/status"), -1);
         EXPECT_EQ(server.getString(handle, "awgModule/device"), "");
       },
       24},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // A fresh session for each kind keeps exactly one module and two usage records.
    ServerSession s;
    CoreServer& server = s.session;
    const handle_t handle = kind.make(server);
    kind.checkDefaults(server, handle);
    EXPECT_EQ(s.impl().moduleCount(), 1u);
    const auto records = s.usageRecords();
    ASSERT_EQ(records.size(), 2u);  // the opening record and the module's
    EXPECT_EQ(test::pythonJson(records[1]), usageShape("UnknownDevice", kind.usageId));
    server.clear(handle);
  }
}

TEST(CoreServerModules, RecordMakesARecorderWithItsArguments) {
  ServerSession s;
  CoreServer& server = s.session;
  // Without arguments the recorder gets buffersize 1.0 and flags 1. The second call passes 1.5 and
  // 3 through.
  const handle_t plain = server.record();
  const handle_t older = server.record(1.5, 3);
  EXPECT_DOUBLE_EQ(server.getDouble(plain, "trigger/buffersize"), 1.0);
  EXPECT_EQ(server.getInt(plain, "trigger/flags"), 1);
  EXPECT_DOUBLE_EQ(server.getDouble(older, "trigger/buffersize"), 1.5);
  EXPECT_EQ(server.getInt(older, "trigger/flags"), 3);
  EXPECT_EQ(s.impl().moduleCount(), 2u);
  server.clear(plain);
  server.clear(older);
}

TEST(CoreServerModules, CallsByHandleReachTheModule) {
  ServerSession s;
  CoreServer& server = s.session;
  const handle_t handle = s.impl().makeModule<TestModule>(11);
  // Each value type is set and read back through the handle.
  server.set(handle, "label", std::string("marked"));
  server.set(handle, "passes", int64_t{3});
  server.set(handle, "rate", 20.0);
  EXPECT_EQ(server.getString(handle, "label"), "marked");
  EXPECT_EQ(server.getInt(handle, "passes"), 3);
  EXPECT_DOUBLE_EQ(server.getDouble(handle, "rate"), 20.0);

  // execute starts the worker, and finished is polled until it reports completion.
  server.execute(handle);
  bool finished = false;
  ASSERT_TRUE(test::waitUntil([&] {
    server.finished(handle, finished);
    return finished;
  }));
  double progress = 0;
  server.progress(handle, progress);
  EXPECT_DOUBLE_EQ(progress, 1.0);
  // The worker saw the label set before execute when it reset.
  EXPECT_EQ(dynamic_cast<TestModule&>(s.impl().getModuleByHandle(handle)).testImpl().labelAtReset(), "marked");

  const auto listed = server.listNodes(handle, "*", 0);
  EXPECT_FALSE(listed.empty());
  const std::string json = server.listNodesJSON(handle, "rate", 0);
  // nodeHelp gives the same text as formatNodeHelp applied to listNodesJSON.
  EXPECT_EQ(server.nodeHelp(handle, "rate"), formatNodeHelp(json));
  EXPECT_NE(server.nodeHelp(handle, "rate").find("Properties: "), std::string::npos);
  EXPECT_EQ(server.nodeHelp(handle, "nosuchparameter"), "\nNo corresponding node has been found. \n");
  CoreNodeTree tree;
  server.get(handle, "*", tree);
  EXPECT_FALSE(tree.empty());
  CoreNodeTree result;
  server.read(handle, result);
  server.trigger(handle);
  server.finish(handle);
  // A value the module refuses reports the module's error, not a handle error.
  try {
    // The module cannot take a complex value for a double parameter.
    server.set(handle, "rate", std::complex<double>(1, 1));
    ADD_FAILURE() << "a complex value for a double parameter was accepted";
  } catch (const QMException& e) {
    EXPECT_EQ(std::string(e.what()).find("Illegal handle."), std::string::npos) << e.what();
  }
}

TEST(CoreServerModules, ClearedHandlesAreIllegal) {
  ServerSession s;
  CoreServer& server = s.session;
  const handle_t handle = s.impl().makeModule<TestModule>(11);
  // A weak_ptr observes the module's lifetime without keeping it alive.
  std::weak_ptr<impl::QMBaseImpl> module = s.impl().getModuleByHandle(handle).implementation();
  server.clear(handle);
  EXPECT_EQ(s.impl().moduleCount(), 0u);
  EXPECT_TRUE(test::waitUntil([&] { return module.expired(); }));  // the map was its only owner

  const double values[] = {1, 2};
  CoreNodeTree tree;
  bool finished = false;
  // Every call on the cleared handle throws, including a second clear and a handle that never
  // existed.
  const std::vector<std::function<void()>> calls = {
      [&] { server.clear(handle); },
      [&] { server.execute(handle); },
      [&] { server.trigger(handle); },
      [&] { server.finished(handle, finished); },
      [&] { server.read(handle, tree); },
      [&] { server.getInt(handle, "passes"); },
      [&] { server.nodeHelp(handle, "rate"); },
      [&] { server.set(handle, "rate", 2.0); },
      [&] { server.set(handle, "label", std::string("x")); },
      [&] { server.setVector(handle, "rate", values, QM_VECTOR_DOUBLE, 2); },
      [&] { server.set(handle + 1000, "rate", 2.0); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    test::expectThrowWith<QMException>(calls[i], "Illegal handle.");
  }
}

TEST(CoreServerModules, PendingChildExceptionComesWithTheNextCall) {
  ServerSession s;
  impl::CoreServerImpl& session = s.impl();
  const handle_t failing = session.makeModule<FailingModule>(11);
  const handle_t healthy = session.makeModule<TestModule>(11);
  // The failing module's exception now waits in the session's slot.
  failModule(session, failing, FailingModuleImpl::QM);

  // Raised by a call on another module, before that call happens.
  test::expectThrowWith<QMException>([&] { s.session.getInt(healthy, "passes"); }, "worker failed on purpose");
  EXPECT_FALSE(session.childExceptionSlot().isFull());
  // The call that raised did not run, and the slot is now empty: passes still reads 0.
  EXPECT_EQ(s.session.getInt(healthy, "passes"), 0);

  // set: an unknown handle leaves the exception pending; a known one queues, then raises.
  const handle_t again = session.makeModule<FailingModule>(11);
  failModule(session, again, FailingModuleImpl::QM);
  test::expectThrowWith<QMException>([&] { s.session.set(healthy + 1000, "passes", int64_t{4}); }, "Illegal handle.");
  EXPECT_TRUE(session.childExceptionSlot().isFull());
  test::expectThrowWith<QMException>([&] { s.session.set(healthy, "passes", int64_t{4}); },
                                     "worker failed on purpose");
  // The set on the healthy module was applied before the pending exception was raised.
  EXPECT_EQ(s.session.getInt(healthy, "passes"), 4);
}

TEST(CoreServerModules, DisconnectLogsFailuresAndWaitsForSlowThreads) {
  ServerSession s;
  impl::CoreServerImpl& session = s.impl();
  const handle_t failing = session.makeModule<FailingModule>(11);
  const handle_t slow = session.makeModule<TestModule>(11);
  auto& slowModule = dynamic_cast<TestModule&>(session.getModuleByHandle(slow));
  failModule(session, failing, FailingModuleImpl::QM);
  // Long enough that the disconnect's first check finds the worker stalled even when a
  // loaded machine keeps this thread waiting a second or two, and short enough that the
  // wait's lines stay well under their bound; begun before the disconnect.
  slowModule.testImpl().stallOnce(std::chrono::milliseconds(2500));
  // Polls for up to 1000 × 10 ms until the worker has started its stall.
  for (int i = 0; i < 1000 && slowModule.testImpl().stallPending(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(slowModule.testImpl().stallPending());
  {
    // The capture takes debug level, so the wait lines are counted.
    test::LogCapture log(logging::debug);
    EXPECT_NO_THROW(session.disconnect());
    // The pending child exception is logged once instead of thrown.
    EXPECT_EQ(log.count(logging::error, "Child Thread Exception: worker failed on purpose"), 1u) << log.text();
    const std::size_t waits = log.count(logging::debug, "Waiting for child threads to terminate in CoreServer.");
    EXPECT_GE(waits, 1u);
    EXPECT_LE(waits, 50u);  // one line per wait step: the wait sleeps between its checks
  }
  // Disconnect removes every module, and its handles become illegal.
  EXPECT_EQ(session.moduleCount(), 0u);
  test::expectThrowWith<QMException>([&] { s.session.getInt(slow, "passes"); }, "Illegal handle.");

  // After reconnecting, a module thread's failure is raised by calls again.
  session.connect();
  const handle_t fresh = session.makeModule<FailingModule>(11);
  failModule(session, fresh, FailingModuleImpl::QM);
  test::expectThrowWith<QMException>([&] { s.session.trigger(fresh); }, "worker failed on purpose");
}

TEST(CoreServerModules, DisconnectLogsForeignExceptions) {
  ServerSession s;
  impl::CoreServerImpl& session = s.impl();
  // PLAIN ends the worker with a plain std::runtime_error rather than a QMException.
  failModule(session, session.makeModule<FailingModule>(11), FailingModuleImpl::PLAIN);
  test::LogCapture log(logging::debug);
  EXPECT_NO_THROW(session.disconnect());
  const auto errors = log.messages("error");
  ASSERT_EQ(errors.size(), 1u) << log.text();
  // The message starts with this prefix and contains the original what() text.
  EXPECT_EQ(errors[0].rfind("Non-QM exception in child thread:\n", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("plain failure on purpose"), std::string::npos) << errors[0];
}

TEST(CoreServerModules, ClosingTheSessionStopsItsModules) {
  test::FakeServer server;
  std::weak_ptr<impl::QMBaseImpl> module;
  {
    CoreServer session;
    session.open("127.0.0.1", server.port(), QM_API_V6);
    const handle_t handle = session.implementation().makeModule<TestModule>(11);
    session.execute(handle);
    // Only a weak_ptr survives the session's scope.
    module = session.implementation().getModuleByHandle(handle).implementation();
  }
  // Destroying the CoreServer at the end of the block stops the running module and releases it.
  EXPECT_TRUE(test::waitUntil([&] { return module.expired(); }));
}

}  // namespace
}  // namespace quelmar
