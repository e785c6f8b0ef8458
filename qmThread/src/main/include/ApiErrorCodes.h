#pragma once
#include <cstdint>
#include <string>

namespace quelmar {

/// Standard text of an API error code, shared by client and server errors;
/// "Unknown Error Code." for codes the table lacks. Never throws or allocates;
/// the reference lives as long as the process. Any thread may call it.
const std::string& getApiErrorMessage(int32_t code) noexcept;

}  // namespace quelmar
