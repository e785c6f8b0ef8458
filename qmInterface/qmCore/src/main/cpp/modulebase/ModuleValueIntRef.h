#pragma once
// Bindings of integer module parameters: they keep a member of the module in step
// with the parameter's value. Called by the parameter under the module's parameter
// mutex; they must not call back into the parameter.
#include <cstdint>
#include <limits>
#include <type_traits>

namespace quelmar {

class ModuleValueIntRefBase {
 public:
  virtual ~ModuleValueIntRefBase() = default;
  /// Takes the parameter's stored value (an unsigned binding may limit it in place);
  /// returns true when the bound member changed.
  virtual bool update(int64_t& value) = 0;
};

/// Binds a member of integer type T:
/// - bool: member = (value != 0); the parameter keeps its number;
/// - unsigned types: the value is limited to 0..4294967295 and written back into the
///   parameter, then stored (for 64-bit members too);
/// - 32-bit signed: the low 32 bits are stored; the parameter keeps its 64-bit value;
/// - 64-bit signed: stored as is.
template <class T>
class ModuleValueIntRef : public ModuleValueIntRefBase {
  static_assert(std::is_integral<T>::value, "integer members only");

 public:
  explicit ModuleValueIntRef(T& member) : m_member(&member) {}

  bool update(int64_t& value) override {
    T next;
    if constexpr (std::is_same<T, bool>::value) {
      next = value != 0;
    } else if constexpr (std::is_unsigned<T>::value) {
      constexpr int64_t kUnsignedLimit = 4294967295LL;
      if (value < 0) value = 0;
      if (value > kUnsignedLimit) value = kUnsignedLimit;
      next = static_cast<T>(value);
    } else if constexpr (sizeof(T) < sizeof(int64_t)) {
      // Two's-complement truncation, spelled out: the low bits of the value.
      next = static_cast<T>(static_cast<std::make_unsigned_t<T>>(static_cast<uint64_t>(value)));
    } else {
      next = static_cast<T>(value);
    }
    const bool changed = *m_member != next;
    *m_member = next;
    return changed;
  }

 private:
  T* m_member;
};

/// Binds a signed member as an unsigned parameter: the value is limited to
/// 0..4294967295 and written back into the parameter, as ModuleValueIntRef does for
/// unsigned members, so that a negative count or type never reaches the member.
template <class T>
class ModuleValueUnsignedRef : public ModuleValueIntRefBase {
  static_assert(std::is_signed<T>::value && std::is_integral<T>::value, "signed integer members only");

 public:
  explicit ModuleValueUnsignedRef(T& member) : m_member(&member) {}
  bool update(int64_t& value) override {
    constexpr int64_t kUnsignedLimit = 4294967295LL;
    if (value < 0) value = 0;
    if (value > kUnsignedLimit) value = kUnsignedLimit;
    const bool changed = *m_member != static_cast<T>(value);
    *m_member = static_cast<T>(value);
    return changed;
  }

 private:
  T* m_member;
};

/// A binding without a member: every update counts as a change.
class ModuleValueIntRefVoid : public ModuleValueIntRefBase {
 public:
  bool update(int64_t&) override { return true; }
};

}  // namespace quelmar
