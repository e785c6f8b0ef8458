// Logging is set up once per process, so the cases run in this order when the whole
// executable runs: before the set-up, in forked children with their own set-up, then
// against this process's one set-up. Each case also passes when run alone.
#include "QMLog.h"

#include "TestSupport.h"

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quelmar {
namespace {

namespace fs = std::filesystem;
using logging::severity_level;

// Names derive from this prefix: the default folder /tmp/qmLogTestLog_<USER>, the probe file
// qmLogTestLog.log and log files qmLogTest_<yyyymmdd>_<nnnnn>.log.
const std::string kPrefix = "qmLogTest";
// Groups: 1 date and minute, 2 thread id in hex, 3 record line number, 4 severity name, 5 message;
// seconds and microseconds follow the minute uncaptured.
const boost::regex kFileLine(
    R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2})\.\d{2}\.\d{6} \[(0x[0-9a-f]+)\] \[(\d+)\] \[([a-z0-9]+)\] (.*)$)");
// Same fields without the date, so group 1 holds only hour and minute and the other group numbers
// stay as in file lines.
const boost::regex kConsoleLine(R"(^(\d{2}:\d{2})\.\d{2}\.\d{6} \[(0x[0-9a-f]+)\] \[(\d+)\] \[([a-z0-9]+)\] (.*)$)");

std::string user() {
  const char* value = std::getenv("USER");
  return value != nullptr ? value : "";
}

// With USER set to build this gives /tmp/qmLogTestLog_build.
fs::path defaultFolder() { return fs::path("/tmp") / (kPrefix + "Log_" + user()); }

// Local date and time of now in the given strftime format.
std::string localNow(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// One log file as read from its name: the eight-digit date as text and the five-digit counter as a
// number.
struct LogFile {
  fs::path path;
  std::string date;
  int counter;
};

// The log files of prefix in folder, ordered by counter.
std::vector<LogFile> logFiles(const fs::path& folder, const std::string& prefix) {
  // For kPrefix, qmLogTest_20200101_00041.log matches with date 20200101 and counter 41, while
  // qmLogTest_other_00099.log and the probe qmLogTestLog.log do not.
  const boost::regex name("^" + prefix + R"(_(\d{8})_(\d{5})\.log$)");
  std::vector<LogFile> files;
  std::error_code error;
  // The error_code overload turns a missing folder into an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    boost::smatch match;
    const std::string file = entry.path().filename().string();
    if (boost::regex_match(file, match, name)) {
      files.push_back({entry.path(), match[1], std::stoi(match[2])});
    }
  }
  // Sorted by counter, not name, since a later date can carry a lower counter (20200102_00007
  // against 20200101_00041); back() is the highest counter.
  std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) { return a.counter < b.counter; });
  return files;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of text that contain marker.
std::vector<std::string> linesWith(const std::string& text, const std::string& marker) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Plain substring search, so markers with < and # need no escaping; getline drops each line's
    // newline.
    if (line.find(marker) != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::string allLogText(const fs::path& folder) {
  std::string text;
  // Joins every file in counter order, so a record is found whichever file rotation put it in.
  for (const LogFile& file : logFiles(folder, kPrefix)) {
    text += readFile(file.path);
  }
  return text;
}

// A text no other case writes, so cases stay independent in one process.
std::string uniqueMarker(const std::string& name) {
  // The serial counts calls process-wide, so two markers never match even when built from the same
  // name.
  static int serial = 0;
  return "<" + name + "#" + std::to_string(++serial) + ">";
}

int g_evaluations = 0;
// Stream operands call this, so the counter shows whether QM_LOG evaluated them at all.
int countEvaluation() { return ++g_evaluations; }

std::string capturedStderr() {
  // Flushes clog first so text it still buffers lands in this capture rather than a later one.
  std::clog.flush();
  return testing::internal::GetCapturedStderr();
}

std::string capturedStdout() {
  std::cout.flush();
  return testing::internal::GetCapturedStdout();
}

// ---------------------------------------------------------------------------------

TEST(LogBeforeSetup, DropsRecordsUnevaluatedAndKnowsNoDirectory) {
  // A set-up cannot be undone within a process, so this case only checks anything when it runs
  // first or alone.
  if (isLoggingEnabled()) {
    GTEST_SKIP() << "logging was already set up by an earlier case in this process";
  }
  EXPECT_TRUE(getLogDirectory().empty());
  // Before set-up even status, the highest severity, is refused, so every QM_LOG skips its body.
  EXPECT_FALSE(logging::shouldLog(logging::status));
  g_evaluations = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The macro's for-loop condition is false, so neither the RecordStream nor countEvaluation runs.
  QM_LOG(logging::fatal) << "before set-up " << countEvaluation();
  QM_LOG(logging::status) << "before set-up " << countEvaluation();
  logging::writeRecord(logging::status, "written directly before set-up");
  EXPECT_EQ(capturedStderr(), "");
  EXPECT_EQ(capturedStdout(), "");
  EXPECT_EQ(g_evaluations, 0);
  // Only a set-up with file logging may create the default folder.
  EXPECT_FALSE(fs::exists(defaultFolder()));
}

// ---------------------------------------------------------------------------------
// Set-ups in forked children: each has its own once-per-process set-up. Death-test
// suites run before all others, so the parent has not set up logging yet.

using LogSetupDeathTest = ::testing::Test;

// Reports a failed expectation of a child on stderr and ends it with code 1.
void childCheck(bool condition, const std::string& what) {
  if (!condition) {
    std::cerr << "child check failed: " << what << std::endl;
    // std::_Exit skips atexit handlers and static destructors, so only the exit code reports to
    // EXPECT_EXIT.
    std::_Exit(1);
  }
}

void childContinuesCounter(const std::string& childUser) {
  ::setenv("USER", childUser.c_str(), 1);
  const fs::path folder = defaultFolder();
  fs::create_directories(folder);
  // Counter 41 on an earlier date, 7 on a later one: the new file must take 42, one past the
  // highest counter whatever the dates.
  for (const char* earlier : {"qmLogTest_20200101_00041.log", "qmLogTest_20200102_00007.log"}) {
    std::ofstream(folder / earlier) << "earlier run\n";
  }
  // Off the pattern, so its 00099 must not raise the counter.
  std::ofstream(folder / "qmLogTest_other_00099.log") << "not a log file of the pattern\n";

  testing::internal::CaptureStdout();
  const bool ok = initLogging(kPrefix);
  const std::string announced = capturedStdout();
  // Dates before and after the record bracket the new file's date, so a run across midnight still
  // passes.
  const std::string before = localNow("%Y%m%d");
  QM_LOG(logging::warning) << "after earlier runs";
  const std::string after = localNow("%Y%m%d");

  const auto files = logFiles(folder, kPrefix);
  childCheck(ok, "initLogging returned false");
  childCheck(announced == "Will log to directory '" + folder.string() + "'\n", "announcement: " + announced);
  // Three files: the two earlier ones and the new one; other_00099 is not counted.
  childCheck(files.size() == 3 && files.back().counter == 42, "the new file continues after 00041");
  childCheck(files.back().date == before || files.back().date == after, "date of " + files.back().path.string());
  childCheck(linesWith(readFile(files.back().path), "after earlier runs").size() == 1, "record in the new file");
  std::_Exit(0);
}

TEST_F(LogSetupDeathTest, CounterContinuesAfterHighestEarlierFile) {
  if (isLoggingEnabled()) {
    GTEST_SKIP() << "a forked child would inherit this process's set-up";
  }
  // The parent removes this folder afterwards, as the child exits without cleanup.
  const std::string childUser = user() + "_resume";
  EXPECT_EXIT(childContinuesCounter(childUser), ::testing::ExitedWithCode(0), "");
  std::error_code ignored;
  fs::remove_all(fs::path("/tmp") / (kPrefix + "Log_" + childUser), ignored);
}

void childFallsBackToWorkingDirectory(const fs::path& blocker) {
  // The fallback folder goes into the working directory, so the child first moves into the tests'
  // temporary home.
  childCheck(::chdir(test::tempHome().c_str()) == 0, "chdir");
  testing::internal::CaptureStdout();
  const bool ok = initLogging(kPrefix);
  const std::string announced = capturedStdout();
  QM_LOG(logging::error) << "logged beside the working directory";

  // The fallback folder is the prefix plus Log, with no user suffix.
  const fs::path local = fs::path(test::tempHome()) / (kPrefix + "Log");
  const auto files = logFiles(local, kPrefix);
  std::error_code ignored;
  fs::remove(blocker, ignored);
  childCheck(ok, "initLogging returned false");
  // getLogDirectory still names the blocked /tmp path, though the files go to the fallback.
  childCheck(getLogDirectory() == blocker.string(), "getLogDirectory keeps the first choice");
  childCheck(announced == "Will log to directory '" + local.string() + "'\n", "announcement: " + announced);
  childCheck(fs::is_regular_file(local / (kPrefix + "Log.log")), "probe file");
  // In an empty folder the first file takes counter 0.
  childCheck(files.size() == 1 && files[0].counter == 0, "one log file 00000");
  childCheck(linesWith(readFile(files[0].path), "logged beside the working directory").size() == 1, "record");
  std::_Exit(0);
}

TEST_F(LogSetupDeathTest, FallsBackToWorkingDirectoryWhenTmpFolderCannotBeMade) {
  if (isLoggingEnabled()) {
    GTEST_SKIP() << "a forked child would inherit this process's set-up";
  }
  const std::string childUser = user() + "_blocked";
  const fs::path blocker = fs::path("/tmp") / (kPrefix + "Log_" + childUser);
  // A regular file at the folder's path makes creating the folder fail.
  std::ofstream(blocker) << "a file where the log folder should go\n";
  // EXPECT_EXIT matches this as a regex against the child's stderr, hence the escaped full stops;
  // the path appears in double quotes inside single ones.
  const std::string warning = "Warning: Could not create directory '\"" + blocker.string() +
                              "\"'\\. Will try to log into the local directory\\.";
  // USER is set inside the child, so the parent's environment is untouched.
  EXPECT_EXIT(
      {
        ::setenv("USER", childUser.c_str(), 1);
        childFallsBackToWorkingDirectory(blocker);
      },
      ::testing::ExitedWithCode(0), warning);
  std::error_code ignored;
  fs::remove(blocker, ignored);
  fs::remove_all(fs::path(test::tempHome()) / (kPrefix + "Log"), ignored);
}

// ---------------------------------------------------------------------------------
// This process's set-up: file and console sinks in /tmp/<prefix>Log_<USER>.

void removeLogFolder() {
  std::error_code ignored;
  fs::remove_all(defaultFolder(), ignored);
}

class LogSetup : public ::testing::Test {
 protected:
  // Runs once before the suite's cases: sets logging up for the whole process and keeps what
  // set-up and the first record printed, so each case can check them alone.
  static void SetUpTestSuite() {
    // Registered before the set-up registers its shutdown, so it runs after the file
    // sink has closed its file: nothing recreates the folder afterwards.
    std::atexit(&removeLogFolder);
    // Captures both streams so cases can check the announcement on stdout and an empty stderr.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    s_initResult = initLogging(kPrefix);
    s_initStdout = capturedStdout();
    s_initStderr = capturedStderr();

    testing::internal::CaptureStderr();
    s_dateBefore = localNow("%Y%m%d");
    QM_LOG(logging::warning) << kFirstRecord;
    s_dateAfter = localNow("%Y%m%d");
    s_firstConsole = capturedStderr();
  }

  // Resetting to warning, the initial threshold, keeps each case independent of the order before
  // it.
  void TearDown() override { setLogLevel(logging::warning); }

  // Severity name and "Line #" of the file lines with marker; checks the format.
  struct Parsed {
    std::string severity;
    unsigned long line;
    std::string threadId;
    std::string message;
  };
  // A line failing the format records a test failure and is skipped.
  static std::vector<Parsed> parse(const std::vector<std::string>& lines, const boost::regex& format) {
    std::vector<Parsed> parsed;
    for (const std::string& line : lines) {
      boost::smatch match;
      EXPECT_TRUE(boost::regex_match(line, match, format)) << "line '" << line << "'";
      if (match.empty()) {
        continue;
      }
      // Parsed order: severity from group 4, line number 3, thread id 2, message 5.
      parsed.push_back({match[4], std::stoul(match[3]), match[2], match[5]});
    }
    return parsed;
  }

  static inline const std::string kFirstRecord = "first record of the process";
  static inline bool s_initResult = false;
  static inline std::string s_initStdout;
  static inline std::string s_initStderr;
  static inline std::string s_firstConsole;
  // Local dates around the first record, which opens the first file.
  static inline std::string s_dateBefore;
  static inline std::string s_dateAfter;
};

TEST_F(LogSetup, CreatesUserFolderWithProbeFileAndFirstLogFile) {
  EXPECT_TRUE(s_initResult);
  EXPECT_TRUE(isLoggingEnabled());
  EXPECT_EQ(s_initStdout, "Will log to directory '" + defaultFolder().string() + "'\n");
  EXPECT_EQ(s_initStderr, "");
  EXPECT_EQ(getLogDirectory(), defaultFolder().string());
  EXPECT_TRUE(fs::is_directory(defaultFolder()));
  const fs::path probe = defaultFolder() / (kPrefix + "Log.log");
  ASSERT_TRUE(fs::is_regular_file(probe));
  EXPECT_EQ(fs::file_size(probe), 0u);

  const auto files = logFiles(defaultFolder(), kPrefix);
  ASSERT_FALSE(files.empty());
  // In the fresh folder the first file has counter 0 and the first record's date.
  EXPECT_EQ(files.front().counter, 0);
  EXPECT_TRUE(files.front().date == s_dateBefore || files.front().date == s_dateAfter) << files.front().date;
}

TEST_F(LogSetup, FirstRecordIsLineOneOnConsoleAndInFile) {
  const auto inFile = parse(linesWith(allLogText(defaultFolder()), kFirstRecord), kFileLine);
  const auto onConsole = parse(linesWith(s_firstConsole, kFirstRecord), kConsoleLine);
  ASSERT_EQ(inFile.size(), 1u);
  ASSERT_EQ(onConsole.size(), 1u);
  // Numbering starts at 1 with the first record, and console and file share it.
  EXPECT_EQ(inFile[0].line, 1u);
  EXPECT_EQ(onConsole[0].line, 1u);
  EXPECT_EQ(inFile[0].severity, "warning");
  EXPECT_EQ(inFile[0].message, kFirstRecord);
}

TEST_F(LogSetup, LinesHaveExactFormatNamesAndConsecutiveNumbers) {
  // Threshold 0 lets every level through; TearDown restores warning.
  setLogLevel(0);
  const std::string marker = uniqueMarker("format");
  const std::string minuteBefore = localNow("%Y-%m-%d %H:%M");
  testing::internal::CaptureStderr();
  // Level 7 is past status: at threshold 0 it is written and its name prints as the number 7.
  for (int32_t level = 0; level <= 7; ++level) {
    QM_LOG(static_cast<severity_level>(level)) << marker << " level " << level;
  }
  // Joined at once, so its record follows the eight others with a different thread id.
  std::thread([&] { QM_LOG(logging::error) << marker << " other thread"; }).join();
  const std::string console = capturedStderr();
  const std::string minuteAfter = localNow("%Y-%m-%d %H:%M");

  const auto inFile = parse(linesWith(allLogText(defaultFolder()), marker), kFileLine);
  const auto onConsole = parse(linesWith(console, marker), kConsoleLine);
  const char* const kNames[] = {"trace", "info", "debug", "warning", "error", "fatal", "status", "7", "error"};
  ASSERT_EQ(inFile.size(), 9u);
  ASSERT_EQ(onConsole.size(), 9u);
  for (std::size_t i = 0; i < inFile.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(inFile[i].severity, kNames[i]);
    // Consecutive because nothing else logs between these nine records.
    EXPECT_EQ(inFile[i].line, inFile[0].line + i);
    EXPECT_EQ(onConsole[i].line, inFile[i].line);
    EXPECT_EQ(onConsole[i].threadId, inFile[i].threadId);
    EXPECT_EQ(inFile[i].message, i < 8 ? marker + " level " + std::to_string(i) : marker + " other thread");
  }
  EXPECT_EQ(inFile[0].threadId, inFile[7].threadId);
  EXPECT_NE(inFile[0].threadId, inFile[8].threadId);

  // Local time: the date and minute of the first line are those of now.
  boost::smatch match;
  const std::string firstLine = linesWith(allLogText(defaultFolder()), marker).front();
  ASSERT_TRUE(boost::regex_match(firstLine, match, kFileLine));
  // The minutes before and after bracket the first line's time across one minute change.
  EXPECT_TRUE(match[1] == minuteBefore || match[1] == minuteAfter) << firstLine;
  const std::string consoleFirst = linesWith(console, marker).front();
  // The console line starts with HH:MM; in the file it follows the date and a space, 11
  // characters.
  EXPECT_EQ(consoleFirst.substr(0, 5), firstLine.substr(11, 5));
}

TEST_F(LogSetup, SecondSetUpChangesNothing) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Still returns true but, as checked below, adds no sink, folder or announcement.
  EXPECT_TRUE(initLogging(kPrefix));
  EXPECT_TRUE(setupLogging("otherPrefix", test::tempHome() + "/elsewhere", true));
  const std::string marker = uniqueMarker("once");
  QM_LOG(logging::error) << marker;
  const std::string console = capturedStderr();
  EXPECT_EQ(capturedStdout(), "");

  ASSERT_EQ(linesWith(console, marker).size(), 1u) << console;
  // Exactly one console line, so no second console sink was added.
  EXPECT_EQ(console, linesWith(console, marker).front() + "\n");
  EXPECT_EQ(linesWith(allLogText(defaultFolder()), marker).size(), 1u);
  EXPECT_EQ(getLogDirectory(), defaultFolder().string());
  EXPECT_FALSE(fs::exists(test::tempHome() + "/elsewhere"));
}

TEST_F(LogSetup, ThresholdSelectsSeveritiesAtMostSix) {
  struct Case {
    const char* name;
    uint64_t requested;
    uint64_t set;
  };
  // -1 as uint64_t is 2^64-1, which setLogLevel caps at 6 like 9.
  const Case kCases[] = {
      {"everything", 0, 0},
      {"initial warning", 3, 3},
      {"only status", 6, 6},
      {"nine is capped", 9, 6},
      {"negative through unsigned", static_cast<uint64_t>(-1), 6},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(setLogLevel(c.requested), c.set);
    EXPECT_EQ(getLogLevel(), static_cast<int32_t>(c.set));
    const std::string viaMacro = uniqueMarker("macro");
    const std::string direct = uniqueMarker("direct");
    testing::internal::CaptureStderr();
    for (int32_t level = 0; level <= 6; ++level) {
      const auto severity = static_cast<severity_level>(level);
      // At threshold 3, levels 0 to 2 are refused and 3 to 6 allowed.
      EXPECT_EQ(logging::shouldLog(severity), level >= static_cast<int32_t>(c.set));
      QM_LOG(severity) << viaMacro;
      // Bypasses the macro's test, so the sink filters alone decide.
      logging::writeRecord(severity, direct);
    }
    const std::string console = capturedStderr();
    const std::string text = allLogText(defaultFolder());
    for (const std::string& marker : {viaMacro, direct}) {
      std::vector<std::string> names;
      for (const Parsed& p : parse(linesWith(text, marker), kFileLine)) {
        names.push_back(p.severity);
      }
      const std::vector<std::string> all = {"trace", "info", "debug", "warning", "error", "fatal", "status"};
      // The expected names are the tail from the threshold on, for example warning to status at 3;
      // direct writes must match too, so the sinks filter as well.
      EXPECT_EQ(names, std::vector<std::string>(all.begin() + static_cast<long>(c.set), all.end())) << marker;
      EXPECT_EQ(linesWith(console, marker).size(), names.size()) << marker;
    }
  }
}

TEST_F(LogSetup, FilteredStatementDoesNotEvaluateItsOperands) {
  setLogLevel(logging::warning);
  g_evaluations = 0;
  testing::internal::CaptureStderr();
  // info is below warning, so the operands stay unevaluated and the counter stays 0.
  QM_LOG(logging::info) << "dropped " << countEvaluation();
  EXPECT_EQ(g_evaluations, 0);
  QM_LOG(logging::warning) << "kept " << countEvaluation();
  EXPECT_EQ(g_evaluations, 1);
  // The macro is one statement: it binds correctly inside if/else without braces.
  bool elseTaken = false;
  // QM_LOG expands to one for statement, so the else pairs with this if; g_evaluations is 1, so
  // the else runs.
  if (g_evaluations == 0)
    QM_LOG(logging::error) << "never " << countEvaluation();
  else
    elseTaken = true;
  capturedStderr();
  EXPECT_TRUE(elseTaken);
  EXPECT_EQ(g_evaluations, 1);
}

TEST_F(LogSetup, RotatesToNextCounterAfter102400Bytes) {
  const std::string marker = uniqueMarker("rotation");
  const std::string filler(1000, 'r');
  // The current file is the one with the highest counter.
  const int startCounter = logFiles(defaultFolder(), kPrefix).back().counter;
  testing::internal::CaptureStderr();
  int written = 0;
  // Records of about 1000 bytes plus header fill the 102400-byte file in roughly a hundred writes;
  // 300 bounds the loop if no new file appears.
  while (logFiles(defaultFolder(), kPrefix).back().counter == startCounter && written < 300) {
    QM_LOG(logging::error) << marker << " " << written++ << " " << filler;
  }
  // The record that opened the new file is already there; this one makes the two checked below.
  QM_LOG(logging::error) << marker << " " << written++ << " " << filler;
  capturedStderr();

  const auto files = logFiles(defaultFolder(), kPrefix);
  ASSERT_GE(files.size(), 2u);
  const LogFile& closed = files[files.size() - 2];
  const LogFile& current = files.back();
  EXPECT_EQ(closed.counter, startCounter);
  EXPECT_EQ(current.counter, startCounter + 1);
  const auto closedSize = fs::file_size(closed.path);
  EXPECT_LE(closedSize, 102400u);
  // The closed file lies within one record, 1100 bytes, below the 102400-byte limit.
  EXPECT_GT(closedSize, 102400u - 1100u);

  // No record is lost or repeated across the change of file.
  const auto before = linesWith(readFile(closed.path), marker);
  const auto after = linesWith(readFile(current.path), marker);
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(after.size(), 2u);
  // Every numbered record sits in exactly one of the two files.
  EXPECT_EQ(before.size() + after.size(), static_cast<std::size_t>(written));
  // The new file starts with the index right after the closed file's last.
  EXPECT_NE(after[0].find(marker + " " + std::to_string(before.size()) + " "), std::string::npos);
}

TEST_F(LogSetup, ThreadsLogWholeLinesWhileTheThresholdChanges) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  const std::string marker = uniqueMarker("threads");
  testing::internal::CaptureStderr();
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&marker, t] {
      for (int i = 0; i < kRecords; ++i) {
        QM_LOG(logging::error) << marker << " " << t << " " << i;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    // The threshold flips between status and trace while writers run, so some error records are
    // dropped; the checks cover only those written.
    setLogLevel(i % 2 == 0 ? logging::status : logging::trace);
  }
  for (auto& writer : writers) {
    writer.join();
  }
  capturedStderr();

  // Every record is one whole line with its own number; each thread's records keep
  // their order.
  const auto lines = parse(linesWith(allLogText(defaultFolder()), marker), kFileLine);
  EXPECT_FALSE(lines.empty());
  std::set<unsigned long> numbers;
  std::vector<int> lastIndex(kThreads, -1);
  for (const Parsed& line : lines) {
    EXPECT_TRUE(numbers.insert(line.line).second) << line.line;
    // After the marker come the thread number and record index.
    std::istringstream fields(line.message.substr(marker.size()));
    int thread = -1;
    int index = -1;
    fields >> thread >> index;
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << line.message;
    // Each thread's records keep their order, though some may be missing.
    EXPECT_GT(index, lastIndex[thread]) << line.message;
    lastIndex[thread] = index;
  }
}

// Last: it deletes the oldest files, which the cases above look at.
TEST_F(LogSetup, DeletesOldestFilesBeyond16MiB) {
  const std::string filler(10000, 'c');
  // 17.5 MiB in 10000-byte records, past the 16 MiB checked below.
  const uintmax_t target = 17u * 1024 * 1024 + 512 * 1024;
  testing::internal::CaptureStderr();
  for (uintmax_t written = 0; written < target; written += filler.size()) {
    QM_LOG(logging::error) << filler;
  }
  capturedStderr();

  const auto files = logFiles(defaultFolder(), kPrefix);
  ASSERT_GE(files.size(), 2u);
  uintmax_t stored = 0;
  for (std::size_t i = 0; i + 1 < files.size(); ++i) {
    stored += fs::file_size(files[i].path);
  }
  EXPECT_LE(stored, 16u * 1024 * 1024);
  // The files before the current one total between 15 and 16 MiB, so the oldest are deleted only
  // until the rest fit.
  EXPECT_GT(stored, 15u * 1024 * 1024);
  EXPECT_GT(files.front().counter, 0);
  // The newest files stay: the counters left are consecutive up to the current one.
  EXPECT_EQ(files.back().counter - files.front().counter + 1, static_cast<int>(files.size()));
}

}  // namespace
}  // namespace quelmar
