#pragma once
// The two failures of the TCP session that its owner must tell apart: the peer went
// away (orderly close or reset) and everything else that makes the session unusable.
#include "QMException.h"

#include <string>

namespace quelmar {

/// The data server closed or reset the connection.
class QMIOConnectionResetException : public QMIOException {
 public:
  explicit QMIOConnectionResetException(const std::string& message);
};

/// A transfer failed or the received stream cannot be decoded; the session is unusable.
class QMIOInternalException : public QMIOException {
 public:
  explicit QMIOInternalException(const std::string& message);
};

}  // namespace quelmar
