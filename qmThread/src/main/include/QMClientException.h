#pragma once
// The client-API exception family: messages carry the status code and its table text.
#include "QMException.h"

#include <string>

namespace quelmar {

/// Base of the client-API exceptions. Message forms:
///   name + " with status code: " + code + ". " + table text
///   name + " with status code: " + code + " - " + table text + " Extended information: " + extended
class QMClientException : public QMAPIException {
 public:
  QMClientException(const std::string& name, int32_t code);
  QMClientException(const std::string& name, int32_t code, const std::string& extended);
};

class QMAPINotFoundException : public QMClientException {
 public:
  explicit QMAPINotFoundException(const std::string& path);
};

class QMAPILengthException : public QMClientException {
 public:
  QMAPILengthException();
};

class QMAPILevelException : public QMClientException {
 public:
  QMAPILevelException();
};

class QMAPIConnectionException : public QMClientException {
 public:
  QMAPIConnectionException();
};

class QMAPITimeoutException : public QMClientException {
 public:
  QMAPITimeoutException();
};

class QMAPICommandException : public QMClientException {
 public:
  QMAPICommandException();
};

class QMAPIServerException : public QMClientException {
 public:
  explicit QMAPIServerException(int32_t code);
  QMAPIServerException(int32_t code, const std::string& extended);
};

class QMAPIInternalException : public QMClientException {
 public:
  QMAPIInternalException();
};

class QMAPINullPointerException : public QMClientException {
 public:
  QMAPINullPointerException();
};

/// Throws a copy of the exception, as a QMAPIException, with the given throw location.
[[noreturn]] void throwApiException(const QMAPIException& exception, const char* function, const char* file, int line);
/// As throwApiException; the thrown copy keeps the subclass type.
[[noreturn]] void throwApiNotFoundException(const QMAPINotFoundException& exception, const char* function,
                                            const char* file, int line);
[[noreturn]] void throwApiLengthException(const QMAPILengthException& exception, const char* function,
                                          const char* file, int line);

}  // namespace quelmar
