/*
 * Registers one Python class per module kind with Boost.Python. registerModuleClass looks up the
 * kind's docs record, which also says whether the kind has control calls and a read; it adds those
 * only when flagged, then always adds the get/set/subscribe family, help and the two raw listing
 * calls. registerModuleClasses expands QM_MODULE_KINDS into one such registration per listed kind,
 * then registers the list enum.
 */
#include "pyModuleRegistry.h"

#include "pyListEnum.h"
#include "pyModule.h"
#include "pyModuleDocs.h"

#include <string>

namespace quelmar {
namespace python {

namespace bp = boost::python;

namespace {

template <class Wrapper>
void defineControlCalls(bp::class_<Wrapper>& cls, const ModuleClassDocs& docs) {
  // Every control call takes only self; the docstrings come from the kind's own record.
  cls.def("execute", &Wrapper::execute, bp::args("self"), docs.execute)
      .def("trigger", &Wrapper::trigger, bp::args("self"), docs.trigger)
      .def("finished", &Wrapper::finished, bp::args("self"), docs.finished)
      .def("finish", &Wrapper::finish, bp::args("self"), docs.finish)
      .def("progress", &Wrapper::progress, bp::args("self"), docs.progress)
      .def("clear", &Wrapper::clear, bp::args("self"), docs.clear);
}

template <class Wrapper>
void defineReadsAndSets(bp::class_<Wrapper>& cls, const ModuleClassDocs& docs) {
  using SetPathValue = void (Wrapper::*)(const TextArg&, const bp::object&);
  using SetItems = void (Wrapper::*)(const bp::object&);
  // The two `set` entries share one Python name as overloads; they differ in arity (self, path,
  // value against self, items), so a call reaches the one whose argument count matches.
  cls.def("get", &Wrapper::get, (bp::arg("self"), bp::arg("path"), bp::arg("flat") = false), docs.get)
      .def("getInt", &Wrapper::getInt, (bp::arg("self"), bp::arg("path")), kGetIntDoc)
      .def("getDouble", &Wrapper::getDouble, (bp::arg("self"), bp::arg("path")), kGetDoubleDoc)
      .def("getString", &Wrapper::getString, (bp::arg("self"), bp::arg("path")), kGetStringDoc)
      .def("getStringUnicode", &Wrapper::getStringUnicode, (bp::arg("self"), bp::arg("path")),
           docs.getStringUnicode)
      .def("set", static_cast<SetPathValue>(&Wrapper::set), (bp::arg("self"), bp::arg("path"), bp::arg("value")),
           kSetPathValueDoc)
      .def("set", static_cast<SetItems>(&Wrapper::set), (bp::arg("self"), bp::arg("items")), kSetItemsDoc)
      .def("subscribe", &Wrapper::subscribe, (bp::arg("self"), bp::arg("path")), docs.subscribe)
      .def("unsubscribe", &Wrapper::unsubscribe, (bp::arg("self"), bp::arg("path")), docs.unsubscribe);
}

template <QMModule_enum Kind>
void registerModuleClass(const char* className) {
  using Wrapper = pyModule<Kind>;
  // The docs record is chosen by the kind at run time and also carries the hasControl and hasRead
  // switches used below.
  const ModuleClassDocs& docs = moduleClassDocs(Kind);
  // No constructor: module objects come only from the factories of qmDAQServer.
  bp::class_<Wrapper> cls(className, bp::no_init);
  if (docs.hasControl) {
    defineControlCalls(cls, docs);
  }
  if (docs.hasRead) {
    const std::string readDoc = std::string(docs.read) + kFlatEntryDoc;
    cls.def("read", &Wrapper::read, (bp::arg("self"), bp::arg("flat") = false), readDoc.c_str());
  }
  defineReadsAndSets(cls, docs);
  if (docs.hasControl) {
    // The keyword name of save's single argument is taken from the kind's docs record, so it can
    // differ from kind to kind.
    cls.def("save", &Wrapper::save, (bp::arg("self"), bp::arg(docs.saveKeyword)), docs.save);
  }
  // Called without a path, help passes "*" to nodeHelp.
  cls.def("help", &Wrapper::nodeHelp, (bp::arg("self"), bp::arg("path") = "*"), kHelpDoc);
  // Raw methods: the whole argument tuple (module object first) and the keyword dict;
  // at least the module object and one more argument. Their docstrings carry the
  // signature themselves, so the generated "(tuple args, dict kwds)" line stays off.
  const bp::docstring_options rawDocstrings(true, false, false);
  // A minimum of 2 makes Boost raise TypeError before listNodes runs when only the module object
  // is passed; the docstring_options object restores the earlier settings when this function
  // returns.
  bp::objects::add_to_namespace(cls, "listNodes", bp::raw_function(&Wrapper::listNodes, 2), kListNodesDoc);
  bp::objects::add_to_namespace(cls, "listNodesJSON", bp::raw_function(&Wrapper::listNodesJSON, 2),
                                kListNodesJsonDoc);
}

}  // namespace

void registerModuleClasses() {
// Only the kind and the class name of each QM_MODULE_KINDS entry are used; value and the rest are
// ignored.
#define QM_REGISTER_MODULE_CLASS(kind, value, className, ...) registerModuleClass<kind>(className);
  QM_MODULE_KINDS(QM_REGISTER_MODULE_CLASS)
#undef QM_REGISTER_MODULE_CLASS
  registerListEnum();
}

}  // namespace python
}  // namespace quelmar
