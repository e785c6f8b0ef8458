/*
 * Drives one compilation from source text to the state that writeElf packs into an image.
 * compileFile checks and reads a file and hands its text to compileString. compileString marks the
 * outcome failed, runs the compiler, builds the listing and assembles the machine code. It then
 * checks the code and the used waveforms against the device's limits, and only after all of that
 * records the image's waveforms and marks success. Every failure helper stores an error message
 * before it throws, so getMessageText still reports it after an exception.
 */
#include "AWGCompilerImpl.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <utility>

#include "CompilerExceptions.h"
#include "ErrorMessages.h"
#include "FileOpen.h"
#include "InputFile.h"
#include "MessageIds.h"
#include "QMException.h"
#include "WaveformGenerator.h"
#include "Wavetable.h"

namespace quelmar {
namespace awg_compiler_detail {

// A bit of dumpFlags: when it is set, compileString prints the assembled machine code.
constexpr uint64_t kDumpMachineCode = 0x20;

const char* kindWord(int32_t kind) {
  switch (kind) {
    case CompilerMessage::ERROR:
      return "Compiler Error";
    case CompilerMessage::WARNING:
      return "Warning";
    case CompilerMessage::INFO:
      return "Info";
    default:
      return "";
  }
}

}  // namespace awg_compiler_detail

// m_wavetable, m_compiler and m_assembler take the addresses of m_config and m_constants. Those
// two must therefore be declared before them in the class, so that they are initialised first.
AWGCompilerImpl::AWGCompilerImpl(const AWGCompilerConfig& config)
    : m_config(config),
      m_constants(getDeviceConstants(config.deviceType)),
      m_wavetable(
          std::make_shared<Wavetable>(&m_constants, config.memoryBase, config.cacheSize, config.cacheDirectory)),
      m_compiler(&m_config, &m_constants, m_wavetable),
      m_assembler(&m_constants) {}

AWGCompilerImpl::~AWGCompilerImpl() = default;

// Passes the same weak callback to each part that can run long; being weak, it does not keep the
// caller's callback alive.
void AWGCompilerImpl::setCallback(std::weak_ptr<CompileCancelCallback> callback) {
  m_cancelCallback = std::move(callback);
  m_compiler.setCancelCallback(m_cancelCallback);
  m_compiler.waveformGenerator().setCancelCallback(m_cancelCallback);
  m_wavetable->setCancelCallback(m_cancelCallback);
}

void AWGCompilerImpl::compileFile(const std::string& path) {
  namespace fs = std::filesystem;
  // A missing file throws before the outcome is reset and adds nothing to m_messages, unlike the
  // later read failures, which go through failWith.
  if (!fs::exists(fs::path(path))) {
    QM_THROW(QMAWGCompilerException(ErrorMessages::format(msg::kInputFileDoesNotExist, path)));
  }
  // Set first so that any throw below leaves writeElf nothing to write.
  m_outcome = Outcome::FAILED;
  const std::string what = "Input file '" + path + "'";
  // Opened without waiting and only as a regular file: a pipe or a device in the
  // source's place would hold the worker, and a file that cannot be read is not an
  // empty program.
  InputFile file(path);
  if (!file.is_open()) failWith(textWithReason(what + " cannot be read", file.failure()));
  // Refused before it is read: the file's bytes would be held several times over.
  requireSourceSize(file.size(), what);
  std::string text;
  // A non-empty result from readFileUpTo is taken to mean the file held more than the limit.
  if (!readFileUpTo(file, kMaxSequencerSourceBytes, text).empty()) {
    failWith(what + " grew beyond the limit of " + std::to_string(kMaxSequencerSourceBytes) +
             " bytes of a sequencer program while it was read");
  }
  if (file.bad()) failWith(textWithReason(what + " cannot be read", file.failure()));
  // The scanner reads a text up to its first NUL byte: the rest of the file would be
  // left out without a word.
  requireNoNul(text, what);
  // Kept only once the text has passed every check; writeElf puts it into the .arguments section.
  m_sourcePath = path;
  compileString(text);
}

void AWGCompilerImpl::compileString(const std::string& text) {
  // The outcome, result and image waveforms are reset before anything can fail, so no earlier
  // program survives a failed call.
  m_outcome = Outcome::FAILED;
  requireSourceSize(text.size(), "The sequencer program");
  requireNoNul(text, "The sequencer program");
  m_sourceText = text;
  m_result = CompileResult();
  m_imageWaveforms = ImageWaveforms();
  // A CompilerException is rethrown as a QMAWGCompilerException with the same text, after the
  // compiler's messages so far have been taken.
  try {
    m_result = m_compiler.compile(text);
  } catch (const CompilerException& e) {
    takeCompilerMessages();
    QM_THROW(QMAWGCompilerException(e.what()));
  } catch (...) {
    // A cancellation passes unchanged, but what the compiler said until then stays.
    takeCompilerMessages();
    throw;
  }

  const std::vector<Assembler>& records = m_result.records;
  m_listing.clear();
  // Records whose opcode is kOpcodeNone are left out of the listing, which writeElf stores as the
  // .asm section.
  for (const Assembler& record : records) {
    if (record.opcode != kOpcodeNone) m_listing += record.toString() + "\n";
  }
  takeCompilerMessages();

  m_assembler.assemble(records);
  const std::vector<uint32_t>& words = m_assembler.getMachineCode();
  if (m_config.dumpFlags & awg_compiler_detail::kDumpMachineCode) {
    std::cout << "Generated machine code:\n" << std::string(47, '-') << "\n";
    m_assembler.printMachineCode(0);
  }
  // Counts 32-bit words: for example, 70000 words against a limit of 65536 fails, and both numbers
  // appear in the message.
  if (words.size() > m_constants.maxInstructions) {
    failGeneration(ErrorMessages::format(msg::kProgramTooLargeFitIntoMemory, words.size(), m_constants.maxInstructions));
  }
  ImageWaveforms image;
  for (const std::shared_ptr<Waveform>& waveform : m_wavetable->waveforms()) {
    // Only waveforms that are marked used and hold samples go into the image, so an unused or
    // empty one takes no slot of maxWaveforms.
    if (waveform->used && waveform->signal.sampleCount() != 0) image.waveforms.push_back(waveform);
  }
  if (image.waveforms.size() > m_constants.maxWaveforms) {
    failGeneration(ErrorMessages::format(msg::kNumberWaveformsWavetableTooLargeWaveforms, image.waveforms.size(), m_constants.maxWaveforms));
  }
  // The waveforms and the machine code alone take this much of the image: refused here,
  // before the image's words are packed.
  const uint64_t leastImageBytes =
      uint64_t{m_wavetable->nextAddress()} - std::min<uint64_t>(m_config.memoryBase, m_wavetable->nextAddress()) +
      4 * uint64_t{words.size()};
  // The wavetable's span above memoryBase plus four bytes per word. The min keeps the subtraction
  // from wrapping when nextAddress is below memoryBase. For example, base 0x1000, next 0x3000 and
  // 100 words give 8192 + 400 = 8592 bytes.
  requireImageFits(leastImageBytes, false);
  // The code starts right after the last waveform; writeElf sets this as the entry before adding
  // the text section.
  image.codeAddress = m_wavetable->nextAddress();
  image.descriptor = m_wavetable->waveformsJson();
  m_imageWaveforms = std::move(image);
  m_outcome = Outcome::SUCCEEDED;
}

std::string AWGCompilerImpl::getMessageText() const {
  std::string text;
  for (const CompilerMessage& message : m_messages) {
    text += awg_compiler_detail::kindWord(message.kind);
    text += message.line > 0 ? " (line: " + std::to_string(message.line) + "): " : std::string(": ");
    text += message.text;
    text += "\n";
  }
  return text + m_assembler.getErrorText();
}

// m_compilerMessagesTaken counts the compiler messages already copied, so calling this on both the
// exception path and the normal path never copies one twice, as long as the compiler's list only
// grows.
void AWGCompilerImpl::takeCompilerMessages() {
  const std::vector<CompilerMessage>& all = m_compiler.messages();
  for (; m_compilerMessagesTaken < all.size(); ++m_compilerMessagesTaken) {
    m_messages.push_back(all[m_compilerMessagesTaken]);
  }
}

// A limit of 0 turns the check off. exact only changes the wording: compileString passes a lower
// bound, writeElf the real size.
void AWGCompilerImpl::requireImageFits(uint64_t imageBytes, bool exact) {
  const uint64_t limit = m_config.deviceMemoryBytes;
  if (limit == 0 || imageBytes <= limit) return;
  failGeneration("ELF file too big for device memory: the image takes " + std::string(exact ? "" : "at least ") +
                 std::to_string(imageBytes) + " bytes, the device's program memory holds " + std::to_string(limit));
}

// A size exactly equal to kMaxSequencerSourceBytes is still accepted.
void AWGCompilerImpl::requireSourceSize(uint64_t size, const std::string& what) {
  if (size <= kMaxSequencerSourceBytes) return;
  failWith(what + " of " + std::to_string(size) + " bytes exceeds the limit of " +
           std::to_string(kMaxSequencerSourceBytes) + " bytes of a sequencer program");
}

void AWGCompilerImpl::requireNoNul(const std::string& text, const std::string& what) {
  const std::size_t at = text.find('\0');
  if (at == std::string::npos) return;
  const auto before = text.begin() + static_cast<std::ptrdiff_t>(at);
  const auto line = static_cast<int32_t>(std::count(text.begin(), before, '\n') + 1);
  const std::string message =
      what + " holds a NUL byte at byte offset " + std::to_string(at) + ": a sequencer program is text";
  m_messages.push_back(CompilerMessage{CompilerMessage::ERROR, line, message});
  QM_THROW(QMAWGCompilerException(message));
}

// Stores the detailed text as a message but throws a generic one; the detail is read back through
// getMessageText.
void AWGCompilerImpl::failGeneration(const std::string& text) {
  addMessage(CompilerMessage::ERROR, text);
  QM_THROW(QMAWGCompilerException("Compiler error while generating assembly"));
}

// Stores and throws the same text.
void AWGCompilerImpl::failWith(const std::string& text) {
  addMessage(CompilerMessage::ERROR, text);
  QM_THROW(QMAWGCompilerException(text));
}

void AWGCompilerImpl::addMessage(int32_t kind, const std::string& text) {
  m_messages.push_back(CompilerMessage{kind, 0, text});
}

}  // namespace quelmar
