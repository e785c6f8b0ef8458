/*
 * Works on an ordered map from path to node, whose nodes are kept at the same chunk count. Copy
 * and transfer walk source and target together in key order. Target entries the source lacks are
 * grown by count, and missing ones are created from the source node's createEmpty, so copied nodes
 * and skipped nodes advance together. Other helpers grow or shift every node, and build a
 * timestamped chunk header.
 */
#include "CoreNodeTree.h"

#include <chrono>

namespace quelmar {

std::size_t firstNodeChunkCount(const CoreNodeTree& tree) {
  // The first node's chunk count stands for the whole tree. An empty tree gives 0.
  return tree.empty() ? 0 : tree.begin()->second->chunkCount();
}

namespace {

/// The target entry for key at the cursor: the existing one, or a new node made
/// from the source node's createEmpty inserted there.
CoreNodeTree::iterator targetEntry(CoreNodeTree& target, CoreNodeTree::iterator cursor, const std::string& key,
                                   const qmNode& sourceNode) {
  if (cursor != target.end() && cursor->first == key) {
    return cursor;
  }
  // Keys arrive in ascending order, so inserting with the cursor as hint lands each new entry
  // right before the cursor.
  return target.emplace_hint(cursor, key, sourceNode.createEmpty());
}

}  // namespace

void copyNodeTree(const CoreNodeTree& source, CoreNodeTree& target) {
  if (source.empty()) {
    return;
  }
  const std::size_t count = firstNodeChunkCount(source);
  auto cursor = target.begin();
  for (const auto& [key, node] : source) {
    // Example: target {a, c} and source {b, c}. Here a grows by count, b is created from the
    // source's b, and c receives the copy.
    while (cursor != target.end() && cursor->first < key) {
      cursor->second->grow(count);
      ++cursor;
    }
    cursor = targetEntry(target, cursor, key, *node);
    node->copyTo(cursor->second, count);
    ++cursor;
  }
}

void transferNodeTree(CoreNodeTree& source, CoreNodeTree& target, std::size_t count) {
  auto cursor = target.begin();
  for (auto& [key, node] : source) {
    while (cursor != target.end() && cursor->first < key) {
      // Unlike copy, transfer erases a skipped target entry when it is empty instead of growing
      // it.
      if (cursor->second->empty()) {
        cursor = eraseNodeTreeEntry(target, cursor);
      } else {
        cursor->second->grow(count);
        ++cursor;
      }
    }
    cursor = targetEntry(target, cursor, key, *node);
    node->transfer(cursor->second, count);
    ++cursor;
  }
}

void shiftBuffers(CoreNodeTree& tree) {
  for (auto& entry : tree) {
    entry.second->shiftBuffer();
  }
}

void growNodesByOne(CoreNodeTree& tree) {
  for (auto& entry : tree) {
    entry.second->grow(1);
  }
}

CoreNodeTree::iterator eraseNodeTreeEntry(CoreNodeTree& tree, CoreNodeTree::iterator entry) {
  return tree.erase(entry);
}

ChunkHeader::Ptr_t makeTimestampedChunkHeader(const tickType& timestamp, const std::string& name) {
  auto header = std::make_shared<ChunkHeader>();
  header->createdtimestamp = timestamp;
  header->changedtimestamp = timestamp;
  header->name = name;
  // The system time is stored in microseconds since the system clock's epoch.
  header->systemtime = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  header->flags = ChunkHeader::kFlagsTimestampedResult;
  return header;
}

}  // namespace quelmar
