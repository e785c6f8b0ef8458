#include "Compiler.h"

#include <boost/numeric/conversion/converter_policies.hpp>
#include <algorithm>
#include <cstddef>
#include <exception>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "AWGCompilerConfig.h"
#include "AWGAssemblerTables.h"
#include "AsmCommands.h"
#include "CompileCancelCallback.h"
#include "CompileContext.h"
#include "CompileProgressCallback.h"
#include "CompilerExceptions.h"
#include "CustomFunctions.h"
#include "ErrorMessages.h"
#include "LargePages.h"
#include "MessageIds.h"
#include "EvalResults.h"
#include "Node.h"
#include "OptimizeException.h"
#include "Optimizer.h"
#include "ParserState.h"
#include "PlayLoadEmitter.h"
#include "PlayLoadPlanner.h"
#include "ProgramReport.h"
#include "QMException.h"
#include "Resources.h"
#include "SequencerParse.h"
#include "TimingAnalysis.h"
#include "WaveformGenerator.h"
#include "Wavetable.h"

namespace quelmar {
namespace compiler_core_detail {

constexpr uint64_t kDumpListing = 0x1;
constexpr uint64_t kDumpSyntaxTree = 0x2;
constexpr uint64_t kDumpLoadPlan = 0x4;
constexpr uint64_t kDumpScopes = 0x8;
constexpr uint64_t kDumpTiming = 0x10;
constexpr uint32_t kOpcodeNop = impl::opcode::kNop;
const char* const kSeparator = "-----------------------------------------------\n";
/// About what a line of a long program leaves in the program report (elements and links,
/// and the element ids handed out), with room to spare.
constexpr std::size_t kReportElementsPerLine = 2;
constexpr std::size_t kReportIdsPerLine = 3;

/// Takes the compiler's message hook out of the front end when a parse ends, however.
struct ParserCallbackReset {
  explicit ParserCallbackReset(ParserState& state) : parser(state) {}
  ParserCallbackReset(const ParserCallbackReset&) = delete;
  ParserCallbackReset& operator=(const ParserCallbackReset&) = delete;
  ~ParserCallbackReset() {
    parser.setParserMessageCallback(ParserMessageCallback());
    parser.setParserWarningCallback(ParserMessageCallback());
  }
  ParserState& parser;
};

/// The text of a childless node behind its kind name.
void writeLeaf(std::ostream& out, const Expression& node) {
  switch (node.type) {
    case eVARIABLE:
      out << " = " << node.text;
      if (node.varType != VAR_TYPE_NONE) out << " (" << varTypeToString(node.varType) << ")";
      if (node.access == 1) {
        out << " [OUT]";
      } else if (node.access == 0) {
        out << " [IN]";
      } else {
        out << " [INOUT]";
      }
      break;
    case eVARIABLETYPE: out << " = " << varTypeToString(node.varType); break;
    case eVALUE:
      if (node.varType == VAR_TYPE_STRING) {
        out << " = " << node.text << " (STRING)";
      } else {
        out << " = " << node.value << " (VALUE)";
      }
      break;
    default: out << "????"; break;
  }
}

void writeTree(std::ostream& out, const Expression::Ptr_t& node, const std::string& prefix) {
  if (!node) {
    out << "NULL\n";
    return;
  }
  out << expressionTypeToString(node->type);
  if (node->type == eOPERATOR) out << " (" << operatorTypeToString(node->operatorType) << ")";
  if (node->type == eCOMMAND) out << " (" << commandTypeToString(node->commandType) << ")";
  if (node->children.empty()) {
    writeLeaf(out, *node);
    out << "  (line: " << node->line << ")\n";
    return;
  }
  out << "  (line: " << node->line << ")\n";
  for (std::size_t i = 0; i < node->children.size(); ++i) {
    const bool last = i + 1 == node->children.size();
    out << prefix << (last ? "`-" : "|-");
    writeTree(out, node->children[i], prefix + (last ? "  " : "| "));
  }
}

}  // namespace compiler_core_detail

Compiler::Compiler(const AWGCompilerConfig* config, const DeviceConstants* deviceConstants,
                   std::shared_ptr<Wavetable> wavetable)
    : m_config(config),
      m_deviceConstants(deviceConstants),
      m_wavetable(std::move(wavetable)),
      m_context(std::make_shared<CompileContext>()) {
  // Every service warns at the line being evaluated when it speaks.
  auto warn = [this](const std::string& text) { warning(text, -1); };
  m_asmCommands = std::make_shared<AsmCommands>(config->deviceType, warn, m_context);
  m_waveformGenerator = std::make_shared<WaveformGenerator>(m_wavetable, warn);
  m_waveformGenerator->setContext(m_context);
  m_waveformGenerator->setSampleLimit(config->waveformSampleLimit);
  m_customFunctions = std::make_shared<CustomFunctions>(config, deviceConstants, m_wavetable, m_waveformGenerator,
                                                        m_asmCommands, warn);
  m_report = std::make_unique<ProgramReport>(deviceConstants);
  m_wavetable->setWarningCallback(warn);
}

Compiler::~Compiler() = default;

void Compiler::addMessage(int32_t kind, int32_t line, const std::string& text) {
  std::string stored = text;
  if (!stored.empty() && stored.back() == '\n') stored.pop_back();
  const std::size_t key =
      std::hash<std::string>()(stored) ^ (static_cast<std::size_t>(static_cast<uint32_t>(line)) * 0x9E3779B97F4A7C15u);
  const auto same = m_messageIndex.equal_range(key);
  for (auto it = same.first; it != same.second; ++it) {
    const CompilerMessage& message = m_messages[it->second];
    if (message.line == line && message.text == stored) return;
  }
  m_messageIndex.emplace(key, m_messages.size());
  m_messages.push_back(CompilerMessage{kind, line, std::move(stored)});
}

void Compiler::error(const std::string& text, int32_t line) {
  addMessage(CompilerMessage::ERROR, line < 0 ? m_currentLine : line, text);
  m_errorOccurred = true;
  ++m_errorCount;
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

void Compiler::setCancelCallback(std::weak_ptr<CompileCancelCallback> callback) {
  m_cancelCallback = std::move(callback);
}

void Compiler::setProgressCallback(std::weak_ptr<CompileProgressCallback> callback) {
  m_progressCallback = std::move(callback);
}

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

void Compiler::parserMessage(int32_t line, const std::string& text) {
  addMessage(CompilerMessage::ERROR, line, text);
  // Fails the parse, not the evaluation: errorOccurred stays as it is.
  m_context->parser().setParserError();
}

bool Compiler::cancelRequested() const {
  const std::shared_ptr<CompileCancelCallback> callback = m_cancelCallback.lock();
  return callback && callback->cancel();
}

Compiler::ExprPtr Compiler::parse(const std::string& text) {
  ParserState& parser = m_context->parser();
  // The hook points at this compiler only while it parses.
  parser.setParserMessageCallback([this](int32_t line, const std::string& message) { parserMessage(line, message); });
  parser.setParserWarningCallback([this](int32_t line, const std::string& message) { warning(message, line); });
  const compiler_core_detail::ParserCallbackReset reset(parser);
  parser.resetParser();
  ExprPtr tree;
  const ParseResult result = parseProgram(text, tree, parser);
  if (result == PARSE_SCANNER_FAILED) QM_THROW(CompilerException("Lexer error while parsing sequence"));
  if (result != PARSE_ACCEPTED || parser.parserErrorOccurred())
    QM_THROW(CompilerException("Syntax error while parsing sequence"));
  // One string per line, the list taken at once: grown step by step, a long program's list
  // was written anew into fresh storage at each step.
  const auto breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  m_sourceLines.reserve(m_sourceLines.size() + breaks + 1);
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = text.find('\n', begin);
    m_sourceLines.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return tree;
}

CompileResult Compiler::compile(const std::string& program) {
  m_context->restart();
  std::shared_ptr<CompileProgressCallback> progress = m_progressCallback.lock();
  if (!progress) progress = std::make_shared<CompileProgressCallback>();
  progress->onProgress(0.0);

  const ExprPtr tree = parse(normalizeLineEndings(program));
  if (!tree) return result({});
  if (cancelRequested()) return result({});
  if (m_config->dumpFlags & compiler_core_detail::kDumpSyntaxTree) {
    std::cout << "Generated Abstract Syntax Tree:\n" << compiler_core_detail::kSeparator;
    dumpTree(tree, "");
  }

  m_report->expect(compiler_core_detail::kReportElementsPerLine * m_sourceLines.size(),
                   compiler_core_detail::kReportIdsPerLine * m_sourceLines.size());
  const ScopePtr root = std::make_shared<Resources>("global", *m_config, m_context);
  const Element start(m_context->newElementId(), Element::START, "", "global", 0);
  m_report->addElement(start);
  m_report->beginElement(start, "", false);

  m_evalDepth = 0;
  m_evaluations = 0;
  m_failedCalls.clear();
  const ResultPtr evaluated = evaluateProgram(tree, root);
  // A cancelled evaluation may have left calls without their arguments behind: their
  // complaints do not turn the cancellation into a failure.
  if (cancelRequested()) return result({});
  if (m_errorOccurred) QM_THROW(CompilerException("Compiler error while evaluating sequence"));
  if (!evaluated) return result({});

  const Element end(m_context->newElementId(), Element::END, "", "global", 0);
  m_report->endElement(end, false);
  m_report->addElement(end);
  generateEntries(*evaluated, root, start, end);
  if (m_config->timingReport) analyseTiming();
  if (m_config->dumpFlags & compiler_core_detail::kDumpScopes) root->dump();

  std::vector<Assembler> output;
  output.reserve(m_entries.size());
  adviseLargePages(output);
  for (const AsmEntry& entry : m_entries)
    if (entry.instruction.opcode != kOpcodeNone) output.push_back(entry.instruction);
  CompileResult done = result(std::move(output));
  done.lineNumbers = lineNumbers(0);
  if (m_config->timingReport) done.report = m_report->toCompactJson();
  return done;
}

CompileResult Compiler::result(std::vector<Assembler> records) const {
  CompileResult done;
  done.records = std::move(records);
  done.messages = m_messages;
  done.usedNodes = m_usedNodes;
  done.usedOutputMask = m_usedOutputMask;
  done.usesAux = m_usesAux;
  return done;
}

void Compiler::generateEntries(EvalResults& program, const ScopePtr& root, const Element& start,
                               const Element& end) {
  m_asmCommands->line = 0;
  // The start label, the root record, the program and the three closing records.
  std::vector<AsmEntry> head{m_asmCommands->label(m_context->newLabel("start"))};
  auto warn = [this](const std::string& text) { warning(text, -1); };
  std::unique_ptr<PlayLoadPlanner> made;
  try {
    made = std::make_unique<PlayLoadPlanner>(*m_config, *m_deviceConstants, m_asmCommands, root, warn);
  } catch (const QMAWGCompilerException& e) {
    // A core outside its group, refused when the planner is made rather than when it
    // emits: it fails the compilation the same way.
    QM_THROW(CompilerException(e.what()));
  }
  PlayLoadPlanner& planner = *made;
  // The root keeps an id of its own, also with a main function: the emission places each
  // node's instructions at the first record with the node's id, so a shared id would pull
  // main's first play up to the program start. main's plays are part of the program's
  // chain already, at the place where main stands.
  AsmEntry rootEntry = m_asmCommands->loadNode();
  rootEntry.elementId = start.id;
  planner.setRoot(program.node, rootEntry);
  head.push_back(rootEntry);
  // The evaluated records are needed nowhere else, and a long program's list is tens of
  // megabytes: the list keeps their storage, which the stages after grow in place.
  m_entries.clear();
  m_entries.swap(program.code);
  std::vector<AsmEntry>().swap(program.code);
  reserveRoom(m_entries, head.size() + 3);
  prependRecords(m_entries, std::move(head));

  try {
    m_wavetable->assignAddresses();
  } catch (const WavetableException& e) {
    error(e.what());
    QM_THROW(CompilerException("Error updating waveforms"));
  }
  m_entries.push_back(m_asmCommands->wwvf());
  m_entries.push_back(m_asmCommands->nop());
  AsmEntry endEntry = m_asmCommands->end();
  endEntry.elementId = end.id;
  m_entries.push_back(endEntry);

  Optimizer optimizer(m_deviceConstants, m_config->optimizerPasses,
                      [this](const std::string& text, int line) { error(text, line); },
                      [this](const std::string& text, int line) { info(text, line); }, m_context);
  optimizer.setCancelCallback(m_cancelCallback);
  m_entries = optimizer.preOptimize(std::move(m_entries));
  try {
    planner.plan();
  } catch (const QMAWGCompilerException& e) {
    error(e.what());
  }
  if (m_config->dumpFlags & compiler_core_detail::kDumpLoadPlan) {
    std::cout << "Generated Tree:\n" << compiler_core_detail::kSeparator;
    planner.dumpTree();
  }
  // A plan that failed part way is still lowered: its error is reported with what the
  // emission makes of the tree as far as it was planned.
  PlayLoadEmitter emitter(*m_config, *m_deviceConstants, m_asmCommands, planner.planned());
  emitter.setCancelCallback(m_cancelCallback);
  try {
    m_entries = emitter.emit(std::move(m_entries));
  } catch (const QMAWGCompilerException& e) {
    QM_THROW(CompilerException(e.what()));
  }
  // The optimizer works on the list handed to it. A failed optimisation leaves the list
  // as the emission made it, for the listing printed before the compilation fails: only
  // that listing needs a copy.
  std::vector<AsmEntry> emitted;
  if (m_config->dumpFlags & compiler_core_detail::kDumpListing) emitted = m_entries;
  try {
    m_entries = optimizer.optimize(std::move(m_entries));
  } catch (const OptimizeException& e) {
    m_entries = std::move(emitted);
    error(e.what(), e.line());
  }
  finishEntries();
  if (m_errorOccurred) QM_THROW(CompilerException("Compiler error while assembling output file"));
  m_usedOutputMask = emitter.usedOutputMask();
  m_usesAux = emitter.usesAux();
}

Compiler::ResultPtr Compiler::evaluateProgram(const ExprPtr& tree, const ScopePtr& root) {
  // Whatever escapes the evaluation ends the compilation; the message says why, the
  // exception only which kind of failure it was.
  try {
    return evaluate(tree, root);
  } catch (const ResourcesException& e) {
    error(e.what());
    QM_THROW(CompilerException("Internal compiler error"));
  } catch (const boost::numeric::bad_numeric_cast& e) {
    error(e.what());
    QM_THROW(CompilerException("Numeric error in sequence"));
  } catch (const std::exception& e) {
    error(e.what());
    QM_THROW(CompilerException("Error in sequence"));
  } catch (...) {
    error(ErrorMessages::format(msg::kUnexpectedError));
    QM_THROW(CompilerException("Error in sequence"));
  }
}

void Compiler::finishEntries() {
  prependRecords(m_entries, m_asmCommands->resetHandshake());
  if (m_config->rewriteLabels) {
    // Each source line comments the first instruction made for it; lines outside the
    // text (records the compiler made at line 0 or past the end) get none.
    std::vector<std::string> lines = m_sourceLines;
    for (AsmEntry& entry : m_entries) {
      const uint32_t opcode = entry.instruction.opcode;
      if (entry.line <= 0 || static_cast<std::size_t>(entry.line) > lines.size()) continue;
      if (opcode == kOpcodeNone || opcode == compiler_core_detail::kOpcodeNop || opcode == kOpcodeLabel) continue;
      std::string& line = lines[static_cast<std::size_t>(entry.line) - 1];
      if (line.empty()) continue;
      entry.instruction.comment = line;
      line.clear();
    }
  }
  if (m_config->dumpFlags & compiler_core_detail::kDumpListing) {
    std::cout << "\nOutput file:\n" << compiler_core_detail::kSeparator;
    printListing(m_entries);
  }
}

void Compiler::analyseTiming() {
  // Conditions are evaluated in scopes named "...-args"; their elements are no points
  // the program passes at run time.
  m_report->removeScopeElements("-args");
  try {
    TimingAnalysis analysis(m_deviceConstants, &m_entries);
    Delay none;
    none.min = 0;
    none.max = 0;
    none.kind = Delay::EXACT;
    analysis.run(*m_report, 0, none, -1);
    if (m_config->dumpFlags & compiler_core_detail::kDumpTiming) std::cout << m_report->toJson();
  } catch (const TimingAnalysisException& e) {
    warning(e.what());
  }
}

void Compiler::dumpTree(const ExprPtr& node, const std::string& prefix) const {
  compiler_core_detail::writeTree(std::cout, node, prefix);
}

void Compiler::printListing(const std::vector<AsmEntry>& entries) const {
  for (const AsmEntry& entry : entries) {
    std::cout << std::setw(3) << entry.line << " (" << std::setw(3) << entry.id << "): ";
    if (entry.instruction.opcode != kOpcodeNone) std::cout << entry.instruction.toString();
    std::cout << "\n";
  }
}

std::vector<int32_t> Compiler::lineNumbers(int32_t startAddress) const {
  std::vector<int32_t> table;
  // Four numbers per instruction, room for all entries taken at once: grown step by step, a
  // long program's table was written anew into fresh storage at each step.
  table.reserve(4 * m_entries.size());
  int32_t index = 0;
  int32_t listingLine = 1;
  for (const AsmEntry& entry : m_entries) {
    const uint32_t opcode = entry.instruction.opcode;
    if (opcode == kOpcodeNone) continue;
    if (opcode != kOpcodeLabel) {
      table.insert(table.end(), {startAddress + index, index, listingLine, entry.line});
      ++index;
    }
    ++listingLine;
  }
  return table;
}

}  // namespace quelmar
