#pragma once
// The HDF5 saver's visitor: in the collect pass a node reports the created time stamps
// of its chunks; in a write pass it writes at most one chunk into its group.
#include "NodeVisitorAdapter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

class HDF5FileCreator;
class qmNode;

/// Node path to one number per chunk of the node, in list order.
using HDF5ChunkNumbers = std::map<std::string, std::vector<uint64_t>>;

/// Made on the save thread for one node and one pass, then dropped. Failures of the
/// writers and the creator pass through run() unchanged.
class HDF5CoreNodeVisitor : private NodeVisitorAdapter<HDF5CoreNodeVisitor> {
 public:
  /// The collect pass: reports into createdTimestamps().
  explicit HDF5CoreNodeVisitor(std::string nodePath);
  /// A write pass writing chunk number chunkNumber; chunkNumbers must outlive the visitor.
  HDF5CoreNodeVisitor(std::string nodePath, std::shared_ptr<HDF5FileCreator> fileCreator,
                      const HDF5ChunkNumbers& chunkNumbers, uint64_t chunkNumber);
  // Out of line: the handler templates live in the .cpp, so only it emits the vtables.
  virtual ~HDF5CoreNodeVisitor();
  HDF5CoreNodeVisitor(const HDF5CoreNodeVisitor&) = delete;
  HDF5CoreNodeVisitor& operator=(const HDF5CoreNodeVisitor&) = delete;

  /// Runs this visitor's pass over the node: the node dispatches to its visit. Not named
  /// visit, which would hide the adapter's visits of each node kind.
  void run(qmNode& node);
  const HDF5ChunkNumbers& createdTimestamps() const { return m_createdTimestamps; }

 private:
  friend class quelmar::NodeVisitorAccess;

  template <class T>
  void visitNode(qmData<T>& node);
  void visitNode(qmNodeNone& node);

  template <class T>
  void writeChunk(qmData<T>& node);

  std::string m_nodePath;
  std::shared_ptr<HDF5FileCreator> m_fileCreator;
  bool m_collectOnly;
  HDF5ChunkNumbers m_createdTimestamps;
  const HDF5ChunkNumbers* m_chunkNumbers = nullptr;
  uint64_t m_chunkNumber = 0;
};

}  // namespace quelmar
