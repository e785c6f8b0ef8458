// Every file writer against the ways a write fails: an unwritable folder, a file where
// the folder should be, and a disk that is full after a number of bytes. The files
// an earlier save left stay byte for byte, no temporary or part of a file is left, and
// the failure names the file and the reason.
#include "CsvSaveContext.h"
#include "MATFileWriter.h"
#include "QMException.h"
#include "SaveTestSupport.h"
#include "ScopedEnvironment.h"
#include "SxmSaver.h"
#include "SxmTestSupport.h"
#include "TestSupport.h"
#include "WriteNodeToHDF5.h"
#include "ZViewSaver.h"
#include "../zviewfile/ZViewTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quelmar {
namespace {

using Files = std::map<std::string, std::string>;

/// Name and bytes of every entry of a folder (a folder's bytes are "<folder>").
Files snapshot(const std::string& folder) {
  Files files;
  for (const auto& name : test::listFolder(folder)) {
    const std::string path = folder + "/" + name;
    files[name] = boost::filesystem::is_directory(path) ? "<folder>" : test::readFile(path);
  }
  return files;
}

enum class Failure { UnwritableFolder, FileForFolder, FullDisk };

const std::string kChildStatus = " (child status ";

/// A full disk's limit that stops the last byte of the earlier save's largest file.
constexpr rlim_t kOneByteShort = 0;

/// Runs write in a child process of its own, where the failure is made: a disk full after
/// limit bytes (the file-size limit, its signal ignored) or, for an unwritable folder, a
/// user without rights when the test runs as root. The child then ends as any program
/// does, through exit and its handlers, which must not crash after a failed write. Returns
/// the text of what write threw, "no exception" when it returned, followed by the child's
/// status when it did not end with 0.
std::string writeInChild(const std::function<void()>& write, Failure failure, rlim_t limit) {
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    if (failure == Failure::FullDisk) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit bytes{};
      ::getrlimit(RLIMIT_FSIZE, &bytes);
      bytes.rlim_cur = limit;
      ::setrlimit(RLIMIT_FSIZE, &bytes);
    }
    if (failure == Failure::UnwritableFolder && ::geteuid() == 0 && ::setuid(65534) != 0) std::exit(3);
    std::string text = "no exception";
    try {
      write();
    } catch (const std::exception& e) {
      text = e.what();
    }
    const ssize_t sent = ::write(channel[1], text.data(), text.size());
    ::close(channel[1]);
    std::exit(sent == static_cast<ssize_t>(text.size()) ? 0 : 2);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, got);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += kChildStatus + std::to_string(status) + ")";
  return text;
}

CoreNodeTree doubleTree(std::size_t count) {
  std::vector<CoreDouble> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i].timestamp = 1000 + i;
    samples[i].value = 0.125 * static_cast<double>(i);
  }
  return {{"/dev1/d", test::makeNode<CoreDouble>({samples})}};
}

CoreNodeTree gridTree() {
  std::vector<double> values(64 * 64);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
  return {{"/dev1/g", test::gridNode(test::doubles(values), 64, 64, 0)}};
}

CoreNodeTree sweepTree() {
  std::vector<test::SweepPoint> points;
  for (uint64_t i = 0; i < 2000; ++i) points.push_back({1.0 + i, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 1000 + i});
  return {{"/dev1/sweeps/0/sample", test::makeNode<CoreSweeperWave>({{test::impedanceWave(points)}})}};
}

/// A writer of one format, writing into the series folder "<folder>/run_000".
struct Format {
  const char* name;
  std::function<void(const std::string& folder)> write;
};

const std::vector<Format>& formats() {
  static const std::vector<Format> all = {
      {"CSV",
       [](const std::string& folder) {
         CSVSaveContext context(folder, "run", 0, ";", true);
         context.writeNodes(doubleTree(20000), "C");
         context.writeStructure();
       }},
      {"MAT", [](const std::string& folder) { MATFileWriter(folder, "run", 0).save(doubleTree(20000)); }},
      // A new file for every pass: the file of the earlier save stays as it is.
      {"HDF5",
       [](const std::string& folder) {
         WriteNodeToHDF5(folder, "run", 0, "recorder", "VRZLI", 0, 1).write(doubleTree(20000));
       }},
      {"SXM", [](const std::string& folder) { SxmSaver(folder, "run", 0).write(gridTree()); }},
      {"ZView", [](const std::string& folder) { ZViewSaver(folder, "run", 0).write(sweepTree()); }},
  };
  return all;
}

class FailedWrites : public ::testing::Test {
 protected:
  FailedWrites() : m_home("HOME", test::freshFolder("failedhome")), m_zone("TZ", "UTC") {
    // The user without rights of the unwritable-folder cases must reach the folders and
    // the writers' templates, so that what stops it is the folder's own mode.
    ::chmod(test::tempHome().c_str(), 0711);
  }

 private:
  test::ScopedEnvironment m_home;
  test::ScopedEnvironment m_zone;
};

TEST_F(FailedWrites, LeaveTheEarlierFilesAsTheyWereAndSayWhy) {
  struct Case {
    const char* name;
    Failure failure;
    rlim_t limit;
    const char* reason;
  };
  const Case cases[] = {
      {"unwritable folder", Failure::UnwritableFolder, 0, "Permission denied"},
      {"a file where the folder should be", Failure::FileForFolder, 0, "Not a directory"},
      {"full disk at once", Failure::FullDisk, 1, ""},
      {"full disk after 200 bytes", Failure::FullDisk, 200, ""},
      {"full disk after 5000 bytes", Failure::FullDisk, 5000, ""},
      {"full disk after 15000 bytes", Failure::FullDisk, 15000, ""},
      {"full disk one byte short of the end", Failure::FullDisk, kOneByteShort, ""},
  };
  for (const auto& format : formats()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(format.name) + ", " + c.name);
      const std::string folder = test::freshFolder("failed");
      const std::string series = folder + "/run_000";
      if (c.failure == Failure::FileForFolder) {
        test::writeFile(series, "a file of the user's");
      } else {
        // The earlier save whose files must stay (it also makes the templates the writers read).
        boost::filesystem::create_directories(series);
        format.write(folder);
      }
      const Files before = c.failure == Failure::FileForFolder ? Files{{"run_000", test::readFile(series)}}
                                                                : snapshot(series);
      if (c.failure == Failure::UnwritableFolder) {
        ::chmod(folder.c_str(), 0777);
        ::chmod(series.c_str(), 0555);
      }
      rlim_t limit = c.limit;
      if (c.failure == Failure::FullDisk && limit == kOneByteShort) {
        for (const auto& file : before) limit = std::max<rlim_t>(limit, file.second.size());
        --limit;
      }
      const std::string text = writeInChild([&] { format.write(folder); }, c.failure, limit);
      if (c.failure == Failure::UnwritableFolder) ::chmod(series.c_str(), 0755);

      EXPECT_EQ(text.find(kChildStatus), std::string::npos) << text;
      EXPECT_NE(text.find("Could not write '" + folder), std::string::npos) << text;
      // A full disk is "File too large" under the file-size limit; on a real one the
      // reason reads "No space left on device".
      const std::string reason = c.failure == Failure::FullDisk ? "File too large" : c.reason;
      EXPECT_NE(text.find(reason), std::string::npos) << text;
      if (c.failure == Failure::FileForFolder) {
        EXPECT_EQ(test::listFolder(folder), std::vector<std::string>{"run_000"});
        EXPECT_EQ(test::readFile(series), before.at("run_000"));
      } else {
        EXPECT_EQ(snapshot(series), before) << "an earlier file changed, or a temporary or part stayed";
      }
    }
  }
}

TEST_F(FailedWrites, ASaveThatSucceedsReplacesTheEarlierFileAndLeavesNothingElse) {
  for (const auto& format : formats()) {
    SCOPED_TRACE(format.name);
    if (std::string(format.name) == "HDF5") continue;  // it writes a new file, as above
    const std::string folder = test::freshFolder("replaced");
    boost::filesystem::create_directories(folder + "/run_000");
    format.write(folder);
    const Files first = snapshot(folder + "/run_000");
    format.write(folder);
    const Files second = snapshot(folder + "/run_000");
    std::vector<std::string> firstNames, secondNames;
    for (const auto& f : first) firstNames.push_back(f.first);
    for (const auto& f : second) secondNames.push_back(f.first);
    EXPECT_EQ(secondNames, firstNames);
  }
}

}  // namespace
}  // namespace quelmar
