#pragma once
// Helpers of the HDF5 saver's tests: nodes with chunks and stamps, saves of small trees
// and h5py's view of a whole file.
#include "CoreNodeTree.h"
#include "DataChunk.h"
#include "HDF5TestSupport.h"
#include "ResultWaveNodes.h"
#include "SampleNodes.h"
#include "SaveTestSupport.h"
#include "ValueNodes.h"
#include "WaveNodes.h"
#include "WriteNodeToHDF5.h"
#include "qmData.h"

#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace test {

/// A node of kind T with one chunk per entry of chunks, oldest first; chunk i gets the
/// created stamp stamps[i] (0 when stamps is shorter) and gridRows grid rows.
template <class T>
std::shared_ptr<qmData<T>> makeH5Node(const std::vector<std::vector<T>>& chunks,
                                      const std::vector<uint64_t>& stamps = {}, bool chunkedOutput = false,
                                      uint32_t gridRows = 0) {
  auto node = std::make_shared<qmData<T>>(true);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    node->chunks().push_back(makeDataChunk<T>());
    node->chunks().back()->samples = chunks[i];
    node->chunks().back()->header->createdtimestamp = i < stamps.size() ? stamps[i] : 0;
    node->chunks().back()->header->gridrows = gridRows;
  }
  node->setChunkedOutput(chunkedOutput);
  return node;
}

inline CoreDouble dbl(uint64_t timestamp, double value) {
  CoreDouble d;
  d.timestamp = timestamp;
  d.value = value;
  return d;
}

/// Saves the tree as save "run" index 0 under folder and returns the folder of the series.
inline std::string saveH5(const CoreNodeTree& tree, const std::string& folder, int autosave = 0,
                          int32_t chunkFileMode = 0, const std::string& name = "run") {
  WriteNodeToHDF5(folder, name, 0, "recorder", "VRZLI", autosave, chunkFileMode).write(tree);
  return folder + "/" + name + "_000";
}

/// Every object of the file in h5py's visiting order, shown as runH5py's show() does;
/// groups (but the root) that carry attributes get a line "<p> attrs <name>=<value> ...".
inline std::vector<std::string> h5Objects(const std::string& path) {
  const H5pyResult read = runH5py(path,
                                  "def visit(name, o):\n"
                                  "    show('/' + name)\n"
                                  "    if isinstance(o, h5py.Group) and len(o.attrs):\n"
                                  "        print('/' + name, 'attrs', *[k + '=' + repr(o.attrs[k]) for k in "
                                  "sorted(o.attrs)])\n"
                                  "f.visititems(visit)\n");
  EXPECT_EQ(read.status, 0) << read.output;
  return read.lines;
}

/// The lines of h5Objects that start with prefix.
inline std::vector<std::string> h5ObjectsUnder(const std::string& path, const std::string& prefix) {
  std::vector<std::string> selected;
  for (const auto& line : h5Objects(path))
    if (line.rfind(prefix, 0) == 0) selected.push_back(line);
  return selected;
}

/// The lines without those of the compound records.
inline std::vector<std::string> withoutRecords(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const auto& line : lines)
    if (line.find("/chunkheader") == std::string::npos && line.find("/sweeperheader") == std::string::npos)
      kept.push_back(line);
  return kept;
}

/// The paths of the data sets in the file, in visiting order ("000/a/value").
inline std::vector<std::string> h5DataSetPaths(const std::string& path) {
  const H5pyResult read =
      runH5py(path, "f.visititems(lambda n, o: print(n) if isinstance(o, h5py.Dataset) else None)\n");
  EXPECT_EQ(read.status, 0) << read.output;
  return read.lines;
}

}  // namespace test
}  // namespace quelmar
