/*
 * Returns the transition timestamp recorded for a path, the first entry's when the path is absent,
 * or 0 when there are none.
 */
#include "StreamingTransition.h"

namespace quelmar {

tickType lookupStreamingTransition(const StreamingTransition& transition, const std::string& path) {
  if (transition.timestamps.empty()) {
    return 0;
  }
  for (const auto& entry : transition.timestamps) {
    if (entry.first == path) {
      return entry.second;
    }
  }
  return transition.timestamps.front().second;
}

}  // namespace quelmar
