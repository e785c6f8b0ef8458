#pragma once
// The file a connection's command log is written to.
#include "FileWriter.h"

#include <ostream>
#include <string>

namespace quelmar {

/// A command log file, emptied when opened and written as the commands come, so that
/// what was logged stays when the program ends early. The open never waits: a FIFO that
/// no program reads from is refused at once, one with a reader is written to. Closed
/// (or never opened), every write fails and sets bad(). Owns its descriptor; used by the
/// thread of its connection.
class CommandLogFile : public std::ostream {
 public:
  CommandLogFile();
  CommandLogFile(const CommandLogFile&) = delete;
  CommandLogFile& operator=(const CommandLogFile&) = delete;
  ~CommandLogFile() override;

  /// False, with reason set ("No such file or directory", "Is a FIFO that no program
  /// reads from"), when path cannot be opened for writing.
  bool open(const std::string& path, std::string& reason);
  /// Writes out what is buffered and closes the file.
  void close();

 private:
  FileOutputBuffer m_buffer;
  int m_fd = -1;
};

}  // namespace quelmar
