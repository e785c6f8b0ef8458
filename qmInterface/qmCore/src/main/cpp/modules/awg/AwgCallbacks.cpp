/*
 * Implements the callbacks the AWG module hands to ELF transfers and compilations. Both cancel
 * callbacks log a debug line when the previous question came at least 501 ms earlier. Each then
 * reads the module's interrupt flag and turns a raised flag into a thrown QMInterruptException.
 * The progress callback maps transfer fractions onto the module's progress parameter, throttled to
 * one update per 101 ms.
 */
#include "AwgCallbacks.h"

#include "ModuleParamDouble.h"
#include "QMException.h"
#include "QMLog.h"

#include <algorithm>

namespace quelmar {
namespace impl {

namespace awg_callbacks_detail {

// Where the interruptions say they come from: the module's implementation, whichever
// consumer happened to ask.
constexpr const char* kThrowFile = "qmInterface/qmCore/src/main/cpp/AwgModuleImpl";
// The comparison is >=, so a pause is logged from 501 ms on.
constexpr auto kSilenceWorthNoting = std::chrono::nanoseconds(501000000);
constexpr auto kProgressInterval = std::chrono::nanoseconds(101000000);

void noteSilence(const char* name, Clock::time_point& lastCall) {
  const auto now = Clock::now();
  const auto silence = now - lastCall;
  if (silence >= kSilenceWorthNoting) {
    QM_LOG(logging::debug) << name << " was not called for "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(silence).count() << " ms.";
  }
  // The stamp moves on every call, so each pause is measured from the previous question only.
  lastCall = now;
}

}  // namespace awg_callbacks_detail

ElfUploadCancelCallback::ElfUploadCancelCallback(const std::atomic<bool>& interrupt)
    : m_interrupt(&interrupt), m_lastCall(awg_callbacks_detail::Clock::now()) {}

bool ElfUploadCancelCallback::isCancelled() {
  awg_callbacks_detail::noteSilence("ElfUploadCancelCallback", m_lastCall);
  // A relaxed load: the flag is the only value read here, with no ordering needed against other
  // data.
  if (!m_interrupt->load(std::memory_order_relaxed)) return false;
  // No return follows this call, so a raised flag ends the question only through the thrown
  // exception; the function name passed here is the text the report shows.
  throwInterruptException(QMInterruptException("File upload interrupted."),
                          "virtual bool quelmar::impl::ElfUploadCancelCallback::cancel() const",
                          awg_callbacks_detail::kThrowFile, __LINE__);
}

CompilerCancelCallback::CompilerCancelCallback(const std::atomic<bool>& interrupt)
    : m_interrupt(&interrupt), m_lastCall(awg_callbacks_detail::Clock::now()) {}

// The method is const, so m_lastCall is mutable to let noteSilence move its stamp.
bool CompilerCancelCallback::cancel() const {
  awg_callbacks_detail::noteSilence("CompilerCancelCallback", m_lastCall);
  if (!m_interrupt->load(std::memory_order_relaxed)) return false;
  QM_LOG(logging::status) << "Compiler interrupted";
  throwInterruptException(QMInterruptException("Compiler interrupted."),
                          "virtual bool quelmar::impl::CompilerCancelCallback::cancel() const",
                          awg_callbacks_detail::kThrowFile, __LINE__);
}

ElfUploadProgressCallback::ElfUploadProgressCallback(std::shared_ptr<ModuleParamDouble> progress,
                                                     uint64_t targetCount, uint64_t target)
    : m_progress(std::move(progress)),
      m_lastUpdate(awg_callbacks_detail::Clock::now()),
      m_targetCount(targetCount),
      m_target(target) {}

double ElfUploadProgressCallback::uploadProgress(double fraction, uint64_t targetCount, uint64_t target) {
  const double n = targetCount == 0 ? 1.0 : static_cast<double>(targetCount);
  // Example: target 1 of 4 at fraction 0.5 gives (1 + 0.1) / 4 = 0.275. The last target at
  // fraction 1 gives (3 + 0.2) / 4 = 0.8. A target index at or past n would exceed 0.98 and is
  // clamped to it, and a negative fraction that would go below 0 is clamped to 0.
  const double raw = (static_cast<double>(target) + fraction / 5.0) / n;
  return std::max(0.0, std::min(raw, 0.98));
}

void ElfUploadProgressCallback::onProgress(double fraction) {
  const auto now = awg_callbacks_detail::Clock::now();
  // A dropped call leaves the interval's start where it was, so updates come at most
  // about ten times a second however often the transfer reports.
  if (now - m_lastUpdate < awg_callbacks_detail::kProgressInterval) return;
  // n, share and raw repeat uploadProgress's steps only for the debug line; the parameter receives
  // the clamped value.
  const double n = m_targetCount == 0 ? 1.0 : static_cast<double>(m_targetCount);
  const double share = fraction / 5.0;
  const double raw = (static_cast<double>(m_target) + share) / n;
  m_progress->set(uploadProgress(fraction, m_targetCount, m_target));
  QM_LOG(logging::debug) << "Progress : " << fraction << ", " << share << ", " << raw;
  // Stamped only when an update was made, which keeps the 101 ms spacing between updates.
  m_lastUpdate = now;
}

}  // namespace impl
}  // namespace quelmar
