#pragma once
// A test's server as a child process (the fake data server, the discovery responder):
// started, and waited for until it prints the line that says it is ready. A start that
// fails says why, with what the server printed and its error output, so that a run that
// failed once on a busy machine can be read afterwards.
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quelmar {
namespace test {

/// How long a test's server may take to print its ready line. A healthy start takes a
/// fraction of a second, but an interpreter importing numpy on two cores that four test
/// jobs kept busy once took more than 20 s. Only a server that will never start meets
/// the limit, so it stands far above any start seen: reaching it costs a hung server's
/// test two minutes, while a lower one would fail healthy starts on a loaded machine.
constexpr std::chrono::milliseconds kServerStartLimit = std::chrono::seconds(120);

/// One server process, owned by the object: killed and reaped when the object goes, and
/// by the kernel when the thread that made the object ends (so also when the test
/// crashes): make it on a thread that outlives its use, such as the test's own. One
/// thread uses the object.
class ServerProcess {
 public:
  /// Starts argv[0] (a path) with argv. name stands in messages ("fake server"). Its
  /// standard output is a pipe that awaitReadyLine reads; its error output goes to the
  /// file errorPath (created or emptied). withInput: its standard input is a pipe held
  /// open until stop(), for a server that ends when its input closes. Throws
  /// std::runtime_error when the process cannot be made.
  ServerProcess(std::string name, const std::vector<std::string>& argv, std::string errorPath,
                bool withInput = false);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  /// The rest of the first line the server prints, which must begin with prefix. Waits
  /// at most limit. When the limit passes, the server ends first or its first line is
  /// another, the server is killed and std::runtime_error says which, with its output
  /// so far and its error output. Call it once.
  std::string awaitReadyLine(const std::string& prefix, std::chrono::milliseconds limit = kServerStartLimit);

  /// Ends the server: one with input is asked to go by closing its input and waited
  /// for; any other is killed. A second call does nothing.
  void stop() noexcept;

 private:
  [[noreturn]] void failStart(const std::string& why, const std::string& output);
  void kill() noexcept;

  std::string m_name;
  std::string m_errorPath;
  pid_t m_pid = -1;   ///< -1 once reaped
  int m_output = -1;  ///< read end of its standard output
  int m_input = -1;   ///< write end of its standard input, -1 without
};

}  // namespace test
}  // namespace quelmar
