/*
 * Checks the expression-tree layer of the compiler. It covers the name tables for node kinds,
 * operators and commands, the defaults of a fresh node, and the maker functions that build nodes
 * stamped with the line they are passed. The fixture keeps that line in a field, so a test can
 * move it between calls and see which node took which value. Later tests pin down list appending,
 * which grows a list in place only when its kind matches, compound assignment, and how functions
 * and declarations are assembled. The last tests cover the tree clone and its release, including a
 * chain 200000 levels deep.
 */
#include "Expression.h"


#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace expressionTest {

// The makers stamp the line they are given; each test sets it.
class ExpressionMakers : public ::testing::Test {
 protected:
  /// The parse's current line, which the makers stamp.
  int32_t line = 1;
};

// Each table is walked by index, so a name's place in its vector must equal the enumerator's
// value: kinds run 0 to 12, operators 0 to 20 and commands 0 to 16. Inserting an enumerator shifts
// every later expected name.
TEST(ExpressionNames, EveryKindAndTheValuesOutsideTheTables) {
  const std::vector<std::string> kinds = {
      "eCOMMAND", "eFUNCTION", "eFUNCTIONCALL", "eVARIABLE", "eOPERATOR", "eARRAY", "eARGLIST",
      "eDECLLIST", "ePARAMLIST", "eSTMTLIST", "eLABEL", "eVARIABLETYPE", "eVALUE"};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(expressionTypeToString(static_cast<ExpressionType>(i)), kinds[i]);
  }
  const std::vector<std::string> operators = {"+",  "-",  "*",  "/",  "%", ">>", "<<",
                                              ">",  "<",  "<=", ">=", "==", "!=", "++",
                                              "--", "&",  "|",  "^",  "&&", "||", "="};
  for (std::size_t i = 0; i < operators.size(); ++i) {
    EXPECT_EQ(operatorTypeToString(static_cast<OperatorType>(i)), operators[i]);
  }
  const std::vector<std::string> commands = {
      "eIF",       "eIFELSE", "eSWITCH", "eCASE", "eFOR", "eWHILE", "eDOWHILE", "eREPEAT", "eCONDEXPR",
      "eCONTINUE", "eBREAK",  "eRETURN", "eNEG",  "ePOS", "eINV",   "eNOT",     "eNOCMD"};
  for (std::size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(commandTypeToString(static_cast<CommandType>(i)), commands[i]);
  }
  // Values just past the end of each table, and negative values, must map to an empty name.
  // OP_NONE counts as outside the operator table.
  EXPECT_EQ(expressionTypeToString(static_cast<ExpressionType>(13)), "");
  EXPECT_EQ(expressionTypeToString(static_cast<ExpressionType>(-1)), "");
  EXPECT_EQ(operatorTypeToString(OP_NONE), "");
  EXPECT_EQ(operatorTypeToString(static_cast<OperatorType>(-1)), "");
  EXPECT_EQ(commandTypeToString(static_cast<CommandType>(17)), "");
  EXPECT_EQ(commandTypeToString(static_cast<CommandType>(-5)), "");
}

TEST(ExpressionNode, FreshNodeDefaults) {
  const Expression node(eVALUE);
  EXPECT_EQ(node.type, eVALUE);
  EXPECT_EQ(node.line, 0);
  EXPECT_EQ(node.value, 0.0);
  EXPECT_TRUE(node.text.empty());
  EXPECT_TRUE(node.children.empty());
  EXPECT_EQ(node.operatorType, OP_NONE);
  EXPECT_EQ(node.commandType, eNOCMD);
  EXPECT_EQ(node.varType, VAR_TYPE_NONE);
  EXPECT_EQ(node.access, 2);
}

// Leaf makers store the line they receive, so setting it to 7 first lets the loop check every leaf
// for 7 and no children. Only the string maker sets a variable type; a number stays at
// VAR_TYPE_NONE.
TEST_F(ExpressionMakers, LeavesStampTheCurrentLine) {
  line = 7;
  const auto number = makeNumber(line, 2.5);
  EXPECT_EQ(number->type, eVALUE);
  EXPECT_EQ(number->value, 2.5);
  EXPECT_EQ(number->varType, VAR_TYPE_NONE);
  const auto text = makeString(line, "'a'");
  EXPECT_EQ(text->text, "'a'");
  EXPECT_EQ(text->varType, VAR_TYPE_STRING);
  const auto name = makeVariable(line, "x");
  EXPECT_EQ(name->type, eVARIABLE);
  EXPECT_EQ(name->text, "x");
  const auto type = makeVarType(line, VAR_TYPE_CVAR);
  EXPECT_EQ(type->type, eVARIABLETYPE);
  EXPECT_EQ(type->varType, VAR_TYPE_CVAR);
  for (const auto& node : {number, text, name, type}) {
    EXPECT_EQ(node->line, 7);
    EXPECT_TRUE(node->children.empty());
  }
}

// Each case pairs a maker with the exact child vector it must produce, compared pointer by
// pointer, so position matters. makeFor keeps a null slot for an absent clause, and makeDoWhile
// stores its two arguments as {b, a}. SCOPED_TRACE names the failing case.
TEST_F(ExpressionMakers, StatementMakersOrderTheirChildren) {
  const auto a = makeVariable(line, "a");
  const auto b = makeVariable(line, "b");
  const auto c = makeVariable(line, "c");
  const auto d = makeVariable(line, "d");
  struct Case {
    const char* name;
    Expression::Ptr_t node;
    CommandType kind;
    std::vector<Expression::Ptr_t> children;
  };
  const Case cases[] = {
      {"if", makeIf(line, a, b), eIF, {a, b}},
      {"if-else", makeIfElse(line, a, b, c), eIFELSE, {a, b, c}},
      {"switch", makeSwitch(line, a, b), eSWITCH, {a, b}},
      {"conditional", makeCondExpr(line, a, b, c), eCONDEXPR, {a, b, c}},
      {"for", makeFor(line, a, nullptr, c, d), eFOR, {a, nullptr, c, d}},
      {"while", makeWhile(line, a, b), eWHILE, {a, b}},
      {"repeat", makeRepeat(line, a, b), eREPEAT, {a, b}},
      {"do-while reverses its arguments", makeDoWhile(line, a, b), eDOWHILE, {b, a}},
      {"return without value", makeCommand(line, eRETURN), eRETURN, {}},
      {"negation", makeCommand(line, eNEG, {a}), eNEG, {a}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.node->type, eCOMMAND);
    EXPECT_EQ(c.node->commandType, c.kind);
    EXPECT_EQ(c.node->operatorType, OP_NONE);
    EXPECT_EQ(c.node->children, c.children);
  }
}

// With the line at 10, a case that owns a statement is stamped 9, and one with a null statement
// keeps 10. A case with neither value nor statement still holds two null children, so children[0]
// and children[1] both exist.
TEST_F(ExpressionMakers, CaseIsStampedOneLineBackWhenAStatementFollows) {
  line = 10;
  EXPECT_EQ(makeCase(line, makeNumber(line, 1), makeVariable(line, "y"))->line, 9);
  EXPECT_EQ(makeCase(line, makeNumber(line, 1), nullptr)->line, 10);
  const auto fallback = makeCase(line, nullptr, nullptr);
  EXPECT_EQ(fallback->commandType, eCASE);
  EXPECT_EQ(fallback->children, (std::vector<Expression::Ptr_t>{nullptr, nullptr}));
}

TEST_F(ExpressionMakers, AppendToListLooksAtTheKindOnly) {
  const auto x = makeVariable(line, "x");
  const auto y = makeVariable(line, "y");

  // A null list is accepted: the new list starts with a null first child and puts the item after
  // it.
  const auto fromEmpty = appendToList(line, eSTMTLIST, nullptr, x);
  EXPECT_EQ(fromEmpty->type, eSTMTLIST);
  EXPECT_EQ(fromEmpty->children, (std::vector<Expression::Ptr_t>{nullptr, x}));

  const auto args = makeArgList(line, x, y);
  // An argument list is not of the asked kind, so it is wrapped as the first child of a new
  // statement list instead of being grown.
  const auto wrapped = appendToList(line, eSTMTLIST, args, x);
  EXPECT_NE(wrapped, args);
  EXPECT_EQ(wrapped->children, (std::vector<Expression::Ptr_t>{args, x}));

  line = 3;
  const auto list = makeStmtList(line, x, y);
  line = 8;
  const auto z = makeVariable(line, "z");
  // A list of the same kind is grown in place and returned itself. Its line stays 3 although the
  // current line is 8.
  EXPECT_EQ(makeStmtList(line, list, z), list);
  EXPECT_EQ(list->children, (std::vector<Expression::Ptr_t>{x, y, z}));
  EXPECT_EQ(list->line, 3) << "appending keeps the list's line";

  const auto inner = makeStmtList(line, x, y);
  // Only the first argument is checked for being a list to grow; a list passed as the item is kept
  // whole as a single child.
  const auto outer = makeStmtList(line, z, inner);
  EXPECT_EQ(outer->children, (std::vector<Expression::Ptr_t>{z, inner})) << "a later list is one item";

  EXPECT_EQ(makeDeclList(line, x, y)->type, eDECLLIST);
  EXPECT_EQ(makeParamList(line, x, y)->type, ePARAMLIST);
  EXPECT_EQ(args->type, eARGLIST);
}

// a[1] += 2 is built as an assignment whose right side is the addition. The left child is a new
// node of the same kind that shares the target's children, while the addition holds the original
// target and the operand.
TEST_F(ExpressionMakers, CompoundAssignmentTargetsAShallowCopy) {
  const auto index = makeNumber(line, 1);
  const auto target = makeArray(line, makeVariable(line, "a"), index);
  const auto operand = makeNumber(line, 2);
  const auto assignment = makeCompoundAssignment(line, target, operand, OP_ADD);

  ASSERT_EQ(assignment->operatorType, OP_ASSIGN);
  ASSERT_EQ(assignment->children.size(), 2u);
  const auto& copy = assignment->children[0];
  const auto& arithmetic = assignment->children[1];
  EXPECT_NE(copy, target);
  EXPECT_EQ(copy->type, eARRAY);
  EXPECT_EQ(copy->children, target->children) << "the copy shares the target's children";
  EXPECT_EQ(arithmetic->operatorType, OP_ADD);
  EXPECT_EQ(arithmetic->children, (std::vector<Expression::Ptr_t>{target, operand}));
}

// The declarator f(params) is passed whole, but the function node lists the parameter list as its
// own second child, and the declarator is cut back to its name. The function takes the line
// current at the makeFunction call (4), not the line the parts were made on.
TEST_F(ExpressionMakers, FunctionTakesTheDeclaratorsParameters) {
  const auto name = makeVariable(line, "f");
  const auto params = makeParamList(line, makeVarType(line, VAR_TYPE_VAR), makeVarType(line, VAR_TYPE_CONST));
  const auto declarator = makeFunctionCall(line, name, params);
  const auto body = makeCommand(line, eRETURN);
  const auto returnType = makeVarType(line, VAR_TYPE_VOID);
  line = 4;
  const auto function = makeFunction(line, declarator, body, returnType);
  EXPECT_EQ(function->type, eFUNCTION);
  EXPECT_EQ(function->line, 4);
  EXPECT_EQ(function->children, (std::vector<Expression::Ptr_t>{declarator, params, body, returnType}));
  EXPECT_EQ(declarator->children, (std::vector<Expression::Ptr_t>{name})) << "cut to its name";
}

TEST_F(ExpressionMakers, DeclarationTypeLandsOnEachDeclaratorOfAList) {
  const auto x = makeVariable(line, "x");
  const auto y = makeVariable(line, "y");
  const auto one = makeNumber(line, 1);
  const auto initialised = makeOperator(line, y, one, OP_ASSIGN);
  const auto list = makeDeclList(line, x, initialised);
  line = 6;
  EXPECT_EQ(setDeclarationType(line, list, makeVarType(line, VAR_TYPE_VAR), false), list);
  EXPECT_EQ(x->varType, VAR_TYPE_VAR);
  EXPECT_EQ(initialised->varType, VAR_TYPE_VAR);
  EXPECT_EQ(x->line, 6);
  EXPECT_EQ(list->varType, VAR_TYPE_NONE);
  EXPECT_EQ(list->line, 1) << "the list keeps its own line";
  EXPECT_EQ(y->varType, VAR_TYPE_NONE);

  // With no declarator, the type node itself is returned. With no type, the declarator comes back
  // unchanged.
  const auto missing = setDeclarationType(line, nullptr, makeVarType(line, VAR_TYPE_WAVE), false);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->type, eVARIABLETYPE);
  EXPECT_EQ(missing->varType, VAR_TYPE_WAVE);
  EXPECT_EQ(setDeclarationType(line, makeVariable(line, "z"), nullptr, false)->varType, VAR_TYPE_NONE);
}

// The source mixes a null child, a string leaf and a variable with non-default access and type, so
// the checks reach every field and every child slot. Each node of the copy must be a new pointer.
TEST_F(ExpressionMakers, CloneCopiesEveryFieldAndSharesNothing) {
  line = 5;
  auto left = makeVariable(line, "x");
  left->access = 0;
  left->varType = VAR_TYPE_CVAR;
  auto source = makeCommand(line, eFOR, {makeOperator(line, left, makeNumber(line, 1.5), OP_ASSIGN), nullptr, nullptr,
                                   makeString(line, "\"s\"")});
  const auto copy = cloneExpressionTree(source);

  ASSERT_TRUE(copy);
  EXPECT_NE(copy, source);
  EXPECT_EQ(copy->commandType, eFOR);
  EXPECT_EQ(copy->line, 5);
  ASSERT_EQ(copy->children.size(), 4u);
  EXPECT_FALSE(copy->children[1]) << "an empty child stays an empty entry";
  EXPECT_FALSE(copy->children[2]);
  const auto& assignment = copy->children[0];
  EXPECT_NE(assignment, source->children[0]);
  EXPECT_EQ(assignment->operatorType, OP_ASSIGN);
  const auto& x = assignment->children[0];
  EXPECT_NE(x, left);
  EXPECT_EQ(x->text, "x");
  EXPECT_EQ(x->access, 0);
  EXPECT_EQ(x->varType, VAR_TYPE_CVAR);
  EXPECT_EQ(assignment->children[1]->value, 1.5);
  EXPECT_EQ(copy->children[3]->text, "\"s\"");
  EXPECT_EQ(copy->children[3]->varType, VAR_TYPE_STRING);

  // Changing the copy leaves the source's text as it was, and cloning null gives null.
  x->text = "changed";
  EXPECT_EQ(left->text, "x");
  EXPECT_FALSE(cloneExpressionTree(nullptr));
}

// A chain as long as a big program's 1+1+...+1: cloning and releasing it must not need a
// stack frame per level.
TEST_F(ExpressionMakers, DeepChainsCloneAndReleaseWithoutRecursion) {
  // Each of the 200000 additions holds the previous chain as its left child. The loop follows
  // children[0] down the copy to count the levels back, and the resets free both chains inside the
  // test.
  constexpr int kDepth = 200000;
  auto chain = makeNumber(line, 1);
  for (int i = 0; i < kDepth; ++i) {
    chain = makeOperator(line, chain, makeNumber(line, 1), OP_ADD);
  }
  auto copy = cloneExpressionTree(chain);
  int depth = 0;
  for (const Expression* node = copy.get(); node->type == eOPERATOR; node = node->children[0].get()) {
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  chain.reset();
  copy.reset();
}

// The tree reaches kept only through shared pointers two levels down. Releasing the tree must
// leave kept's children in place, because the test still holds kept.
TEST_F(ExpressionMakers, ReleasingATreeKeepsSubtreesOthersHold) {
  auto kept = makeOperator(line, makeVariable(line, "a"), makeVariable(line, "b"), OP_MUL);
  auto tree = makeCommand(line, eNEG, {makeCommand(line, eNOT, {kept})});
  tree.reset();
  ASSERT_EQ(kept->children.size(), 2u);
  EXPECT_EQ(kept->children[0]->text, "a");
  EXPECT_EQ(kept->children[1]->text, "b");
}

}  // namespace expressionTest
}  // namespace quelmar
