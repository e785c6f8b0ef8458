#pragma once
// Folders and files of the tests that read and write waveform files, sources and images:
// all below the test run's temporary home.
#include "TestSupport.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quelmar {
namespace test_folders {

/// test::tempHome()/group/name, emptied of what an earlier run left; made anew unless
/// create is false (for code that must make the folder itself).
inline std::string freshFolder(const std::string& group, const std::string& name, bool create = true) {
  const std::filesystem::path path = std::filesystem::path(test::tempHome()) / group / name;
  std::filesystem::remove_all(path);
  if (create) std::filesystem::create_directories(path);
  return path.string();
}

/// Writes content to path, making its folders; returns the path.
inline std::string writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

inline std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace test_folders
}  // namespace quelmar
