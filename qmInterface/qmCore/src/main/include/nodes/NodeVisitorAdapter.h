#pragma once
// A base for visitors that treat most node kinds alike. Every operation of
// CoreNodeVisitor forwards to the derived visitor's visitNode(node), so a visitor
// writes one template for the common case and plain overloads for the kinds that
// differ (a plain overload wins over the template). The operations are generated
// from one list in CoreNodeVisitor's order, which also gives their slot numbers.
// Only the node types are named here, so this header stays as light as the
// interface; a visitor with plain overloads needs every record type complete where
// its operations are compiled, since choosing an overload looks at the node types.
//
//   class Writer : public NodeVisitorAdapter<Writer> {
//     friend class quelmar::NodeVisitorAccess;   // only when the handlers are private
//     template <class T> void visitNode(qmData<T>& node);
//     void visitNode(qmNodeNone& node);
//   };
#include "CoreNodeVisitor.h"

#include <type_traits>

namespace quelmar {

template <class... Nodes>
struct VisitedNodeList {};

/// The node types of CoreNodeVisitor's operations, in its slot order.
using VisitedNodes =
    VisitedNodeList<qmNodeNone, qmData<CoreString>, qmData<std::string>, qmData<CoreInteger>, qmData<Slot4Value>,
                    qmData<qmDemodSample>, qmData<qmAuxInSample>, qmData<qmDioSample>, qmData<CoreDouble>,
                    qmData<CoreComplex>, qmData<qmPwaWave>, qmData<qmScopeWave>, qmData<qmTreeChanged>,
                    qmData<CoreSweeperWave>, qmData<CoreSpectrumWave>, qmData<CoreAdvisorWave>,
                    qmData<CoreAsyncReply>, qmData<CoreVectorData>, qmData<CoreImpedanceSample>,
                    qmData<CoreCounterSample>, qmData<CoreTriggerSample>>;

namespace detail {

template <class Node, class... Nodes>
constexpr int visitSlotIn(VisitedNodeList<Nodes...> /*list*/) {
  int slot = 0;
  int index = 0;
  ((++index, slot = std::is_same_v<Node, Nodes> ? index : slot), ...);
  return slot;
}

template <class Derived, class... Nodes>
class VisitSlots;

}  // namespace detail

/// The 1-based slot of Node's operation in CoreNodeVisitor (0 for a type without one).
template <class Node>
constexpr int kVisitSlot = detail::visitSlotIn<Node>(VisitedNodes{});

/// The adapter's way into a visitor: a visitor that keeps its handlers (or its base)
/// private befriends this class, by its qualified name (an unqualified friend class
/// declared in another namespace would name a new class there).
class NodeVisitorAccess {
  template <class Derived, class... Nodes>
  friend class detail::VisitSlots;

  template <class Derived, class Base, class Node>
  static void visit(Base& self, Node& node) {
    static_cast<Derived&>(self).visitNode(node);
  }
};

namespace detail {

template <class Derived>
class VisitSlots<Derived> : public CoreNodeVisitor {
 protected:
  ~VisitSlots() = default;
};

/// One operation per layer, so that the list above is the only place naming them.
template <class Derived, class Node, class... Rest>
class VisitSlots<Derived, Node, Rest...> : public VisitSlots<Derived, Rest...> {
 public:
  using VisitSlots<Derived, Rest...>::visit;
  void visit(Node& node) final { NodeVisitorAccess::visit<Derived>(*this, node); }

 protected:
  ~VisitSlots() = default;
};

template <class Derived, class List>
struct VisitSlotsFor;

template <class Derived, class... Nodes>
struct VisitSlotsFor<Derived, VisitedNodeList<Nodes...>> {
  using type = VisitSlots<Derived, Nodes...>;
};

}  // namespace detail

/// Implements every operation of CoreNodeVisitor by calling Derived::visitNode with
/// the node at its own type. A kind without a matching visitNode does not compile.
template <class Derived>
class NodeVisitorAdapter : public detail::VisitSlotsFor<Derived, VisitedNodes>::type {
 protected:
  ~NodeVisitorAdapter() = default;
};

}  // namespace quelmar
