// The Python class qmDAQServer: every method in registration order, with its keywords
// (self first), defaults and docstring.
#include "ServerRegistry.h"

#include "ServerRegistryDocs.h"
#include "pyDAQServer.h"
#include "pyModuleDocs.h"

namespace quelmar {
namespace python {

namespace bp = boost::python;

namespace {

using Server = bp::class_<pyDAQServer, boost::noncopyable>;

// Registers the logging and version methods. Each keyword tuple names self first, because a member
// function's Python call passes the instance as its first argument, and the names are matched to
// the parameters in order.
void defineSessionMethods(Server& c) {
  // def returns the class object, so the calls chain. logOn's style defaults to 2, the style its
  // docstring marks as the default.
  c.def("setDebugLevel", &pyDAQServer::setDebugLevel, (bp::arg("self"), bp::arg("severity")), docs::kSetDebugLevel)
      .def("getDebugLogpath", &pyDAQServer::getDebugLogpath, (bp::arg("self")), docs::kGetDebugLogpath)
      .def("writeDebugLog", &pyDAQServer::writeDebugLog, (bp::arg("self"), bp::arg("severity"), bp::arg("message")),
           docs::kWriteDebugLog)
      .def("logOn", &pyDAQServer::logOn,
           (bp::arg("self"), bp::arg("flags"), bp::arg("filename"), bp::arg("style") = 2u), docs::kLogOn)
      .def("logOff", &pyDAQServer::logOff, (bp::arg("self")), docs::kLogOff)
      .def("version", &pyDAQServer::version, (bp::arg("self")), docs::kVersion)
      .def("revision", &pyDAQServer::revision, (bp::arg("self")), docs::kRevision);
}

// Registers the reading and subscription methods. The two listing methods take raw arguments, so
// their optional flags and keyword options reach the member as a tuple and a dict instead of being
// matched by name here.
void defineReadMethods(Server& c) {
  // The 2 given to raw_function is the least number of positional arguments, namely self and path;
  // a call with fewer raises before the member runs.
  c.def("listNodes", bp::raw_function(&pyDAQServer::listNodes, 2), docs::kListNodes)
      .def("listNodesJSON", bp::raw_function(&pyDAQServer::listNodesJSON, 2), docs::kListNodesJSON)
      .def("help", &pyDAQServer::help, (bp::arg("self"), bp::arg("path")), docs::kHelp)
      .def("getDouble", &pyDAQServer::getDouble, (bp::arg("self"), bp::arg("path")), docs::kGetDouble)
      .def("getComplex", &pyDAQServer::getComplex, (bp::arg("self"), bp::arg("path")), docs::kGetComplex)
      .def("getInt", &pyDAQServer::getInt, (bp::arg("self"), bp::arg("path")), docs::kGetInt)
      .def("getByte", &pyDAQServer::getByte, (bp::arg("self"), bp::arg("path")), docs::kGetByte)
      .def("getString", &pyDAQServer::getString, (bp::arg("self"), bp::arg("path")), docs::kGetString)
      .def("getStringUnicode", &pyDAQServer::getStringUnicode, (bp::arg("self"), bp::arg("path")),
           docs::kGetStringUnicode)
      .def("subscribe", &pyDAQServer::subscribe, (bp::arg("self"), bp::arg("path")), docs::kSubscribe)
      .def("unsubscribe", &pyDAQServer::unsubscribe, (bp::arg("self"), bp::arg("path")), docs::kUnsubscribe)
      .def("getAsEvent", &pyDAQServer::getAsEvent, (bp::arg("self"), bp::arg("path")), docs::kGetAsEvent);
}

// Registers the setters: synchronous, asynchronous and plain forms per value type, then vectors
// and the two forms that set several nodes.
void defineWriteMethods(Server& c) {
  // One keyword tuple serves every path/value setter. The synchronous and plain setters share the
  // kPathValue text, and the asynchronous ones share kAsyncSet.
  const auto pathValue = (bp::arg("self"), bp::arg("path"), bp::arg("value"));
  c.def("syncSetDouble", &pyDAQServer::syncSetDouble, pathValue, docs::kPathValue)
      .def("syncSetInt", &pyDAQServer::syncSetInt, pathValue, docs::kPathValue)
      .def("syncSetString", &pyDAQServer::syncSetString, pathValue, docs::kPathValue)
      .def("asyncSetDouble", &pyDAQServer::asyncSetDouble, pathValue, docs::kAsyncSet)
      .def("asyncSetInt", &pyDAQServer::asyncSetInt, pathValue, docs::kAsyncSet)
      .def("asyncSetString", &pyDAQServer::asyncSetString, pathValue, docs::kAsyncSet)
      .def("setDouble", &pyDAQServer::setDouble, pathValue, docs::kPathValue)
      .def("setComplex", &pyDAQServer::setComplex, pathValue, docs::kPathValue)
      .def("setInt", &pyDAQServer::setInt, pathValue, docs::kPathValue)
      .def("setByte", &pyDAQServer::setByte, pathValue, docs::kPathValue)
      .def("setString", &pyDAQServer::setString, pathValue, docs::kPathValue)
      .def("setVector", &pyDAQServer::setVector, pathValue, docs::kSetVector)
      .def("setDeprecated", &pyDAQServer::setDeprecated, (bp::arg("self"), bp::arg("items")), docs::kSetDeprecated)
      .def("set", &pyDAQServer::set, (bp::arg("self"), bp::arg("items")), docs::kSet);
}

void defineTreeAndStreamMethods(Server& c) {
  // get is raw like listNodes and needs at least self and paths. getList's flags default to 8, the
  // settings-only value its docstring gives; poll's flags and flat default to 0 and false.
  c.def("get", bp::raw_function(&pyDAQServer::get, 2), docs::kGet)
      .def("getList", &pyDAQServer::getList, (bp::arg("self"), bp::arg("path"), bp::arg("flags") = 8u),
           docs::kGetList)
      .def("flush", &pyDAQServer::flush, (bp::arg("self")), docs::kFlush)
      .def("echoDevice", &pyDAQServer::echoDevice, (bp::arg("self"), bp::arg("dev")), docs::kEchoDevice)
      .def("sync", &pyDAQServer::sync, (bp::arg("self")), docs::kSync)
      .def("getSample", &pyDAQServer::getSample, (bp::arg("self"), bp::arg("path")), docs::kGetSample)
      .def("getDIO", &pyDAQServer::getDIO, (bp::arg("self"), bp::arg("path")), docs::kGetDIO)
      .def("getAuxInSample", &pyDAQServer::getAuxInSample, (bp::arg("self"), bp::arg("path")), docs::kGetAuxInSample)
      .def("pollEvent", &pyDAQServer::pollEvent, (bp::arg("self"), bp::arg("timeout_ms")), docs::kPollEvent)
      .def("poll", &pyDAQServer::poll,
           (bp::arg("self"), bp::arg("recording_time_s"), bp::arg("timeout_ms"), bp::arg("flags") = 0u,
            bp::arg("flat") = false),
           docs::kPoll);
}

// Registers connection and device handling. connect and disconnect are the only methods in this
// group without a docstring.
void defineConnectionMethods(Server& c) {
  c.def("connect", &pyDAQServer::connect, (bp::arg("self")))
      .def("getConnectionAPILevel", &pyDAQServer::getConnectionAPILevel, (bp::arg("self")),
           docs::kGetConnectionAPILevel)
      .def("disconnect", &pyDAQServer::disconnect, (bp::arg("self")))
      .def("update", &pyDAQServer::update, (bp::arg("self")), docs::kUpdate)
      .def("connectDevice", &pyDAQServer::connectDevice,
           (bp::arg("self"), bp::arg("dev"), bp::arg("interface"), bp::arg("params") = std::string()),
           docs::kConnectDevice)
      .def("disconnectDevice", &pyDAQServer::disconnectDevice, (bp::arg("self"), bp::arg("dev")),
           docs::kDisconnectDevice)
      .def("getLastError", &pyDAQServer::getLastError, (bp::arg("self")), docs::kGetLastError)
      .def("setLastError", &pyDAQServer::setLastError, (bp::arg("self"), bp::arg("error")), docs::kSetLastError);
}

// Registers one factory per module kind, then the older forms that take arguments, and finally
// programRT.
void defineFactories(Server& c) {
  // The factories take no argument but the instance, so a single keyword tuple is shared by every
  // one of them.
  const auto self = (bp::arg("self"));
// For each entry of QM_MODULE_KINDS, defines a method named after the method argument and bound to
// the pyDAQServer member of that name. Its docstring is the factory text that moduleClassDocs
// gives for the entry's kind; value, className and the rest are not read.
#define QM_DEFINE_PY_FACTORY(kind, value, className, method, ...) \
  c.def(#method, &pyDAQServer::method, self, moduleClassDocs(kind).factory);
  QM_MODULE_KINDS(QM_DEFINE_PY_FACTORY)
#undef QM_DEFINE_PY_FACTORY
  // The old forms are overloads of the plain ones and stay defined after them: the order
  // decides which form is tried first and how the docstrings are joined.
  const auto timeout = (bp::arg("self"), bp::arg("timeout_ms"));
  // The old record form takes a duration and a timeout, and its flags default to 1, the FILL value
  // in its docstring. The other old forms take only timeout_ms.
  c.def("record", &pyDAQServer::recordDeprecated,
        (bp::arg("self"), bp::arg("duration_s"), bp::arg("timeout_ms"), bp::arg("flags") = 1u),
        docs::kRecordDeprecated)
      .def("sweep", &pyDAQServer::sweepDeprecated, timeout, docs::kSweepDeprecated)
      .def("zoomFFT", &pyDAQServer::zoomFFTDeprecated, timeout, docs::kZoomFFTDeprecated)
      .def("deviceSettings", &pyDAQServer::deviceSettingsDeprecated, timeout, docs::kDeviceSettingsDeprecated)
      .def("pidAdvisor", &pyDAQServer::pidAdvisorDeprecated, timeout, docs::kPidAdvisorDeprecated)
      .def("programRT", &pyDAQServer::programRT, (bp::arg("self"), bp::arg("dev"), bp::arg("filename")),
           docs::kProgramRT);
}

}  // namespace

// Creates the Python class and adds its methods group by group. The class is declared noncopyable,
// so Boost.Python registers no conversion that copies a pyDAQServer into Python.
void registerServerClass() {
  Server c("qmDAQServer", docs::kServerClass, bp::init<>());
  // Constructor keywords leave out self, unlike the methods' keywords. Python chooses among the
  // three constructors by the arguments given.
  c.def(bp::init<TextArg, uint16_t>((bp::arg("host"), bp::arg("port")), docs::kServerInitHostPort));
  c.def(bp::init<TextArg, uint16_t, uint64_t>(
      (bp::arg("host"), bp::arg("port"), bp::arg("api_level")), docs::kServerInitHostPortLevel));
  // The groups run in this order, so the methods are registered in this order; factories come
  // last, and within that group the old overloads follow the plain factories.
  defineSessionMethods(c);
  defineReadMethods(c);
  defineWriteMethods(c);
  defineTreeAndStreamMethods(c);
  defineConnectionMethods(c);
  defineFactories(c);
}

}  // namespace python
}  // namespace quelmar
