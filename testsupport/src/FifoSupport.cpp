#include "FifoSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelmar {
namespace test {

void makeFifo(const std::string& path) {
  ::unlink(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

void expectNoWaitOn(const std::string& fifo, const std::function<void()>& call) {
  using namespace std::chrono_literals;
  std::exception_ptr thrown;
  std::promise<void> returned;
  std::future<void> done = returned.get_future();
  std::thread worker([&] {
    try {
      call();
    } catch (...) {
      thrown = std::current_exception();
    }
    returned.set_value();
  });
  if (done.wait_for(2s) != std::future_status::ready) {
    ADD_FAILURE() << "the call waited on the FIFO " << fifo;
    // Both ends at once: a held open returns, a held writer can write, a held reader
    // sees the end of the file once this end closes. A writer still writing then gets
    // EPIPE rather than a signal.
    std::signal(SIGPIPE, SIG_IGN);
    int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const auto drainUntil = std::chrono::steady_clock::now() + 1s;
    char sink[4096];
    while (done.wait_for(10ms) != std::future_status::ready) {
      if (fd < 0) continue;
      while (::read(fd, sink, sizeof sink) > 0) {
      }
      if (std::chrono::steady_clock::now() > drainUntil) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd >= 0) ::close(fd);
  }
  worker.join();
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace test
}  // namespace quelmar
