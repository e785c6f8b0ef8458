// The field tree of a node tree and its conversion into nested structs.
#include "MATInterface.h"

#include "MATArray.h"
#include "Mattree.h"
#include "QMException.h"

namespace quelmar {

MATInterface::MATInterface() : m_element(std::make_shared<MATArray<unsigned char>>()) {}

MATInterface::MATInterface(const CoreNodeTree& /*tree*/) {
  QM_THROW(QMException("The MAT conversion of a node tree is not built yet."));
}

MATBase::Ptr_t MATInterface::convertTreeNode(const mattree<qmNode::Ptr_t>& /*node*/) {
  QM_THROW(QMException("The MAT conversion of a field tree node is not built yet."));
}

}  // namespace quelmar
