#pragma once
// The one way files are written: under a temporary name in the target's folder, every
// write and the close checked, then renamed over the target. A failed write leaves the
// target exactly as it was and no temporary behind; a reader sees the old file or the
// whole new one, never a part.
#include "QMException.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace quelmar {

/// "Could not write '<path>': <reason>", the text of every failed write.
std::string fileWriteErrorText(const std::string& path, const std::string& reason);

/// What every writer below throws when a file cannot be written, with the text above. The
/// path and the reason ("No space left on device") are kept apart as well, for a failure
/// that has words of its own to say what was not written.
class QMFileWriteException : public QMIOException {
 public:
  QMFileWriteException(const std::string& path, const std::string& reason);
  const std::string& path() const { return m_path; }
  const std::string& reason() const { return m_reason; }

 private:
  std::string m_path;
  std::string m_reason;
};

/// The output buffer of a file descriptor it does not own. Every write to the file is
/// checked; the first failure is kept (its errno) and fails every later write.
class FileOutputBuffer : public std::streambuf {
 public:
  FileOutputBuffer();
  FileOutputBuffer(const FileOutputBuffer&) = delete;
  FileOutputBuffer& operator=(const FileOutputBuffer&) = delete;

  /// position: where the descriptor stands (the file's end when it appends).
  void attach(int fd, int64_t position);
  /// Writes what is buffered; false on a failure, now or before.
  bool flushAll();
  void detach();
  /// The errno of the first failed write, 0 when none.
  int error() const { return m_error; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  bool writeOut(const char* data, std::size_t count);
  /// True, with the error set, when no descriptor is attached.
  bool refuseDetached();

  int m_fd = -1;
  int m_error = 0;
  int64_t m_position = 0;  // of the buffer's first byte in the file
  std::vector<char> m_buffer;
};

/// Creates folder with its parents for the file target; QMFileWriteException "Could not
/// write '<target>': <reason>" when that fails (a file where a folder should be, no permission).
void createFolderFor(const std::string& folder, const std::string& target);

/// For writers that open the file themselves (a library that takes a path): a free name
/// for a temporary beside target, checked to be creatable there and left absent.
/// QMFileWriteException "Could not write '<target>': <reason>" when the folder does not
/// take it.
std::string reserveTemporaryPath(const std::string& target);

/// Has the file at path on the disk; QMFileWriteException naming target when that fails.
void syncFile(const std::string& path, const std::string& target);

/// One file being written, used by one thread. Replace writes a temporary file beside
/// the target and commit() renames it over the target. Append with an existing target
/// grows the target itself (files that grow over a measurement); a failed or abandoned
/// write cuts it back to the size it had when opened, so it never ends in a part of a
/// record. Append to a target that does not exist is a Replace. A target that is a device
/// or a pipe is written directly; one that would make the open wait (a FIFO no program
/// reads from) is refused at once. A link is followed: the file it names is replaced.
/// A writer dropped without a commit abandons its file.
class FileWriter : public std::ostream {
 public:
  enum class Mode { Replace, Append };

  FileWriter();
  /// As open().
  explicit FileWriter(const std::string& target, Mode mode = Mode::Replace, bool sync = true);
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter() override;

  /// Starts the file; QMFileWriteException "Could not write '<target>': <reason>" when it cannot
  /// be created (missing or unwritable folder, a file in place of the folder). sync asks
  /// the commit to have the data on the disk before it replaces an existing target (a
  /// new file is not forced: a crash loses nothing older with it).
  void open(const std::string& target, Mode mode = Mode::Replace, bool sync = true);
  bool is_open() const { return m_fd >= 0; }
  /// Writes out, checks the close and puts the file in place; QMFileWriteException with
  /// the text above on any failure, after which the target is as it was before open().
  void commit();
  /// Drops the file: the temporary is removed, a grown target cut back. Never throws.
  void abandon() noexcept;

  const std::string& target() const { return m_target; }
  /// The file being written: the temporary, or the target when it grows in place.
  const std::string& writtenPath() const { return m_written; }
  /// The failure text of the first failed write, empty while none failed.
  std::string errorText() const;

 private:
  [[noreturn]] void failWith(int error);

  FileOutputBuffer m_buffer;
  int m_fd = -1;
  bool m_inPlace = false;  // written under its own name: nothing to rename
  bool m_cutBack = false;  // a grown file, cut back to m_startSize when given up
  bool m_sync = true;
  int64_t m_startSize = 0;
  std::string m_target;       // as the caller named it, for messages
  std::string m_destination;  // the file replaced: the target, or the file its link names
  std::string m_written;
};

/// Writes the whole file through write() and commits it (QMFileWriteException as above; what
/// write() throws propagates after the temporary is removed).
void writeWholeFile(const std::string& target, const std::function<void(std::ostream&)>& write, bool sync = true);

/// For writers that need a path of their own (a library that opens the file itself):
/// write() creates and fills the temporary path given; the file is then synced when asked
/// (when it replaces an existing target) and renamed over it. On any failure the
/// temporary is removed and the target stays as it was.
void writeWholeFileAt(const std::string& target, const std::function<void(const std::string& temporary)>& write,
                      bool sync = true);

}  // namespace quelmar
