#pragma once
// Result trees handed to a module's saver without copying their samples: chunks are
// shared between the module's tree and the saver's, and a chunk the module would
// still write into is given to the saver as a copy, or taken back as one.
#include "CoreNodeTree.h"

namespace quelmar {

/// Adds to target (empty) a node per source node, of the same kind and settings, holding
/// the very chunks of the source node, each node's newest chunk copied when copyNewest.
/// Nodes may hold different numbers of chunks (a node of a recording that began to
/// stream later holds fewer), as the saver's copy of a finished result allows; a node of
/// a kind without chunks gives an empty node.
void shareNodeTree(const CoreNodeTree& source, CoreNodeTree& target, bool copyNewest);

/// Gives every node of tree whose newest chunk is held elsewhere too (by a saver) a copy
/// of that chunk in its place, so that writing into it touches nobody else's data.
void unshareNewestChunks(CoreNodeTree& tree);

}  // namespace quelmar
