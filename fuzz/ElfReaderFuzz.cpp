// The program-image reader fed arbitrary files. Whatever the bytes, opening and looking
// up sections must end in a reader or an ElfException: no other exception, no read
// outside the file's bytes. A section the reader hands out carries all its data and no
// more than the file holds, and is the one asked for; a second reader of the same file
// must find the same sections with the same data.
#include "ElfException.h"
#include "ElfReader.h"
#include "FuzzSupport.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace quelmar {
namespace elf_reader_fuzz {

// The names of the program image's and the cache file's sections, and names close to
// them that must not match.
const char* const kNames[] = {"",           ".shstrtab",  ".text",     ".filename", ".c",          ".asm",
                              ".linenr",    ".nodes",     ".channels", ".timing",   ".waveforms",  ".arguments",
                              ".version_json", ".version_bin", ".format", ".file_name", ".marker_bits", ".data",
                              ".marker",    ".wf_w",      ".wf_",      ".version",  ".TEXT"};

// Name to data of every section found, or nothing when the file was refused.
using Found = std::map<std::string, std::vector<uint8_t>>;

bool readAll(const std::string& path, std::size_t fileSize, Found& found) {
  try {
    const ElfReader reader(path);
    for (const char* name : kNames) {
      try {
        const ElfSection& section = reader.findSection(name);
        fuzz::require(section.name() == name, "a section of another name was found");
        fuzz::require(section.data().size() == section.size(), "a section's data is not its size");
        fuzz::require(section.size() <= fileSize, "a section is larger than the file");
        found[name] = section.data();
      } catch (const ElfException& e) {
        fuzz::require(std::string(e.what()) == std::string("ELF Expection : section '") + name + "' not found",
                      "a lookup in an opened file failed otherwise than not finding the name");
      }
    }
    return true;
  } catch (const ElfException&) {
    return false;
  }
}

// The reader opens files by name: each input goes to one file of this process.
const std::string& inputPath() {
  static const std::string path = (fuzz::workFolder("ElfReaderFuzz") / "input.elf").string();
  return path;
}

}  // namespace elf_reader_fuzz
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  using namespace quelmar::elf_reader_fuzz;
  const std::string& path = inputPath();
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    fuzz::require(static_cast<bool>(file), "the input could not be written to the temporary file");
  }
  Found first, second;
  const bool opened = readAll(path, size, first);
  fuzz::require(readAll(path, size, second) == opened, "a second reader of the same file judged it otherwise");
  fuzz::require(first == second, "a second reader of the same file found other sections");
  return 0;
}
