/*
 * Turns a raised interrupt flag into a thrown QMException, ending an upload at the connection's
 * next cancellation check.
 */
#include "FileDownloadCancelCallback.h"

#include "QMException.h"

namespace quelmar {
namespace impl {

bool FileDownloadCancelCallback::isCancelled() {
  if (m_interrupt->load(std::memory_order_relaxed)) QM_THROW(QMException("File download interrupted."));
  return false;
}

}  // namespace impl
}  // namespace quelmar
