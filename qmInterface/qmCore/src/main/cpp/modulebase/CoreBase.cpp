/*
 * Forwards each public module operation to the implementation while holding the facade mutex,
 * through a scoped helper that locks, keeps the implementation alive and, for most operations,
 * first rethrows the error that ended the last measurement. The listings and finished() skip that
 * rethrow; the worker hooks, the interrupt check and takeSaveFailure go straight to the
 * implementation without the lock.
 */
#include "CoreBase.h"

#include "CoreBaseImpl.h"
#include "CoreVectorData.h"

namespace quelmar {

namespace {
// The facade mutex and a strong reference for the duration of one call; unless told
// otherwise, the error that ended the last measurement is thrown first.
class FacadeCall {
 public:
  enum Report { kReportRunFailure, kSkipRunFailure };
  // The lock is taken before the rethrow, so a pending run failure is reported under the mutex;
  // members are built in declaration order, the lock first, then the strong reference.
  FacadeCall(std::mutex& mutex, const CoreBase& facade, Report report = kReportRunFailure)
      : m_lock(mutex), m_impl(facade.coreImpl()) {
    if (report == kReportRunFailure) m_impl->rethrowRunFailure();
  }
  // Each facade call builds a temporary helper that lives to the end of the full expression, so
  // the lock and the reference span the forwarded call and the copy of its return value.
  impl::CoreBaseImpl* operator->() const { return m_impl.get(); }

 private:
  std::lock_guard<std::mutex> m_lock;
  std::shared_ptr<impl::CoreBaseImpl> m_impl;
};
}  // namespace

CoreBase::CoreBase(const std::shared_ptr<impl::CoreBaseImpl>& impl) : QMBase(impl) {
  // A start that throws leaves the constructor with it: no half-built facade remains.
  QMBase::start();
}

CoreBase::~CoreBase() = default;

void CoreBase::onThreadStart() { coreImpl()->onThreadStart(); }

void CoreBase::run() { coreImpl()->run(); }

// A new shared pointer on each call, sharing ownership with the base's implementation pointer.
std::shared_ptr<impl::CoreBaseImpl> CoreBase::coreImpl() const {
  // Built only from a CoreBaseImpl, so the static cast is safe.
  return std::static_pointer_cast<impl::CoreBaseImpl>(m_impl);
}

void CoreBase::setInterruptCheck(InterruptCheck check) { coreImpl()->setInterruptCheck(check); }

void CoreBase::execute() { FacadeCall(m_facadeMutex, *this)->execute(); }

void CoreBase::trigger() { FacadeCall(m_facadeMutex, *this)->trigger(); }

bool CoreBase::finished() {
  // Skips the rethrow so that polling can report completion; a measurement ended by an error reads
  // as finished once that error has been thrown.
  return FacadeCall(m_facadeMutex, *this, FacadeCall::kSkipRunFailure)->finishedForApi();
}

void CoreBase::finish() { FacadeCall(m_facadeMutex, *this)->finish(); }

double CoreBase::progress() { return FacadeCall(m_facadeMutex, *this)->progress(); }

std::vector<std::string> CoreBase::listNodes(const std::string& path, uint32_t flags) {
  return FacadeCall(m_facadeMutex, *this, FacadeCall::kSkipRunFailure)->listNodes(path, flags);
}

std::string CoreBase::listNodesJSON(const std::string& path, uint32_t flags) {
  return FacadeCall(m_facadeMutex, *this, FacadeCall::kSkipRunFailure)->listNodesJSON(path, flags);
}

void CoreBase::subscribe(const std::string& path) { FacadeCall(m_facadeMutex, *this)->subscribe(path); }

void CoreBase::unsubscribe(const std::string& path) { FacadeCall(m_facadeMutex, *this)->unsubscribe(path); }

void CoreBase::set(const std::string& path, const std::string& value) {
  FacadeCall(m_facadeMutex, *this)->set(path, value);
}

void CoreBase::set(const std::string& path, int64_t value) { FacadeCall(m_facadeMutex, *this)->set(path, value); }

void CoreBase::set(const std::string& path, double value) { FacadeCall(m_facadeMutex, *this)->set(path, value); }

void CoreBase::set(const std::string& path, std::complex<double> value) {
  FacadeCall(m_facadeMutex, *this)->set(path, value);
}

void CoreBase::set(const std::string& path, const CoreVectorData& value) {
  FacadeCall(m_facadeMutex, *this)->set(path, value);
}

void CoreBase::get(const std::string& path, CoreNodeTree& result) {
  FacadeCall(m_facadeMutex, *this)->get(path, result);
}

int64_t CoreBase::getInt(const std::string& path) { return FacadeCall(m_facadeMutex, *this)->getInt(path); }

double CoreBase::getDouble(const std::string& path) { return FacadeCall(m_facadeMutex, *this)->getDouble(path); }

std::string CoreBase::getString(const std::string& path) {
  return FacadeCall(m_facadeMutex, *this)->getString(path);
}

void CoreBase::save(const std::string& filename) { FacadeCall(m_facadeMutex, *this)->save(filename); }

// Takes no facade mutex, so it can be called from any thread, even while another facade call waits
// on the worker.
std::string CoreBase::takeSaveFailure() { return coreImpl()->paramRegistry().takeSaveFailure(); }

void CoreBase::read(CoreNodeTree& result) { FacadeCall(m_facadeMutex, *this)->read(result); }

}  // namespace quelmar
