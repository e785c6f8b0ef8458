// The visitor adapter: each operation reaches the derived visitor with the node at its
// own type, a plain overload wins over the template, private handlers are reachable,
// and the slot numbers follow CoreNodeVisitor's order. Here rather than beside the
// node tests: a visitor with plain overloads needs every record type complete.
#include "NodeVisitorAdapter.h"

#include "ResultWaveNodes.h"
#include "SampleNodes.h"
#include "ValueNodes.h"
#include "WaveNodes.h"
#include "qmNodeNone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelmar {
namespace {

static_assert(kVisitSlot<qmNodeNone> == 1, "the first operation");
static_assert(kVisitSlot<qmData<Slot4Value>> == 5, "the operation no node reaches");
static_assert(kVisitSlot<qmData<CoreDouble>> == 9, "a middle operation");
static_assert(kVisitSlot<qmData<CoreTriggerSample>> == 21, "the last operation");
static_assert(kVisitSlot<qmData<int>> == 0, "a type without an operation");

/// Keeps its base and handlers private, as a converter does.
class NamingVisitor : private NodeVisitorAdapter<NamingVisitor> {
 public:
  std::vector<std::string> seen;

  void run(qmNode& node) { node.accept(*this); }

 private:
  friend class quelmar::NodeVisitorAccess;

  template <class T>
  void visitNode(qmData<T>& /*node*/) {
    seen.push_back("template " + std::to_string(kVisitSlot<qmData<T>>));
  }
  void visitNode(qmNodeNone& /*node*/) { seen.push_back("none"); }
  void visitNode(qmData<CoreDouble>& node) { seen.push_back(node.timestamped() != 0 ? "double stamped" : "double"); }
};

TEST(NodeVisitorAdapter, PlainOverloadsWinOverTheTemplate) {
  qmNodeNone none;
  qmData<CoreDouble> stamped(true);
  qmData<CoreDouble> plain(false);
  qmData<CoreInteger> integer(true);
  qmData<std::string> text(false);
  NamingVisitor visitor;
  for (qmNode* node : std::vector<qmNode*>{&none, &stamped, &plain, &integer, &text}) {
    visitor.run(*node);
  }
  EXPECT_EQ(visitor.seen,
            (std::vector<std::string>{"none", "double stamped", "double", "template 4", "template 3"}));
}

}  // namespace
}  // namespace quelmar
