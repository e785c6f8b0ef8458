// Demo of what the library offers so far: error texts, logging, a worker thread that
// hands the exception that ended it to its owner, time-outs and path helpers.
#include "ApiErrorCodes.h"
#include "QMBase.h"
#include "QMBaseImpl.h"
#include "QMClientException.h"
#include "QMException.h"
#include "QMLog.h"
#include "SecondsTimeout.h"
#include "TextHelpers.h"
#include "ThreadExceptionSlot.h"

#include <chrono>
#include <iostream>
#include <thread>

using namespace quelmar;

namespace {

// A worker that counts its passes and then reports a lost connection.
class CountingWorkerImpl : public impl::QMBaseImpl {
 public:
  explicit CountingWorkerImpl(ThreadExceptionSlot* slot) : QMBaseImpl("CountingWorker", slot) {}
  void onThreadStart() override { QM_LOG(logging::status) << "worker started"; }
  void run() override {
    if (++m_passes == 5) QM_THROW(QMIOException("Connection reset by peer."));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  int m_passes = 0;
};

class CountingWorker : public QMBase {
 public:
  explicit CountingWorker(ThreadExceptionSlot* slot) : QMBase(std::make_shared<CountingWorkerImpl>(slot)) { start(); }
  void onThreadStart() override { m_impl->onThreadStart(); }
  void run() override { m_impl->run(); }
};

}  // namespace

int main() {
  setupLogging("qmDemo", "", false);
  setLogLevel(logging::status);

  std::cout << "Error code texts:\n";
  for (int32_t code : {0x0000, 0x800D, 0x8013, 0x9101, 0x1234}) {
    std::cout << "  0x" << std::hex << code << std::dec << ": " << getApiErrorMessage(code) << "\n";
  }
  std::cout << "A server error as the client reports it:\n  " << QMAPIServerException(0x8013).what() << "\n";

  std::cout << "Nodes sorted naturally and matched by wildcard:\n";
  std::vector<std::string> paths = {"/dev10/demods/0", "/dev9/demods/1", "/dev9/demods/0/sample"};
  std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return naturalCompare(a, b) < 0; });
  const WildcardPathMatcher matcher("/DEV9/demods/*");
  for (const auto& p : paths) std::cout << "  " << p << (matcher.matches(p) ? "  (matches /DEV9/demods/*)" : "") << "\n";

  ThreadExceptionSlot slot;
  auto worker = std::make_shared<CountingWorker>(&slot);
  auto tracker = TimeTracker::create();
  SecondsTimeout timeout(*tracker, std::chrono::seconds(5), 0);
  boost::exception_ptr handedOver;
  while (!slot.tryTake(handedOver) && !timeout.expiredThrottled()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::cout << "The worker thread ended with an exception handed to its owner:\n";
  try {
    if (handedOver) boost::rethrow_exception(handedOver);
    std::cout << "  (none within 5 s)\n";
  } catch (const QMException& e) {
    std::cout << "  " << formatExceptionReport(e) << "\n";
  }
  std::cout << "Worker illegal: " << worker->isIllegal() << "\n";
  return 0;
}
