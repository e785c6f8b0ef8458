#pragma once
// Test helper: an embedded interpreter with numpy, started once per test program,
// and a fixture whose checks are Python statements run against the converted
// objects, so every dtype, shape and value is judged by numpy itself.
#include "PyPrelude.h"

#include "DataChunk.h"
#include "EmbeddedPython.h"
#include "qmData.h"

#include <boost/python/numpy.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace test {

/// Runs convert, which must raise a Python error of the named type.
template <class Convert>
void expectPythonError(Convert convert, const std::string& typeName) {
  try {
    convert();
    ADD_FAILURE() << "no Python error raised";
  } catch (const boost::python::error_already_set&) {
    const std::string text = takePythonError();
    EXPECT_NE(text.find(typeName + ":"), std::string::npos) << text;
  }
}

class PythonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startPython(); }

  void SetUp() override {
    ns = boost::python::dict();
    ns["__builtins__"] = boost::python::import("builtins");
    run("import numpy as np\nimport collections");
  }

  /// Runs Python statements in ns; a Python error fails the test with its traceback.
  void run(const std::string& code) {
    try {
      boost::python::exec(code.c_str(), ns);
    } catch (const boost::python::error_already_set&) {
      ADD_FAILURE() << "Python:\n" << code << "\n" << takePythonError();
    }
  }

  boost::python::dict ns;
};

/// A node of record type T with one chunk per entry of chunks.
template <class T>
std::shared_ptr<qmData<T>> makeNode(bool timestamped, const std::vector<std::vector<T>>& chunks,
                                    bool chunkedOutput = false) {
  auto node = std::make_shared<qmData<T>>(timestamped);
  node->chunks().clear();
  for (const auto& samples : chunks) {
    auto chunk = makeDataChunk<T>();
    chunk->samples = samples;
    node->chunks().push_back(chunk);
  }
  node->setChunkedOutput(chunkedOutput);
  return node;
}

}  // namespace test
}  // namespace quelmar
