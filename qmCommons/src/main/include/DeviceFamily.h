#pragma once
// The family of a device as one bit, and its text forms.
#include <cstdint>
#include <string>

namespace quelmar {

enum DeviceFamily_enum : uint32_t { PX2 = 1, VRZ = 2, LQ = 4, TORVA = 8, BRM = 16, OXLT = 32 };

/// Family of a device type text by its leading letters (case-sensitive); 0 with an
/// error log line for a text of no known family. Never throws.
DeviceFamily_enum deviceFamilyFromString(const std::string& text);

/// Text form of one family; "" for 0, combinations and unknown values.
std::string deviceFamilyToString(DeviceFamily_enum family);

}  // namespace quelmar
