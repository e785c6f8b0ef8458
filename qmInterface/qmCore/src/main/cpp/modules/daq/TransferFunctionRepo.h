#pragma once
// Filter responses of "filter" spectrum signals, cached per (time constant, order,
// point count) for one bin width, so a response is recomputed only when it changes.
#include "FilterResponse.h"

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace quelmar {
namespace impl {

/// Module thread only.
class TransferFunctionRepo {
 public:
  /// The response magnitudes for the key at bin width binWidth (count values). A new
  /// bin width empties the cache first. Throws the allocator's exceptions.
  const std::vector<double>& response(double binWidth, double timeConstant, uint64_t order, uint64_t count);
  std::size_t size() const noexcept { return m_responses.size(); }
  void clear();

 private:
  double m_binWidth = 0.0;
  std::map<std::tuple<double, uint64_t, uint64_t>, FilterResponse> m_responses;
};

}  // namespace impl
}  // namespace quelmar
