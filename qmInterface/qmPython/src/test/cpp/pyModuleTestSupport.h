#pragma once
// Test harness of the module wrappers: an embedded interpreter that imports a test
// extension holding the real registrations of qmPython (translators, numpy scalar
// converters, module classes) plus `TestParent`, a stand-in for qmDAQServer that owns
// a session on the fake data server and wraps modules of the C++ test module kind.
// The checks are Python statements, so results are judged by Python and numpy.
#include "PyPrelude.h"

#include "CoreBase.h"
#include "CoreBaseImpl.h"
#include "CoreServer.h"
#include "CoreServerImpl.h"
#include "EmbeddedPython.h"
#include "FakeServer.h"
#include "ModuleParamVector.h"
#include "ServerRegistry.h"
#include "QMException.h"
#include "TestModule.h"
#include "TestSupport.h"
#include "pyDAQServer.h"
#include "pyModule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quelmar {
namespace test {

/// The test module kind with one more parameter, "vector" (a double vector), so that
/// vector sets can be read back converted by their element type.
class VectorTestModuleImpl : public TestModuleImpl {
 public:
  VectorTestModuleImpl(ChildExceptionSlot* slot, const std::string& host, uint16_t port, int apiLevel,
                       const std::string& directory, const std::string& sessionName)
      : TestModuleImpl(slot, host, port, apiLevel, directory, sessionName) {
    addParam(std::make_shared<ModuleParamVector<double>>(paramMutex(), "vector", std::vector<double>{},
                                                          std::make_unique<ModuleValueVectorRefVoid<double>>(),
                                                          ModuleParamBase::Callback(), 0));
  }
};

class VectorTestModule : public CoreBase {
 public:
  VectorTestModule(ChildExceptionSlot* slot, const std::string& host, uint16_t port, int apiLevel,
                   const std::string& directory, const std::string& sessionName)
      : CoreBase(std::make_shared<VectorTestModuleImpl>(slot, host, port, apiLevel, directory, sessionName)) {}
  TestModuleImpl& testImpl() const { return static_cast<TestModuleImpl&>(*coreImpl()); }
};

/// Stands in for the session object: it owns the session and the alive record and
/// goes the way qmDAQServer goes (flag cleared, record released, session destroyed).
class TestParent {
 public:
  explicit TestParent(int port) : session(std::make_shared<CoreServer>()), alive(std::make_shared<pyDAQServerAlive>()) {
    session->open("127.0.0.1", static_cast<uint16_t>(port), QM_API_V6);
  }
  ~TestParent() {
    alive->clear();
    alive.reset();
    session.reset();
  }
  TestParent(const TestParent&) = delete;
  TestParent& operator=(const TestParent&) = delete;

  /// A test module wrapped as the given kind (the wrapper does not care which module
  /// kind stands behind a handle).
  template <QMModule_enum Kind>
  pyModule<Kind> make() {
    return pyModule<Kind>(session, session->implementation().makeModule<VectorTestModule>(0), alive);
  }
  int moduleCount() { return static_cast<int>(session->implementation().moduleCount()); }
  TestModuleImpl& module(CoreServer::handle_t handle) {
    return dynamic_cast<VectorTestModule&>(session->implementation().getModuleByHandle(handle)).testImpl();
  }

  std::shared_ptr<CoreServer> session;
  std::shared_ptr<pyDAQServerAlive> alive;
};

/// One fake data server per test program, started on first use.
inline FakeServer& sharedFakeServer() {
  static FakeServer server;
  return server;
}

/// Fixture: a fresh namespace per test holding np, io, sys, json, threading, time,
/// the test extension as `t`, the server's port as PORT and a parent `parent` with
/// the helpers `raises(exception type, text, callable)` (exact message) and
/// `raises_type(exception type, callable)`.
class PyModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startPython(); }

  void SetUp() override {
    ns = boost::python::dict();
    ns["__builtins__"] = boost::python::import("builtins");
    ns["PORT"] = static_cast<int>(sharedFakeServer().port());
    run("import numpy as np, io, sys, json, threading, time\n"
        "import pymoduletest as t\n"
        "parent = t.TestParent(PORT)\n"
        "def raises(kind, text, call):\n"
        "    try:\n"
        "        call()\n"
        "    except kind as e:\n"
        "        assert str(e) == text, (kind, str(e), text)\n"
        "        return\n"
        "    raise AssertionError('no %s(%r)' % (kind.__name__, text))\n"
        "def raises_type(kind, call):\n"
        "    try:\n"
        "        call()\n"
        "    except kind as e:\n"
        "        return e\n"
        "    raise AssertionError('no ' + kind.__name__)\n");
  }

  void TearDown() override {
    // Modules and the session go before the next test builds its own.
    ns.clear();
    ns = boost::python::dict();
  }

  /// Runs Python statements in ns; a Python error fails the test with its traceback.
  void run(const std::string& code) {
    try {
      boost::python::exec(code.c_str(), ns);
    } catch (const boost::python::error_already_set&) {
      ADD_FAILURE() << "Python:\n" << code << "\n" << takePythonError();
    }
  }

  /// The wrapper held by the Python variable name, for checks made in C++.
  template <QMModule_enum Kind>
  pyModule<Kind>& wrapper(const char* name) {
    return boost::python::extract<pyModule<Kind>&>(ns[name]);
  }
  TestParent& parent() { return boost::python::extract<TestParent&>(ns["parent"]); }

  boost::python::dict ns;
};

}  // namespace test
}  // namespace quelmar
