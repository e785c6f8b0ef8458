/*
 * Tests EvalResults: its default state, that each setter leaves exactly one entry in values while
 * keeping the other fields, that stored values are copies, and collectVariableNames over
 * expression trees. Helpers build eVARIABLE, eVALUE and list nodes directly. expectEntry compares
 * one EvalResultValue field by field.
 */
#include "EvalResults.h"

#include "Expression.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace evalResultsTest {

Expression::Ptr_t variable(const std::string& name) {
  auto node = std::make_shared<Expression>(eVARIABLE);
  node->text = name;
  return node;
}

// The text is "5" whatever the value, so getting an empty string for this node shows that
// collectVariableNames does not take a non-variable node's text.
Expression::Ptr_t number(double value) {
  auto node = std::make_shared<Expression>(eVALUE);
  node->value = value;
  node->text = "5";
  return node;
}

Expression::Ptr_t list(ExpressionType kind, std::vector<Expression::Ptr_t> children) {
  auto node = std::make_shared<Expression>(kind);
  node->children = std::move(children);
  return node;
}

// An untagged value is compared by tag alone, and toString is then not compared.
void expectEntry(const EvalResultValue& entry, VarType varType, ValueType valueType, const Value& value, int32_t reg) {
  EXPECT_EQ(entry.varType, varType);
  EXPECT_EQ(entry.valueType, valueType);
  EXPECT_EQ(entry.value.tag(), value.tag());
  if (value.tag() != Value::NONE) {
    EXPECT_EQ(entry.value.toString(), value.toString());
  }
  EXPECT_EQ(entry.reg, reg);
}

}  // namespace evalResultsTest

TEST(EvalResults, FreshResultIsEmpty) {
  const auto result = std::make_shared<EvalResults>();
  EXPECT_TRUE(result->values.empty());
  EXPECT_TRUE(result->code.empty());
  EXPECT_FALSE(result->returned);
  EXPECT_FALSE(result->node);
  EXPECT_FALSE(result->waveform);
  EXPECT_TRUE(result->text.empty());
  EXPECT_EQ(result->reportId, -1);
  EXPECT_FALSE(result->element);
}

TEST(EvalResults, EverySetterLeavesOneEntryAndTouchesNothingElse) {
  const Value text("w1");
  // Setters that take no kind or register leave VALUE_TYPE_NONE and register -1, and setTypeResult
  // and setRegisterResult leave an untagged Value. Both setConstResult forms give VAR_TYPE_CONST.
  const struct {
    const char* name;
    std::function<void(EvalResults&)> set;
    EvalResultValue expected;
  } cases[] = {
      {"setResult", [&](EvalResults& r) { r.setResult(EvalResultValue(VAR_TYPE_WAVE, VALUE_TYPE_ARG, text, 3)); },
       EvalResultValue(VAR_TYPE_WAVE, VALUE_TYPE_ARG, text, 3)},
      {"setRegisterResult", [](EvalResults& r) { r.setRegisterResult(VAR_TYPE_VAR, 7); },
       EvalResultValue(VAR_TYPE_VAR, VALUE_TYPE_NONE, Value(), 7)},
      {"setTypeResult", [](EvalResults& r) { r.setTypeResult(VAR_TYPE_STRING); },
       EvalResultValue(VAR_TYPE_STRING, VALUE_TYPE_NONE, Value(), -1)},
      {"setValueResult", [&](EvalResults& r) { r.setValueResult(VAR_TYPE_CVAR, text); },
       EvalResultValue(VAR_TYPE_CVAR, VALUE_TYPE_NONE, text, -1)},
      {"setValueResult with kind", [&](EvalResults& r) { r.setValueResult(VAR_TYPE_WAVE, VALUE_TYPE_VECT, text); },
       EvalResultValue(VAR_TYPE_WAVE, VALUE_TYPE_VECT, text, -1)},
      {"setValueRegisterResult", [](EvalResults& r) { r.setValueRegisterResult(VAR_TYPE_VAR, Value(2.0), 4); },
       EvalResultValue(VAR_TYPE_VAR, VALUE_TYPE_NONE, Value(2.0), 4)},
      {"setValueRegisterResult with kind",
       [](EvalResults& r) { r.setValueRegisterResult(VAR_TYPE_VAR, VALUE_TYPE_BOOL, Value(int32_t{1}), 5); },
       EvalResultValue(VAR_TYPE_VAR, VALUE_TYPE_BOOL, Value(int32_t{1}), 5)},
      {"setConstResult with a Value", [](EvalResults& r) { r.setConstResult(Value(uint32_t{9})); },
       EvalResultValue(VAR_TYPE_CONST, VALUE_TYPE_NONE, Value(uint32_t{9}), -1)},
      {"setConstResult with a double", [](EvalResults& r) { r.setConstResult(0.5); },
       EvalResultValue(VAR_TYPE_CONST, VALUE_TYPE_NONE, Value(0.5), -1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EvalResults result;
    // Three old entries must become exactly one, so a setter that appended would fail the size
    // check.
    result.values.resize(3);
    result.code.resize(2);
    result.returned = true;
    result.text = "a, b";
    result.reportId = 12;
    const auto element = std::make_shared<EvalResults>();
    result.element = element;
    auto owner = std::make_shared<int>(0);
    // This aliasing shared_ptr shares owner's count while pointing at no Node, so owner's use
    // count stays 2 only if the setter leaves node alone.
    result.node = std::shared_ptr<Node>(owner, static_cast<Node*>(nullptr));

    c.set(result);

    ASSERT_EQ(result.values.size(), 1u);
    evalResultsTest::expectEntry(result.values[0], c.expected.varType, c.expected.valueType, c.expected.value,
                                 c.expected.reg);
    EXPECT_EQ(result.code.size(), 2u);
    EXPECT_TRUE(result.returned);
    EXPECT_EQ(result.text, "a, b");
    EXPECT_EQ(result.reportId, 12);
    EXPECT_EQ(result.element, element);
    EXPECT_EQ(owner.use_count(), 2);
  }
}

TEST(EvalResults, SetValueResultKeepsItsOwnCopy) {
  Value value("before");
  EvalResults result;
  result.setValueResult(VAR_TYPE_STRING, value);
  // Reassigning the caller's Value after the call must leave the stored entry unchanged.
  value = Value("after");
  EXPECT_EQ(result.values[0].value.toString(), "before");
  EXPECT_EQ(result.values[0].value.tag(), Value::STRING);
}

TEST(EvalResults, CollectVariableNames) {
  using evalResultsTest::list;
  using evalResultsTest::number;
  using evalResultsTest::variable;
  // Nested lists of each list kind shown are flattened in place, left to right. A null child adds
  // nothing, while a non-variable node adds an empty string. A bare root node counts as a one-item
  // list, and a null root gives an empty result.
  const struct {
    const char* name;
    Expression::Ptr_t node;
    std::vector<std::string> expected;
  } cases[] = {
      {"two variables", list(eARGLIST, {variable("a"), variable("b")}), {"a", "b"}},
      {"a nested list in place", list(eARGLIST, {list(eARGLIST, {variable("a"), variable("b")}), variable("c")}),
       {"a", "b", "c"}},
      {"a literal gives an empty text", list(eARGLIST, {variable("a"), number(5), variable("b")}), {"a", "", "b"}},
      {"every list kind", list(eSTMTLIST, {list(eDECLLIST, {variable("d")}), list(ePARAMLIST, {variable("p")})}),
       {"d", "p"}},
      {"an empty child contributes nothing", list(eARGLIST, {variable("a"), nullptr, variable("b")}), {"a", "b"}},
      {"an empty list", list(eARGLIST, {}), {}},
      {"a single variable", variable("x"), {"x"}},
      {"another node", number(1), {""}},
      {"no node", nullptr, {}},
  };
  // The second argument is nullptr in every case.
  for (const auto& c : cases) EXPECT_EQ(collectVariableNames(c.node, nullptr), c.expected) << c.name;
}

TEST(EvalResults, CollectVariableNamesOfDeeplyNestedLists) {
  // Deep enough to overflow a recursive walk's stack.
  Expression::Ptr_t node = evalResultsTest::variable("inner");
  // Each pass wraps the previous node in a one-child list, giving 200000 levels above "inner".
  for (int depth = 0; depth < 200000; ++depth) node = evalResultsTest::list(eARGLIST, {node});
  node = evalResultsTest::list(eARGLIST, {node, evalResultsTest::variable("outer")});
  // The deep branch comes before its sibling, so the names stay in left-to-right order despite the
  // depth.
  EXPECT_EQ(collectVariableNames(node, nullptr), (std::vector<std::string>{"inner", "outer"}));
}

}  // namespace quelmar
