/*
 * Writes one node to ZView text. write sets the file's directory and the node's time base,
 * dispatches through the visitor to the handler for the node's sample type, and then closes the
 * data file. The guard object serves the class's promise that the file is closed even when a
 * handler throws. Sweeper nodes give a header and rows for each wave, and impedance nodes give one
 * row per sample.
 */
#include "WriteNodeToZView.h"

#include "QMLog.h"
#include "ResultWaveNodes.h"
#include "SampleNodes.h"
#include "ValueNodes.h"
#include "WaveNodes.h"
#include "ZViewFile.h"
#include "qmNodeNone.h"

namespace quelmar {


WriteNodeToZView::WriteNodeToZView(std::string directory, std::shared_ptr<ZViewFile> file)
    : m_directory(std::move(directory)), m_file(std::move(file)) {}

WriteNodeToZView::~WriteNodeToZView() = default;

void WriteNodeToZView::write(qmNode& node) {
  m_file->setDirectory(m_directory);
  m_file->setTimeBase(node.timeBase());
  const CloseSaveFileOnExit guard(*m_file);
  node.accept(*this);
  m_file->closeDataFile();
}

// Every node type without its own overload lands here and writes nothing.
template <class Node>
void WriteNodeToZView::visitNode(Node& /*node*/) {}

void WriteNodeToZView::visitNode(qmData<CoreSweeperWave>& node) { writeSweeperChunks(node); }

void WriteNodeToZView::visitNode(qmData<CoreImpedanceSample>& node) { writeImpedanceChunks(node); }

void WriteNodeToZView::writeSweeperChunks(qmData<CoreSweeperWave>& node) {
  m_file->setTimeBase(node.timeBase());
  m_file->createDirectory();
  for (const auto& chunk : node.chunks()) {
    // An empty chunk opens no file; a node whose chunks are all empty leaves only the created
    // directory.
    if (chunk->samples.empty()) continue;
    // openDataFile resets the byte count only when the stream was closed, so later chunks keep
    // writing into the open file.
    m_file->openDataFile();
    for (const auto& wave : chunk->samples) {
      m_file->writeSweeperWave(chunk->header, wave);
      m_file->updateFileSize();
    }
  }
}

void WriteNodeToZView::writeImpedanceChunks(qmData<CoreImpedanceSample>& node) {
  m_file->setTimeBase(node.timeBase());
  m_file->createDirectory();
  for (const auto& chunk : node.chunks()) {
    if (chunk->samples.empty()) continue;
    m_file->openDataFile();
    // writeImpedanceSample itself starts new files at the line and size limits and writes a header
    // at the top of each.
    for (const auto& sample : chunk->samples) m_file->writeImpedanceSample(chunk->header, sample);
  }
}

}  // namespace quelmar
