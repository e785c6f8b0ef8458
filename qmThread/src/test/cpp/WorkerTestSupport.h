#pragma once
// A configurable worker (implementation and facade) for the worker-thread tests, a
// probe that outlives it, and a capture of log records.
#include "QMBase.h"
#include "QMBaseImpl.h"
#include "LogCapture.h"
#include "QMLog.h"
#include "TestSupport.h"
#include "ThreadClass.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace quelmar {
namespace test {

/// What a worker did; shared with the test so it survives the worker.
struct Probe {
  std::atomic<int> starts{0};
  std::atomic<int> runs{0};
  std::atomic<int> exits{0};
  std::atomic<int> stopCalls{0};  // facade stop() calls, as a parent makes them
  std::atomic<bool> destroyed{false};
  std::mutex mutex;
  std::thread::id workerId;     // guarded by mutex
  pthread_t workerHandle{};     // guarded by mutex
  std::thread::id destroyerId;  // guarded by mutex

  std::thread::id worker() {
    std::lock_guard<std::mutex> lock(mutex);
    return workerId;
  }
  std::thread::id destroyer() {
    std::lock_guard<std::mutex> lock(mutex);
    return destroyerId;
  }
};

/// Worker whose hooks are set before it starts; run() sleeps 1 ms unless replaced.
class TestWorker : public impl::QMBaseImpl {
 public:
  using Hook = std::function<void(TestWorker&)>;

  TestWorker(const std::string& name, ThreadExceptionSlot* slot, std::shared_ptr<Probe> probe)
      : QMBaseImpl(name, slot), m_probe(std::move(probe)) {}
  ~TestWorker() override {
    std::lock_guard<std::mutex> lock(m_probe->mutex);
    m_probe->destroyerId = std::this_thread::get_id();
    m_probe->destroyed.store(true);
  }

  void onThreadStart() override {
    {
      std::lock_guard<std::mutex> lock(m_probe->mutex);
      m_probe->workerId = std::this_thread::get_id();
      m_probe->workerHandle = pthread_self();
    }
    ++m_probe->starts;
    if (startHook) startHook(*this);
  }
  void run() override {
    ++m_probe->runs;
    if (runHook) {
      runHook(*this);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void onThreadExit() override { ++m_probe->exits; }
  bool takeOverRunFailure(const boost::exception_ptr& failure) override {
    return failureHook ? failureHook(failure) : impl::QMBaseImpl::takeOverRunFailure(failure);
  }

  Hook startHook;  // set before start
  Hook runHook;    // set before start
  std::function<bool(const boost::exception_ptr&)> failureHook;  // set before start

 private:
  std::shared_ptr<Probe> m_probe;
};

class TestFacade : public QMBase {
 public:
  TestFacade(std::shared_ptr<TestWorker> worker, std::shared_ptr<Probe> probe)
      : QMBase(std::move(worker)), m_probe(std::move(probe)) {}
  void onThreadStart() override { m_impl->onThreadStart(); }
  void run() override { m_impl->run(); }
  void stop() override {
    ++m_probe->stopCalls;
    QMBase::stop();
  }
  TestWorker& worker() const { return static_cast<TestWorker&>(*m_impl); }

 private:
  std::shared_ptr<Probe> m_probe;
};

struct Made {
  std::shared_ptr<TestFacade> facade;
  std::shared_ptr<Probe> probe;
};

/// A facade with its worker created but not started.
inline Made makeWorker(const std::string& name, ThreadExceptionSlot* slot, TestWorker::Hook runHook = {},
                       TestWorker::Hook startHook = {}) {
  auto probe = std::make_shared<Probe>();
  auto worker = std::make_shared<TestWorker>(name, slot, probe);
  worker->runHook = std::move(runHook);
  worker->startHook = std::move(startHook);
  return {std::make_shared<TestFacade>(std::move(worker), probe), probe};
}

/// Restores the thread-class test hooks at scope exit.
struct ThreadHooks {
  ThreadHooks(int64_t joinMs, int64_t startDelayMs, int64_t tailDelayMs) {
    ThreadClass::setJoinTimeoutMillisecondsForTest(joinMs);
    ThreadClass::setStartDelayMillisecondsForTest(startDelayMs);
    ThreadClass::setTailDelayMillisecondsForTest(tailDelayMs);
  }
  ~ThreadHooks() {
    ThreadClass::setJoinTimeoutMillisecondsForTest(10000);
    ThreadClass::setStartDelayMillisecondsForTest(0);
    ThreadClass::setTailDelayMillisecondsForTest(0);
  }
};

}  // namespace test
}  // namespace quelmar
