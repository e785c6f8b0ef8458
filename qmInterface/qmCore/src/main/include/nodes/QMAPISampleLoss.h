#pragma once
// Raised by nodes whose throw-on-loss option is set once they detected lost samples.
#include "QMException.h"

#include <string>

namespace quelmar {

/// Message "Sample loss in '<path>' detected.", code 0x8000.
class QMAPISampleLoss : public QMAPIException {
 public:
  explicit QMAPISampleLoss(const std::string& path);
};

/// Throws QMAPISampleLoss for path with the given throw location.
[[noreturn]] void throwSampleLossException(const std::string& path, const char* function, const char* file, int line);

}  // namespace quelmar
