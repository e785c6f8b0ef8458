/*
 * Names result chunks with a count wrapping after 999 and the local time of day, repeating the
 * stored name while the timestamp stays the same.
 */
#include "ChunkNameGenerator.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quelmar {

std::string localTimeOfDayText() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Microseconds within the current second; the remainder is negative before the epoch, hence the
  // correction in the snprintf below.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%06ld", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long>(micros < 0 ? micros + 1000000 : micros));
  std::string result(text);
  // Truncates rather than rounds: 09:05:03.123456 becomes 09:05:03.1234.
  result.resize(result.size() - 2);  // four fraction digits
  return result;
}

std::string ChunkNameGenerator::nextName(uint64_t timestamp) {
  if (timestamp == lastTimestamp) return name;
  char count[8];
  std::snprintf(count, sizeof(count), "%03u", static_cast<unsigned>(counter));
  name = std::string(count) + " " + localTimeOfDayText();
  lastTimestamp = timestamp;
  counter = counter == 999 ? 0 : counter + 1;
  return name;
}

}  // namespace quelmar
