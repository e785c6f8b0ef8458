/*
 * Converts incoming vector data from any of six numeric element types to the parameter's element
 * type and applies it. setVectorData passes the converted vector to set, and store swaps it in
 * under the module mutex, reporting changes the way the string parameter does. Number sets instead
 * fill the existing vector and keep its length.
 */
#include "ModuleParamVector.h"

#include "QMException.h"
#include "ValueNodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace quelmar {

namespace module_param_vector_detail {

/// One element converted; the floating-point to integer case is made explicit so
/// that NaN and out-of-range values never reach an undefined conversion.
template <class T, class S>
T convertElement(S source) {
  if constexpr (std::is_floating_point<S>::value && std::is_integral<T>::value) {
    // NaN becomes 0. Example for uint8_t: 3.7 truncates to 3, 300.0 clamps to 255, and -1.5
    // truncates to -1, then clamps to 0.
    if (std::isnan(source)) return 0;
    const long double truncated = std::trunc(static_cast<long double>(source));
    if (truncated <= static_cast<long double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (truncated >= static_cast<long double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(truncated);
  } else if constexpr (std::is_integral<S>::value && std::is_integral<T>::value) {
    // Unsigned to unsigned: narrowing keeps the low bits, widening keeps the value.
    return static_cast<T>(source);
  } else {
    return static_cast<T>(source);
  }
}

template <class T, class S>
std::vector<T> convertElements(const std::vector<uint8_t>& bytes) {
  // Trailing bytes that do not fill a whole element are ignored: ten bytes of 32-bit elements give
  // two elements.
  const std::size_t count = bytes.size() / sizeof(S);
  std::vector<T> result;
  result.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    S element;
    std::memcpy(&element, bytes.data() + i * sizeof(S), sizeof(S));
    result.push_back(convertElement<T>(element));
  }
  return result;
}

}  // namespace module_param_vector_detail

template <class T>
std::vector<T> vectorDataToVector(const CoreVectorData& data) {
  using module_param_vector_detail::convertElements;
  if (data.elementType == kVectorElementTypeText) {
    // Checked before the null test, so a text vector is rejected even when it carries no data.
    QM_THROW(QMAPIException("A text vector (element type 6) cannot be set on a vector parameter; send numbers."));
  }
  // A null data block yields an empty vector, which then replaces the current value as an ordinary
  // set.
  if (!data.vector) return {};
  const std::vector<uint8_t>& bytes = *data.vector;
  switch (data.elementType) {
    case 0:
      return convertElements<T, uint8_t>(bytes);
    case 1:
      return convertElements<T, uint16_t>(bytes);
    case 2:
      return convertElements<T, uint32_t>(bytes);
    case 3:
      return convertElements<T, uint64_t>(bytes);
    case 4:
      return convertElements<T, float>(bytes);
    case 5:
      return convertElements<T, double>(bytes);
    // An unknown element type likewise yields an empty vector rather than an error.
    default:
      return {};
  }
}

template <class T>
ModuleParamVector<T>::ModuleParamVector(std::recursive_mutex& mutex, const std::string& name,
                                        std::vector<T> initial,
                                        std::unique_ptr<ModuleValueVectorRefBase<T>> binding, Callback onChange,
                                        int32_t flags)
    : ModuleParamVectorBase(mutex, name, flags, std::move(onChange)),
      value(std::move(initial)),
      binding(std::move(binding)) {}

template <class T>
ModuleParamVector<T>::~ModuleParamVector() = default;

template <class T>
void ModuleParamVector<T>::set(std::vector<T> next) {
  warnIfDeprecated();
  store(std::move(next));
}

template <class T>
void ModuleParamVector<T>::store(std::vector<T> next) {
  // Same early return as for strings: an equal vector marks nothing and runs no onChange.
  if (next == value) return;
  bool changed = false;
  {
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    value = std::move(next);
    changed = binding->update(value);
  }
  markChanged();
  if (changed) runOnChange();
}

template <class T>
void ModuleParamVector<T>::fill(T element) {
  {
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    // Keeps the length and overwrites each element, so an empty vector stays empty. Example with
    // uint8_t: {1,2,3} set to 2.9 becomes {2,2,2}.
    std::fill(value.begin(), value.end(), element);
  }
  // Marked changed unconditionally, but the binding is not updated and onChange is not run.
  markChanged();
}

template <class T>
void ModuleParamVector<T>::set(double number) {
  fill(module_param_vector_detail::convertElement<T>(number));
}

template <class T>
void ModuleParamVector<T>::set(int64_t number) {
  // For an integer T the int64_t is cast directly, so -1 on a uint8_t vector becomes 255.
  fill(module_param_vector_detail::convertElement<T>(number));
}

template <class T>
void ModuleParamVector<T>::setVectorData(const CoreVectorData& data) {
  set(vectorDataToVector<T>(data));
}

template <class T>
std::shared_ptr<qmNode> ModuleParamVector<T>::makeNode() const {
  auto node = std::make_shared<qmData<CoreVectorData>>(false);
  auto chunk = makeDataChunk<CoreVectorData>();
  chunk->samples.emplace_back(value);
  node->chunks().push_back(chunk);
  return node;
}

#define QM_MODULE_PARAM_VECTOR_INSTANCE(T) \
  template class ModuleParamVector<T>;    \
  template std::vector<T> vectorDataToVector<T>(const CoreVectorData& data);
// Compiles ModuleParamVector and vectorDataToVector for the six element types that the numeric
// codes above convert from.
QM_MODULE_PARAM_VECTOR_INSTANCE(uint8_t)
QM_MODULE_PARAM_VECTOR_INSTANCE(uint16_t)
QM_MODULE_PARAM_VECTOR_INSTANCE(uint32_t)
QM_MODULE_PARAM_VECTOR_INSTANCE(uint64_t)
QM_MODULE_PARAM_VECTOR_INSTANCE(float)
QM_MODULE_PARAM_VECTOR_INSTANCE(double)
#undef QM_MODULE_PARAM_VECTOR_INSTANCE

}  // namespace quelmar
