#include "TransferFunctionRepo.h"

namespace quelmar {
namespace impl {

const std::vector<double>& TransferFunctionRepo::response(double binWidth, double timeConstant, uint64_t order,
                                                          uint64_t count) {
  // Responses are sampled at multiples of the bin width: another width invalidates all.
  if (binWidth != m_binWidth) {
    m_binWidth = binWidth;
    m_responses.clear();
  }
  FilterResponse& entry = m_responses[std::make_tuple(timeConstant, order, count)];
  entry.update(order, count, timeConstant, binWidth);
  return entry.values;
}

void TransferFunctionRepo::clear() {
  m_binWidth = 0.0;
  m_responses.clear();
}

}  // namespace impl
}  // namespace quelmar
