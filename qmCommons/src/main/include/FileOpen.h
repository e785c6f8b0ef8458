#pragma once
// Opening a file a user named without ever waiting for another program, and the texts
// that say why a file could not be opened.
#include <string>

namespace quelmar {

/// Opens path with the open(2) flags given (O_CLOEXEC is added) and answers at once:
/// a FIFO that no program writes to, or one opened for writing that none reads from, a
/// device that waits for a line, none of them holds the caller. The descriptor comes
/// back in blocking mode, so reads and writes wait for their data as usual.
/// regularOnly refuses anything but a regular file, judged on the opened descriptor: the
/// file checked is the file read, whatever is put under its name meanwhile.
/// Returns the descriptor, or -1 with reason set in the words of the system's own error
/// texts: "No such file or directory", "Is a FIFO, not a regular file", "Is a FIFO that
/// no program reads from". mode is that of a file O_CREAT makes.
int openFileNow(const std::string& path, int flags, bool regularOnly, std::string& reason, unsigned mode = 0666);

/// A message that says what failed, then why: "<text>: <reason>", or "<text> <reason>."
/// when text ends in a full stop, so that a message made of sentences gets the reason
/// as a sentence of its own. text alone when there is no reason.
std::string textWithReason(const std::string& text, const std::string& reason);

}  // namespace quelmar
