// The numbering that runs through a whole compilation: registers, labels and the random
// engine, all restarted by the root scope. Process-wide and unguarded: the compiler runs
// one compilation at a time (see Resources.h).
#include "Resources.h"

#include "CompilerExceptions.h"
#include "ErrorMessages.h"
#include "ResourcesRandomEngine.h"

namespace quelmar {
namespace resourcesDetail {

// Register 0 is the constant zero of the instruction set, so numbering starts at 1.
int32_t registerCounter = 1;
uint32_t labelCounter = 0;

}  // namespace resourcesDetail

std::mt19937_64& randomEngine() {
  static std::mt19937_64 engine(5489);
  return engine;
}

void Resources::restartNumbering() {
  resourcesDetail::registerCounter = 1;
  resourcesDetail::labelCounter = 0;
  randomEngine().seed(5489);
}

int32_t Resources::newRegister() { return resourcesDetail::registerCounter++; }

std::string Resources::newLabel(const std::string& prefix) {
  return (prefix.empty() ? std::string("label") : prefix) + std::to_string(resourcesDetail::labelCounter++);
}

int32_t Resources::getVariableRegister(const std::string& name) {
  Variable* entry = findVariable(name);
  if (!entry) throw ResourcesException(ErrorMessages::format(151, name));
  if (entry->value.reg < 1) entry->value.reg = newRegister();
  return entry->value.reg;
}

}  // namespace quelmar
