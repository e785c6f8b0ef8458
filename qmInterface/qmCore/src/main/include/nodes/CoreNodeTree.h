#pragma once
// Whole-tree operations on the result containers of polls, gets and modules.
#include "ChunkHeader.h"
#include "qmNode.h"

#include <cstddef>
#include <map>
#include <string>

namespace quelmar {

/// Node path to node, ordered byte by byte. Entries are never null; nodes may be
/// shared with other trees and callers.
using CoreNodeTree = std::map<std::string, qmNode::Ptr_t>;

/// chunkCount of the first node in key order; 0 for an empty tree.
std::size_t firstNodeChunkCount(const CoreNodeTree& tree);

/// Appends copies of every source node's chunks to the target node of the same path
/// (made with createEmpty when missing); target-only nodes that sort before a source
/// path get as many empty chunks, so the merged part stays in step. Errors of the
/// node operations reach the caller; entries already handled keep their new state.
void copyNodeTree(const CoreNodeTree& source, CoreNodeTree& target);

/// Moves the first count chunks of every source node to the target node of the
/// same path (made with createEmpty when missing); target-only nodes that sort
/// before a source path are grown by count, or removed when they hold no chunk.
void transferNodeTree(CoreNodeTree& source, CoreNodeTree& target, std::size_t count);

/// shiftBuffer on every node in key order.
void shiftBuffers(CoreNodeTree& tree);
/// grow(1) on every node in key order.
void growNodesByOne(CoreNodeTree& tree);
/// Removes the entry; returns the iterator to the entry after it.
CoreNodeTree::iterator eraseNodeTreeEntry(CoreNodeTree& tree, CoreNodeTree::iterator entry);

/// A new unfinished header for a result chunk: created and changed timestamp and
/// name as given, systemtime now in microseconds since the Unix epoch, flags
/// ChunkHeader::kFlagsTimestampedResult.
ChunkHeader::Ptr_t makeTimestampedChunkHeader(const tickType& timestamp, const std::string& name);

}  // namespace quelmar
