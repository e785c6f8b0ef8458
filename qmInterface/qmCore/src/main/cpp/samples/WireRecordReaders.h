#pragma once
// Records whose wire layout differs from their memory layout (padding bytes that carry
// nothing), read field by field. Shared by the sample nodes and the triggers.
#include "AppendSupport.h"
#include "SampleRecords.h"

#include <cstdint>

namespace quelmar {

/// The record's last 4 bytes carry nothing and are not read.
inline qmDioSample readDioRecord(const uint8_t* p) {
  return qmDioSample{readField<uint64_t>(p), readField<uint32_t>(p + 8)};
}

/// The 4 padding bytes at the end of each record are not read.
inline CoreTriggerSample readTriggerRecord(const uint8_t* p) {
  return CoreTriggerSample{readField<uint64_t>(p),      readField<uint64_t>(p + 8),  readField<uint32_t>(p + 16),
                           readField<uint32_t>(p + 20), readField<uint32_t>(p + 24), readField<uint32_t>(p + 28),
                           readField<uint32_t>(p + 32)};
}

}  // namespace quelmar
