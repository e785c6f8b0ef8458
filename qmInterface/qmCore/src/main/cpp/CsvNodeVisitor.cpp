/*
 * Writes one node's chunks to CSV files through a CSVFile shared by the visitor. write() sets the
 * directory, arms a guard that closes the files, and lets the node dispatch to the visit overload
 * for its sample type. Each overload chooses a row writer and whether an empty chunk should write
 * the node's last value. All of them share writeChunks, which writes each non-empty chunk's rows,
 * records its size, adds a header row for chunked output and moves to the next chunk. Value and
 * sample overloads then record a structure description; writeWaves records none.
 */
#include "CsvNodeVisitor.h"

#include "CsvFile.h"
#include "QMLog.h"
#include "SampleNodes.h"
#include "ValueNodes.h"
#include "WaveNodes.h"
#include "ResultWaveNodes.h"
#include "qmNodeNone.h"

#include <utility>

namespace quelmar {

namespace {

// Copies the chunk's loss, rate and timestamp flags into the CSV status that writeChunkHeader
// writes next to the chunk's size.
template <class T>
CsvChunkStatus statusOf(const qmDataChunk<T>& chunk) {
  CsvChunkStatus status;
  status.fillholes = chunk.fillholes;
  status.mindelta = chunk.mindelta;
  status.dataloss = chunk.dataloss;
  status.blockloss = chunk.blockloss;
  status.ratechange = chunk.ratechange;
  status.invalidtimestamp = chunk.invalidtimestamp;
  status.trigger = chunk.trigger;
  status.lasttimestamp = chunk.lasttimestamp;
  return status;
}

/// The body shared by every kind: rows per chunk, the chunk header row, and the
/// node's last value for an empty chunk when writeLastValue is set (once per file).
template <class T, class WriteItem>
void writeChunks(CSVFile& file, const qmData<T>& node, bool writeLastValue, WriteItem&& writeItem) {
  // The directory is created before any chunk is looked at, so a node whose chunks write nothing
  // still gets its directory.
  file.createDirectory();
  for (const auto& chunkPtr : node.chunks()) {
    const auto& chunk = *chunkPtr;
    if (!chunk.samples.empty()) {
      // A file is opened for every non-empty chunk. The size is updated after each row, and the
      // row count is recorded once all rows are written.
      file.openFile(false);
      for (const auto& sample : chunk.samples) {
        writeItem(sample);
        file.updateFileSize();
      }
      file.appendChunkSize(chunk.samples.size());
      // The header row is written only for chunked output, and only for chunks that hold samples.
      if (node.chunkedOutput()) {
        file.openHeaderFile();
        file.writeChunkHeader(chunk.samples.size(), statusOf(chunk), chunk.header.get());
      }
      file.nextChunk();
    } else if (writeLastValue && !file.lastValueWritten()) {
      file.openFile(false);
      writeItem(node.lastSample());
      file.updateFileSize();
      file.setLastValueWritten(true);
      file.appendChunkSize(1);
      file.nextChunk();
    }
  }
}

template <class T>
void writeSamples(CSVFile& file, const qmData<T>& node, bool writeLastValue, CsvKind kind) {
  writeChunks(file, node, writeLastValue, [&file](const T& sample) { file.writeItem(sample); });
  file.addNodeStructure(csvKindDescription(kind));
}

template <class T>
void writeWaves(CSVFile& file, const qmData<T>& node) {
  // Waves never fall back to the last value, so an empty chunk of waves writes nothing.
  writeChunks(file, node, false, [&file](const T& wave) { file.writeWave(wave); });
}

/// Closes the node's files when its visit ends, also by an exception.
class CloseFilesGuard {
 public:
  explicit CloseFilesGuard(CSVFile& file) : m_file(file) {}
  CloseFilesGuard(const CloseFilesGuard&) = delete;
  CloseFilesGuard& operator=(const CloseFilesGuard&) = delete;
  // Exceptions are caught and logged rather than passed on, because this destructor also runs
  // while an exception from the visit is unwinding. The header file is closed before the data
  // file.
  ~CloseFilesGuard() {
    try {
      m_file.closeHeaderFile();
      m_file.closeFile();
    } catch (...) {
      QM_LOG(logging::error) << "Closing the CSV files of " << m_file.nodePath() << " failed.";
    }
  }

 private:
  CSVFile& m_file;
};

}  // namespace

CSVNodeVisitor::CSVNodeVisitor(std::string directory, std::shared_ptr<CSVFile> file)
    : m_directory(std::move(directory)), m_file(std::move(file)) {}

void CSVNodeVisitor::write(qmNode& node) {
  m_file->setDirectory(m_directory);
  // The guard is created after the directory is set and closes both files whether accept returns
  // or throws.
  CloseFilesGuard guard(*m_file);
  node.accept(*this);
}

// A node without data gets neither folder nor file.
void CSVNodeVisitor::visit(qmNodeNone&) {}

// Value nodes pass true, so a node with only empty chunks still writes its last value. Streamed
// sample nodes below pass false.
void CSVNodeVisitor::visit(qmData<CoreString>& node) { writeSamples(*m_file, node, true, CsvKind::String); }

void CSVNodeVisitor::visit(qmData<std::string>& node) {
  CSVFile& file = *m_file;
  writeChunks(file, node, true, [&file](const std::string& value) { file.writeValueRow(value); });
  file.addNodeStructure(csvKindDescription(CsvKind::Text));
}

void CSVNodeVisitor::visit(qmData<CoreInteger>& node) { writeSamples(*m_file, node, true, CsvKind::Integer); }

void CSVNodeVisitor::visit(qmData<Slot4Value>& node) {
  CSVFile& file = *m_file;
  // Each Slot4Value is written as its uint64_t value.
  writeChunks(file, node, true, [&file](Slot4Value value) { file.writeValueRow(static_cast<uint64_t>(value)); });
  file.addNodeStructure(csvKindDescription(CsvKind::UInt64));
}

void CSVNodeVisitor::visit(qmData<qmDemodSample>& node) { writeSamples(*m_file, node, false, CsvKind::DemodSample); }

void CSVNodeVisitor::visit(qmData<qmAuxInSample>& node) { writeSamples(*m_file, node, false, CsvKind::AuxInSample); }

void CSVNodeVisitor::visit(qmData<qmDioSample>& node) { writeSamples(*m_file, node, false, CsvKind::DioSample); }

void CSVNodeVisitor::visit(qmData<CoreDouble>& node) { writeSamples(*m_file, node, true, CsvKind::Double); }

void CSVNodeVisitor::visit(qmData<CoreComplex>& node) { writeSamples(*m_file, node, true, CsvKind::Complex); }

void CSVNodeVisitor::visit(qmData<qmPwaWave>& node) { writeWaves(*m_file, node); }

void CSVNodeVisitor::visit(qmData<qmScopeWave>& node) {
  CSVFile& file = *m_file;
  // The node's timestamped flag selects both the row layout of each wave and the structure
  // description.
  const bool timestamped = node.timestamped() != 0;
  writeChunks(file, node, false, [&file, timestamped](const qmScopeWave& wave) { file.writeWave(wave, timestamped); });
  file.addNodeStructure(csvScopeDescription(timestamped));
}

void CSVNodeVisitor::visit(qmData<qmTreeChanged>& node) { writeSamples(*m_file, node, false, CsvKind::TreeChanged); }

void CSVNodeVisitor::visit(qmData<CoreSweeperWave>& node) { writeWaves(*m_file, node); }

void CSVNodeVisitor::visit(qmData<CoreSpectrumWave>& node) { writeWaves(*m_file, node); }

void CSVNodeVisitor::visit(qmData<CoreAdvisorWave>& node) { writeWaves(*m_file, node); }

void CSVNodeVisitor::visit(qmData<CoreAsyncReply>& node) { writeSamples(*m_file, node, false, CsvKind::AsyncReply); }

void CSVNodeVisitor::visit(qmData<CoreVectorData>& node) { writeWaves(*m_file, node); }

void CSVNodeVisitor::visit(qmData<CoreImpedanceSample>& node) {
  writeSamples(*m_file, node, false, CsvKind::ImpedanceSample);
}

void CSVNodeVisitor::visit(qmData<CoreCounterSample>& node) {
  writeSamples(*m_file, node, false, CsvKind::CounterSample);
}

void CSVNodeVisitor::visit(qmData<CoreTriggerSample>& node) {
  writeSamples(*m_file, node, false, CsvKind::TriggerSample);
}

}  // namespace quelmar
