#pragma once
// The node constructor of MATInterface, written once for every record kind: what a
// node gives is the same for all of them, only the chunk converter differs.
#include "DataChunk.h"
#include "MATCell.h"
#include "MATInterface.h"
#include "qmData.h"

#include <cstddef>
#include <memory>

namespace quelmar {

template <class T>
MATInterface::MATInterface(const qmData<T>& node, bool useLastValue) {
  const bool timestamped = node.timestamped() != 0;
  const auto& chunks = node.chunks();
  if (chunks.empty()) {
    m_element = MATInterface().element();
    return;
  }
  if (node.chunkedOutput() != 0) {
    if (chunks.size() == 1 && chunks.front()->samples.empty()) {
      m_element = std::make_shared<MATCell>("", 0, 0);
      return;
    }
    auto cell = std::make_shared<MATCell>("", 1, chunks.size());
    std::size_t k = 0;
    for (const auto& chunk : chunks) cell->setCell(k++, MATInterface(*chunk, timestamped).element());
    m_element = cell;
    return;
  }
  const qmDataChunk<T>& last = *chunks.back();
  if (last.samples.empty() && useLastValue) {
    // A value node whose newest chunk was consumed still has a value to save: its last
    // sample, in a chunk of its own with a zero header. The stand-in dies on return; its
    // one sample is far below the size of fields that are streamed from their chunk
    // (kMATStreamedFieldBytes), so the element holds its own values.
    qmDataChunk<T> stand;
    stand.samples.push_back(node.lastSample());
    m_element = MATInterface(stand, timestamped).element();
    return;
  }
  m_element = MATInterface(last, timestamped).element();
}

}  // namespace quelmar
