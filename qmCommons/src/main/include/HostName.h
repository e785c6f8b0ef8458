#pragma once
#include <string>

namespace quelmar {

/// The machine's host name. Throws std::system_error when the system reports an
/// error number; "" when it fails without one.
std::string getHostName();

}  // namespace quelmar
