#pragma once
// The error of the program-image writer and reader.
#include <string>
#include <utility>

#include "MessageException.h"

namespace quelmar {

/// A file that is no image this system can read, a section it lacks, or an image the
/// writer cannot express. what() is "ELF Exception" for an empty message, else
/// "ELF Expection : " followed by the message (the spelling is the one callers and logs
/// have always seen).
class ElfException : public MessageException {
 public:
  explicit ElfException(const std::string& message)
      : MessageException(message.empty() ? std::string() : "ELF Expection : " + message, "ELF Exception") {}
};

}  // namespace quelmar
