/*
 * Builds a Compiler around its configuration, device constants and waveform table, and wires every
 * helper service to one warning callback. Messages pass through addMessage, which trims and
 * de-duplicates them. error, warning and info use the current line when given a negative one.
 * setCurrentLine pushes that line into the assembler commands and the waveform table as well, so
 * their warnings land on the same line. normalizeLineEndings turns CR and CRLF text into text with
 * LF endings.
 */
#include "Compiler.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "CompileCancelCallback.h"
#include "CompileProgressCallback.h"
#include "CustomFunctions.h"
#include "EvalResults.h"
#include "ProgramReport.h"
#include "WaveformGenerator.h"
#include "Wavetable.h"

namespace quelmar {

// The wavetable parameter is moved into m_wavetable first, so the services below must take
// m_wavetable rather than the moved-from parameter. config and deviceConstants are kept as raw
// pointers and must outlive the compiler.
Compiler::Compiler(const AWGCompilerConfig* config, const DeviceConstants* deviceConstants,
                   std::shared_ptr<Wavetable> wavetable)
    : m_config(config), m_deviceConstants(deviceConstants), m_wavetable(std::move(wavetable)) {
  // Every service warns at the line being evaluated when it speaks.
  auto warn = [this](const std::string& text) { warning(text, -1); };
  m_asmCommands = std::make_shared<AsmCommands>(config->deviceType, warn);
  m_waveformGenerator = std::make_shared<WaveformGenerator>(m_wavetable, warn);
  // Receives the generator and assembler commands created just above, so those two must be built
  // first.
  m_customFunctions = std::make_shared<CustomFunctions>(config, deviceConstants, m_wavetable, m_waveformGenerator,
                                                        m_asmCommands, warn);
  m_report = std::make_unique<ProgramReport>(deviceConstants);
  m_wavetable->setWarningCallback(warn);
}

Compiler::~Compiler() = default;

void Compiler::addMessage(int32_t kind, int32_t line, const std::string& text) {
  std::string stored = text;
  if (!stored.empty() && stored.back() == '\n') stored.pop_back();
  for (const CompilerMessage& message : m_messages) {
    if (message.line == line && message.text == stored) return;
  }
  m_messages.push_back(CompilerMessage{kind, line, std::move(stored)});
}

void Compiler::error(const std::string& text, int32_t line) {
  addMessage(CompilerMessage::ERROR, line < 0 ? m_currentLine : line, text);
  // Set even when addMessage drops the text as a duplicate.
  m_errorOccurred = true;
}

void Compiler::warning(const std::string& text, int32_t line) {
  addMessage(CompilerMessage::WARNING, line < 0 ? m_currentLine : line, text);
}

void Compiler::info(const std::string& text, int32_t line) {
  addMessage(CompilerMessage::INFO, line < 0 ? m_currentLine : line, text);
}

void Compiler::setCurrentLine(int32_t line) {
  m_currentLine = line;
  m_asmCommands->line = line;
  m_wavetable->setCurrentLine(line);
}

// Held as a weak_ptr, so the compiler does not keep the callback alive.
void Compiler::setCancelCallback(std::weak_ptr<CompileCancelCallback> callback) {
  m_cancelCallback = std::move(callback);
}

void Compiler::setProgressCallback(std::weak_ptr<CompileProgressCallback> callback) {
  m_progressCallback = std::move(callback);
}

// When any CRLF is present, only the CRs directly before an LF are dropped and lone CRs stay, so
// "a\r\nb\rc" gives "a\nb\rc". Without any CRLF, every CR becomes an LF, so "a\rb" gives "a\nb".
std::string Compiler::normalizeLineEndings(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  if (text.find("\r\n") != std::string::npos) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      result.push_back(text[i]);
    }
    return result;
  }
  for (char c : text) result.push_back(c == '\r' ? '\n' : c);
  return result;
}

// Not built yet.
void Compiler::parserMessage(int32_t, const std::string&) { throw std::logic_error("not built yet: parserMessage"); }
std::vector<Assembler> Compiler::compile(const std::string&) { throw std::logic_error("not built yet: compile"); }
Compiler::ExprPtr Compiler::parse(const std::string&) { throw std::logic_error("not built yet: parse"); }
void Compiler::dumpTree(const ExprPtr&, const std::string&) const { throw std::logic_error("not built yet: dumpTree"); }
void Compiler::printListing(const std::vector<AsmEntry>&) const {
  throw std::logic_error("not built yet: printListing");
}
std::vector<int32_t> Compiler::lineNumbers(int32_t) const { throw std::logic_error("not built yet: lineNumbers"); }

}  // namespace quelmar
