#pragma once
#include <chrono>
#include <thread>

namespace quelmar {
namespace test {

/// Waits until a module asked to stop has ended its worker. Bounded, but generously: a
/// worker that outlives its test races with the test program's exit (the logger is torn
/// down under it), and a loaded machine under the thread checker can take well over
/// 5 s to get there.
template <class Module>
void waitUntilStopped(const Module& module) {
  for (int i = 0; i < 6000 && !module.isStopped(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace test
}  // namespace quelmar
