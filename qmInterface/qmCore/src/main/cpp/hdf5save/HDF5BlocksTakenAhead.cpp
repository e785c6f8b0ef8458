// The second thread that takes a long chunk's next blocks of records while the file
// takes the ones before.
#include "HDF5FieldWriters.h"

#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace quelmar {
namespace detail {

bool hdf5RunBlocksTakenAhead(std::size_t blocks, const std::function<bool(int, std::size_t)>& take,
                             const std::function<void(int)>& write) {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t taken = 0;    // blocks in the slots, or written
  std::size_t written = 0;  // blocks whose slot is free again
  bool stop = false;
  bool failed = false;
  const auto taker = [&]() {
    bool complete = true;
    try {
      for (std::size_t b = 0; b < blocks; ++b) {
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return stop || b < written + 2; });
          if (stop) return complete;
        }
        if (!take(static_cast<int>(b % 2), b)) complete = false;
        {
          const std::lock_guard<std::mutex> lock(mutex);
          taken = b + 1;
        }
        changed.notify_all();
      }
    } catch (...) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        failed = true;
      }
      changed.notify_all();
      throw;
    }
    return complete;
  };
  std::future<bool> taking;
  try {
    taking = std::async(std::launch::async, taker);
  } catch (const std::system_error&) {
    // No thread to spare: the same blocks one after the other.
    bool complete = true;
    for (std::size_t b = 0; b < blocks; ++b) {
      if (!take(0, b)) complete = false;
      write(0);
    }
    return complete;
  }
  // Destroyed before the future, whose destructor waits for the taker: a throwing write
  // must release it first.
  struct Release {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stop;
    ~Release() {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        stop = true;
      }
      changed.notify_all();
    }
  } release{mutex, changed, stop};
  for (std::size_t b = 0; b < blocks; ++b) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return failed || taken > b; });
      if (failed) break;
    }
    write(static_cast<int>(b % 2));
    {
      const std::lock_guard<std::mutex> lock(mutex);
      written = b + 1;
    }
    changed.notify_all();
  }
  return taking.get();
}

void hdf5RunTakenBeside(std::size_t blocks, const std::function<void(std::size_t)>& take,
                        const std::function<void(const std::function<void(std::size_t)>&)>& write) {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t taken = 0;    // blocks taken
  std::size_t written = 0;  // blocks whose slot is free again
  bool stop = false;
  std::exception_ptr failure;
  const auto taker = [&]() {
    for (std::size_t b = 0; b < blocks; ++b) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || b < written + 2; });
        if (stop) return;
      }
      try {
        take(b);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex);
        failure = std::current_exception();
        changed.notify_all();
        return;
      }
      {
        const std::lock_guard<std::mutex> lock(mutex);
        taken = b + 1;
      }
      changed.notify_all();
    }
  };
  std::thread thread;
  try {
    thread = std::thread(taker);
  } catch (const std::system_error&) {
    // No thread to spare: each block is taken when it is wanted.
    write([&](std::size_t b) { take(b); });
    return;
  }
  // Ends the taker before anything it uses goes, a throwing write included.
  struct Join {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stop;
    std::thread& thread;
    ~Join() {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        stop = true;
      }
      changed.notify_all();
      thread.join();
    }
  } join{mutex, changed, stop, thread};
  write([&](std::size_t b) {
    std::unique_lock<std::mutex> lock(mutex);
    if (b > written) {
      written = b;
      changed.notify_all();
    }
    changed.wait(lock, [&] { return taken > b || failure != nullptr; });
    if (taken <= b) std::rethrow_exception(failure);
  });
}

}  // namespace detail
}  // namespace quelmar
