/*
 * Builds the messages and status codes of the client API exceptions and provides helpers that
 * throw them with their call site. Every constructor formats its text in plainMessage or
 * extendedMessage and hands that text together with the code to QMAPIException, so what() and the
 * stored code always agree. Each named exception kind fixes its own code, while the server
 * exception takes the code it was given. The helpers at the end pass the exception and the
 * caller's function, file and line on to throwQMException.
 */
#include "QMClientException.h"

#include "ApiErrorCodes.h"

namespace quelmar {

namespace {

// The code is printed in decimal and the matching text comes from getApiErrorMessage; for example,
// ("QMAPILengthException", 0x8010) gives "QMAPILengthException with status code: 32784. " followed
// by that text.
std::string plainMessage(const std::string& name, int32_t code) {
  return name + " with status code: " + std::to_string(code) + ". " + getApiErrorMessage(code);
}

// Uses " - " instead of ". " after the code and puts the caller's extra detail last, after
// "Extended information: ".
std::string extendedMessage(const std::string& name, int32_t code, const std::string& extended) {
  return name + " with status code: " + std::to_string(code) + " - " + getApiErrorMessage(code) +
         " Extended information: " + extended;
}

}  // namespace

QMClientException::QMClientException(const std::string& name, int32_t code)
    : QMAPIException(plainMessage(name, code), code) {}

QMClientException::QMClientException(const std::string& name, int32_t code, const std::string& extended)
    : QMAPIException(extendedMessage(name, code, extended), code) {}

// The path is wrapped in quotes as the extended detail, so the message ends with "Extended
// information: Path '<path>'.".
QMAPINotFoundException::QMAPINotFoundException(const std::string& path)
    : QMClientException("QMAPINotFoundException", 0x4003, "Path '" + path + "'.") {}

QMAPILengthException::QMAPILengthException() : QMClientException("QMAPILengthException", 0x8010) {}
QMAPILevelException::QMAPILevelException() : QMClientException("QMAPILevelException", 0x800C) {}
QMAPIConnectionException::QMAPIConnectionException() : QMClientException("QMAPIConnectionException", 0x800C) {}
QMAPITimeoutException::QMAPITimeoutException() : QMClientException("QMAPITimeoutException", 0x800D) {}
QMAPICommandException::QMAPICommandException() : QMClientException("QMAPICommandException", 0x800E) {}
QMAPIInternalException::QMAPIInternalException() : QMClientException("QMAPIInternalException", 0x800F) {}
QMAPINullPointerException::QMAPINullPointerException() : QMClientException("QMAPINullPointerException", 0x8000) {}

// The code is whatever the server reported, so the message text is also looked up for that code.
QMAPIServerException::QMAPIServerException(int32_t code) : QMClientException("QMAPIServerException", code) {}
QMAPIServerException::QMAPIServerException(int32_t code, const std::string& extended)
    : QMClientException("QMAPIServerException", code, extended) {}

void throwApiException(const QMAPIException& exception, const char* function, const char* file, int line) {
  throwQMException(exception, function, file, line);
}

// Each helper takes its concrete exception type as the parameter and then forwards exactly like
// throwApiException.
void throwApiNotFoundException(const QMAPINotFoundException& exception, const char* function, const char* file,
                               int line) {
  throwQMException(exception, function, file, line);
}

void throwApiLengthException(const QMAPILengthException& exception, const char* function, const char* file,
                             int line) {
  throwQMException(exception, function, file, line);
}

}  // namespace quelmar
