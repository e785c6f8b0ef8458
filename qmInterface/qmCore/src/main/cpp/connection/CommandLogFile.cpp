/*
 * Ties a std::ostream to a descriptor-backed buffer. open truncates or creates the file and
 * attaches it, and close, which the destructor also calls, flushes, detaches and releases the
 * descriptor.
 */
#include "CommandLogFile.h"

#include "FileOpen.h"

#include <fcntl.h>
#include <unistd.h>

namespace quelmar {

CommandLogFile::CommandLogFile() : std::ostream(nullptr) { rdbuf(&m_buffer); }

CommandLogFile::~CommandLogFile() { close(); }

bool CommandLogFile::open(const std::string& path, std::string& reason) {
  close();
  const int fd = openFileNow(path, O_WRONLY | O_CREAT | O_TRUNC, false, reason);
  if (fd < 0) return false;
  m_fd = fd;
  m_buffer.attach(fd, 0);
  // Clears the failure state left from a closed period.
  clear();
  return true;
}

void CommandLogFile::close() {
  if (m_fd < 0) return;
  m_buffer.flushAll();
  m_buffer.detach();
  ::close(m_fd);
  m_fd = -1;
}

}  // namespace quelmar
