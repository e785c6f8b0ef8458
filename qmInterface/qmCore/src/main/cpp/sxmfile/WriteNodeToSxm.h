#pragma once
// The SXM saver's visitor: writes one scan image file per gridded chunk of a
// demodulator, double, scope or impedance node; every other kind gives no file.
#include "NodeVisitorAdapter.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quelmar {

class SxmFile;
class qmNode;
template <class T>
class qmDataChunk;

/// The most pixels per channel an image may have (8 GiB of values per channel); a
/// chunk whose grid states more is left out with an error.
constexpr uint64_t kSxmMaxImagePixels = uint64_t{1} << 31;

/// Made on the save thread for one node and dropped after it. Failures of the file
/// object (folder, open, write) pass through write() after the node's file is closed.
class WriteNodeToSxm final : private NodeVisitorAdapter<WriteNodeToSxm> {
 public:
  /// file must not be null; the visitor shares it with the saver.
  WriteNodeToSxm(std::string directory, std::shared_ptr<SxmFile> file);
  // Out of line: the handler templates live in the .cpp, so only it emits the vtable.
  ~WriteNodeToSxm();
  WriteNodeToSxm(const WriteNodeToSxm&) = delete;
  WriteNodeToSxm& operator=(const WriteNodeToSxm&) = delete;

  /// Writes every chunk of node that holds samples on a grid, each into a file of its own.
  void write(qmNode& node);

 private:
  friend class quelmar::NodeVisitorAccess;

  template <class T>
  void visitNode(qmData<T>& node);
  void visitNode(qmNodeNone& node);
  void visitNode(qmData<qmDemodSample>& node);
  void visitNode(qmData<CoreDouble>& node);
  void visitNode(qmData<qmScopeWave>& node);
  void visitNode(qmData<CoreImpedanceSample>& node);

  template <class T>
  void writeChunks(qmData<T>& node);

  /// Writes the images of a unidirectional grid straight from the samples, a band of rows
  /// (or of a wide row) at a time: the images are never held whole, so a grid stated far
  /// larger than its samples costs no memory.
  template <class T>
  void writeUnidirectional(const qmDataChunk<T>& chunk);

  // Fill the file's channel buffers from one chunk, each with at most the pixels that
  // the header states; the writer completes them with NaN.
  void fillUnidirectional(const qmDataChunk<qmScopeWave>& chunk);
  template <class T>
  void fillBidirectional(const qmDataChunk<T>& chunk);
  void fillBidirectional(const qmDataChunk<qmScopeWave>& chunk);

  std::string m_directory;
  std::shared_ptr<SxmFile> m_file;
};

}  // namespace quelmar
