// One scripted session against the fake server, logged in each syntax and compared
// with the golden files beside this test; the Python log must parse as Python.
#include "ConnectionTestSupport.h"
#include "SampleRecords.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace quelmar {
namespace {

// Golden files are read from the source folder, not from the build folder, so the expected logs
// sit beside this test.
const std::string kGoldenFolder = std::string(QM_SOURCE_FOLDER) + "/golden/";
/// A value with quotes, a line break and a backslash: it must stay a literal.
const std::string kNastyText = "it's \"quoted\"\nx'); import os; ('\\end";

// Calls most connection commands once in a fixed order and ignores their results, because only the
// log text they leave is compared. The same path is set first with plain text and then with
// kNastyText, so each syntax shows how it quotes and escapes a value.
void scriptedSession(CoreConnection& c) {
  c.setDouble("/qm/test/double", 0.1);
  c.setInt("/dev1000/sigouts/0/on", 1);
  c.setString("/qm/test/bytes", "hello world");
  c.setString("/qm/test/bytes", kNastyText);
  c.setComplex("/qm/test/complex", 1, -2);
  const std::vector<double> vector(100, 0.5);
  // Passes 100 doubles with type code 5. The log records only a description of the vector, such as
  // vector_double_100, and never its values.
  c.setVector("/qm/test/bytes", vector.data(), 5, vector.size());
  c.getDouble("/qm/test/double");
  c.getInt("/qm/test/integer");
  c.getSample("/dev1000/demods/0/sample");
  c.listNodes("/dev1000/demods/0", 3);
  c.subscribe("/dev1000/demods/0/rate");
  c.unsubscribe("/dev1000/demods/0/rate");
  c.getAsEvent("/dev1000/demods/0/rate");
  c.pollEvent(200);
  CoreNodeTree tree;
  c.poll(0.05, 20, tree, 0, 1);
  // The three transactional sets between begin and end give the log its transaction statement,
  // which Python writes as a single daq.set call.
  c.beginTransaction();
  c.transactionalSetDouble("/qm/test/double", 1.5);
  c.transactionalSetInt("/qm/test/integer", 2);
  c.transactionalSetByte("/qm/test/bytes", {'a', '\n', 'b'});
  c.endTransaction();
  // A backslash in the value checks that each syntax escapes it in its literal.
  std::string applied = "C:\\data";
  c.syncSetString("/qm/test/bytes", applied);
  c.sync();
  c.update();
}

// Each style gets a fresh fake server and its own log file, named by the style number, so the four
// logs share no state. The style is set after logOn, but before anything is logged, because the
// preamble is written only with the first selected entry.
std::string loggedSession(int32_t style) {
  test::ServerConnection s;
  const std::string file = test::tempHome() + "/session" + std::to_string(style) + ".log";
  s.connection->logOn(LOG_ALL, file);
  s.connection->setLogStyle(style);
  scriptedSession(*s.connection);
  s.connection->logOff();
  // The preamble holds the time of recording, which changes on every run. Replacing each date and
  // time with a fixed placeholder makes the log comparable byte for byte.
  static const std::regex stamp("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(test::readTextFile(file), stamp, "YYYY/MM/DD hh:mm:ss");
}

TEST(CommandLogSession, MatchesGoldenFiles) {
  // The order of these names follows the style numbers 0 to 3 that the loop passes to setLogStyle.
  const char* const names[] = {"session_telnet.txt", "session_matlab.txt", "session_python.txt",
                               "session_net.txt"};
  for (int32_t style = 0; style < 4; ++style) {
    SCOPED_TRACE(names[style]);
    const std::string actual = loggedSession(style);
    const std::string expected = test::readTextFile(kGoldenFolder + names[style]);
    // On a mismatch the actual log is saved under the temporary home and printed in the failure,
    // so it can be inspected or copied over the golden file.
    if (actual != expected) {
      const std::string saved = test::tempHome() + "/" + names[style];
      std::ofstream(saved, std::ios::binary) << actual;
      ADD_FAILURE() << "log differs from " << kGoldenFolder << names[style] << "; written to " << saved << "\n"
                    << actual;
    }
  }
}

TEST(CommandLogSession, PythonLogParsesAndKeepsValues) {
  const std::string log = test::tempHome() + "/python.log";
  std::ofstream(log, std::ios::binary) << loggedSession(LOG_STYLE_PYTHON);
  const std::string value = test::tempHome() + "/value.txt";
  // The expected value goes into its own file in binary, so the Python check compares exact bytes
  // and the value never passes through a command line.
  std::ofstream(value, std::ios::binary) << kNastyText;
  // Python's own parser is the oracle: the log is valid Python and the logged literal
  // reads back as exactly the value that was set.
  const std::string check = test::tempHome() + "/check.py";
  // The script parses the log, takes the second argument of every call whose function attribute is
  // setString, and evaluates each one as a literal. It exits 0 if the wanted text is among them
  // and 3 if it is not. A syntax error in the log makes ast.parse raise, so the exit code is
  // nonzero.
  std::ofstream(check) << "import ast, sys\n"
                          "tree = ast.parse(open(sys.argv[1], encoding='utf-8').read())\n"
                          "want = open(sys.argv[2], encoding='utf-8').read()\n"
                          "found = [ast.literal_eval(c.args[1]) for c in ast.walk(tree)\n"
                          "         if isinstance(c, ast.Call) and getattr(c.func, 'attr', '') == 'setString']\n"
                          "sys.exit(0 if want in found else 3)\n";
  // -B keeps Python from writing bytecode files next to the script.
  const std::string command = "/usr/bin/python3 -B " + check + " " + log + " " + value;
  // Any nonzero status fails the test, including one from a missing interpreter.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace quelmar
