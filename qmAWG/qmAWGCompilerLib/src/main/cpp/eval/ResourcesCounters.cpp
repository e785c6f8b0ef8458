// The numbering that runs through a whole compilation, as a scope hands it out: the
// numbers come from the compilation's context, which every scope of its tree shares.
#include "Resources.h"

#include "CompileContext.h"
#include "CompilerExceptions.h"
#include "ErrorMessages.h"
#include "MessageIds.h"

namespace quelmar {

int32_t Resources::newRegister() { return m_context->newRegister(); }

std::string Resources::newLabel(const std::string& prefix) { return m_context->newLabel(prefix); }

int32_t Resources::getVariableRegister(const std::string& name) {
  Variable* entry = findVariable(name);
  if (!entry) throw ResourcesException(ErrorMessages::format(msg::kTriedAccessUninitializedVariable, name));
  if (entry->value.reg < 1) entry->value.reg = newRegister();
  return entry->value.reg;
}

}  // namespace quelmar
