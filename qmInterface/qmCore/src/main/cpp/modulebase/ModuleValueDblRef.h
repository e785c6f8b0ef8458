#pragma once
// Bindings of double module parameters (see ModuleValueIntRef.h for the contract).
#include <cmath>

namespace quelmar {

/// The change test of double values: a relative difference above 1e-12 of the new
/// value, or exactly one of the two NaN, or exactly one of the two infinite.
inline bool doubleValueChanged(double oldValue, double newValue) {
  if (std::isnan(oldValue) != std::isnan(newValue)) return true;
  if (std::isinf(oldValue) != std::isinf(newValue)) return true;
  return std::fabs(oldValue - newValue) > 1e-12 * std::fabs(newValue);
}

class ModuleValueDblRefBase {
 public:
  virtual ~ModuleValueDblRefBase() = default;
  /// Returns true when the bound member changed.
  virtual bool update(double& value) = 0;
};

/// Binds a double member; the member takes the value in every case, the answer
/// follows doubleValueChanged.
template <class T>
class ModuleValueDblRef : public ModuleValueDblRefBase {
 public:
  explicit ModuleValueDblRef(T& member) : m_member(&member) {}
  bool update(double& value) override {
    const bool changed = doubleValueChanged(static_cast<double>(*m_member), value);
    *m_member = static_cast<T>(value);
    return changed;
  }

 private:
  T* m_member;
};

class ModuleValueDblRefVoid : public ModuleValueDblRefBase {
 public:
  bool update(double&) override { return true; }
};

}  // namespace quelmar
