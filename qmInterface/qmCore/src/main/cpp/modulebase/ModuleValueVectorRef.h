#pragma once
// Bindings of vector module parameters (see ModuleValueIntRef.h for the contract).
#include <vector>

namespace quelmar {

template <class T>
class ModuleValueVectorRefBase {
 public:
  virtual ~ModuleValueVectorRefBase() = default;
  /// Returns true when the bound member changed.
  virtual bool update(std::vector<T>& value) = 0;
};

template <class T>
class ModuleValueVectorRefVoid : public ModuleValueVectorRefBase<T> {
 public:
  bool update(std::vector<T>&) override { return true; }
};

}  // namespace quelmar
