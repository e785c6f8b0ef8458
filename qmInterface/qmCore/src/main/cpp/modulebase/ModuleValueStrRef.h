#pragma once
// Bindings of string module parameters (see ModuleValueIntRef.h for the contract).
#include <string>

namespace quelmar {

class ModuleValueStrRefBase {
 public:
  virtual ~ModuleValueStrRefBase() = default;
  /// Returns true when the bound member changed.
  virtual bool update(std::string& value) = 0;
};

template <class T>
class ModuleValueStrRef : public ModuleValueStrRefBase {
 public:
  explicit ModuleValueStrRef(T& member) : m_member(&member) {}
  bool update(std::string& value) override {
    const bool changed = *m_member != value;
    *m_member = value;
    return changed;
  }

 private:
  T* m_member;
};

class ModuleValueStrRefVoid : public ModuleValueStrRefBase {
 public:
  bool update(std::string&) override { return true; }
};

}  // namespace quelmar
