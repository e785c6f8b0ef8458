#include "FileOpen.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelmar {

namespace {

std::string notRegularReason(mode_t mode) {
  if (S_ISFIFO(mode)) return "Is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "Is a socket, not a regular file";
  if (S_ISCHR(mode)) return "Is a character device, not a regular file";
  if (S_ISBLK(mode)) return "Is a block device, not a regular file";
  if (S_ISDIR(mode)) return "Is a directory, not a regular file";
  return "Is not a regular file";
}

/// The system's text for error, except where it would hide what the file is: a FIFO
/// nobody reads from and a socket both fail with "No such device or address".
std::string openErrorReason(const std::string& path, int error) {
  struct stat status {};
  if (error == ENXIO && ::stat(path.c_str(), &status) == 0) {
    if (S_ISFIFO(status.st_mode)) return "Is a FIFO that no program reads from";
    if (S_ISSOCK(status.st_mode)) return notRegularReason(status.st_mode);
  }
  return std::strerror(error != 0 ? error : EIO);
}

}  // namespace

int openFileNow(const std::string& path, int flags, bool regularOnly, std::string& reason, unsigned mode) {
  reason.clear();
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = openErrorReason(path, errno);
    return -1;
  }
  const auto refuse = [&fd, &reason](const std::string& why) {
    ::close(fd);
    reason = why;
    return -1;
  };
  struct stat status {};
  if (::fstat(fd, &status) != 0) return refuse(std::strerror(errno));
  if (regularOnly && !S_ISREG(status.st_mode)) return refuse(notRegularReason(status.st_mode));
  // Non-blocking was for the open alone: a pipe's reader and writer wait for each other
  // as they always do once both are there.
  const int current = ::fcntl(fd, F_GETFL);
  if (current < 0 || ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0) return refuse(std::strerror(errno));
  return fd;
}

std::string textWithReason(const std::string& text, const std::string& reason) {
  if (reason.empty()) return text;
  if (text.empty() || text.back() != '.') return text + ": " + reason;
  return text + " " + reason + (reason.back() == '.' ? "" : ".");
}

}  // namespace quelmar
