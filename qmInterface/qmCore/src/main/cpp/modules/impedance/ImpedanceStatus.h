#pragma once
// What the impedance module tells its user: a list of short messages and the progress
// of the running operation, composed into the text of its parameter "message".
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {
namespace impl {

/// Levels of ImpedanceMessage::level.
enum ImpedanceMessageLevel : int32_t { kImpedanceInfo = 0, kImpedanceWarning = 1, kImpedanceError = 2 };

struct ImpedanceMessage {
  int32_t level = kImpedanceInfo;
  /// Kept as given: HTML entities and leading line breaks belong to what the user sees.
  std::string text;
};

/// Owned by the module's worker thread, which alone appends, clears and composes.
struct ImpedanceStatus {
  std::vector<ImpedanceMessage> messages;
  /// Fraction done, 0 to 1; negative before anything ran.
  double progress = -1.0;
};

void appendMessage(std::vector<ImpedanceMessage>& messages, int32_t level, const std::string& text);

/// The texts of the messages joined by line breaks; with withProgress a last line
/// "Progress: N%" (N the progress in percent, rounded). The record is only read.
std::string composeStatusText(const ImpedanceStatus& status, bool withProgress);

}  // namespace impl
}  // namespace quelmar
