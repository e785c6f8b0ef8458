#pragma once
// Writes one node of a CSV save: its chunks as data rows, one chunk header row per
// chunk of a node with chunked output, and the node's structure entry.
#include "NodeVisitorAdapter.h"

#include <memory>
#include <string>

namespace quelmar {

class CSVFile;

/// Made for one node by CSVSaveContext::writeNodes; lives for one write. File-system
/// errors propagate; the node's files are closed in every case.
class CSVNodeVisitor : public NodeVisitorAdapter<CSVNodeVisitor> {
 public:
  CSVNodeVisitor(std::string directory, std::shared_ptr<CSVFile> file);
  // Out of line: the handler templates live in the .cpp, so only it may emit the vtable.
  virtual ~CSVNodeVisitor();

  void write(qmNode& node);

 private:
  friend class quelmar::NodeVisitorAccess;

  /// Rows per sample or one file per wave, as the record kind is laid out.
  template <class T>
  void visitNode(qmData<T>& node);
  void visitNode(qmNodeNone& node);
  void visitNode(qmData<std::string>& node);
  void visitNode(qmData<Slot4Value>& node);
  void visitNode(qmData<qmScopeWave>& node);

  std::string m_directory;
  std::shared_ptr<CSVFile> m_file;
};

}  // namespace quelmar
