// The end every compiler target shares: compile a program through the facade and write
// its image. A failed compilation must say why; a passed one must write an image that
// holds machine code.
#pragma once

#include "AWGCompiler.h"
#include "ElfReader.h"
#include "FuzzSupport.h"
#include "QMException.h"

#include <filesystem>
#include <string>

namespace quelmar {
namespace fuzz {

inline void compileToImage(AWGCompiler& facade, const std::string& text, const std::filesystem::path& image) {
  std::filesystem::remove(image);  // an image of an earlier input must not pass for this one's
  try {
    facade.compileString(text);
    facade.writeElf(image.string());
  } catch (const QMAWGCompilerException&) {
    require(!facade.getMessageText().empty(), "a failed compilation without a message");
    return;
  }
  const ElfReader reader(image.string());
  require(reader.findSection(".text").size() > 0, "an image without machine code");
}

}  // namespace fuzz
}  // namespace quelmar
