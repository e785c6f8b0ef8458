#include "Expression.h"

#include <array>
#include <utility>


namespace quelmar {
namespace expression_detail {

constexpr std::array<const char*, 13> kExpressionTypeNames = {
    "eCOMMAND", "eFUNCTION", "eFUNCTIONCALL", "eVARIABLE", "eOPERATOR", "eARRAY", "eARGLIST",
    "eDECLLIST", "ePARAMLIST", "eSTMTLIST", "eLABEL", "eVARIABLETYPE", "eVALUE"};

constexpr std::array<const char*, 21> kOperatorSymbols = {
    "+", "-", "*", "/", "%", ">>", "<<", ">", "<", "<=", ">=",
    "==", "!=", "++", "--", "&", "|", "^", "&&", "||", "="};

constexpr std::array<const char*, 17> kCommandTypeNames = {
    "eIF",       "eIFELSE", "eSWITCH", "eCASE",   "eFOR", "eWHILE", "eDOWHILE", "eREPEAT", "eCONDEXPR",
    "eCONTINUE", "eBREAK",  "eRETURN", "eNEG",    "ePOS", "eINV",   "eNOT",     "eNOCMD"};

template <std::size_t N>
std::string nameAt(const std::array<const char*, N>& names, int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= N) {
    return std::string();
  }
  return names[static_cast<std::size_t>(index)];
}

Expression::Ptr_t stamped(Expression::Ptr_t node, int32_t line) {
  node->line = line;
  return node;
}

Expression::Ptr_t withChildren(ExpressionType kind, std::vector<Expression::Ptr_t> children) {
  auto node = std::make_shared<Expression>(kind);
  node->children = std::move(children);
  return node;
}

Expression::Ptr_t command(CommandType kind, std::vector<Expression::Ptr_t> children) {
  auto node = withChildren(eCOMMAND, std::move(children));
  node->commandType = kind;
  return node;
}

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
using expression_detail::stamped;
using expression_detail::withChildren;

Expression::~Expression() {
  // Children that only this node owns are taken over and released one at a time, so a
  // node's destructor never finds an only-owned child left to recurse into.
  std::vector<Ptr_t> pending;
  try {
    for (Ptr_t& child : children) {
      if (child && child.use_count() == 1) {
        pending.push_back(std::move(child));
      }
    }
    while (!pending.empty()) {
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

Expression::Ptr_t makeNumber(int32_t line, double number) {
  auto node = std::make_shared<Expression>(eVALUE);
  node->value = number;
  return stamped(node, line);
}

Expression::Ptr_t makeString(int32_t line, const std::string& literal) {
  auto node = std::make_shared<Expression>(eVALUE);
  node->text = literal;
  node->varType = VAR_TYPE_STRING;
  return stamped(node, line);
}

Expression::Ptr_t makeVariable(int32_t line, const std::string& name) {
  auto node = std::make_shared<Expression>(eVARIABLE);
  node->text = name;
  return stamped(node, line);
}

Expression::Ptr_t makeVarType(int32_t line, VarType type) {
  auto node = std::make_shared<Expression>(eVARIABLETYPE);
  node->varType = type;
  return stamped(node, line);
}

Expression::Ptr_t makeOperator(int32_t line, Expression::Ptr_t left, Expression::Ptr_t right,
                               OperatorType kind) {
  auto node = withChildren(eOPERATOR, {std::move(left), std::move(right)});
  node->operatorType = kind;
  return stamped(node, line);
}

Expression::Ptr_t makeCompoundAssignment(int32_t line, Expression::Ptr_t target, Expression::Ptr_t operand,
                                         OperatorType kind) {
  Expression::Ptr_t copy;
  if (target) {
    copy = std::make_shared<Expression>(target->type);
    expression_detail::copyFields(*target, *copy);
    copy->children = target->children;
  }
  auto arithmetic = makeOperator(line, std::move(target), std::move(operand), kind);
  return makeOperator(line, std::move(copy), std::move(arithmetic), OP_ASSIGN);
}

Expression::Ptr_t makeNode(int32_t line, ExpressionType kind, Expression::Ptr_t first, Expression::Ptr_t second) {
  return stamped(withChildren(kind, {std::move(first), std::move(second)}), line);
}

Expression::Ptr_t makeArray(int32_t line, Expression::Ptr_t indexed, Expression::Ptr_t index) {
  return makeNode(line, eARRAY, std::move(indexed), std::move(index));
}

Expression::Ptr_t appendToList(int32_t line, ExpressionType kind, Expression::Ptr_t list, Expression::Ptr_t item) {
  if (!list || list->type != kind) {
    return makeNode(line, kind, std::move(list), std::move(item));
  }
  list->children.push_back(std::move(item));
  return list;
}

Expression::Ptr_t makeArgList(int32_t line, Expression::Ptr_t list, Expression::Ptr_t item) {
  return appendToList(line, eARGLIST, std::move(list), std::move(item));
}

Expression::Ptr_t makeDeclList(int32_t line, Expression::Ptr_t list, Expression::Ptr_t item) {
  return appendToList(line, eDECLLIST, std::move(list), std::move(item));
}

Expression::Ptr_t makeParamList(int32_t line, Expression::Ptr_t list, Expression::Ptr_t item) {
  return appendToList(line, ePARAMLIST, std::move(list), std::move(item));
}

Expression::Ptr_t makeStmtList(int32_t line, Expression::Ptr_t list, Expression::Ptr_t item) {
  return appendToList(line, eSTMTLIST, std::move(list), std::move(item));
}

Expression::Ptr_t makeFunctionCall(int32_t line, Expression::Ptr_t callee, Expression::Ptr_t arguments) {
  return makeNode(line, eFUNCTIONCALL, std::move(callee), std::move(arguments));
}

Expression::Ptr_t makeFunction(int32_t line, Expression::Ptr_t declarator, Expression::Ptr_t body,
                               Expression::Ptr_t returnType) {
  auto function = std::make_shared<Expression>(eFUNCTION);
  function->children.push_back(declarator);
  if (declarator && !declarator->children.empty()) {
    for (std::size_t i = 1; i < declarator->children.size(); ++i) {
      function->children.push_back(declarator->children[i]);
    }
    declarator->children.resize(1);
  }
  function->children.push_back(std::move(body));
  function->children.push_back(std::move(returnType));
  return stamped(function, line);
}

Expression::Ptr_t makeCommand(int32_t line, CommandType kind, std::vector<Expression::Ptr_t> children) {
  return stamped(command(kind, std::move(children)), line);
}

Expression::Ptr_t makeIf(int32_t line, Expression::Ptr_t condition, Expression::Ptr_t body) {
  return makeCommand(line, eIF, {std::move(condition), std::move(body)});
}

Expression::Ptr_t makeIfElse(int32_t line, Expression::Ptr_t condition, Expression::Ptr_t thenStatement,
                             Expression::Ptr_t elseStatement) {
  return makeCommand(line, eIFELSE, {std::move(condition), std::move(thenStatement), std::move(elseStatement)});
}

Expression::Ptr_t makeSwitch(int32_t line, Expression::Ptr_t value, Expression::Ptr_t body) {
  return makeCommand(line, eSWITCH, {std::move(value), std::move(body)});
}

Expression::Ptr_t makeCase(int32_t line, Expression::Ptr_t value, Expression::Ptr_t statement) {
  const bool hasStatement = static_cast<bool>(statement);
  auto node = command(eCASE, {std::move(value), std::move(statement)});
  node->line = hasStatement ? line - 1 : line;
  return node;
}

Expression::Ptr_t makeCondExpr(int32_t line, Expression::Ptr_t condition, Expression::Ptr_t whenTrue,
                               Expression::Ptr_t whenFalse) {
  return makeCommand(line, eCONDEXPR, {std::move(condition), std::move(whenTrue), std::move(whenFalse)});
}

Expression::Ptr_t makeFor(int32_t line, Expression::Ptr_t init, Expression::Ptr_t condition, Expression::Ptr_t step,
                          Expression::Ptr_t body) {
  return makeCommand(line, eFOR, {std::move(init), std::move(condition), std::move(step), std::move(body)});
}

Expression::Ptr_t makeWhile(int32_t line, Expression::Ptr_t condition, Expression::Ptr_t body) {
  return makeCommand(line, eWHILE, {std::move(condition), std::move(body)});
}

Expression::Ptr_t makeRepeat(int32_t line, Expression::Ptr_t count, Expression::Ptr_t body) {
  return makeCommand(line, eREPEAT, {std::move(count), std::move(body)});
}

Expression::Ptr_t makeDoWhile(int32_t line, Expression::Ptr_t condition, Expression::Ptr_t body) {
  return makeCommand(line, eDOWHILE, {std::move(body), std::move(condition)});
}

Expression::Ptr_t setDeclarationType(int32_t line, Expression::Ptr_t declarator, Expression::Ptr_t typeNode,
                                     bool keepType) {
  if (!declarator) {
    declarator = std::make_shared<Expression>(eVARIABLETYPE);
  }
  if (!typeNode) {
    typeNode = std::make_shared<Expression>(eVARIABLETYPE);
  }
  if (declarator->type == eDECLLIST) {
    for (const Expression::Ptr_t& child : declarator->children) {
      if (child) {
        setDeclarationType(line, child, typeNode, true);
      }
    }
  } else {
    declarator->varType = typeNode->varType;
    declarator->line = line;
  }
  // The type node is shared: when the caller drops it (keepType false) it goes with the
  // last reference.
  (void)keepType;
  return declarator;
}

}  // namespace quelmar
