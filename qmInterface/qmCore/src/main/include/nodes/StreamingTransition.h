#pragma once
// Trigger transitions by which a node's data is cut into segments (split).
#include "NodeTypes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

/// One transition. Its producer may rely on these three members only; split reads
/// nothing else.
struct StreamingTransition {
  /// Per node path, the tick at which the transition happens in that node.
  std::vector<std::pair<std::string, tickType>> timestamps;
  uint8_t segmentStart = 0;  // a segment starts here (otherwise one ends here)
  uint8_t keepWhole = 0;     // consulted for nodes without timestamps
};

using StreamingTransitions_t = std::vector<StreamingTransition>;

/// The tick of the first pair whose path equals path; the first pair's tick when
/// none does; 0 for a transition without pairs.
tickType lookupStreamingTransition(const StreamingTransition& transition, const std::string& path);

}  // namespace quelmar
