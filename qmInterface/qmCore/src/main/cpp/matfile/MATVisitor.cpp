#include "MATVisitor.h"

#include "MATInterface.h"
#include "MATNodeConversion.h"
#include "ResultWaveNodes.h"
#include "SampleNodes.h"
#include "ValueNodes.h"
#include "WaveNodes.h"
#include "qmNodeNone.h"

#include <string>

namespace quelmar {

namespace mat_visitor_detail {

// A single value outlives the chunk that carried it: a value node whose newest chunk was
// consumed is still saved with its value. Samples and waves are only saved as received.
template <class T>
constexpr bool kUsesLastValue = false;
template <>
constexpr bool kUsesLastValue<CoreString> = true;
template <>
constexpr bool kUsesLastValue<std::string> = true;
template <>
constexpr bool kUsesLastValue<CoreInteger> = true;
template <>
constexpr bool kUsesLastValue<Slot4Value> = true;
template <>
constexpr bool kUsesLastValue<CoreDouble> = true;
template <>
constexpr bool kUsesLastValue<CoreComplex> = true;

}  // namespace mat_visitor_detail

MATVisitor::MATVisitor() = default;
MATVisitor::~MATVisitor() = default;

const MATBase::Ptr_t& MATVisitor::convert(qmNode& node) {
  node.accept(*this);
  return m_element;
}

template <class T>
void MATVisitor::visitNode(qmData<T>& node) {
  m_element = MATInterface(node, mat_visitor_detail::kUsesLastValue<T>).element();
}

void MATVisitor::visitNode(qmNodeNone& /*node*/) { m_element = MATInterface().element(); }

}  // namespace quelmar
