/*
 * Builds the nodes of the syntax tree and takes them apart again. Each maker gets its node from
 * newNode, in the parse's arena when the site names one, stamps the site's line on it and fills in
 * the fields and children of its kind. The list makers grow an existing list of the same kind in
 * place and otherwise start a new one. The destructor and cloneExpressionTree walk the tree with
 * an explicit stack instead of recursing. The name tables turn enum values into text, giving an
 * empty string for a value outside the table.
 */
#include "Expression.h"

#include <array>
#include <utility>

#include "SyntaxArena.h"


namespace quelmar {
namespace expression_detail {

// Each table is indexed by the enum value itself, so its entries must stay in the order of the
// enum's declaration.
constexpr std::array<const char*, 13> kExpressionTypeNames = {
    "eCOMMAND", "eFUNCTION", "eFUNCTIONCALL", "eVARIABLE", "eOPERATOR", "eARRAY", "eARGLIST",
    "eDECLLIST", "ePARAMLIST", "eSTMTLIST", "eLABEL", "eVARIABLETYPE", "eVALUE"};

constexpr std::array<const char*, 21> kOperatorSymbols = {
    "+", "-", "*", "/", "%", ">>", "<<", ">", "<", "<=", ">=",
    "==", "!=", "++", "--", "&", "|", "^", "&&", "||", "="};

constexpr std::array<const char*, 17> kCommandTypeNames = {
    "eIF",       "eIFELSE", "eSWITCH", "eCASE",   "eFOR", "eWHILE", "eDOWHILE", "eREPEAT", "eCONDEXPR",
    "eCONTINUE", "eBREAK",  "eRETURN", "eNEG",    "ePOS", "eINV",   "eNOT",     "eNOCMD"};

// A negative index, or one at or past N, gives an empty string: index 13 finds nothing in the
// 13-entry type table.
template <std::size_t N>
std::string nameAt(const std::array<const char*, N>& names, int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= N) {
    return std::string();
  }
  return names[static_cast<std::size_t>(index)];
}

// With an arena, the node and its control block come from an allocator given a shared pointer to
// the arena; shared_from_this needs that arena to be owned by a shared_ptr already.
Expression::Ptr_t newNode(const NodeSite& site, ExpressionType kind) {
  if (!site.arena) return std::make_shared<Expression>(kind);
  return std::allocate_shared<Expression>(SyntaxArenaAllocator<Expression>(site.arena->shared_from_this()), kind);
}

Expression::Ptr_t stamped(Expression::Ptr_t node, int32_t line) {
  node->line = line;
  return node;
}

Expression::Ptr_t withChildren(const NodeSite& site, ExpressionType kind, std::vector<Expression::Ptr_t> children) {
  auto node = newNode(site, kind);
  node->children = std::move(children);
  return node;
}

Expression::Ptr_t command(const NodeSite& site, CommandType kind, std::vector<Expression::Ptr_t> children) {
  auto node = withChildren(site, eCOMMAND, std::move(children));
  node->commandType = kind;
  return node;
}

// Copies every field except children, so each caller decides whether the children are shared or
// copied.
void copyFields(const Expression& from, Expression& to) {
  to.line = from.line;
  to.value = from.value;
  to.text = from.text;
  to.operatorType = from.operatorType;
  to.commandType = from.commandType;
  to.varType = from.varType;
  to.access = from.access;
}

}  // namespace expression_detail

using expression_detail::command;
using expression_detail::newNode;
using expression_detail::stamped;
using expression_detail::withChildren;

Expression::~Expression() {
  // Children that only this node owns are taken over and released one at a time, so a
  // node's destructor never finds an only-owned child left to recurse into.
  std::vector<Ptr_t> pending;
  try {
    for (Ptr_t& child : children) {
      // A use count of one means no other pointer holds the child, so releasing it here would free
      // it; a shared child is left to its other owners.
      if (child && child.use_count() == 1) {
        // Room for all children at once: the list grows while the tree is released, and
        // growing it then made the allocator sort through all that was just freed. The
        // nodes released from the list have no children left and take none.
        if (pending.empty()) pending.reserve(children.size());
        pending.push_back(std::move(child));
      }
    }
    while (!pending.empty()) {
      // current is released at the end of each pass with its only-owned children already moved
      // out, so its destructor finds only null or shared children.
      Ptr_t current = std::move(pending.back());
      pending.pop_back();
      for (Ptr_t& child : current->children) {
        if (child && child.use_count() == 1) {
          pending.push_back(std::move(child));
        }
      }
    }
  } catch (...) {
    // Out of memory for the list: what is left is released the recursive way.
  }
}

std::string expressionTypeToString(ExpressionType type) {
  return expression_detail::nameAt(expression_detail::kExpressionTypeNames, type);
}

std::string operatorTypeToString(OperatorType type) {
  return expression_detail::nameAt(expression_detail::kOperatorSymbols, type);
}

std::string commandTypeToString(CommandType type) {
  return expression_detail::nameAt(expression_detail::kCommandTypeNames, type);
}

// The copy is made with make_shared on the ordinary heap, not in any arena, and no node is shared
// with the source.
Expression::Ptr_t cloneExpressionTree(const Expression::Ptr_t& source) {
  if (!source) {
    return nullptr;
  }
  // Iterative: trees from source text can be as deep as the text is long.
  auto root = std::make_shared<Expression>(source->type);
  std::vector<std::pair<const Expression*, Expression*>> pending{{source.get(), root.get()}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    expression_detail::copyFields(*from, *to);
    to->children.reserve(from->children.size());
    for (const Expression::Ptr_t& child : from->children) {
      // A null child stays a null child in the same position, so child indices match between
      // source and copy.
      if (!child) {
        to->children.emplace_back();
        continue;
      }
      to->children.push_back(std::make_shared<Expression>(child->type));
      pending.emplace_back(child.get(), to->children.back().get());
    }
  }
  return root;
}

Expression::Ptr_t makeNumber(NodeSite site, double number) {
  auto node = newNode(site, eVALUE);
  node->value = number;
  return stamped(node, site.line);
}

Expression::Ptr_t makeString(NodeSite site, const std::string& literal) {
  auto node = newNode(site, eVALUE);
  node->text = literal;
  node->varType = VAR_TYPE_STRING;
  return stamped(node, site.line);
}

Expression::Ptr_t makeVariable(NodeSite site, const std::string& name) {
  auto node = newNode(site, eVARIABLE);
  node->text = name;
  return stamped(node, site.line);
}

Expression::Ptr_t makeVarType(NodeSite site, VarType type) {
  auto node = newNode(site, eVARIABLETYPE);
  node->varType = type;
  return stamped(node, site.line);
}

Expression::Ptr_t makeOperator(NodeSite site, Expression::Ptr_t left, Expression::Ptr_t right,
                               OperatorType kind) {
  auto node = withChildren(site, eOPERATOR, {std::move(left), std::move(right)});
  node->operatorType = kind;
  return stamped(node, site.line);
}

// For a compound assignment such as a += b this builds a = (a + b), with kind as the arithmetic
// operator. The assignment's left side is a fresh node with the target's fields and the same child
// pointers, so index subtrees are shared. A null target gives a null left side.
Expression::Ptr_t makeCompoundAssignment(NodeSite site, Expression::Ptr_t target, Expression::Ptr_t operand,
                                         OperatorType kind) {
  Expression::Ptr_t copy;
  if (target) {
    copy = newNode(site, target->type);
    expression_detail::copyFields(*target, *copy);
    copy->children = target->children;
  }
  auto arithmetic = makeOperator(site, std::move(target), std::move(operand), kind);
  return makeOperator(site, std::move(copy), std::move(arithmetic), OP_ASSIGN);
}

Expression::Ptr_t makeNode(NodeSite site, ExpressionType kind, Expression::Ptr_t first, Expression::Ptr_t second) {
  return stamped(withChildren(site, kind, {std::move(first), std::move(second)}), site.line);
}

Expression::Ptr_t makeArray(NodeSite site, Expression::Ptr_t indexed, Expression::Ptr_t index) {
  return makeNode(site, eARRAY, std::move(indexed), std::move(index));
}

// Appending c to ARGLIST(a, b) gives ARGLIST(a, b, c), keeping the list's line. Appending b to a
// node a of any other kind gives ARGLIST(a, b). A null list gives ARGLIST(null, c).
Expression::Ptr_t appendToList(NodeSite site, ExpressionType kind, Expression::Ptr_t list, Expression::Ptr_t item) {
  if (!list || list->type != kind) {
    return makeNode(site, kind, std::move(list), std::move(item));
  }
  list->children.push_back(std::move(item));
  return list;
}

Expression::Ptr_t makeArgList(NodeSite site, Expression::Ptr_t list, Expression::Ptr_t item) {
  return appendToList(site, eARGLIST, std::move(list), std::move(item));
}

Expression::Ptr_t makeDeclList(NodeSite site, Expression::Ptr_t list, Expression::Ptr_t item) {
  return appendToList(site, eDECLLIST, std::move(list), std::move(item));
}

Expression::Ptr_t makeParamList(NodeSite site, Expression::Ptr_t list, Expression::Ptr_t item) {
  return appendToList(site, ePARAMLIST, std::move(list), std::move(item));
}

Expression::Ptr_t makeStmtList(NodeSite site, Expression::Ptr_t list, Expression::Ptr_t item) {
  return appendToList(site, eSTMTLIST, std::move(list), std::move(item));
}

Expression::Ptr_t makeFunctionCall(NodeSite site, Expression::Ptr_t callee, Expression::Ptr_t arguments) {
  return makeNode(site, eFUNCTIONCALL, std::move(callee), std::move(arguments));
}

// Every child of the declarator after its first moves up to the function node, and the declarator
// keeps only its first child. The function's children are the declarator, those moved children,
// the body and the return type, in that order.
Expression::Ptr_t makeFunction(NodeSite site, Expression::Ptr_t declarator, Expression::Ptr_t body,
                               Expression::Ptr_t returnType) {
  auto function = newNode(site, eFUNCTION);
  function->children.push_back(declarator);
  if (declarator && !declarator->children.empty()) {
    for (std::size_t i = 1; i < declarator->children.size(); ++i) {
      function->children.push_back(declarator->children[i]);
    }
    declarator->children.resize(1);
  }
  function->children.push_back(std::move(body));
  function->children.push_back(std::move(returnType));
  return stamped(function, site.line);
}

Expression::Ptr_t makeCommand(NodeSite site, CommandType kind, std::vector<Expression::Ptr_t> children) {
  return stamped(command(site, kind, std::move(children)), site.line);
}

Expression::Ptr_t makeIf(NodeSite site, Expression::Ptr_t condition, Expression::Ptr_t body) {
  return makeCommand(site, eIF, {std::move(condition), std::move(body)});
}

Expression::Ptr_t makeIfElse(NodeSite site, Expression::Ptr_t condition, Expression::Ptr_t thenStatement,
                             Expression::Ptr_t elseStatement) {
  return makeCommand(site, eIFELSE, {std::move(condition), std::move(thenStatement), std::move(elseStatement)});
}

Expression::Ptr_t makeSwitch(NodeSite site, Expression::Ptr_t value, Expression::Ptr_t body) {
  return makeCommand(site, eSWITCH, {std::move(value), std::move(body)});
}

Expression::Ptr_t makeCase(NodeSite site, Expression::Ptr_t value, Expression::Ptr_t statement) {
  const bool hasStatement = static_cast<bool>(statement);
  auto node = command(site, eCASE, {std::move(value), std::move(statement)});
  node->line = hasStatement ? site.line - 1 : site.line;
  return node;
}

Expression::Ptr_t makeCondExpr(NodeSite site, Expression::Ptr_t condition, Expression::Ptr_t whenTrue,
                               Expression::Ptr_t whenFalse) {
  return makeCommand(site, eCONDEXPR, {std::move(condition), std::move(whenTrue), std::move(whenFalse)});
}

Expression::Ptr_t makeFor(NodeSite site, Expression::Ptr_t init, Expression::Ptr_t condition, Expression::Ptr_t step,
                          Expression::Ptr_t body) {
  return makeCommand(site, eFOR, {std::move(init), std::move(condition), std::move(step), std::move(body)});
}

Expression::Ptr_t makeWhile(NodeSite site, Expression::Ptr_t condition, Expression::Ptr_t body) {
  return makeCommand(site, eWHILE, {std::move(condition), std::move(body)});
}

Expression::Ptr_t makeRepeat(NodeSite site, Expression::Ptr_t count, Expression::Ptr_t body) {
  return makeCommand(site, eREPEAT, {std::move(count), std::move(body)});
}

// Unlike makeWhile, the body is the first child and the condition the second.
Expression::Ptr_t makeDoWhile(NodeSite site, Expression::Ptr_t condition, Expression::Ptr_t body) {
  return makeCommand(site, eDOWHILE, {std::move(body), std::move(condition)});
}

// A null declarator or type node is replaced by an empty eVARIABLETYPE node. For a declaration
// list, each non-null entry takes the type and the site's line through the recursive call, while
// the list node itself keeps its own line.
Expression::Ptr_t setDeclarationType(NodeSite site, Expression::Ptr_t declarator, Expression::Ptr_t typeNode,
                                     bool keepType) {
  if (!declarator) {
    declarator = newNode(site, eVARIABLETYPE);
  }
  if (!typeNode) {
    typeNode = newNode(site, eVARIABLETYPE);
  }
  if (declarator->type == eDECLLIST) {
    for (const Expression::Ptr_t& child : declarator->children) {
      if (child) {
        setDeclarationType(site, child, typeNode, true);
      }
    }
  } else {
    declarator->varType = typeNode->varType;
    declarator->line = site.line;
  }
  // The type node is shared: when the caller drops it (keepType false) it goes with the
  // last reference.
  (void)keepType;
  return declarator;
}

}  // namespace quelmar
