#pragma once
// The keyword flags of listNodes, listNodesJSON and get, shared by the session object
// and the module wrappers.
#include "PyPrelude.h"

#include <cstdint>

namespace quelmar {
namespace python {

/// Keywords admitted by each caller, as masks of the flag word.
constexpr uint32_t kListFlagsAllKeywords = 0xffffffffu;
constexpr uint32_t kListFlagsJsonKeywords = 0xfffffff8u;  // recursive, absolute, leavesonly are enforced

/// Flag words of listNodes, listNodesJSON and get when none are given.
constexpr uint32_t kListNodesDefaultFlags = 0x2;
constexpr uint32_t kListNodesJsonDefaultFlags = 0x0;
constexpr uint32_t kGetDefaultFlags = 0x8;

/// Applies the keyword flags to flags and returns the result; keywords is not changed.
/// "all" (any object, by its truth) is applied first and resets the word when true;
/// every other keyword sets (true) or clears (false) its bit. A keyword outside the
/// table, or whose bit is not in allowedMask, raises TypeError "got an unexpected flag
/// '<key>'"; a value that is not bool, int or None raises the binding's conversion
/// error.
uint32_t parseListFlagKeywords(uint32_t flags, const boost::python::dict& keywords, uint32_t allowedMask);

}  // namespace python
}  // namespace quelmar
