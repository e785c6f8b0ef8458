#pragma once
// The compiler facade's implementation: the services one compilation for one core needs,
// built in dependency order, and what the compilation leaves behind for the image.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AWGAssembler.h"
#include "AWGCompilerConfig.h"
#include "Compiler.h"
#include "Constants.h"

namespace quelmar {

class CompileCancelCallback;
class Wavetable;
class Waveform;

/// The waveform part of an image, taken from the table when its compilation has passed
/// every check: the used waveforms with samples, where the machine code goes behind
/// them, and the waveform descriptor document.
struct ImageWaveforms {
  std::vector<std::shared_ptr<Waveform>> waveforms;
  uint32_t codeAddress = 0;
  std::string descriptor;
};

/// See AWGCompiler. Tests use it directly to look at the table and the messages.
class AWGCompilerImpl {
 public:
  explicit AWGCompilerImpl(const AWGCompilerConfig& config);
  explicit AWGCompilerImpl(AWGCompilerConfig&& config) = delete;
  ~AWGCompilerImpl();
  AWGCompilerImpl(const AWGCompilerImpl&) = delete;
  AWGCompilerImpl& operator=(const AWGCompilerImpl&) = delete;

  void setCallback(std::weak_ptr<CompileCancelCallback> callback);
  void loadWaveforms(const std::vector<std::string>& paths);
  void compileFile(const std::string& path);
  void compileString(const std::string& text);
  void writeElf(const std::string& path);
  std::string getMessageText() const;

  const std::vector<CompilerMessage>& messages() const { return m_messages; }
  const std::vector<std::string>& wavePaths() const { return m_wavePaths; }
  const Wavetable& wavetable() const { return *m_wavetable; }
  const std::vector<uint32_t>& machineCode() const { return m_assembler.getMachineCode(); }

 private:
  enum class Outcome { NONE, FAILED, SUCCEEDED };

  /// Copies the compiler's messages that are not copied yet.
  void takeCompilerMessages();
  /// Appends an error without a line and throws "Compiler error while generating assembly".
  [[noreturn]] void failGeneration(const std::string& text);
  void addMessage(int32_t kind, const std::string& text);
  /// Appends an error without a line and throws it.
  [[noreturn]] void failWith(const std::string& text);
  /// Fails the generation (an error message and "Compiler error while generating
  /// assembly") when an image of imageBytes (exact, or at least that many) would not fit
  /// the device's program memory (deviceMemoryBytes of the configuration).
  void requireImageFits(uint64_t imageBytes, bool exact);
  /// Refuses, with an error message naming what, a program longer than
  /// kMaxSequencerSourceBytes.
  void requireSourceSize(uint64_t size, const std::string& what);
  /// Refuses, with an error message naming what and the byte offset, a text holding a NUL byte.
  void requireNoNul(const std::string& text, const std::string& what);
  /// Decodes a raw 16-bit waveform file and registers it.
  void loadRawFile(const std::string& path, const std::string& name);

  const AWGCompilerConfig& m_config;
  DeviceConstants m_constants;
  std::shared_ptr<Wavetable> m_wavetable;
  Compiler m_compiler;
  std::string m_sourcePath;
  std::string m_sourceText;
  std::string m_listing;
  std::vector<CompilerMessage> m_messages;
  /// What the last compilation handed on and the waveforms of its image: all the image
  /// writer reads besides the facade's own texts and the machine code.
  CompileResult m_result;
  ImageWaveforms m_imageWaveforms;
  AWGAssembler m_assembler;
  std::vector<std::string> m_wavePaths;
  std::weak_ptr<CompileCancelCallback> m_cancelCallback;
  /// Samples of the raw waveform files loaded so far: together they may not pass the
  /// device's waveform memory.
  uint64_t m_rawFileSamples = 0;
  /// How many of the compiler's messages are in m_messages already.
  std::size_t m_compilerMessagesTaken = 0;
  /// Only an image of a compilation that went through every check is ever written; a
  /// failed one must not leave the machine code of an earlier one to be written instead.
  Outcome m_outcome = Outcome::NONE;
};

namespace awg_compiler_elf {

/// The zlib stream (RFC 1950, level 9) of text; QMAWGCompilerException (catalog 30,
/// naming outputPath) when the compressor fails.
std::string deflateSectionText(const std::string& text, const std::string& outputPath);
/// Compact JSON of the output path, the source file (only when not empty) and the
/// waveform paths, ending with a line feed.
std::string makeArgumentsJson(const std::string& destination, const std::string& sourcePath,
                              const std::vector<std::string>& wavePaths);
/// The version record the device checks an image against: compact JSON, ending with a
/// line feed, and the 16-byte binary form.
std::string makeVersionJson(DeviceType type, int32_t bitstreamRevision);
std::string makeVersionBin(DeviceType type, int32_t bitstreamRevision);

}  // namespace awg_compiler_elf

}  // namespace quelmar
