#pragma once
// The visitor that writes one node of a ZView save: sweeper waves and impedance
// samples become rows of the node's file; every other node kind is skipped.
#include "NodeVisitorAdapter.h"

#include <memory>
#include <string>

namespace quelmar {

class ZViewFile;
class qmNode;

/// Made by the ZView saver for one node, on the save thread, and dropped after it.
/// Failures of the file (template, open, local time) pass through write(); the node's
/// file is closed in any case. A data file whose writing failed throws QMException
/// "Writing ZView file <path> failed." once it is closed.
class WriteNodeToZView : private NodeVisitorAdapter<WriteNodeToZView> {
 public:
  WriteNodeToZView(std::string directory, std::shared_ptr<ZViewFile> file);
  // Out of line: the handlers live in the .cpp, so only it emits the vtables.
  virtual ~WriteNodeToZView();
  WriteNodeToZView(const WriteNodeToZView&) = delete;
  WriteNodeToZView& operator=(const WriteNodeToZView&) = delete;

  /// Writes the node's chunks into the file and closes it.
  void write(qmNode& node);

 private:
  friend class quelmar::NodeVisitorAccess;

  template <class Node>
  void visitNode(Node& node);
  void visitNode(qmData<CoreSweeperWave>& node);
  void visitNode(qmData<CoreImpedanceSample>& node);

  void writeSweeperChunks(qmData<CoreSweeperWave>& node);
  void writeImpedanceChunks(qmData<CoreImpedanceSample>& node);

  std::string m_directory;
  std::shared_ptr<ZViewFile> m_file;
};

}  // namespace quelmar
