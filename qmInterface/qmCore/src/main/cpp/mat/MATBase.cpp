#include "MATBase.h"

#include "MATCodes.h"
#include "QMException.h"

#include <ostream>

namespace quelmar {

MATBase::~MATBase() = default;

void MATBase::updateName(const std::string&) {}

void MATBase::serializeChildren(std::ostream& os) const {
  for (const auto& child : children) {
    if (child) child->serialize(os);
  }
}

uint64_t totalSize(const MATBase& element) {
  uint64_t sum = 0;
  for (const auto& child : element.children) {
    if (child) sum += totalSize(*child);
  }
  const uint64_t size = sum + 8 + element.dataSize();
  return size + matPadding(size);
}

namespace {

// Counts are summed in 64 bits: a 32-bit sum would wrap silently and describe a
// corrupt file, so a count that does not fit is refused while nothing is written yet.
uint64_t updateSizes(MATBase& element, bool checkOwnCount) {
  uint64_t sum = 0;
  for (const auto& child : element.children) {
    if (child) sum += updateSizes(*child, true);
  }
  const uint64_t count = sum + element.dataSize();
  if (!element.tag.small) {
    if (checkOwnCount && count > kMATMaxByteCount) {
      QM_THROW(QMException("MAT element of " + std::to_string(count) + " bytes exceeds the byte count limit " +
                           std::to_string(kMATMaxByteCount) + "."));
    }
    element.tag.bytes = static_cast<uint32_t>(count);
  }
  const uint64_t size = count + 8;
  return size + matPadding(size);
}

}  // namespace

uint64_t updateTagSizes(MATBase& element) { return updateSizes(element, !element.writeOmitsTag()); }

uint64_t matValueSlots(uint64_t elements, uint64_t valuesPerElement) {
  // Flags, dimensions and an empty name: no matrix element is smaller.
  constexpr uint64_t kMinMatrixBytes = 48;
  uint64_t slots = 0;
  if (__builtin_mul_overflow(elements, valuesPerElement, &slots) || slots > kMATMaxByteCount / kMinMatrixBytes) {
    QM_THROW(QMException("Array of " + std::to_string(elements) + " elements with " +
                         std::to_string(valuesPerElement) + " values each exceeds the byte count limit " +
                         std::to_string(kMATMaxByteCount) + "."));
  }
  return slots;
}

void clearNestedNames(MATBase& element, uint64_t depth) {
  for (const auto& child : element.children) {
    if (child) clearNestedNames(*child, depth + 1);
  }
  if (depth > 2) element.updateName("");
}

}  // namespace quelmar
