/*
 * Builds the qmListEnum Python enum from one table, so the member names, flag values and the
 * generated docstring always come from the same rows.
 */
#include "pyListEnum.h"

#include <string>

namespace quelmar {
namespace python {

namespace {

// One Python enum member, with its name, its flag value, the value as printed in the docstring,
// and its description line.
struct ListEnumEntry {
  const char* name;
  qmListEnum value;
  const char* valueText;  // as the docstring writes it
  const char* description;
};

// Aliases share a value: none with all, and leafsonly with leavesonly. Each row still becomes its
// own Python name and its own docstring line.
const ListEnumEntry kEntries[] = {
    {"all", QM_LIST_NONE, "0x00", "The default flag, returning a simple listing of the given node"},
    {"none", QM_LIST_NONE, "0x00", "Alias for qmPython.qmListEnum.all, no flags specified."},
    {"recursive", QM_LIST_RECURSIVE, "0x01", "Returns the nodes recursively"},
    {"absolute", QM_LIST_ABSOLUTE, "0x02", "Returns absolute paths"},
    {"leavesonly", QM_LIST_LEAVESONLY, "0x04",
     "Returns only nodes that are leaves, which means the they are\n        at the outermost level of the tree."},
    {"leafsonly", QM_LIST_LEAVESONLY, "0x04", "Alias for qmPython.qmListEnum.leavesonly, deprecated."},
    {"settingsonly", QM_LIST_SETTINGSONLY, "0x08", "Returns only nodes which are marked as setting."},
    {"streamingonly", QM_LIST_STREAMINGONLY, "0x10", "Returns only streaming nodes."},
    {"subscribedonly", QM_LIST_SUBSCRIBEDONLY, "0x20", "Returns only subscribed nodes."},
    {"basechannel", QM_LIST_BASECHANNEL, "0x40", "Returns only one instance of a node in case of multiple channels."},
    {"getonly", QM_LIST_GETONLY, "0x80", "Returns only only nodes which can be used with the get command."},
    {"excludestreaming", QM_LIST_EXCLUDESTREAMING, "0x100000", "Excludes streaming nodes."},
    {"excludevectors", QM_LIST_EXCLUDEVECTORS, "0x1000000", "Excludes vector nodes."},
};

// Each row adds a line like 'qmPython.qmListEnum.recursive -> 0x01', followed by its description
// on the next line, indented by eight spaces.
std::string listEnumDoc() {
  std::string doc = "Enumeration for listNodes";
  for (const ListEnumEntry& entry : kEntries) {
    doc += std::string("\n    qmPython.qmListEnum.") + entry.name + " -> " + entry.valueText + "\n        " +
           entry.description;
  }
  return doc;
}

}  // namespace

void registerListEnum() {
  // The enum keeps a pointer to the docstring's characters: they must live as long
  // as the process.
  static const std::string doc = listEnumDoc();
  boost::python::enum_<qmListEnum> listEnum("qmListEnum", doc.c_str());
  for (const ListEnumEntry& entry : kEntries) {
    listEnum.value(entry.name, entry.value);
  }
  // Also exposes each name directly in the enclosing scope, besides under qmListEnum.
  listEnum.export_values();
}

}  // namespace python
}  // namespace quelmar
