#pragma once
// Node collections (poll, get and module results) to Python, either flat (path to
// node data) or nested by the levels of the paths. Same calling rules as
// PythonVisitor.h: interpreter lock held, numpy initialised; the nodes are only read.
#include "PyPrelude.h"

#include "CoreNodeTree.h"

#include <vector>

namespace quelmar {
namespace python {

/// flat: a dict from each path, unchanged, to its node data. Otherwise nested dicts
/// keyed by the path's non-empty "/"-separated levels; a node without chunks is an
/// empty dict there, and a value at a level that also has children is dropped.
boost::python::object nodeTreeToPython(const CoreNodeTree& tree, bool flat);

/// The nodes of a get() reply, keyed by their names. flat: a collections.OrderedDict
/// in reply order (a repeated name keeps its first place and its last value);
/// otherwise the nested dicts of nodeTreeToPython, later nodes replacing earlier ones.
boost::python::object nodeListToPython(const std::vector<qmNode::Ptr_t>& nodes, bool flat);

}  // namespace python
}  // namespace quelmar
