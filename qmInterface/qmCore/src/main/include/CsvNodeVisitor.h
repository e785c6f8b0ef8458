#pragma once
// Writes one node of a CSV save: its chunks as data rows, one chunk header row per
// chunk of a node with chunked output, and the node's structure entry.
#include "CoreNodeVisitor.h"

#include <memory>
#include <string>

namespace quelmar {

class CSVFile;

/// Made for one node by CSVSaveContext::writeNodes; lives for one write. File-system
/// errors propagate; the node's files are closed in every case.
class CSVNodeVisitor : public CoreNodeVisitor {
 public:
  CSVNodeVisitor(std::string directory, std::shared_ptr<CSVFile> file);
  virtual ~CSVNodeVisitor() = default;

  void write(qmNode& node);

  void visit(qmNodeNone& node) override;
  void visit(qmData<CoreString>& node) override;
  void visit(qmData<std::string>& node) override;
  void visit(qmData<CoreInteger>& node) override;
  void visit(qmData<Slot4Value>& node) override;
  void visit(qmData<qmDemodSample>& node) override;
  void visit(qmData<qmAuxInSample>& node) override;
  void visit(qmData<qmDioSample>& node) override;
  void visit(qmData<CoreDouble>& node) override;
  void visit(qmData<CoreComplex>& node) override;
  void visit(qmData<qmPwaWave>& node) override;
  void visit(qmData<qmScopeWave>& node) override;
  void visit(qmData<qmTreeChanged>& node) override;
  void visit(qmData<CoreSweeperWave>& node) override;
  void visit(qmData<CoreSpectrumWave>& node) override;
  void visit(qmData<CoreAdvisorWave>& node) override;
  void visit(qmData<CoreAsyncReply>& node) override;
  void visit(qmData<CoreVectorData>& node) override;
  void visit(qmData<CoreImpedanceSample>& node) override;
  void visit(qmData<CoreCounterSample>& node) override;
  void visit(qmData<CoreTriggerSample>& node) override;

 private:
  std::string m_directory;
  std::shared_ptr<CSVFile> m_file;
};

}  // namespace quelmar
