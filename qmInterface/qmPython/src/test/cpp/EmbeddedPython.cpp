#include "EmbeddedPython.h"

#include "pyModuleTestSupport.h"

#include <boost/python/numpy.hpp>

/// The test extension "pymoduletest": everything qmPython registers, plus TestParent.
BOOST_PYTHON_MODULE(pymoduletest) {
  namespace bp = boost::python;
  using namespace quelmar;
  using test::TestParent;
  python::initQmPythonModule();
  bp::class_<TestParent, boost::noncopyable>("TestParent", bp::init<int>())
      .def("recorder", &TestParent::make<MOD_RECORDER>)
      .def("awg", &TestParent::make<MOD_AWGMODULE>)
      .def("scope", &TestParent::make<MOD_SCOPEMODULE>)
      .def("precompensation", &TestParent::make<MOD_PRECOMPENSATIONADVISOR>)
      .def("moduleCount", &TestParent::moduleCount);
}

namespace quelmar {
namespace test {

void startPython() {
  static const bool started = [] {
    PyImport_AppendInittab("pymoduletest", &PyInit_pymoduletest);
    Py_Initialize();
    boost::python::numpy::initialize();
    return true;
  }();
  (void)started;
}

/// The pending Python error as its formatted traceback (and clears it).
std::string takePythonError() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  namespace bp = boost::python;
  // Takes over the fetched reference; a missing part (an error raised in C has no
  // traceback) becomes None.
  auto own = [](PyObject* p) { return p != nullptr ? bp::object(bp::handle<>(p)) : bp::object(); };
  bp::object typeObj = own(type);
  bp::object valueObj = own(value);
  bp::object tracebackObj = own(traceback);
  bp::object lines = bp::import("traceback").attr("format_exception")(typeObj, valueObj, tracebackObj);
  return bp::extract<std::string>(bp::str("").attr("join")(lines));
}

}  // namespace test
}  // namespace quelmar
