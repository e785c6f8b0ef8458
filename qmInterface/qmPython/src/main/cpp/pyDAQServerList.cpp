// Listing and sub-tree reads of pyDAQServer.
#include "pyDAQServer.h"

#include "PyArgsListFlags.h"
#include "PyStdout.h"
#include "PyText.h"
#include "PyTreeConvert.h"
#include "PyWarnings.h"
#include "PythonVisitor.h"
#include "ScopedGilRelease.h"
#include "TextHelpers.h"

#include <vector>

namespace quelmar {

namespace bp = boost::python;

namespace {

// error_already_set tells Boost.Python that a Python exception is already pending, so the
// TypeError set here reaches the caller.
[[noreturn]] void raiseTypeError(const std::string& text) {
  PyErr_SetString(PyExc_TypeError, text.c_str());
  throw bp::error_already_set();
}

/// Path and flags of the raw listing calls: args[0] is the object, then the path and
/// optionally a flag word; keyword flags are applied last.
uint32_t parseListingArgs(const bp::tuple& args, const bp::dict& kwargs, const char* name, uint32_t defaultFlags,
                          uint32_t keywordMask, std::string& path) {
  path = python::pythonToTextArg(args[1]);  // a missing path raises IndexError
  const bp::ssize_t positional = bp::len(args) - 1;
  uint32_t flags = defaultFlags;
  // The path counts as positional too. (self, "/dev", 7) gives 2, so 7 becomes the flag word. A
  // fourth element gives 3 and is refused, but only after the flag was read.
  if (positional >= 2) {
    flags = bp::extract<uint32_t>(args[2]);
  }
  if (positional > 2) {
    raiseTypeError(std::string(name) + "() takes from 1 to 2 positional arguments but more were given");
  }
  return python::parseListFlagKeywords(flags, kwargs, keywordMask);
}

/// With the default flags (settingsonly) a path can select nothing, for instance a
/// streaming node; tell the caller instead of returning an empty dict.
void checkDefaultFlagsResult(const std::string& paths, const std::vector<qmNode::Ptr_t>& nodes) {
  // Every token of the path list must match at least one returned node name by wildcard. The first
  // token without a match raises.
  for (const std::string& token : splitTrimmedList(paths)) {
    const WildcardPathMatcher matcher(token);
    bool found = false;
    for (const qmNode::Ptr_t& node : nodes) {
      if (matcher.matches(node->name())) {
        found = true;
        break;
      }
    }
    if (!found) {
      raiseTypeError("get() failed to return any node for path '" + token +
                     "' with default flags (settingsonly=True).");
    }
  }
}

}  // namespace

// Raw function: Boost.Python puts self in args[0], so the instance is extracted by hand.
bp::object pyDAQServer::listNodes(const bp::tuple& args, const bp::dict& kwargs) {
  pyDAQServer& self = bp::extract<pyDAQServer&>(args[0]);
  std::string path;
  // listNodes and listNodesJSON differ only in their default flags, the keywords they accept and
  // how the result is converted.
  const uint32_t flags = parseListingArgs(args, kwargs, "listNodes", python::kListNodesDefaultFlags,
                                          python::kListFlagsAllKeywords, path);
  return python::toPyTextList(self.m_session->listNodes(path, flags));
}

bp::object pyDAQServer::listNodesJSON(const bp::tuple& args, const bp::dict& kwargs) {
  pyDAQServer& self = bp::extract<pyDAQServer&>(args[0]);
  std::string path;
  const uint32_t flags = parseListingArgs(args, kwargs, "listNodesJSON", python::kListNodesJsonDefaultFlags,
                                          python::kListFlagsJsonKeywords, path);
  return python::toPyText(self.m_session->listNodesJSON(path, flags));
}

bp::object pyDAQServer::get(const bp::tuple& args, const bp::dict& kwargs) {
  pyDAQServer& self = bp::extract<pyDAQServer&>(args[0]);
  const std::string paths = python::pythonToTextArg(args[1]);
  const bp::ssize_t positional = bp::len(args) - 1;
  bool flat = false;
  uint32_t flags = python::kGetDefaultFlags;
  bool explicitFlags = false;
  if (positional >= 2) {
    // Only a real bool is accepted as the second positional argument. An integer meant as flags in
    // that place raises instead of being read as flat.
    if (!PyBool_Check(bp::object(args[2]).ptr())) {
      raiseTypeError("second positional argument of get() must be boolean");
    }
    flat = bp::extract<bool>(args[2]);
  }
  if (positional >= 3) {
    flags = bp::extract<uint32_t>(args[3]);
    explicitFlags = true;
  }
  if (positional > 3) {
    raiseTypeError("get() takes from 1 to 3 positional arguments but more were given");
  }
  bp::dict source = kwargs;
  // kwargs is copied before flat is removed, so the caller's dict stays unchanged, and what
  // remains is parsed as flag keywords.
  bp::dict rest = source.copy();
  if (rest.has_key("flat")) {
    flat = bp::extract<bool>(rest["flat"]);
    bp::api::delitem(rest, "flat");
  }
  // Any keyword other than flat counts as choosing flags and turns off the empty-result check.
  // get(p, flat=True) keeps the check, while adding any flag keyword drops it.
  explicitFlags = explicitFlags || bp::len(rest) > 0;
  flags = python::parseListFlagKeywords(flags, rest, python::kListFlagsAllKeywords);
  const std::vector<qmNode::Ptr_t> nodes = self.m_session->get(paths, flags);
  if (!explicitFlags) {
    checkDefaultFlagsResult(paths, nodes);
  }
  return python::nodeListToPython(nodes, flat);
}

void pyDAQServer::help(const python::TextArg& path) { python::writeToPythonStdout(m_session->help(path)); }

// flags goes straight to the session, without the keyword parsing or the empty-result check of
// get.
bp::object pyDAQServer::getList(const python::TextArg& path, uint32_t flags) {
  python::warnDeprecated("getList(...) is deprecated in favor of get(...)");
  std::vector<qmNode::Ptr_t> nodes;
  {
    // The GIL is released only around the session call, and Python objects are built after it is
    // held again.
    python::ScopedGilRelease release;
    nodes = m_session->get(path, flags);
  }
  bp::list result;
  // Each node becomes a two-element list [name, value], in the order the session returned them.
  for (const qmNode::Ptr_t& node : nodes) {
    bp::list pair;
    pair.append(python::toPyText(node->name()));
    pair.append(python::nodeToPython(*node));
    result.append(pair);
  }
  return result;
}

void pyDAQServer::getAsEvent(const python::TextArg& path) { m_session->getAsEvent(path); }

}  // namespace quelmar
