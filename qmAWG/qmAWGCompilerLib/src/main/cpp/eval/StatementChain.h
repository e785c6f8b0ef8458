#pragma once
// The play/load chain of a run of statements, hung together statement by statement.
#include <memory>

#include "PointerSet.h"

namespace quelmar {

class Node;

/// Remembers how far it has walked, so that a long run of statements is chained in linear
/// time: each new chain is hung behind the last node reached from the head through the
/// successor links, and a chain already on that path is left where it is. Holds a
/// reference to the head, which must outlive it.
class StatementChain {
 public:
  explicit StatementChain(std::shared_ptr<Node>& head) : m_head(head) {}

  /// chain must not be empty.
  void append(const std::shared_ptr<Node>& chain);

 private:
  std::shared_ptr<Node>& m_head;
  /// The last node walked to; the walk resumes there.
  Node* m_last = nullptr;
  /// Every node from the head up to m_last.
  PointerSet<Node> m_walked;
};

}  // namespace quelmar
