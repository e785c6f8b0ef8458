/*
 * Turns a channel number into decimal text and stores it as a template variable of a placeholder
 * list.
 */
#include "SweeperPlaceholders.h"

#include "ModuleHelpers.h"

namespace quelmar {
namespace impl {

// Starts from an empty list, so the result holds only this one variable.
PlaceholderList makeNumberPlaceholder(const std::string& name, uint64_t value) {
  PlaceholderList list;
  setNumberVariable(list, name, value);
  return list;
}

void setNumberVariable(PlaceholderList& list, const std::string& name, uint64_t value) {
  setTemplateVariable(list, name, std::to_string(value));
}

}  // namespace impl
}  // namespace quelmar
