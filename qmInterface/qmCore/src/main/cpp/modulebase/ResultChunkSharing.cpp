#include "ResultChunkSharing.h"

#include "CoreVectorData.h"
#include "NodeVisitorAdapter.h"
#include "QMException.h"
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
  ChunkSharer(std::size_t count, bool copyNewest) : m_count(count), m_copyNewest(copyNewest) {}

  template <class T>
  void visitNode(qmData<T>& node) {
    if (node.chunks().size() != m_count) {
      QM_THROW(QMAPIException("Not enough or too many chunks available to copy."));
    }
    auto target = std::static_pointer_cast<qmData<T>>(node.createEmpty());
    target->setChunkedOutput(node.chunkedOutput() != 0);
    target->setEquisampled(node.equisampled() != 0);
    for (const auto& chunk : node.chunks()) target->chunks().push_back(chunk);
    if (m_copyNewest && !target->chunks().empty()) {
      target->chunks().back() = makeDataChunkCopy<T>(*node.chunks().back());
    }
    shared = target;
  }

  void visitNode(qmNodeNone& node) {
    // Holds no chunks: what a copy makes of it.
    shared = node.createEmpty();
    node.copyTo(shared, m_count);
  }

  qmNode::Ptr_t shared;

 private:
  const std::size_t m_count;
  const bool m_copyNewest;
};

class NewestChunkUnsharer : public NodeVisitorAdapter<NewestChunkUnsharer> {
 public:
  template <class T>
  void visitNode(qmData<T>& node) {
    if (node.chunks().empty()) return;
    auto& newest = node.chunks().back();
    if (newest.use_count() > 1) newest = makeDataChunkCopy<T>(*newest);
  }
  void visitNode(qmNodeNone&) {}
};

}  // namespace

void shareNodeTree(const CoreNodeTree& source, CoreNodeTree& target, bool copyNewest) {
  ChunkSharer sharer(firstNodeChunkCount(source), copyNewest);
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
