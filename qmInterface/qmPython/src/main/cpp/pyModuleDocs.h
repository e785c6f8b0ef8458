#pragma once
// The Python docstrings and per-class differences of the module kinds, one row per kind
// of QM_MODULE_KINDS, read by the registration of the module classes and factories.
#include "ModuleKinds.h"

namespace quelmar {
namespace python {

/// What one module class carries. Members without a docstring here are the same for
/// every class (the k*Doc texts below).
struct ModuleClassDocs {
  QMModule_enum kind;
  const char* factory;      // of the qmDAQServer method that makes the kind's modules
  bool hasControl;          // execute, trigger, finished, finish, progress, clear, save
  bool hasRead;
  const char* saveKeyword;  // "filename" or "path"
  const char* execute;
  const char* trigger;
  const char* finished;
  const char* finish;
  const char* progress;
  const char* clear;
  const char* read;         // without the shared flat entry; null without read
  const char* get;
  const char* getStringUnicode;
  const char* subscribe;
  const char* unsubscribe;
  const char* save;
};

/// The row of kind; QMException for a kind without one.
const ModuleClassDocs& moduleClassDocs(QMModule_enum kind);

/// Appended to every read docstring.
extern const char* const kFlatEntryDoc;
extern const char* const kGetIntDoc;
extern const char* const kGetDoubleDoc;
extern const char* const kGetStringDoc;
extern const char* const kSetPathValueDoc;
extern const char* const kSetItemsDoc;
extern const char* const kHelpDoc;
extern const char* const kListNodesDoc;
extern const char* const kListNodesJsonDoc;

}  // namespace python
}  // namespace quelmar
