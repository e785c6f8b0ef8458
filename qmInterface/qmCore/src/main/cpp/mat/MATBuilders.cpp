/*
 * Builds the scalars as 1 x 1 arrays with an empty name: the 64-bit and double forms pass a
 * one-value vector to the general constructor, and the 32-bit and 8-bit forms use the single-value
 * constructor.
 */
#include "MATBuilders.h"

#include "MATArray.h"

namespace quelmar {

MATBase::Ptr_t makeUInt64Scalar(uint64_t value) {
  return std::make_shared<MATArray<unsigned long long>>("", 1, 1, mxUINT64_CLASS,
                                                       std::vector<unsigned long long>{value});
}

MATBase::Ptr_t makeDoubleScalar(double value) {
  return std::make_shared<MATArray<double>>("", 1, 1, mxDOUBLE_CLASS, std::vector<double>{value});
}

MATBase::Ptr_t makeUInt32Scalar(uint32_t value) { return std::make_shared<MATArray<unsigned int>>("", value); }

MATBase::Ptr_t makeUInt8Scalar(uint8_t value) { return std::make_shared<MATArray<unsigned char>>("", value); }

}  // namespace quelmar
