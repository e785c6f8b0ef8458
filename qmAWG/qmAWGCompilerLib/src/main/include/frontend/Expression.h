#pragma once
// The syntax tree of a sequencer program: one node type for every construct, the names of
// its kinds, and the makers the grammar's actions build it with.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VarType.h"

namespace quelmar {

/// The kind of a syntax tree node. The numbers are part of the tree dump.
enum ExpressionType : int32_t {
  eCOMMAND = 0,        ///< a statement or unary command; commandType says which
  eFUNCTION = 1,       ///< a function definition
  eFUNCTIONCALL = 2,   ///< a call, or the declarator of a function
  eVARIABLE = 3,       ///< an identifier
  eOPERATOR = 4,       ///< a binary operator, an assignment, an increment or decrement
  eARRAY = 5,          ///< an indexing a[i], or an array declarator
  eARGLIST = 6,        ///< two or more call arguments
  eDECLLIST = 7,       ///< two or more declarators of one declaration
  ePARAMLIST = 8,      ///< two or more parameters of a function definition
  eSTMTLIST = 9,       ///< two or more statements, declarations or definitions
  eLABEL = 10,         ///< a label; child 0 carries the name as text (never parsed)
  eVARIABLETYPE = 11,  ///< a type specifier; varType holds the type
  eVALUE = 12,         ///< a number or string literal
};

/// The operator of an eOPERATOR node. OP_RSHIFT (5) is >> and OP_LSHIFT (6) is <<.
enum OperatorType : int32_t {
  OP_ADD = 0,
  OP_SUB = 1,
  OP_MUL = 2,
  OP_DIV = 3,
  OP_MOD = 4,
  OP_RSHIFT = 5,
  OP_LSHIFT = 6,
  OP_GT = 7,
  OP_LT = 8,
  OP_LE = 9,
  OP_GE = 10,
  OP_EQ = 11,
  OP_NE = 12,
  OP_INC = 13,
  OP_DEC = 14,
  OP_BITAND = 15,
  OP_BITOR = 16,
  OP_BITXOR = 17,
  OP_AND = 18,
  OP_OR = 19,
  OP_ASSIGN = 20,
  OP_NONE = 21,
};

/// The statement kind of an eCOMMAND node.
enum CommandType : int32_t {
  eIF = 0,
  eIFELSE = 1,
  eSWITCH = 2,
  eCASE = 3,
  eFOR = 4,
  eWHILE = 5,
  eDOWHILE = 6,
  eREPEAT = 7,
  eCONDEXPR = 8,
  eCONTINUE = 9,
  eBREAK = 10,
  eRETURN = 11,
  eNEG = 12,
  ePOS = 13,
  eINV = 14,
  eNOT = 15,
  eNOCMD = 16,
};

/// Values of Expression::access.
constexpr int32_t EXPRESSION_ACCESS_WRITE = 0;  ///< the node is the target of an assignment
constexpr int32_t EXPRESSION_ACCESS_READ = 2;   ///< the node's value is read (the default)

/// One node of the syntax tree. Plain data: a tree is built by one parse and then used by
/// one compilation on one thread. Children are shared, and an entry may be empty where the
/// source left a part out (for example the missing step of for (;;)).
///
/// Children by kind: eFUNCTION (declarator, parameters, body, return type); eFUNCTIONCALL
/// (callee, arguments); eOPERATOR (left, right; a prefix ++/-- has no left, a postfix one
/// no right); eARRAY (indexed, index); the list kinds hold their items in source order;
/// eCOMMAND by commandType: eIF (condition, body), eIFELSE (condition, then, else),
/// eSWITCH (value, body), eCASE (value or empty for default, statement or empty),
/// eFOR (init, condition, step, body), eWHILE (condition, body), eDOWHILE (body,
/// condition), eREPEAT (count, body), eCONDEXPR (condition, true, false), eRETURN (none
/// or the value), eNEG/ePOS/eINV/eNOT (operand).
struct Expression {
  using Ptr_t = std::shared_ptr<Expression>;

  explicit Expression(ExpressionType kind) : type(kind) {}
  // Releases a deep tree without recursing once per level: a long chain such as
  // 1+1+...+1 would otherwise overflow the stack when it is freed.
  ~Expression();
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  ExpressionType type;
  int32_t line = 0;  ///< the source line at which the node was made
  double value = 0;  ///< the number of a number literal
  std::string text;  ///< an identifier, or a string literal with its quotes
  std::vector<Ptr_t> children;
  OperatorType operatorType = OP_NONE;
  CommandType commandType = eNOCMD;
  VarType varType = VAR_TYPE_NONE;
  int32_t access = EXPRESSION_ACCESS_READ;
};

/// Kind names ("eCOMMAND", ...); an empty string for a number outside the enumeration.
class SyntaxArena;

/// Where a node is made: the source line it is stamped with and, while a parse runs, the
/// arena that holds that parse's nodes. A bare line makes a node of its own.
struct NodeSite {
  NodeSite(int32_t at) : line(at) {}  // NOLINT: a line alone is a site
  NodeSite(int32_t at, SyntaxArena* nodes) : line(at), arena(nodes) {}

  int32_t line;
  SyntaxArena* arena = nullptr;
};

std::string expressionTypeToString(ExpressionType type);
/// Operator symbols ("+", ..., "="); an empty string for OP_NONE and out-of-range numbers.
std::string operatorTypeToString(OperatorType type);
/// Statement kind names ("eIF", ..., "eNOCMD"); an empty string outside the enumeration.
std::string commandTypeToString(CommandType type);

/// A deep copy sharing nothing with the source; an empty pointer gives an empty pointer.
/// Empty children stay empty entries. Iterative, so the depth of the tree does not matter.
Expression::Ptr_t cloneExpressionTree(const Expression::Ptr_t& source);

// The node makers of the grammar's actions. Each makes a fresh node, in the site's arena when
// it names one, and stamps it with the site's line (the parse's current line) unless said
// otherwise; nodes passed in become children and may be empty. Allocation failure
// propagates as std::bad_alloc.

Expression::Ptr_t makeNumber(NodeSite site, double number);
/// A string literal: `text` as written, quotes included; varType string.
Expression::Ptr_t makeString(NodeSite site, const std::string& literal);
Expression::Ptr_t makeVariable(NodeSite site, const std::string& name);
Expression::Ptr_t makeVarType(NodeSite site, VarType type);
Expression::Ptr_t makeOperator(NodeSite site, Expression::Ptr_t left, Expression::Ptr_t right,
                               OperatorType kind);
/// a op= b as "=" (shallow copy of a, a op b). The copy shares a's children.
Expression::Ptr_t makeCompoundAssignment(NodeSite site, Expression::Ptr_t target, Expression::Ptr_t operand,
                                         OperatorType kind);
Expression::Ptr_t makeNode(NodeSite site, ExpressionType kind, Expression::Ptr_t first,
                           Expression::Ptr_t second);
Expression::Ptr_t makeArray(NodeSite site, Expression::Ptr_t indexed, Expression::Ptr_t index);
/// Appends item to list when list is a node of the given kind (list keeps its line);
/// otherwise makes a new list node of that kind holding list (possibly empty) and item.
Expression::Ptr_t appendToList(NodeSite site, ExpressionType kind, Expression::Ptr_t list,
                               Expression::Ptr_t item);
Expression::Ptr_t makeArgList(NodeSite site, Expression::Ptr_t list, Expression::Ptr_t item);
Expression::Ptr_t makeDeclList(NodeSite site, Expression::Ptr_t list, Expression::Ptr_t item);
Expression::Ptr_t makeParamList(NodeSite site, Expression::Ptr_t list, Expression::Ptr_t item);
Expression::Ptr_t makeStmtList(NodeSite site, Expression::Ptr_t list, Expression::Ptr_t item);
Expression::Ptr_t makeFunctionCall(NodeSite site, Expression::Ptr_t callee, Expression::Ptr_t arguments);
/// eFUNCTION (name, parameters, body, return type) from the eFUNCTIONCALL declarator,
/// which is cut down to its first child (the name).
Expression::Ptr_t makeFunction(NodeSite site, Expression::Ptr_t declarator, Expression::Ptr_t body,
                               Expression::Ptr_t returnType);
/// An eCOMMAND of the given kind with the given children in order.
Expression::Ptr_t makeCommand(NodeSite site, CommandType kind, std::vector<Expression::Ptr_t> children = {});
Expression::Ptr_t makeIf(NodeSite site, Expression::Ptr_t condition, Expression::Ptr_t body);
Expression::Ptr_t makeIfElse(NodeSite site, Expression::Ptr_t condition, Expression::Ptr_t thenStatement,
                             Expression::Ptr_t elseStatement);
Expression::Ptr_t makeSwitch(NodeSite site, Expression::Ptr_t value, Expression::Ptr_t body);
/// Stamped with the line before the current one when a statement follows the label: the
/// statement's last token has already moved the line counter past the label.
Expression::Ptr_t makeCase(NodeSite site, Expression::Ptr_t value, Expression::Ptr_t statement);
Expression::Ptr_t makeCondExpr(NodeSite site, Expression::Ptr_t condition, Expression::Ptr_t whenTrue,
                               Expression::Ptr_t whenFalse);
Expression::Ptr_t makeFor(NodeSite site, Expression::Ptr_t init, Expression::Ptr_t condition,
                          Expression::Ptr_t step, Expression::Ptr_t body);
Expression::Ptr_t makeWhile(NodeSite site, Expression::Ptr_t condition, Expression::Ptr_t body);
Expression::Ptr_t makeRepeat(NodeSite site, Expression::Ptr_t count, Expression::Ptr_t body);
/// eDOWHILE with the children (body, condition).
Expression::Ptr_t makeDoWhile(NodeSite site, Expression::Ptr_t condition, Expression::Ptr_t body);
/// Gives the declarator (each declarator of an eDECLLIST) the type of typeNode and returns
/// it; a missing declarator or type node stands for a fresh eVARIABLETYPE of type none.
/// keepType only tells whether the caller still uses typeNode; ownership is shared anyway.
Expression::Ptr_t setDeclarationType(NodeSite site, Expression::Ptr_t declarator, Expression::Ptr_t typeNode,
                                     bool keepType);

}  // namespace quelmar
