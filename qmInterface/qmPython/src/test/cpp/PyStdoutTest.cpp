// Help texts reach Python's sys.stdout in portions of at most 1000 bytes, never split
// inside a UTF-8 character, followed by one line break.
#include "PyStdout.h"

#include "PythonVisitorTestSupport.h"

#include <string>

namespace quelmar {
namespace test {
namespace {

class PyStdoutTest : public PythonTest {
 protected:
  void SetUp() override {
    PythonTest::SetUp();
    run("import sys\n"
        "class Recorder:\n"
        "    def __init__(self):\n"
        "        self.writes = []\n"
        "    def write(self, text):\n"
        "        self.writes.append(text)\n"
        "        return len(text)\n"
        "saved = sys.stdout\n"
        "recorder = Recorder()\n"
        "sys.stdout = recorder\n");
  }
  void TearDown() override { run("sys.stdout = saved"); }

  /// Lengths (in characters) of the recorded writes, as a Python list literal.
  std::string writeLengths() {
    run("lengths = repr([len(w) for w in recorder.writes])");
    return boost::python::extract<std::string>(ns["lengths"]);
  }
};

struct PortionCase {
  const char* name;
  std::string text;
  const char* lengths;
};

TEST_F(PyStdoutTest, WritesPortionsThenALineBreak) {
  const PortionCase cases[] = {
      {"empty text", "", "[1]"},
      {"short text", "abc", "[3, 1]"},
      {"exactly one portion", std::string(1000, 'a'), "[1000, 1]"},
      {"two and a half portions", std::string(2500, 'a'), "[1000, 1000, 500, 1]"},
      // 999 ASCII bytes, then a two-byte character across the 1000-byte limit.
      {"character on the limit", std::string(999, 'a') + "\xC3\xA4" + "b", "[999, 2, 1]"},
      // A four-byte character ending exactly at the limit stays whole.
      {"character ending at the limit", std::string(996, 'a') + "\xF0\x9F\x98\x80" + "b", "[997, 1, 1]"},
  };
  for (const PortionCase& c : cases) {
    SCOPED_TRACE(c.name);
    run("recorder.writes = []");
    python::writeToPythonStdout(c.text);
    EXPECT_EQ(writeLengths(), c.lengths);
    run("assert recorder.writes[-1] == '\\n'");
  }
}

TEST_F(PyStdoutTest, KeepsTheTextAndReplacesInvalidBytes) {
  python::writeToPythonStdout("gr\xC3\xBC\xC3\x9F" "e \xFF!");
  run("assert ''.join(recorder.writes) == 'gr\\u00fc\\u00dfe \\ufffd!\\n', recorder.writes");
}

TEST_F(PyStdoutTest, NulEndsOnlyItsOwnPortion) {
  std::string text = std::string(1000, 'a') + std::string(1000, 'b');
  text[3] = '\0';
  python::writeToPythonStdout(text);
  run("assert recorder.writes == ['aaa', 'b' * 1000, '\\n'], [len(w) for w in recorder.writes]");
}

TEST_F(PyStdoutTest, WriteErrorsAreDropped) {
  run("class Broken:\n"
      "    def write(self, text):\n"
      "        raise OSError('closed')\n"
      "sys.stdout = Broken()\n");
  python::writeToPythonStdout("lost");
  EXPECT_EQ(PyErr_Occurred(), nullptr);
}

}  // namespace
}  // namespace test
}  // namespace quelmar
