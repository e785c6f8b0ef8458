#pragma once
// Numbered node paths: placeholder lists that fill "$name$" with a channel number.
#include "Placeholders.h"

#include <cstdint>
#include <string>

namespace quelmar {
namespace impl {

/// The placeholder list ("$name$", decimal value), to fill numbered node paths.
PlaceholderList makeNumberPlaceholder(const std::string& name, uint64_t value);
/// Gives "$name$" the decimal value.
void setNumberVariable(PlaceholderList& list, const std::string& name, uint64_t value);

}  // namespace impl
}  // namespace quelmar
