#pragma once
// Lets an upload of calibration data to the device be abandoned as soon as the module
// is asked to do something else.
#include "ConnectionState.h"

#include <atomic>

namespace quelmar {
namespace impl {

/// Asked by the connection during an upload on the module's worker thread; the flag is
/// the module's interrupt flag, raised by API threads. The module outlives it.
class FileDownloadCancelCallback : public CancelCallback {
 public:
  explicit FileDownloadCancelCallback(const std::atomic<bool>& interrupt) : m_interrupt(&interrupt) {}
  /// Throws QMException "File download interrupted." once the flag is raised, so that
  /// the upload ends with that text; false otherwise.
  bool isCancelled() override;

 private:
  const std::atomic<bool>* m_interrupt;
};

}  // namespace impl
}  // namespace quelmar
