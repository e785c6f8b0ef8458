#pragma once
// Rules shared by the connection's and the session's polls into node trees.
#include "CoreNodeTree.h"

#include <cstdint>
#include <string>

namespace quelmar {

/// The value types for which a node kind exists.
bool isKnownEventType(uint32_t valueType);
/// Streams whose samples come at a fixed rate without timestamps of their own.
bool isEquisampledPath(const std::string& key);
/// Asks every node twice to move to a shared start; true when all agreed the second time.
bool alignNodeTree(CoreNodeTree& tree);

}  // namespace quelmar
