// Selection, preamble, entry texts and transaction statements of the command log.
#include "CommandLog.h"
#include "CoreConnection.h"
#include "FifoSupport.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace quelmar {
namespace {

// Replaces every date and time with T, so expected texts can contain the preamble exactly.
std::string withoutStamp(const std::string& text) {
  static const std::regex stamp("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(text, stamp, "T");
}

// Members are initialized in declaration order, so stream and last exist before log is built with
// references to them. The log writes entries to stream and keeps the text of its latest entry in
// last.
struct Log {
  std::ostringstream stream;
  std::string last;
  CommandLog log{stream, last};
  std::string text() const { return withoutStamp(stream.str()); }
};

// The mask starts at zero, so no code is selected and not even the preamble is written.
TEST(CommandLog, MaskZeroWritesNothing) {
  Log l;
  l.log.logSetDouble(LOG_SET_DOUBLE, "/dev1/x", 1);
  l.log.logPlain(LOG_SYNC);
  EXPECT_EQ(l.stream.str(), "");
}

TEST(CommandLog, SelectionByHighestBitAndPreambleOnce) {
  Log l;
  l.log.setMask(LOG_SET_DOUBLE);
  l.log.logSetInt(LOG_SET_INT, "/dev1/i", 3);
  EXPECT_EQ(l.stream.str(), "");  // not selected: no preamble either
  l.log.logSetDouble(LOG_SET_DOUBLE, "/dev1/x", 0.1);
  l.log.logSetDouble(LOG_SET_DOUBLE, "/dev1/x", 1.0 / 3);
  l.log.logTransactionBegin(LOG_TRANSACTION_BEGIN);  // shares no bit with the mask
  l.log.logPlain(LOG_TRANSACTION_END);
  EXPECT_EQ(l.text(), "# Log sequence recorded on T\n\nset /dev1/x 0.1\nset /dev1/x 0.333333333\n");
  EXPECT_EQ(l.last, "set /dev1/x 0.333333333");
}

// The net syntax prints the transaction begin and end codes as 1073741824 and 1073741825, that is
// 0x40000000 and 0x40000001. A mask of 0x40000000 therefore selects the end code. Telnet has no
// text for these codes in logPlain, so each prints as # unknown.
TEST(CommandLog, TransactionCodesShareOneBit) {
  Log l;
  l.log.setMask(0x40000000);
  l.log.logPlain(LOG_TRANSACTION_END);
  l.log.logPlain(0);  // code 0 passes without a mask test
  EXPECT_EQ(l.text(), "# Log sequence recorded on T\n\n# unknown\n# unknown\n");
}

// The suppressor raises the suppress depth for its scope, and any entry logged while the depth is
// above zero is dropped. When the scope ends, the depth is back at zero.
TEST(CommandLog, SuppressDepthSilences) {
  Log l;
  l.log.setMask(LOG_ALL);
  {
    CommandLogSuppressor quiet(l.log);
    l.log.logPlain(LOG_SYNC);
  }
  EXPECT_EQ(l.log.suppressDepth(), 0u);
  EXPECT_EQ(l.stream.str(), "");
}

TEST(CommandLog, EntryKindsInTelnet) {
  Log l;
  l.log.setMask(LOG_ALL);
  l.log.logSetInt(LOG_SET_INT, "/dev1/sigouts/0/on", 1);
  l.log.logPath(LOG_GET_DEMOD, "/dev1/demods/0/sample");
  l.log.logPathFlags(LOG_LISTNODES, "/dev1", 3);
  l.log.logPath(LOG_SUBSCRIBE, "/dev1/demods/0/sample");
  // The recording time comes first, padded and printed with nine decimals, then the timeout.
  l.log.logPoll(LOG_POLL, 200, 0.5);
  l.log.logPollEvent(LOG_POLL_EVENT, 10);
  l.log.logSetString(LOG_SET_STRING, "/dev1/x", "hello world");
  l.log.logSetComplex(LOG_SET_COMPLEX, "/dev1/z", 1, -2);
  l.log.logSetVector(LOG_SET_VECTOR, "/dev1/v", 5, 100);
  // INT64_MIN prints in full, so integer values are formatted as integers and not through a
  // double.
  l.log.logSetInt(LOG_SET_INT, "/dev1/big", -9223372036854775807LL - 1);
  // Flags of 0xFFFFFFFF print as 4.2949673e+09, which shows that list flags go through a
  // floating-point format.
  l.log.logPathFlags(LOG_LISTNODES, "/dev1", 0xFFFFFFFFu);
  EXPECT_EQ(l.text(),
            "# Log sequence recorded on T\n\n"
            "set /dev1/sigouts/0/on 1\n"
            "? /dev1/demods/0/sample\n"
            "ls /dev1 3\n"
            "subs /dev1/demods/0/sample\n"
            "# poll    0.500000000 200\n"
            "# pollEvent 10\n"
            "set /dev1/x hello world\n"
            "set /dev1/z 1 + -2i\n"
            "set /dev1/v vector_double_100\n"
            "set /dev1/big -9223372036854775808\n"
            "ls /dev1 4.2949673e+09\n");
}

// Type codes 1 and 6 name uint16 and char. Codes outside the known set, 7 and -1 included, give
// unknown. The count is appended in every case, zero too.
TEST(CommandLog, VectorDescriptions) {
  EXPECT_EQ(logVectorDescription(1, 4096), "vector_uint16_4096");
  EXPECT_EQ(logVectorDescription(6, 3), "vector_char_3");
  EXPECT_EQ(logVectorDescription(7, 3), "vector_unknown_3");
  EXPECT_EQ(logVectorDescription(-1, 0), "vector_unknown_0");
}

// In Python the whole transaction is one daq.set call with a list of [path, value] pairs. Each
// continuation line is indented to line up after "daq.set([", and bytes become a quoted string.
TEST(CommandLog, PythonTransactionIsOneStatement) {
  Log l;
  l.log.setMask(LOG_ALL);
  l.log.setStyle(LOG_STYLE_PYTHON);
  l.log.logTransactionBegin(LOG_TRANSACTION_BEGIN);
  l.log.logTransactionDouble(LOG_TRANSACTION_SET, "/dev1/a", 1);
  l.log.logTransactionInt(LOG_TRANSACTION_SET, "/dev1/b", 2);
  l.log.logSetBytes(LOG_TRANSACTION_SET, "/dev1/c", {'h', 'i'});
  l.log.logPlain(LOG_TRANSACTION_END);
  const std::string text = l.text();
  // Searching for the call skips the preamble, whose first line holds the stamp.
  const std::string body = text.substr(text.find("daq.set(["));
  EXPECT_EQ(body,
            "daq.set([['/dev1/a', 1], \n"
            "         ['/dev1/b', 2], \n"
            "         ['/dev1/c', 'hi']])\n");
}

// Pins the text each syntax gives for a transaction with a single element. Only Python has a
// statement for it. The others write their unknown-code text for begin and end, with the element
// between them and no line break before end.
TEST(CommandLog, OneElementTransactionsInEachSyntax) {
  struct Case {
    int32_t style;
    const char* expected;
  };
  const Case cases[] = {
      {LOG_STYLE_TELNET, "# unknown[/dev1/a 1]# unknown\n"},
      {LOG_STYLE_MATLAB,
       "% Unknown command code for qmDAQ('nnn'['/dev1/a', 1]% Unknown command code for qmDAQ('nnn');\n"},
      {LOG_STYLE_PYTHON, "daq.set([['/dev1/a', 1]])\n"},
      {LOG_STYLE_NET, "# Unknown command code 1073741824[\"/dev1/a\", 1]# Unknown command code 1073741825);\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    Log l;
    l.log.setStyle(c.style);
    l.log.setMask(LOG_ALL);
    // The first selected entry writes the preamble. Clearing the stream afterwards leaves only the
    // transaction text to compare.
    l.log.logPlain(LOG_SYNC);  // uses up the preamble
    l.stream.str("");
    l.log.logTransactionBegin(LOG_TRANSACTION_BEGIN);
    l.log.logTransactionInt(LOG_TRANSACTION_SET, "/dev1/a", 1);
    l.log.logPlain(LOG_TRANSACTION_END);
    EXPECT_EQ(l.stream.str(), c.expected);
  }
}

// A bad stream is skipped before formatting, so last stays empty. A failed stream still gets the
// entry formatted into last, but the stream drops the text.
TEST(CommandLog, BadStreamIsSkippedFailedStreamDrops) {
  Log l;
  l.log.setMask(LOG_ALL);
  l.stream.setstate(std::ios::badbit);
  l.log.logPlain(LOG_SYNC);
  EXPECT_EQ(l.last, "");
  Log f;
  f.log.setMask(LOG_ALL);
  f.stream.setstate(std::ios::failbit);
  f.log.logPlain(LOG_SYNC);
  EXPECT_EQ(f.last, "# sync");  // formatted, then dropped by the stream
  EXPECT_EQ(f.stream.str(), "");
}

// logOn and logOff live on the connection; no server is needed for them.
std::string readFile(const std::string& name) {
  // Reads the whole file and replaces the stamps, so it can be compared with the expected log
  // text.
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  return withoutStamp(text.str());
}

// A second logOn while logging keeps the first file and changes only the mask. After logOff the
// next logOn opens the new file. That file gets no preamble, because this connection's log has
// already written one.
TEST(CommandLog, LogOnTwiceKeepsFirstFileAndLogOffDiscards) {
  const std::string first = test::tempHome() + "/first.log";
  const std::string second = test::tempHome() + "/second.log";
  // Nothing listens on port 1, so commands that need a session throw. Logging happens before the
  // session is asked, which is why they still leave entries.
  CoreConnection connection("127.0.0.1", 1, QM_API_V6);
  connection.update();  // closed session: nothing happens, nothing is logged
  connection.logOn(LOG_ALL, first);
  connection.logOn(LOG_SYNC, second);  // only the mask changes
  EXPECT_ANY_THROW(connection.sync());  // logged, then refused by the closed session
  // echoDevice is not in the LOG_SYNC mask, so it throws without leaving an entry.
  EXPECT_ANY_THROW(connection.echoDevice("dev1"));  // not in the mask
  connection.logOff();
  // With logging off, this sync reaches neither file.
  EXPECT_ANY_THROW(connection.sync());  // discarded
  connection.logOn(LOG_ALL, second);
  EXPECT_ANY_THROW(connection.sync());
  connection.logOff();
  EXPECT_EQ(readFile(first), "# Log sequence recorded on T\n\n# sync\n");
  EXPECT_EQ(readFile(second), "# sync\n");
}

// Each path that cannot be opened throws "Cannot open log file. " with the reason appended.
// expectNoWaitOn makes sure the call returns without blocking on the path.
TEST(CommandLog, LogOnRefusesAFileItCannotOpenAndSaysWhy) {
  CoreConnection connection("127.0.0.1", 1, QM_API_V6);
  // A FIFO no program reads from used to hold the caller (and Python's lock) for ever.
  const std::string fifo = test::tempHome() + "/log.fifo";
  test::makeFifo(fifo);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {{"/nonexistent-folder/x.log", "No such file or directory"},
               {test::tempHome(), "Is a directory"},
               {fifo, "Is a FIFO that no program reads from"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test::expectNoWaitOn(c.path, [&] {
      test::expectThrowWith<QMException>([&] { connection.logOn(LOG_ALL, c.path); },
                                         std::string("Cannot open log file. ") + c.reason + ".");
    });
  }
  // No file counts as open, so the next logOn opens its own.
  const std::string name = test::tempHome() + "/after.log";
  connection.logOn(LOG_SYNC, name);
  EXPECT_ANY_THROW(connection.sync());
  connection.logOff();
  EXPECT_EQ(readFile(name), "# Log sequence recorded on T\n\n# sync\n");
}

TEST(CommandLog, AFifoWithAReaderTakesTheLog) {
  const std::string fifo = test::tempHome() + "/read.fifo";
  test::makeFifo(fifo);
  // O_NONBLOCK lets this open return without a writer. Once a reader is open, the connection's
  // open for writing does not wait.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  CoreConnection connection("127.0.0.1", 1, QM_API_V6);
  connection.logOn(LOG_SYNC, fifo);
  EXPECT_ANY_THROW(connection.sync());
  connection.logOff();
  char text[256] = {};
  // A single read of up to 256 bytes is enough for the short log, which is already in the FIFO
  // when logOff returns.
  const ssize_t got = ::read(reader, text, sizeof text);
  ::close(reader);
  ASSERT_GT(got, 0);
  EXPECT_EQ(withoutStamp(std::string(text, static_cast<std::size_t>(got))),
            "# Log sequence recorded on T\n\n# sync\n");
}

}  // namespace
}  // namespace quelmar
