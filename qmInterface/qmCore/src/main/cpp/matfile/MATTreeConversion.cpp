// The field tree of a node tree and its conversion into nested structs.
#include "MATInterface.h"

#include "MATArray.h"
#include "MATCodes.h"
#include "MATStruct.h"
#include "MATVisitor.h"
#include "Mattree.h"
#include "QMException.h"
#include "QMLog.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quelmar {

namespace mat_tree_detail {

using FieldTree = mattree<qmNode::Ptr_t>;

// The smallest value a struct slot can hold on file (the empty element) bounds the
// columns a struct array may have. Checked before the field tree grows its index
// vectors, so that a corrupt path index cannot exhaust memory on filler nodes.
constexpr uint64_t kMinSlotBytes = 56;
constexpr uint64_t kMaxStructColumns = kMATMaxByteCount / kMinSlotBytes;

MattreePath pathParts(const std::string& path) {
  MattreePath parts;
  try {
    parts = parseMattreePath(path, true, true);
  } catch (const std::out_of_range&) {
    QM_THROW(QMException("Node path '" + path + "' holds an index beyond 64 bits; nothing was written."));
  }
  for (const auto& part : parts) {
    if (part.second >= kMaxStructColumns) {
      QM_THROW(QMException("Node path '" + path + "' holds the index " + std::to_string(part.second) +
                           ", beyond the largest struct array a MAT file can hold (" +
                           std::to_string(kMaxStructColumns) + " columns); nothing was written."));
    }
  }
  return parts;
}

/// The node stored at a field, or null when it holds none or one without chunks (the
/// tree reports both by throwing; such a field becomes the empty element).
qmNode::Ptr_t storedNode(const FieldTree& field) {
  try {
    return field.get_value();
  } catch (const QMException&) {
    return nullptr;
  }
}

/// Field names in byte-wise ascending order, as MAT readers expect them; the tree keeps
/// them in natural order (dev2 before dev10).
std::vector<std::pair<std::string, std::size_t>> byteOrderedChildren(const FieldTree& node) {
  auto fields = node.children();
  std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return fields;
}

/// A struct field cannot hold a node and the fields below it at once: a node whose
/// path is a proper prefix of another's is not written, and says so.
void warnAboutHiddenNodes(const std::vector<std::pair<std::string, const FieldTree*>>& placed) {
  for (const auto& entry : placed) {
    if (!entry.second->children().empty()) {
      QM_LOG(logging::warning) << "MAT file: the node '" << entry.first
                               << "' is left out: its path is a prefix of other nodes' paths, whose fields are "
                                  "written in its place.";
    }
  }
}

}  // namespace mat_tree_detail

MATInterface::MATInterface() : m_element(std::make_shared<MATArray<unsigned char>>()) {}

MATInterface::MATInterface(const CoreNodeTree& tree) {
  using namespace mat_tree_detail;
  FieldTree root;
  std::vector<std::pair<std::string, const FieldTree*>> placed;
  std::unordered_map<const FieldTree*, std::size_t> placedAt;
  placed.reserve(tree.size());
  for (const auto& entry : tree) {
    FieldTree& field = FieldTree::nodeAtPath(root, pathParts(entry.first));
    field.set_value(entry.second);
    const auto known = placedAt.find(&field);
    if (known == placedAt.end()) {
      placedAt.emplace(&field, placed.size());
      placed.emplace_back(entry.first, &field);
      continue;
    }
    // Two paths may meet in one field (a.b and a_b): the later node wins.
    QM_LOG(logging::warning) << "MAT file: the node '" << placed[known->second].first << "' is left out: the node '"
                             << entry.first << "' takes the same field.";
    placed[known->second].first = entry.first;
  }
  warnAboutHiddenNodes(placed);
  m_element = convertTreeNode(root);
  // Whatever the root holds must reach the file as named variables: an unnamed
  // top-level variable is taken for a function workspace by MAT readers, and its data
  // is lost to the user. A node at the root path (or no node) becomes the variable
  // "root"; a 1 x N root struct (a path starting with a number) is written whole as it.
  if (root.children().empty()) {
    auto variables = std::make_shared<MATStruct>("", 1, 1, std::vector<std::string>{});
    if (!tree.empty()) {
      variables = std::make_shared<MATStruct>("", 1, 1, std::vector<std::string>{root.name()});
      variables->setField(0, 0, 0, m_element);
    }
    m_element = variables;
  } else if (!m_element->writeOmitsTag()) {
    m_element->updateName(root.name());
  }
}

MATBase::Ptr_t MATInterface::convertTreeNode(mattree<qmNode::Ptr_t>& node) {
  using namespace mat_tree_detail;
  const auto fields = byteOrderedChildren(node);
  if (fields.empty()) {
    const qmNode::Ptr_t stored = storedNode(node);
    if (!stored) return MATInterface().element();
    MATVisitor visitor;
    return visitor.convert(*stored);
  }
  std::size_t columns = 1;
  std::vector<std::string> names;
  names.reserve(fields.size());
  for (const auto& field : fields) {
    columns = std::max(columns, field.second);
    names.push_back(field.first);
  }
  auto result = std::make_shared<MATStruct>("", 1, columns, names);
  for (std::size_t f = 0; f < fields.size(); ++f) {
    for (std::size_t c = 0; c < fields[f].second; ++c) {
      result->setField(0, c, f, convertTreeNode(node(fields[f].first, c)));
    }
  }
  return result;
}

}  // namespace quelmar
