/*
 * An exception for detected sample loss that names the path and uses the general error code, plus
 * a helper that throws it with its call site.
 */
#include "QMAPISampleLoss.h"

namespace quelmar {

QMAPISampleLoss::QMAPISampleLoss(const std::string& path)
    : QMAPIException("Sample loss in '" + path + "' detected.", kGeneralErrorCode) {}

void throwSampleLossException(const std::string& path, const char* function, const char* file, int line) {
  throwQMException(QMAPISampleLoss(path), function, file, line);
}

}  // namespace quelmar
