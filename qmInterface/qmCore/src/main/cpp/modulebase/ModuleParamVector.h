#pragma once
// Vector module parameters, for the element types a vector set can carry.
#include "ModuleParamBase.h"
#include "ModuleValueVectorRef.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

struct CoreVectorData;

/// The part of every vector parameter that a queued vector set needs.
class ModuleParamVectorBase : public ModuleParamBase {
 public:
  using ModuleParamBase::ModuleParamBase;
  /// Converts the data into the element type (vectorDataToVector) and sets it.
  virtual void setVectorData(const CoreVectorData& data) = 0;
  std::string typeName() const override { return "QMVectorData"; }
};

/// T is one of uint8_t, uint16_t, uint32_t, uint64_t, float, double.
template <class T>
class ModuleParamVector : public ModuleParamVectorBase {
 public:
  ModuleParamVector(std::recursive_mutex& mutex, const std::string& name, std::vector<T> initial,
                    std::unique_ptr<ModuleValueVectorRefBase<T>> binding, Callback onChange, int32_t flags);
  ~ModuleParamVector() override;

  /// Gives the deprecation warning; a vector equal to the stored one (element by
  /// element, so one holding NaN never is) changes nothing; otherwise stores it under
  /// the mutex through the binding, marks the change and runs onChange on a binding change.
  void set(std::vector<T> next);
  /// Every element takes the number (converted as vectorDataToVector converts), under
  /// the mutex; the length stays (an empty vector stays empty). The change is marked for
  /// readers, but neither the binding nor onChange runs: a number is no new vector.
  void set(double number) override;
  void set(int64_t number) override;
  void setVectorData(const CoreVectorData& data) override;
  std::shared_ptr<qmNode> makeNode() const override;

  std::vector<T> value;
  const std::unique_ptr<ModuleValueVectorRefBase<T>> binding;

 private:
  void store(std::vector<T> next);
  void fill(T element);
};

/// The elements of vector data converted to T: integers narrowed keep their low
/// bits, floating-point values truncate toward zero and saturate at the integer
/// range (NaN gives 0), integers become floating-point by value. Text (element type
/// 6) throws QMAPIException: its bytes are characters, not numbers. No block, or an
/// element type above 6, gives an empty vector; trailing bytes are ignored.
template <class T>
std::vector<T> vectorDataToVector(const CoreVectorData& data);

/// The element type of text vector data, refused by every vector parameter.
constexpr uint32_t kVectorElementTypeText = 6;

/// A vector parameter of its own value: the binding's ownership passes to it.
template <class T>
std::shared_ptr<ModuleParamVector<T>> createModuleParamVector(std::recursive_mutex& mutex, const std::string& name,
                                                              std::vector<T> initial,
                                                              std::unique_ptr<ModuleValueVectorRefBase<T>> binding,
                                                              ModuleParamBase::Callback onChange, int32_t flags) {
  return std::make_shared<ModuleParamVector<T>>(mutex, name, std::move(initial), std::move(binding),
                                                std::move(onChange), flags);
}

#define QM_MODULE_PARAM_VECTOR_EXTERN(T)                                          \
  extern template class ModuleParamVector<T>;                                   \
  extern template std::vector<T> vectorDataToVector<T>(const CoreVectorData& data);
QM_MODULE_PARAM_VECTOR_EXTERN(uint8_t)
QM_MODULE_PARAM_VECTOR_EXTERN(uint16_t)
QM_MODULE_PARAM_VECTOR_EXTERN(uint32_t)
QM_MODULE_PARAM_VECTOR_EXTERN(uint64_t)
QM_MODULE_PARAM_VECTOR_EXTERN(float)
QM_MODULE_PARAM_VECTOR_EXTERN(double)
#undef QM_MODULE_PARAM_VECTOR_EXTERN

}  // namespace quelmar
