#pragma once
// Test helper: a module kind's parameter table on a registry alone, read and set by
// name as the worker would, with the module base's history members it binds.
#include "ModuleParamBase.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "ModuleParamRegistry.h"
#include "ModuleParamString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quelmar {
namespace test {

/// The module base's history members; a base of the tested parameter class, so that
/// they exist before the parameters bind them.
struct ModuleHistoryMembers {
  bool clearHistoryMember = false;
  int64_t historyLengthMember = 100000;
};

/// Access by name to the parameters of one registry.
class ModuleParamAccessor {
 public:
  explicit ModuleParamAccessor(ModuleParamRegistry& registry) : m_registry(registry) {}

  std::shared_ptr<ModuleParamBase> param(const std::string& name) {
    auto found = m_registry.find("/" + name);
    EXPECT_TRUE(found) << name;
    return found;
  }
  double dbl(const std::string& name) { return std::dynamic_pointer_cast<ModuleParamDouble>(param(name))->value; }
  int64_t integer(const std::string& name) { return std::dynamic_pointer_cast<ModuleParamInt>(param(name))->value; }
  std::string text(const std::string& name) { return std::dynamic_pointer_cast<ModuleParamString>(param(name))->value; }
  void setText(const std::string& name, const std::string& value) {
    std::dynamic_pointer_cast<ModuleParamString>(param(name))->set(value);
  }

 private:
  ModuleParamRegistry& m_registry;
};

}  // namespace test
}  // namespace quelmar
