/*
 * Shares the chunks of a result tree with a second tree through two visitors. One builds, for each
 * source node, a node of the same kind that holds the same chunk pointers. The other replaces a
 * newest chunk that another tree also holds with a private copy.
 */
#include "ResultChunkSharing.h"

#include "CoreVectorData.h"
#include "NodeVisitorAdapter.h"
#include "ResultWaveNodes.h"
#include "SampleRecords.h"
#include "ValueRecords.h"
#include "qmData.h"
#include "qmNodeNone.h"
#include "qmPwaWave.h"
#include "qmScopeWave.h"

#include <memory>

namespace quelmar {

namespace {

class ChunkSharer : public NodeVisitorAdapter<ChunkSharer> {
 public:
  explicit ChunkSharer(bool copyNewest) : m_copyNewest(copyNewest) {}

  template <class T>
  void visitNode(qmData<T>& node) {
    auto target = std::static_pointer_cast<qmData<T>>(node.createEmpty());
    target->setChunkedOutput(node.chunkedOutput() != 0);
    target->setEquisampled(node.equisampled() != 0);
    for (const auto& chunk : node.chunks()) target->chunks().push_back(chunk);
    // A copy of the last chunk gives the target a snapshot that later writes by the source do not
    // change; the older chunks stay shared.
    if (m_copyNewest && !target->chunks().empty()) {
      target->chunks().back() = makeDataChunkCopy<T>(*node.chunks().back());
    }
    shared = target;
  }

  void visitNode(qmNodeNone& node) { shared = node.createEmpty(); }

  // Result of the most recent visit; shareNodeTree reads it right after each accept and stores it
  // under the source node's key.
  qmNode::Ptr_t shared;

 private:
  const bool m_copyNewest;
};

class NewestChunkUnsharer : public NodeVisitorAdapter<NewestChunkUnsharer> {
 public:
  template <class T>
  void visitNode(qmData<T>& node) {
    if (node.chunks().empty()) return;
    auto& newest = node.chunks().back();
    // A use count above 1 means another tree holds the same chunk; a sole owner keeps its chunk
    // and writes in place without a copy.
    if (newest.use_count() > 1) newest = makeDataChunkCopy<T>(*newest);
  }
  void visitNode(qmNodeNone&) {}
};

}  // namespace

void shareNodeTree(const CoreNodeTree& source, CoreNodeTree& target, bool copyNewest) {
  ChunkSharer sharer(copyNewest);
  for (const auto& [key, node] : source) {
    node->accept(sharer);
    target[key] = sharer.shared;
  }
}

void unshareNewestChunks(CoreNodeTree& tree) {
  NewestChunkUnsharer unsharer;
  for (auto& entry : tree) entry.second->accept(unsharer);
}

}  // namespace quelmar
