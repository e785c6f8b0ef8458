/*
 * Collects the module's messages and turns them into a single text; composeStatusText works on a
 * copy, so adding the progress line never alters the stored list.
 */
#include "ImpedanceStatus.h"

#include <iomanip>
#include <sstream>

namespace quelmar {
namespace impl {

void appendMessage(std::vector<ImpedanceMessage>& messages, int32_t level, const std::string& text) {
  messages.push_back(ImpedanceMessage{level, text});
}

std::string composeStatusText(const ImpedanceStatus& status, bool withProgress) {
  std::vector<ImpedanceMessage> messages = status.messages;
  if (withProgress) {
    std::ostringstream line;
    // Fixed notation with no decimals rounds the percentage, so a progress of 0.426 prints as
    // "43%".
    line << "Progress: " << std::fixed << std::setprecision(0) << status.progress * 100.0 << "%";
    appendMessage(messages, kImpedanceInfo, line.str());
  }
  std::string text;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i != 0) text += '\n';
    text += messages[i].text;
  }
  return text;
}

}  // namespace impl
}  // namespace quelmar
