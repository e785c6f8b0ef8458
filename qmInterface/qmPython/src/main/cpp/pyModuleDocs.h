#pragma once
// The Python docstrings and per-class differences of the module classes, written once
// and read by the registration and by tests.
#include "pyModule.h"

namespace quelmar {
namespace python {

/// What one module class carries. Members without a docstring here are the same for
/// every class (the k*Doc texts below).
struct ModuleClassDocs {
  QMModule_enum kind;
  const char* className;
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

/// The eleven classes in registration order.
const ModuleClassDocs* moduleClassDocs();
constexpr int kModuleClassCount = 11;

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
