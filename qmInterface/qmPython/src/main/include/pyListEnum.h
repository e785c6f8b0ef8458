#pragma once
// The listing flag bits as the Python enum qmListEnum.
#include "PyPrelude.h"

#include <cstdint>

namespace quelmar {

/// Flag bits of listNodes, listNodesJSON and get; "all" and "none" are both 0.
enum qmListEnum : uint32_t {
  QM_LIST_NONE = 0x0,
  QM_LIST_RECURSIVE = 0x1,
  QM_LIST_ABSOLUTE = 0x2,
  QM_LIST_LEAVESONLY = 0x4,
  QM_LIST_SETTINGSONLY = 0x8,
  QM_LIST_STREAMINGONLY = 0x10,
  QM_LIST_SUBSCRIBEDONLY = 0x20,
  QM_LIST_BASECHANNEL = 0x40,
  QM_LIST_GETONLY = 0x80,
  QM_LIST_EXCLUDESTREAMING = 0x100000,
  QM_LIST_EXCLUDEVECTORS = 0x1000000,
};

namespace python {

/// Registers qmListEnum in the current module scope with its docstring, then exports
/// every name into that scope. Interpreter lock held.
void registerListEnum();

}  // namespace python
}  // namespace quelmar
