#pragma once
// The one door from the AWG module into the sequencer compiler: for one device class and
// one AWG core it loads the user's waveform files, compiles a program given as a file or
// as text, collects the messages and writes the ELF image the device takes.
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

class AWGCompilerImpl;
class CompileCancelCallback;
struct AWGCompilerConfig;

/// One facade per core and compilation, used by one thread: construct, setCallback,
/// loadWaveforms, compileFile or compileString, writeElf, getMessageText, destroy.
/// Facades share nothing: each compiles with state of its own, so facades on different
/// threads compile at once. config is borrowed and must outlive the facade. Failures are QMAWGCompilerException unless said otherwise; after one the
/// facade still answers getMessageText.
class AWGCompiler {
 public:
  /// Throws QMAWGCompilerException for a device type without constants.
  explicit AWGCompiler(const AWGCompilerConfig& config);
  /// The facade keeps a reference to its configuration: a temporary would be gone before
  /// the first compilation.
  explicit AWGCompiler(AWGCompilerConfig&& config) = delete;
  ~AWGCompiler();
  AWGCompiler(const AWGCompiler&) = delete;
  AWGCompiler& operator=(const AWGCompiler&) = delete;

  /// Asked while waveform files load and during the compilation; only a weak reference
  /// is kept. The callback may end the work by throwing its own exception.
  void setCallback(std::weak_ptr<CompileCancelCallback> callback);
  /// Files and folders (searched recursively, the waveform cache folder skipped): CSV and
  /// text files are registered for reading on demand, raw 16-bit files are decoded now;
  /// a path that does not exist becomes a warning.
  void loadWaveforms(const std::vector<std::string>& paths);
  void compileFile(const std::string& path);
  void compileString(const std::string& text);
  /// The image of the last compilation; nothing when it reported an error. A program
  /// without machine code throws (catalog 42) rather than leave an older image in place.
  void writeElf(const std::string& path);
  /// Every error, warning and info line collected so far, then the assembler's report;
  /// empty when there is nothing to say.
  std::string getMessageText() const;

 private:
  std::unique_ptr<AWGCompilerImpl> m_impl;
};

}  // namespace quelmar
