#include "StatementChain.h"

#include "Node.h"

namespace quelmar {

void StatementChain::append(const std::shared_ptr<Node>& chain) {
  if (!m_head) {
    m_head = chain;
    return;
  }
  if (!m_last) {
    m_last = m_head.get();
    m_walked.insert(m_last);
  }
  // A chain the walk has passed already is linked behind the node before it; the
  // head itself, though, is no successor of anything on the path.
  if (chain != m_head && m_walked.contains(chain.get())) return;
  while (m_last->successor && m_last->successor != chain) {
    m_last = m_last->successor.get();
    m_walked.insert(m_last);
  }
  if (m_last->successor != chain) m_last->successor = chain;
}

}  // namespace quelmar
