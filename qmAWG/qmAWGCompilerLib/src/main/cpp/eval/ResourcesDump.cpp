// The text dump of the scope tree, for debugging a compilation.
#include "Resources.h"

#include <iostream>
#include <sstream>

namespace quelmar {
namespace resourcesDumpDetail {

const char* scopeTypeName(int type) {
  switch (type) {
    case Resources::SCOPE_LOOP:
      return "Loop";
    case Resources::SCOPE_BRANCH:
      return "Branch";
    case Resources::SCOPE_LOOPED_BRANCH:
      return "LoopedBranch";
    default:
      return "";
  }
}

// A parameter copied into a fresh function scope holds no value until its call binds
// one; the dump shows nothing for it rather than failing.
std::string text(const Value& value) { return value.tag() == Value::NONE ? std::string() : value.toString(); }

std::string number(const Value& value) {
  if (value.tag() == Value::NONE) return std::string();
  std::ostringstream out;
  out << value.toDouble();
  return out.str();
}

void writeVariable(std::ostream& out, const Resources::Variable& entry) {
  const Value& value = entry.value.value;
  switch (entry.value.varType) {
    case VAR_TYPE_VAR:
      out << "v: " << entry.name << "(Reg: " << entry.value.reg << ")\n";
      break;
    case VAR_TYPE_STRING:
      out << "s: " << entry.name << " -> " << text(value) << "\n";
      break;
    case VAR_TYPE_CONST:
      out << "c: " << entry.name << " -> " << number(value) << "\n";
      break;
    case VAR_TYPE_WAVE:
      out << "w: " << entry.name << " -> " << text(value) << "\n";
      break;
    case VAR_TYPE_CVAR:
      out << "cv:" << entry.name << " -> " << number(value) << "\n";
      break;
    default:
      out << "?: " << entry.name << "\n";
      break;
  }
}

}  // namespace resourcesDumpDetail

std::string Resources::toString() const {
  namespace d = resourcesDumpDetail;
  std::ostringstream out;
  out << "scope " << m_name << " (" << static_cast<const void*>(this) << ", " << d::scopeTypeName(m_scopeType);
  if (m_lookahead) out << " L";
  out << ")\n" << std::string(36, '-') << "\n";
  for (const Variable& entry : m_variables) d::writeVariable(out, entry);
  for (const auto& function : m_functions) out << "f: " << function->getName() << function->getSignature() << "\n";
  out << "\n";
  return out.str();
}

void Resources::dump() const {
  std::vector<std::shared_ptr<const Resources>> ancestors;
  for (auto parent = m_parent.lock(); parent; parent = parent->m_parent.lock()) ancestors.push_back(parent);
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) std::cout << (*it)->toString();
  // Depth first without recursion: each child is followed by its own descendants.
  std::vector<const Resources*> pending{this};
  while (!pending.empty()) {
    const Resources* scope = pending.back();
    pending.pop_back();
    std::cout << scope->toString();
    for (auto it = scope->m_children.rbegin(); it != scope->m_children.rend(); ++it) pending.push_back(it->get());
  }
  std::cout.flush();
}

}  // namespace quelmar
