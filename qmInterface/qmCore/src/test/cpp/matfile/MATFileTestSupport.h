#pragma once
// Helpers of the MAT file tests: nodes with chunks, elements and node trees written as
// files, and scipy.io.loadmat's view of them (one line per variable and field).
#include "CoreNodeTree.h"
#include "DataChunk.h"
#include "MATBase.h"
#include "MATFileHeader.h"
#include "MATInterface.h"
#include "MATScipyDump.h"
#include "MATStruct.h"
#include "MATVisitor.h"
#include "TestSupport.h"
#include "qmData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace test {

/// A node of kind T with one chunk per entry of chunks, oldest first.
template <class T>
std::shared_ptr<qmData<T>> makeMatNode(const std::vector<std::vector<T>>& chunks, bool chunkedOutput = false,
                                       bool timestamped = true) {
  auto node = std::make_shared<qmData<T>>(timestamped);
  for (const auto& samples : chunks) {
    node->chunks().push_back(makeDataChunk<T>());
    node->chunks().back()->samples = samples;
  }
  node->setChunkedOutput(chunkedOutput);
  return node;
}

/// A fresh path for a test file under the temporary HOME.
inline std::string matTestPath(const std::string& name) {
  static int counter = 0;
  return tempHome() + "/" + name + "_" + std::to_string(++counter) + ".mat";
}

/// Writes the root as a whole file: names cleared, counts set, header, elements.
inline void writeMatFile(const std::string& path, MATBase& root) {
  clearNestedNames(root, 0);
  updateTagSizes(root);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << matFileHeader();
  root.write(file);
  ASSERT_TRUE(file.good()) << path;
}

/// scipy's lines for a file; a failing load fails the test with scipy's output.
inline std::vector<std::string> scipyLines(const std::string& path) {
  const ScipyDump dump = scipyDumpMat(path);
  EXPECT_EQ(dump.status, 0) << dump.output;
  return dump.lines;
}

/// Top-level variables of a file, in file order.
using MatVariables = std::vector<std::pair<std::string, MATBase::Ptr_t>>;

/// Writes the elements as the top-level variables of a file, the way the file writer
/// lays out a 1 x 1 root; returns the file's path (a fresh one per call).
inline std::string writeMatVariables(const MatVariables& variables, const std::string& name = "elements") {
  std::vector<std::string> names;
  for (const auto& variable : variables) names.push_back(variable.first);
  auto root = std::make_shared<MATStruct>("", 1, 1, names);
  for (std::size_t i = 0; i < variables.size(); ++i) root->setField(0, 0, i, variables[i].second);
  const std::string path = matTestPath(name);
  writeMatFile(path, *root);
  return path;
}

/// The variables' file as scipy reads it.
inline ScipyDump dumpMatVariables(const MatVariables& variables, const std::string& name = "elements") {
  return scipyDumpMat(writeMatVariables(variables, name));
}

/// The element as the one variable `name` of a file, as scipy reads it.
inline std::vector<std::string> scipyLinesOf(const MATBase::Ptr_t& element, const std::string& name = "v") {
  return scipyLines(writeMatVariables({{name, element}}, "element"));
}

/// Several elements as the variables of one file (one scipy run), scipy's lines grouped
/// by variable name.
inline std::map<std::string, std::vector<std::string>> scipyLinesByVariable(const MatVariables& variables) {
  std::map<std::string, std::vector<std::string>> grouped;
  for (const auto& line : scipyLines(writeMatVariables(variables))) {
    grouped[line.substr(0, line.find_first_of("[{ "))].push_back(line);
  }
  return grouped;
}

/// The file of a node tree as the writer's element tree makes it, as scipy reads it.
inline std::vector<std::string> scipyLinesOf(const CoreNodeTree& tree) {
  const MATBase::Ptr_t root = MATInterface(tree).element();
  const std::string path = matTestPath("tree");
  writeMatFile(path, *root);
  return scipyLines(path);
}

/// The element the MAT writer makes of one node.
inline MATBase::Ptr_t matElementOf(qmNode& node) {
  MATVisitor visitor;
  return visitor.convert(node);
}

/// The lines without the 25 fields inside every chunk-header struct (the header's own
/// line stays), for tests about the rest of a chunk.
inline std::vector<std::string> withoutHeaderFields(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    if (line.find(".header[") == std::string::npos) kept.push_back(line);
  }
  return kept;
}

/// The top-level variables of a file in file order (scipy.io.whosmat): name, shape, class.
inline std::vector<std::string> scipyVariables(const std::string& path) {
  const auto result = runPython("import scipy.io\nfor name, shape, cls in scipy.io.whosmat(" + pyString(path) +
                                "):\n    print(name, shape, cls)\n");
  EXPECT_EQ(result.second, 0) << result.first;
  std::vector<std::string> lines;
  std::string line;
  for (const char c : result.first) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

}  // namespace test
}  // namespace quelmar
