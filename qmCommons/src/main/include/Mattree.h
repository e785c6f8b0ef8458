#pragma once
// A tree of named fields, each field a numbered list of element nodes, each node
// optionally carrying a value. The Python conversion and the MAT writer turn the flat
// path -> node map of results into nested structures through it.
#include "QMException.h"
#include "TextHelpers.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quelmar {

/// One level of a parsed path: field name and element index.
using MattreePathPart = std::pair<std::string, uint64_t>;
using MattreePath = std::deque<MattreePathPart>;

/// Splits a node path at "/" (empty levels dropped) into (name, index) parts. With
/// numericLevels a level of decimal digits becomes the index of the next name (or of a
/// trailing field "value"); with dotsToUnderscores every "." of a name becomes "_".
/// Throws std::out_of_range for a digit level beyond 64 bits.
MattreePath parseMattreePath(const std::string& path, bool numericLevels, bool dotsToUnderscores);

namespace detail {

template <class T, class = void>
struct HasEmpty : std::false_type {};
template <class T>
struct HasEmpty<T, std::void_t<decltype(std::declval<const T&>().empty())>> : std::true_type {};

template <class T>
bool reportsNoData(const T& value) {
  if constexpr (HasEmpty<T>::value) {
    return value.empty();
  } else {
    (void)value;
    return false;
  }
}

// A shared pointer holds no data when it is null or its target says it is empty.
template <class T>
bool reportsNoData(const std::shared_ptr<T>& value) {
  return !value || reportsNoData(*value);
}

struct NaturalLess {
  bool operator()(const std::string& a, const std::string& b) const { return naturalCompare(a, b) < 0; }
};

}  // namespace detail

/// A node of the tree. A tree is built, read and destroyed by one thread. Nodes are
/// owned by their parent's fields; references returned by operator() stay valid until
/// the owning root is destroyed.
template <class T>
class mattree {
 public:
  using Elements = std::vector<std::unique_ptr<mattree>>;

  mattree() : m_name("root") {}
  mattree(const mattree&) = delete;
  mattree& operator=(const mattree&) = delete;
  ~mattree() = default;

  const std::string& name() const { return m_name; }
  bool absent() const { return m_absent; }

  /// Element index of field name, created (and flagged absent) when missing.
  mattree& operator()(const std::string& name, uint64_t index) {
    Elements& elements = m_fields[name];
    if (elements.size() > index) return *elements[index];
    if (elements.empty()) {
      clearAbsentUpwards();
      m_absent = false;
    }
    while (elements.size() <= index) elements.push_back(std::unique_ptr<mattree>(new mattree(name, this)));
    mattree& requested = *elements[index];
    requested.m_absent = true;
    return requested;
  }

  /// (field name, element count) per field in natural name order. Throws QMException
  /// on an absent node.
  std::vector<std::pair<std::string, std::size_t>> children() const {
    throwIfAbsent();
    std::vector<std::pair<std::string, std::size_t>> result;
    result.reserve(m_fields.size());
    for (const auto& field : m_fields) result.emplace_back(field.first, field.second.size());
    return result;
  }

  /// Copy of the stored value. Throws QMException on an absent node or one without data.
  T get_value() const {
    throwIfAbsent();
    if (detail::reportsNoData(m_value)) QM_THROW(QMException("Empty field. Tried to read from an empty field."));
    return m_value;
  }

  void set_value(const T& value) {
    clearAbsentUpwards();
    m_value = value;
  }

  /// Follows the parts from node, creating what is missing; node itself for no parts.
  static mattree& nodeAtPath(mattree& node, const MattreePath& parts) {
    mattree* current = &node;
    for (const auto& part : parts) current = &(*current)(part.first, part.second);
    return *current;
  }

 private:
  mattree(const std::string& name, mattree* parent) : m_name(name), m_parent(parent) {}

  void clearAbsentUpwards() {
    for (mattree* node = this; node != nullptr && node->m_absent; node = node->m_parent) node->m_absent = false;
  }

  void throwIfAbsent() const {
    if (m_absent) QM_THROW(QMException("Field does not exist. Access to a non-existent branch of the tree."));
  }

  std::string m_name;
  std::map<std::string, Elements, detail::NaturalLess> m_fields;
  T m_value{};
  bool m_absent = false;
  mattree* m_parent = nullptr;
};

}  // namespace quelmar
