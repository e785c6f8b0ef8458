#pragma once
// Files and /usr/bin/python3 for tests that let Python's libraries (csv, xml, numpy,
// scipy) check what the library wrote, independently of the library's own readers.
#include "TestSupport.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace quelmar {
namespace test {

inline std::string readFile(const std::string& path) {
  std::ifstream input(path, std::ios::binary);
  std::ostringstream text;
  text << input.rdbuf();
  return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream output(path, std::ios::binary | std::ios::trunc);
  output << text;
}

/// Runs /usr/bin/python3 with the script; returns its standard output and the exit status.
inline std::pair<std::string, int> runPython(const std::string& script) {
  const std::string scriptPath = tempHome() + "/oracle.py";
  writeFile(scriptPath, script);
  FILE* pipe = ::popen(("/usr/bin/python3 " + scriptPath + " 2>&1").c_str(), "r");
  std::string output;
  if (pipe == nullptr) return {output, -1};
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {output, status};
}

inline std::string pyString(const std::string& text) {
  std::string literal = "bytes.fromhex('";
  static const char* hex = "0123456789abcdef";
  for (const unsigned char c : text) {
    literal += hex[c >> 4];
    literal += hex[c & 15];
  }
  return literal + "').decode('utf-8')";
}

}  // namespace test
}  // namespace quelmar
