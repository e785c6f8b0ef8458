#include "CsvNodeVisitor.h"

#include "CsvFile.h"
#include "CsvRecordColumns.h"
#include "QMLog.h"
#include "SampleNodes.h"
#include "ValueNodes.h"
#include "WaveNodes.h"
#include "ResultWaveNodes.h"
#include "qmNodeNone.h"

#include <utility>

namespace quelmar {

namespace {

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
  file.createDirectory();
  for (const auto& chunkPtr : node.chunks()) {
    const auto& chunk = *chunkPtr;
    if (!chunk.samples.empty()) {
      file.openFile(false);
      for (const auto& sample : chunk.samples) {
        writeItem(sample);
        file.updateFileSize();
      }
      file.appendChunkSize(chunk.samples.size());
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
void writeSamples(CSVFile& file, const qmData<T>& node, bool writeLastValue) {
  writeChunks(file, node, writeLastValue, [&file](const T& sample) { file.writeItem(sample); });
  file.addNodeStructure(csvRecordDescription<T>());
}

template <class T>
void writeWaves(CSVFile& file, const qmData<T>& node) {
  writeChunks(file, node, false, [&file](const T& wave) { file.writeWave(wave); });
}

/// How a record kind is written: one row per sample in the columns of its field table, or
/// (kRows false) one file per wave. The single values (string, integer, double,
/// complex) write the node's last value into an empty chunk (kLastValue); the other
/// row kinds never do.
template <class T>
struct CsvLayout;

template <bool LastValue>
struct Rows {
  static constexpr bool kRows = true;
  static constexpr bool kLastValue = LastValue;
};

struct Waves {
  static constexpr bool kRows = false;
};

template <> struct CsvLayout<CoreString> : Rows<true> {};
template <> struct CsvLayout<CoreInteger> : Rows<true> {};
template <> struct CsvLayout<CoreDouble> : Rows<true> {};
template <> struct CsvLayout<CoreComplex> : Rows<true> {};
template <> struct CsvLayout<qmDemodSample> : Rows<false> {};
template <> struct CsvLayout<qmAuxInSample> : Rows<false> {};
template <> struct CsvLayout<qmDioSample> : Rows<false> {};
template <> struct CsvLayout<qmTreeChanged> : Rows<false> {};
template <> struct CsvLayout<CoreAsyncReply> : Rows<false> {};
template <> struct CsvLayout<CoreImpedanceSample> : Rows<false> {};
template <> struct CsvLayout<CoreCounterSample> : Rows<false> {};
template <> struct CsvLayout<CoreTriggerSample> : Rows<false> {};
template <> struct CsvLayout<qmPwaWave> : Waves {};
template <> struct CsvLayout<CoreSweeperWave> : Waves {};
template <> struct CsvLayout<CoreSpectrumWave> : Waves {};
template <> struct CsvLayout<CoreAdvisorWave> : Waves {};
template <> struct CsvLayout<CoreVectorData> : Waves {};

/// Drops the node's files when its visit ends by an exception: no part of a file stays.
class CloseFilesGuard {
 public:
  explicit CloseFilesGuard(CSVFile& file) : m_file(file) {}
  CloseFilesGuard(const CloseFilesGuard&) = delete;
  CloseFilesGuard& operator=(const CloseFilesGuard&) = delete;
  ~CloseFilesGuard() { m_file.abandonFiles(); }

 private:
  CSVFile& m_file;
};

}  // namespace

CSVNodeVisitor::CSVNodeVisitor(std::string directory, std::shared_ptr<CSVFile> file)
    : m_directory(std::move(directory)), m_file(std::move(file)) {}

CSVNodeVisitor::~CSVNodeVisitor() = default;

void CSVNodeVisitor::write(qmNode& node) {
  m_file->setDirectory(m_directory);
  CloseFilesGuard guard(*m_file);
  node.accept(*this);
  m_file->closeHeaderFile();
  m_file->closeFile();
}

template <class T>
void CSVNodeVisitor::visitNode(qmData<T>& node) {
  using Layout = CsvLayout<T>;
  if constexpr (Layout::kRows) {
    writeSamples(*m_file, node, Layout::kLastValue);
  } else {
    writeWaves(*m_file, node);
  }
}

// A node without data gets neither folder nor file.
void CSVNodeVisitor::visitNode(qmNodeNone& /*node*/) {}

void CSVNodeVisitor::visitNode(qmData<std::string>& node) {
  CSVFile& file = *m_file;
  writeChunks(file, node, true, [&file](const std::string& value) { file.writeValueRow(value); });
  file.addNodeStructure(csvKindDescription(CsvKind::Text));
}

void CSVNodeVisitor::visitNode(qmData<Slot4Value>& node) {
  CSVFile& file = *m_file;
  writeChunks(file, node, true, [&file](Slot4Value value) { file.writeValueRow(static_cast<uint64_t>(value)); });
  file.addNodeStructure(csvKindDescription(CsvKind::UInt64));
}

void CSVNodeVisitor::visitNode(qmData<qmScopeWave>& node) {
  CSVFile& file = *m_file;
  const bool timestamped = node.timestamped() != 0;
  writeChunks(file, node, false, [&file, timestamped](const qmScopeWave& wave) { file.writeWave(wave, timestamped); });
  file.addNodeStructure(csvScopeDescription(timestamped));
}

}  // namespace quelmar
