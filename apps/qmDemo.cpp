// Demo of the client against a data server: connects, lists and reads nodes, writes
// a setting, shows how a server error reaches the caller, and runs a worker thread
// that hands the exception that ended it to its owner.
// Usage: qmDemo <port> [host]
#include "ApiErrorCodes.h"
#include "ConnectionState.h"
#include "QMBase.h"
#include "QMBaseImpl.h"
#include "QMClientException.h"
#include "QMException.h"
#include "QMLog.h"
#include "SecondsTimeout.h"
#include "TextHelpers.h"
#include "ThreadExceptionSlot.h"

#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <thread>

using namespace quelmar;

namespace {

// Connects at API level V6 before any other call; a failure that is not a QMAPIException leaves
// this function without reaching disconnect() and goes to main's handler.
void showServerSession(const char* host, uint16_t port) {
  auto session = createConnectionState();
  session->connect(host, port, QM_API_V6);
  std::cout << "Connected to " << host << ":" << port << " (high-level get: " << session->supportsHighLevelGet()
            << ", transactions: " << session->supportsTransactions() << ")\n";

  std::cout << "\nNodes of /dev1000, in natural order:\n";
  auto paths = session->listNodes("/dev1000", 0x3);
  std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return naturalCompare(a, b) < 0; });
  for (const auto& p : paths) std::cout << "  " << p << "\n";

  double rate = 0;
  session->getDoubleData("/dev1000/demods/0/rate", rate);
  int64_t revision = 0;
  session->getIntegerData("/qm/about/revision", revision);
  std::complex<double> impedance;
  session->getComplexData("/dev1000/impedance/0/value", impedance);
  // The sign is printed apart from the magnitude, so an imaginary part of -3 shows as " - 3i" and
  // not as " + -3i".
  std::cout << "\nServer revision " << revision << "; demodulator rate " << rate << " Sa/s; impedance "
            << impedance.real() << (impedance.imag() < 0 ? " - " : " + ") << std::abs(impedance.imag()) << "i Ohm\n";

  double amplitude = 2.0;  // above the node's range: the device applies its limit
  // The next line prints amplitude after this call returns, so it shows the value setDoubleData
  // wrote back into it with SET_WAIT_DEVICE.
  session->setDoubleData("/dev1000/sigouts/0/amplitudes/0", amplitude, ConnectionState::SET_WAIT_DEVICE);
  std::cout << "Asked for amplitude 2.0, the device applied " << amplitude << "\n";

  // Only QMAPIException is caught here, so after this expected failure the demo still reaches
  // disconnect().
  try {
    double clockbase = 1.0;
    session->setDoubleData("/dev1000/clockbase", clockbase, ConnectionState::SET_WAIT);
  } catch (const QMAPIException& e) {
    std::cout << "Writing a read-only node fails: " << e.what() << "\n";
  }
  session->disconnect();
}

// A worker that counts its passes and then reports a lost connection.
class CountingWorkerImpl : public impl::QMBaseImpl {
 public:
  explicit CountingWorkerImpl(ThreadExceptionSlot* slot) : QMBaseImpl("CountingWorker", slot) {}
  void onThreadStart() override {}
  void run() override {
    // The count is raised before the test, so passes 1 to 4 each sleep 10 ms and the fifth pass
    // throws, about 40 ms after the thread starts.
    if (++m_passes == 5) QM_THROW(QMIOException("Connection reset by peer."));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  int m_passes = 0;
};

class CountingWorker : public QMBase {
 public:
  // start() runs only after the base holds the impl, so the thread can begin run() as soon as
  // construction ends.
  explicit CountingWorker(ThreadExceptionSlot* slot) : QMBase(std::make_shared<CountingWorkerImpl>(slot)) { start(); }
  void onThreadStart() override { m_impl->onThreadStart(); }
  void run() override { m_impl->run(); }
};

void showWorkerThread() {
  ThreadExceptionSlot slot;
  auto worker = std::make_shared<CountingWorker>(&slot);
  auto tracker = TimeTracker::create();
  SecondsTimeout timeout(*tracker, std::chrono::seconds(5), 0);
  boost::exception_ptr handedOver;
  // tryTake is tried before the timeout, so an exception already handed over is still taken when
  // the 5 s run out at the same moment.
  while (!slot.tryTake(handedOver) && !timeout.expiredThrottled()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::cout << "\nA worker thread ended with an exception, handed to its owner:\n";
  try {
    // An empty handedOver means nothing arrived within the timeout, and the "none" line is
    // printed.
    if (handedOver) boost::rethrow_exception(handedOver);
    std::cout << "  (none within 5 s)\n";
  } catch (const QMException& e) {
    std::cout << "  " << formatExceptionReport(e) << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: qmDemo <port> [host]\n";
    // Exit code 2 marks a usage error and 1 marks a QMException from either demo.
    return 2;
  }
  // A port that is not a number parses to 0, and the cast keeps the low 16 bits, so 70000 becomes
  // 4464.
  const auto port = static_cast<uint16_t>(std::strtoul(argv[1], nullptr, 10));
  const char* host = argc > 2 ? argv[2] : "127.0.0.1";
  try {
    showServerSession(host, port);
    showWorkerThread();
  } catch (const QMException& e) {
    std::cerr << formatExceptionReport(e) << "\n";
    return 1;
  }
  return 0;
}
