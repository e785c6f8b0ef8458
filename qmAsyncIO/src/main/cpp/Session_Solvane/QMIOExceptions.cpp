/*
 * Constructors of two QMIOException subtypes; each passes its message unchanged to the base.
 */
#include "QMIOExceptions.h"

namespace quelmar {

QMIOConnectionResetException::QMIOConnectionResetException(const std::string& message) : QMIOException(message) {}

QMIOInternalException::QMIOInternalException(const std::string& message) : QMIOException(message) {}

}  // namespace quelmar
