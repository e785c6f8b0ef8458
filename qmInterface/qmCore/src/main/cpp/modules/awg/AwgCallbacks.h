#pragma once
// What the AWG module hands to the long operations it starts (the ELF transfer inside the
// connection's vector upload, the compilation inside the compiler facade): a question
// whether to stop, which ends the operation with QMInterruptException once the module is
// asked to do something else, and the upload's progress report.
#include "CompileCancelCallback.h"
#include "ConnectionState.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace quelmar {

class ModuleParamDouble;

namespace impl {

namespace awg_callbacks_detail {
using Clock = std::chrono::steady_clock;
/// A pause above 500 ms between two questions is worth a debug line: the operation
/// stopped asking and would not notice a stop request in time.
void noteSilence(const char* name, Clock::time_point& lastCall);
}  // namespace awg_callbacks_detail

/// Asked before every block of an ELF transfer, on the worker thread. The flag is the
/// module's interrupt flag (raised by API threads), which outlives the callback.
class ElfUploadCancelCallback : public CancelCallback {
 public:
  explicit ElfUploadCancelCallback(const std::atomic<bool>& interrupt);
  /// False, or throws QMInterruptException "File upload interrupted." once the flag is
  /// raised; never true.
  bool isCancelled() override;

 private:
  const std::atomic<bool>* m_interrupt;
  awg_callbacks_detail::Clock::time_point m_lastCall;
};

/// Asked during a compilation; one per compile run, shared by the facades of all cores.
class CompilerCancelCallback : public CompileCancelCallback {
 public:
  explicit CompilerCancelCallback(const std::atomic<bool>& interrupt);
  /// False, or logs "Compiler interrupted" and throws QMInterruptException "Compiler
  /// interrupted." once the flag is raised; never true.
  bool cancel() const override;

 private:
  const std::atomic<bool>* m_interrupt;
  mutable awg_callbacks_detail::Clock::time_point m_lastCall;
};

/// Moves the module's progress through the first fifth of target k's share of an upload
/// to n targets while the transfer runs; the device's own progress fills the rest.
class ElfUploadProgressCallback : public ProgressCallback {
 public:
  ElfUploadProgressCallback(std::shared_ptr<ModuleParamDouble> progress, uint64_t targetCount, uint64_t target);
  /// At most one update per 101 ms; calls in between are dropped (the last one too).
  void onProgress(double fraction) override;

  /// The module progress for a transfer fraction of target k of n: (k + fraction / 5) / n,
  /// n taken as 1 when 0, kept within 0 to 0.98.
  static double uploadProgress(double fraction, uint64_t targetCount, uint64_t target);

 private:
  std::shared_ptr<ModuleParamDouble> m_progress;
  awg_callbacks_detail::Clock::time_point m_lastUpdate;
  uint64_t m_targetCount;
  uint64_t m_target;
};

}  // namespace impl
}  // namespace quelmar
