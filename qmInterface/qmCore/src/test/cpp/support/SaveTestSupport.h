#pragma once
// Test helpers of the saving tests: node building, file reading, and Python's csv
// and XML modules as independent readers of what the writers produced.
#include "CoreNodeTree.h"
#include "PythonOracle.h"
#include "TestSupport.h"
#include "qmData.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quelmar {
namespace test {

/// A fresh folder under the temporary HOME.
inline std::string freshFolder(const std::string& name) {
  static int counter = 0;
  const std::string path = tempHome() + "/" + name + "_" + std::to_string(++counter);
  boost::filesystem::remove_all(path);
  boost::filesystem::create_directories(path);
  return path;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream input(text);
  std::string line;
  while (std::getline(input, line)) result.push_back(line);
  return result;
}

/// Sorted names of the entries of a folder.
inline std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  if (!boost::filesystem::exists(path)) return names;
  for (const auto& entry : boost::filesystem::directory_iterator(path)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using CsvRows = std::vector<std::vector<std::string>>;

/// The rows of CSV files as Python's csv module reads them with the separator (one
/// interpreter for all files).
inline std::vector<CsvRows> readCsvFilesWithPython(const std::vector<std::string>& paths,
                                                   const std::string& separator) {
  std::string list;
  for (const auto& path : paths) list += pyString(path) + ",";
  const std::string script =
      "import csv\n"
      "for path in [" + list + "]:\n"
      "    print('FILE')\n"
      "    with open(path, newline='') as f:\n"
      "        for row in csv.reader(f, delimiter=" + pyString(separator) + "):\n"
      "            print(len(row), *[c.encode().hex() or '-' for c in row])\n";
  const auto result = runPython(script);
  EXPECT_EQ(result.second, 0) << result.first;
  std::vector<CsvRows> files;
  for (const auto& line : lines(result.first)) {
    if (line == "FILE") {
      files.emplace_back();
      continue;
    }
    std::istringstream input(line);
    std::size_t count = 0;
    input >> count;
    std::vector<std::string> row;
    std::string cell;
    while (input >> cell) {
      std::string text;
      if (cell != "-") {
        for (std::size_t i = 0; i + 1 < cell.size(); i += 2) {
          text += static_cast<char>(std::stoi(cell.substr(i, 2), nullptr, 16));
        }
      }
      row.push_back(text);
    }
    EXPECT_EQ(row.size(), count) << line;
    if (!files.empty()) files.back().push_back(row);
  }
  EXPECT_EQ(files.size(), paths.size()) << result.first;
  files.resize(paths.size());
  return files;
}

inline CsvRows readCsvWithPython(const std::string& path, const std::string& separator) {
  return readCsvFilesWithPython({path}, separator).front();
}

/// A node of kind T with one chunk per entry of chunks.
template <class T>
std::shared_ptr<qmData<T>> makeNode(const std::vector<std::vector<T>>& chunks, bool chunkedOutput = false,
                                    bool timestamped = true) {
  auto node = std::make_shared<qmData<T>>(timestamped);
  for (const auto& samples : chunks) {
    node->grow(1);
    node->chunks().back()->samples = samples;
  }
  node->setChunkedOutput(chunkedOutput);
  return node;
}

}  // namespace test
}  // namespace quelmar
