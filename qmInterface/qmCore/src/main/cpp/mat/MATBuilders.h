#pragma once
// Scalars as the node converters write single numbers: 1 x 1 arrays with an empty name.
#include "MATBase.h"

#include <cstdint>

namespace quelmar {

MATBase::Ptr_t makeUInt64Scalar(uint64_t value);
/// A zero is stored in the compact form, as one zero byte.
MATBase::Ptr_t makeDoubleScalar(double value);
/// Small-form data element: the value travels in the data tag.
MATBase::Ptr_t makeUInt32Scalar(uint32_t value);
/// Small-form data element: the value travels in the data tag.
MATBase::Ptr_t makeUInt8Scalar(uint8_t value);

}  // namespace quelmar
