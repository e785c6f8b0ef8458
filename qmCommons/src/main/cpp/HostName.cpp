/*
 * Returns the host name from gethostname, leaving the buffer's last byte zero so a cut name stays
 * terminated; failures with errno set throw.
 */
#include "HostName.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quelmar {

std::string getHostName() {
  char buffer[1024] = {};
  errno = 0;
  if (::gethostname(buffer, sizeof buffer - 1) != 0) {
    if (errno != 0) throw std::system_error(errno, std::generic_category(), "gethostname");
    return "";
  }
  return buffer;
}

}  // namespace quelmar
