#include "PyTreeConvert.h"

#include "Mattree.h"
#include "PyText.h"
#include "PythonVisitor.h"

namespace quelmar {
namespace python {

using boost::python::dict;
using boost::python::list;
using boost::python::object;

namespace {

using NodeTree = mattree<qmNode::Ptr_t>;

/// Puts node at the leaf of path's levels; every level, digits included, is a name.
void placeNode(NodeTree& root, const std::string& path, const qmNode::Ptr_t& node) {
  const MattreePath levels = parseMattreePath(path, false, false);
  NodeTree::nodeAtPath(root, levels).set_value(node);
}

/// The node stored at a level, or null when it holds none or one without chunks
/// (the tree reports both by throwing; such a level becomes an empty dict).
qmNode::Ptr_t storedNode(const NodeTree& treeNode) {
  try {
    return treeNode.get_value();
  } catch (const QMException&) {
    return nullptr;
  }
}

object mattreeToPython(const NodeTree& treeNode) {
  const auto children = treeNode.children();
  if (children.empty()) {
    const qmNode::Ptr_t node = storedNode(treeNode);
    return node ? nodeToPython(*node) : object(dict());
  }
  dict levels;
  for (const auto& child : children) {
    // operator() is not const; the child exists, so the lookup creates nothing.
    NodeTree& childNode = const_cast<NodeTree&>(treeNode)(child.first, 0);
    levels[toPyText(child.first)] = mattreeToPython(childNode);
  }
  return std::move(levels);
}

template <class Entries, class PathOf, class NodeOf>
object nestedToPython(const Entries& entries, PathOf pathOf, NodeOf nodeOf) {
  NodeTree root;
  for (const auto& entry : entries) {
    placeNode(root, pathOf(entry), nodeOf(entry));
  }
  return mattreeToPython(root);
}

}  // namespace

object nodeTreeToPython(const CoreNodeTree& tree, bool flat) {
  if (!flat) {
    return nestedToPython(
        tree, [](const CoreNodeTree::value_type& e) -> const std::string& { return e.first; },
        [](const CoreNodeTree::value_type& e) -> const qmNode::Ptr_t& { return e.second; });
  }
  dict result;
  for (const auto& entry : tree) {
    result[toPyText(entry.first)] = nodeToPython(*entry.second);
  }
  return std::move(result);
}

object nodeListToPython(const std::vector<qmNode::Ptr_t>& nodes, bool flat) {
  if (!flat) {
    return nestedToPython(
        nodes, [](const qmNode::Ptr_t& node) -> const std::string& { return node->name(); },
        [](const qmNode::Ptr_t& node) -> const qmNode::Ptr_t& { return node; });
  }
  list pairs;
  for (const qmNode::Ptr_t& node : nodes) {
    pairs.append(boost::python::make_tuple(toPyText(node->name()), nodeToPython(*node)));
  }
  object orderedDict = boost::python::import("collections").attr("OrderedDict");
  return orderedDict(pairs);
}

}  // namespace python
}  // namespace quelmar
