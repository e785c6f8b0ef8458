#pragma once
// Names of a module's result chunks: a running count and the local time of day.
#include <cstdint>
#include <string>

namespace quelmar {

/// One per module, used from the module's thread only.
class ChunkNameGenerator {
 public:
  /// The same name again for the timestamp of the previous call (a fresh generator
  /// treats 0 as seen, giving ""); otherwise a new name "NNN HH:MM:SS.ffff" with the
  /// count 000 to 999 (then 000 again) and the local time to 1/10000 s.
  std::string nextName(uint64_t timestamp);

  uint32_t counter = 0;
  uint64_t lastTimestamp = 0;
  std::string name;
};

/// The local time of day as "HH:MM:SS.ffff".
std::string localTimeOfDayText();

}  // namespace quelmar
