// The four command-log syntaxes: command tables, quoting and the module texts.
#include "LogFormatter.h"
#include "CommandLog.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <regex>

namespace quelmar {
namespace {

// Each row is one command code and the exact text that command() must return for it in each of the
// four styles. The Python and .NET columns differ only for the demod and DIO samples.
struct CommandCase {
  uint32_t code;
  const char* telnet;
  const char* matlab;
  const char* python;
  const char* net;
};

// The undefined code 3 and the three transaction codes cover the fallbacks. Only Python knows the
// transaction codes: it opens with "daq.set([", closes with "]" and gives no prefix for each
// entry. .NET reports these codes in decimal, so LOG_TRANSACTION_BEGIN must come out as
// 1073741824.
const CommandCase kCommands[] = {
    {LOG_SET_DOUBLE, "set", "qmDAQ('setDouble'", "daq.setDouble(", "daq.setDouble("},
    {LOG_SYNC_SET_INT, "syncSet", "qmDAQ('syncSetInt'", "daq.syncSetInt(", "daq.syncSetInt("},
    {LOG_GET_DEMOD, "?", "qmDAQ('getSample'", "daq.getSample(", "daq.getDemodSample("},
    {LOG_GET_DIO, "?", "qmDAQ('getDIO'", "daq.getDIO(", "daq.getDIOSample("},
    {LOG_GET, "?", "qmDAQ('get'", "daq.get(", "daq.get("},
    {LOG_LISTNODES, "ls", "qmDAQ('listNodes'", "daq.listNodes(", "daq.listNodes("},
    {LOG_GET_AS_EVENT, "# getAsEvent", "qmDAQ('getAsEvent'", "daq.getAsEvent(", "daq.getAsEvent("},
    {LOG_POLL, "# poll", "qmDAQ('poll'", "daq.poll(", "daq.poll("},
    {LOG_ECHO_DEVICE, "# echoDevice", "qmDAQ('echoDevice'", "daq.echoDevice(", "daq.echoDevice("},
    {LOG_SET_VECTOR, "set", "qmDAQ('setVector'", "daq.setVector(", "daq.setVector("},
    {0x00000003, "# unknown", "% Unknown command code for qmDAQ('nnn'", "# Unknown command code 3",
     "# Unknown command code 3"},
    {LOG_TRANSACTION_BEGIN, "# unknown", "% Unknown command code for qmDAQ('nnn'", "daq.set([",
     "# Unknown command code 1073741824"},
    {LOG_TRANSACTION_END, "# unknown", "% Unknown command code for qmDAQ('nnn'", "]",
     "# Unknown command code 1073741825"},
    {LOG_TRANSACTION_SET, "# unknown", "% Unknown command code for qmDAQ('nnn'", "",
     "# Unknown command code 1073741826"},
};

// Every row goes to all four formatters. SCOPED_TRACE adds the code to any failure, so the row
// that failed can be found.
TEST(LogFormatter, CommandTables) {
  LogFormatter telnet(LOG_STYLE_TELNET);
  LogFormatter matlab(LOG_STYLE_MATLAB);
  LogFormatter python(LOG_STYLE_PYTHON);
  LogFormatter net(LOG_STYLE_NET);
  for (const auto& c : kCommands) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(telnet.command(c.code), c.telnet);
    EXPECT_EQ(matlab.command(c.code), c.matlab);
    EXPECT_EQ(python.command(c.code), c.python);
    EXPECT_EQ(net.command(c.code), c.net);
  }
}

struct QuoteCase {
  const char* name;
  std::string text;
  const char* telnet;
  const char* matlab;
  const char* python;
  const char* net;
};

const QuoteCase kQuotes[] = {
    {"plain path", "/dev1/x", "/dev1/x", "'/dev1/x'", "'/dev1/x'", "\"/dev1/x\""},
    {"spaces", "hello world", "hello world", "'hello world'", "'hello world'", "\"hello world\""},
    {"backslash", "C:\\data", "C:\\data", "'C:\\data'", "'C:\\\\data'", "\"C:\\\\data\""},
    {"apostrophe", "it's", "it's", "'it''s'", "'it\\'s'", "\"it's\""},
    {"double quote", "say \"hi\"", "say \"hi\"", "'say \"hi\"'", "'say \"hi\"'", "\"say \\\"hi\\\"\""},
    {"line feed", "a\nb", "a\\nb", "['a' char(10) 'b']", "'a\\nb'", "\"a\\nb\""},
    {"control only", std::string("\x01", 1), "\\x01", "[char(1)]", "'\\x01'", "\"\\u0001\""},
    {"injection", "x'); import os; ('", "x'); import os; ('", "'x''); import os; ('''",
     "'x\\'); import os; (\\''", "\"x'); import os; ('\""},
    {"empty", "", "", "''", "''", "\"\""},
    {"zero, return, tab and delete", std::string("\0\r\t\x7f", 4), "\\x00\\r\\t\\x7f",
     "[char(0) char(13) char(9) char(127)]", "'\\x00\\r\\t\\x7f'", "\"\\0\\r\\t\\u007f\""},
    {"both quotes and a backslash at once", "\\'\"", "\\'\"", "'\\''\"'", "'\\\\\\'\"'", "\"\\\\'\\\"\""},
    {"bytes above 127 stay as they are", "\xc3\xa9", "\xc3\xa9", "'\xc3\xa9'", "'\xc3\xa9'", "\"\xc3\xa9\""},
};

// The case name in SCOPED_TRACE identifies a failing value across the four expectations.
TEST(LogFormatter, QuotingKeepsValuesLiteral) {
  LogFormatter telnet(LOG_STYLE_TELNET);
  LogFormatter matlab(LOG_STYLE_MATLAB);
  LogFormatter python(LOG_STYLE_PYTHON);
  LogFormatter net(LOG_STYLE_NET);
  for (const auto& c : kQuotes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(telnet.quote(c.text), c.telnet);
    EXPECT_EQ(matlab.quote(c.text), c.matlab);
    EXPECT_EQ(python.quote(c.text), c.python);
    EXPECT_EQ(net.quote(c.text), c.net);
  }
}

// Only the imaginary unit changes between styles: i for telnet and MATLAB, j for Python, and a
// constructor for .NET. The MATLAB row shows that 0.1234567 must print as 0.123457, which is six
// significant digits.
TEST(LogFormatter, ComplexValues) {
  EXPECT_EQ(LogFormatter(LOG_STYLE_TELNET).complexValue(1, -2), "1 + -2i");
  EXPECT_EQ(LogFormatter(LOG_STYLE_MATLAB).complexValue(0.1234567, 2), "0.123457 + 2i");
  EXPECT_EQ(LogFormatter(LOG_STYLE_PYTHON).complexValue(1, 2), "1 + 2j");
  EXPECT_EQ(LogFormatter(LOG_STYLE_NET).complexValue(1, 2), "new Complex(1, 2)");
}

// Code 0x00080000 is not a module command, and each style has its own fallback for it. Python and
// .NET print the code in decimal, 524288. The handle name "h" appears in the result exactly as
// passed.
TEST(LogFormatter, ModuleCommands) {
  EXPECT_EQ(LogFormatter(LOG_STYLE_TELNET).moduleCommand(LOG_MODULE_READ, "h"), "# module read");
  EXPECT_EQ(LogFormatter(LOG_STYLE_TELNET).moduleCommand(0x00080000, "h"), "# module unknown");
  EXPECT_EQ(LogFormatter(LOG_STYLE_MATLAB).moduleCommand(LOG_MODULE_SET_COMPLEX, "h"), "qmDAQ('set', h");
  EXPECT_EQ(LogFormatter(LOG_STYLE_MATLAB).moduleCommand(0x00080000, "h"), "% Unknown command code for qmDAQ('nnn', h");
  EXPECT_EQ(LogFormatter(LOG_STYLE_PYTHON).moduleCommand(LOG_MODULE_SET_INT, "h"), "h.set(");
  EXPECT_EQ(LogFormatter(LOG_STYLE_PYTHON).moduleCommand(0x00080000, "h"), "# Unknown command code 524288");
  EXPECT_EQ(LogFormatter(LOG_STYLE_NET).moduleCommand(LOG_MODULE_SET_INT, "h"), "h.setDouble(");
  EXPECT_EQ(LogFormatter(LOG_STYLE_NET).moduleCommand(LOG_MODULE_PROGRESS, "h"), "h.progress(");
  EXPECT_EQ(LogFormatter(LOG_STYLE_NET).moduleCommand(0x00080000, "h"), "// Unknown command code 524288");
}

// The regex replaces the timestamp with T, so the expected text does not depend on the clock.
// moduleStart records the module it starts, and moduleReadLoop depends on that record. After
// trigger or zoomFFT, LOG_MODULE_EXECUTE gets a loop. After awgModule or multiDeviceSyncModule it
// gets none, and LOG_MODULE_START never gets one.
TEST(LogFormatter, ModuleStartAndReadLoop) {
  const std::regex stamp("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  LogFormatter python(LOG_STYLE_PYTHON);
  const std::string start = python.moduleStart("h", "trigger");
  EXPECT_EQ(std::regex_replace(start, stamp, "T"), "# Starting module trigger on T\nh = daq.record()");
  EXPECT_EQ(python.moduleReadLoop(LOG_MODULE_START), "");
  EXPECT_EQ(python.moduleReadLoop(LOG_MODULE_EXECUTE).substr(0, 13), "\n#result = 0\n");
  python.moduleStart("h", "awgModule");
  EXPECT_EQ(python.moduleReadLoop(LOG_MODULE_EXECUTE), "");

  LogFormatter matlab(LOG_STYLE_MATLAB);
  EXPECT_EQ(std::regex_replace(matlab.moduleStart("s", "sweep"), stamp, "T"),
            "% Starting module sweep on T\ns = qmDAQ('sweep');");
  // The MATLAB loop is emitted as commented-out lines ending with "%end". Inside the printf text
  // the percent sign is doubled and \n is escaped.
  const std::string loop = matlab.moduleReadLoop(LOG_MODULE_EXECUTE);
  EXPECT_NE(loop.find("  %fprintf('Progress %0.0f%%\\n', qmDAQ('progress', h) * 100);\n"), std::string::npos);
  EXPECT_EQ(loop.substr(loop.size() - 5), "\n%end");

  LogFormatter net(LOG_STYLE_NET);
  EXPECT_EQ(std::regex_replace(net.moduleStart("h", "zoomFFT"), stamp, "T"),
            "// Starting module zoomFFT on T\nh = daq.spectrum()");
  EXPECT_EQ(net.moduleReadLoop(LOG_MODULE_EXECUTE).substr(0, 26), "\n// while (!h.finished())\n");
  net.moduleStart("h", "multiDeviceSyncModule");
  EXPECT_EQ(net.moduleReadLoop(LOG_MODULE_EXECUTE), "");

  // Telnet writes no read loop, even after a module that gets one in other styles.
  LogFormatter telnet(LOG_STYLE_TELNET);
  telnet.moduleStart("h", "sweep");
  EXPECT_EQ(telnet.moduleReadLoop(LOG_MODULE_EXECUTE), "");
}

// An unknown name gives empty text and logs a warning, which LogCapture records. A known name
// comes back unchanged.
TEST(LogFormatter, UnknownModuleNameWarns) {
  test::LogCapture capture;
  EXPECT_EQ(moduleFactoryName("nosuch"), "");
  EXPECT_TRUE(capture.contains("Unknown module name for 'nosuch'."));
  EXPECT_EQ(moduleFactoryName("scopeModule"), "scopeModule");
}

// Style 7 is treated as unknown: makeLogFormatter warns and returns a telnet formatter. A valid
// style such as LOG_STYLE_NET is kept.
TEST(LogFormatter, UnknownStyleFallsBackToTelnet) {
  test::LogCapture capture;
  const auto formatter = makeLogFormatter(7);
  EXPECT_EQ(formatter->style(), LOG_STYLE_TELNET);
  EXPECT_TRUE(capture.contains("Unknown format type for logger. Will fall back to default."));
  EXPECT_EQ(makeLogFormatter(LOG_STYLE_NET)->style(), LOG_STYLE_NET);
}

}  // namespace
}  // namespace quelmar
