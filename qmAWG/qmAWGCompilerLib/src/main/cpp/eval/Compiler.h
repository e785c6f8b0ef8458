#pragma once
// The sequencer compiler: turns the text of a sequencer program into the instruction list
// the assembler makes machine words of. It parses, evaluates the syntax tree once at
// compile time (folding what is known then and emitting instructions for the rest),
// plans the waveform loads, optimises and collects every message of the way.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Assembler.h"
#include "Expression.h"

namespace quelmar {

class AsmCommands;
class CompileCancelCallback;
class CompileContext;
class CompileProgressCallback;
class CustomFunctions;
class Node;
class ProgramReport;
class Resources;
class WaveformGenerator;
class Wavetable;
struct AWGCompilerConfig;
struct DeviceConstants;
struct Element;
struct EvalResultValue;
struct EvalResults;

/// One entry of the compiler's message list.
struct CompilerMessage {
  enum Kind : int32_t { ERROR = 0, WARNING = 1, INFO = 2 };
  int32_t kind = ERROR;
  /// The source line; 0 or less when none is known.
  int32_t line = 0;
  std::string text;
};

/// What one compilation hands on, whole: the image is made of it and of the waveform
/// table, and needs nothing else of the compiler.
struct CompileResult {
  /// The instruction list (what compile used to return alone).
  std::vector<Assembler> records;
  /// Every message of the compilation, in the order they were given.
  std::vector<CompilerMessage> messages;
  /// Pairs of device node address and word count the program writes.
  std::vector<int32_t> usedNodes;
  /// The output channels the program's plays leave free.
  uint32_t usedOutputMask = 0;
  /// A play sets the auxiliary output.
  bool usesAux = false;
  /// Per instruction: address (from 0), index, listing line and source line.
  std::vector<int32_t> lineNumbers;
  /// The program report on one line, as the image carries it; empty unless the
  /// configuration asks for the timing report.
  std::string report;
};

/// One compiler per program: its messages, error flag and side results describe the one
/// compilation it ran. The configuration and the device constants are borrowed and must
/// outlive it; the wavetable is shared with the caller. Used by one thread. Everything a
/// compilation counts (front end, record ids, registers, labels, report elements, random
/// engine) is in the compiler's own context, so compilers on different threads run at
/// once.
class Compiler {
 public:
  using ExprPtr = Expression::Ptr_t;
  using ScopePtr = std::shared_ptr<Resources>;
  using ResultPtr = std::shared_ptr<EvalResults>;

  /// Makes the instruction builders, the waveform function table and the built-in
  /// function table, and routes their warnings (and the wavetable's) into the message list.
  Compiler(const AWGCompilerConfig* config, const DeviceConstants* deviceConstants, std::shared_ptr<Wavetable> wavetable);
  ~Compiler();
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  /// The program's instruction list and everything else the compilation hands on. Throws
  /// CompilerException when the program cannot be compiled; the messages (messages())
  /// say why. An empty list for a program without statements, or when the cancel callback
  /// asks to stop after parsing.
  CompileResult compile(const std::string& program);
  /// The syntax tree of text (line ends already normalised), possibly empty. Throws
  /// CompilerException "Syntax error while parsing sequence" when the front end reported
  /// anything, "Lexer error while parsing sequence" when the scanner could not start.
  ExprPtr parse(const std::string& text);
  /// Expression nodes one compilation evaluates at most with this configuration: enough
  /// for a loop the unroll limit (sizeLimit) allows with a large body, and the program
  /// around it. Beyond it compile throws CompilerException "Evaluation limit (...)".
  static uint64_t evaluationLimit(const AWGCompilerConfig& config);
  /// "\r\n" becomes "\n" when the text has any; otherwise every "\r" becomes "\n".
  static std::string normalizeLineEndings(const std::string& text);

  // Messages. A negative line stands for the current line.
  /// Appends the message without one trailing "\n", unless one of the same line and text
  /// (of any kind) is listed already.
  void addMessage(int32_t kind, int32_t line, const std::string& text);
  /// Records an error and marks the compilation failed.
  void error(const std::string& text, int32_t line = -1);
  void warning(const std::string& text, int32_t line = -1);
  void info(const std::string& text, int32_t line = -1);
  /// A front-end complaint: an error at line that fails the parse (the parser's own error
  /// flag), not the evaluation.
  void parserMessage(int32_t line, const std::string& text);

  // Diagnostics.
  /// The syntax tree under node, one line per node, to standard output.
  void dumpTree(const ExprPtr& node, const std::string& prefix) const;
  /// Source line, record id and instruction text of every record, to standard output.
  void printListing(const std::vector<AsmEntry>& entries) const;
  /// Per instruction of the last compilation: startAddress + index, index, listing line
  /// and source line.
  std::vector<int32_t> lineNumbers(int32_t startAddress) const;

  // Results of the last compilation.
  const std::vector<CompilerMessage>& messages() const { return m_messages; }
  bool errorOccurred() const { return m_errorOccurred; }
  /// Once the program has an error it fails whatever follows, so what was evaluated once
  /// is not evaluated again: another iteration of an unrolled loop, the body of a repeat
  /// after its trial, a call of a user function whose earlier call with the same
  /// arguments reported an error. Each could only repeat messages and cost time.
  bool repetitionLeftOut() const { return m_errorOccurred; }
  /// error() calls so far, repeated texts included: a change tells that a part reported.
  uint64_t errorCount() const { return m_errorCount; }
  /// Pairs of device node address and word count the program writes.
  const std::vector<int32_t>& usedNodes() const { return m_usedNodes; }
  /// The output channels the program's plays leave free, and whether one sets the
  /// auxiliary output (from the wave memory planner).
  uint32_t usedOutputMask() const { return m_usedOutputMask; }
  bool usesAux() const { return m_usesAux; }
  const std::vector<AsmEntry>& entries() const { return m_entries; }

  void setCancelCallback(std::weak_ptr<CompileCancelCallback> callback);
  void setProgressCallback(std::weak_ptr<CompileProgressCallback> callback);

  // State the evaluation helpers share.
  int32_t currentLine() const { return m_currentLine; }
  /// Sets the current line here, in the instruction builders and in the wavetable.
  void setCurrentLine(int32_t line);
  const AWGCompilerConfig& config() const { return *m_config; }
  const DeviceConstants& deviceConstants() const { return *m_deviceConstants; }
  AsmCommands& asmCommands() { return *m_asmCommands; }
  /// The compilation's numbering and front-end state.
  CompileContext& context() { return *m_context; }
  const std::shared_ptr<CompileContext>& sharedContext() const { return m_context; }
  Wavetable& wavetable() { return *m_wavetable; }
  WaveformGenerator& waveformGenerator() { return *m_waveformGenerator; }
  CustomFunctions& customFunctions() { return *m_customFunctions; }
  ProgramReport& report() { return *m_report; }
  /// A compile-time switch's case has run; nested switches share the flag.
  bool caseMatched() const { return m_caseMatched; }
  void setCaseMatched(bool matched) { m_caseMatched = matched; }

  // Evaluation: every evaluator takes a syntax-tree node and the scope it stands in and
  // returns what the node yields (values, instruction records, play/load-tree node, text);
  // an empty pointer is no result.
  /// The dispatcher: counts the nesting (the 500th nested evaluation throws), asks the
  /// cancel callback, sets the current line and calls the evaluator of the node's kind.
  ResultPtr evaluate(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalCommand(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalFunction(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalFunctionCall(const ExprPtr& node, const ScopePtr& scope);

  // Declarations, names, literals and lists.
  ResultPtr evalVariable(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalValue(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalArray(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalArgList(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalDeclList(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalStmtList(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalArgument(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalStatement(const ExprPtr& node, const ScopePtr& scope);

  // Operators: evalOperator evaluates the operands (a right operand of && or || that a
  // compile-time left one decides only for its messages, leaving nothing behind) and hands
  // them to the handler of the operator; a handler folds compile-time operands, combines
  // waveforms or emits the instructions that compute the value into a fresh register.
  ResultPtr evalOperator(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalAdd(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalSubtract(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalMultiply(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalDivide(const ResultPtr& left, const ResultPtr& right);
  ResultPtr evalModulo(const ResultPtr& left, const ResultPtr& right);
  /// variable holds one var entry, constant one const or cvar entry: shifts and adds.
  ResultPtr multiplyVarByConstant(const ResultPtr& variable, const ResultPtr& constant, const ScopePtr& scope);
  /// The two-waveform function name ("add" or "multiply") of first and second.
  ResultPtr combineWaves(const std::string& name, const ResultPtr& first, const ResultPtr& second);
  /// A new waveform of length samples, all equal to value.
  ResultPtr makeConstantWave(uint32_t length, double value);
  ResultPtr scaleWave(const ResultPtr& factor, const ResultPtr& wave);
  ResultPtr scaleWaveByInt(int32_t factor, const ResultPtr& operand);
  /// direction 0 shifts left, 1 right.
  ResultPtr evalShift(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope, int32_t direction);
  ResultPtr evalGreater(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalLess(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalEqual(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  /// The logical negation of an operand result: changes and returns the operand's own
  /// object (or the one its conversion to a boolean made). An empty operand gives a fresh
  /// empty result.
  ResultPtr evalNot(ResultPtr operand, const ScopePtr& scope);
  ResultPtr evalIncrement(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalDecrement(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalBitAnd(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalBitOr(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalLogicalAnd(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  ResultPtr evalLogicalOr(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope);
  /// operand itself when it is a boolean already, else a new result holding 0 or 1.
  ResultPtr toBoolean(ResultPtr operand, const ScopePtr& scope);
  ResultPtr evalAssign(const ResultPtr& left, const ResultPtr& right, const ExprPtr& node, const ScopePtr& scope);

  // Statements.
  ResultPtr evalIf(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalIfElse(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalSwitch(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalFor(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalWhile(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalDoWhile(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalRepeat(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalCondExpr(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalReturn(const ExprPtr& node, const ScopePtr& scope);
  // The unary operators: each returns its operand's result, changed in place.
  ResultPtr evalNegate(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalPlus(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalInvert(const ExprPtr& node, const ScopePtr& scope);
  ResultPtr evalNot(const ExprPtr& node, const ScopePtr& scope);

 private:
  // Helper declarations of the compiler's source files go here, one block per file.

  // CompilerCore.cpp
  /// Whether the cancel callback is set, alive and asks to stop; its exceptions pass.
  bool cancelRequested() const;
  /// The result of the compilation so far around its records.
  CompileResult result(std::vector<Assembler> records) const;
  /// Evaluates the program's tree in the root scope; what escapes the evaluation becomes
  /// an error message and a CompilerException.
  ResultPtr evaluateProgram(const ExprPtr& tree, const ScopePtr& root);
  /// From the evaluated program to the optimised entries with start-up records, start
  /// label, root record and closing records; throws CompilerException when errors were
  /// reported on the way. The program's records are moved into the list.
  void generateEntries(EvalResults& program, const ScopePtr& root, const Element& start, const Element& end);
  /// The start-up records, the source comments and the listing: the steps between the
  /// optimizer's last pass and the final error check.
  void finishEntries();
  /// The timing analysis over the final entries; its failure is a warning.
  void analyseTiming();
  /// Lets the compiler's tests set the entries and source lines and read the return labels.
  friend struct CompilerTestAccess;

  // CompilerEvaluate.cpp
  /// A call of a user function: its body evaluated in a fresh scope and inlined.
  ResultPtr callUserFunction(const ExprPtr& node, const ScopePtr& scope, const std::string& name);
  ResultPtr callBuiltinFunction(const ExprPtr& node, const ScopePtr& scope, const std::string& name);
  /// What a call of a user function that reported an error left: its values, which a
  /// later call with the same arguments stands for once the program has an error.
  struct FailedCall {
    std::vector<EvalResultValue> values;
  };

  const AWGCompilerConfig* m_config;
  const DeviceConstants* m_deviceConstants;
  int32_t m_currentLine = 0;
  bool m_errorOccurred = false;
  uint64_t m_errorCount = 0;
  /// Set while a user function's body is evaluated for a call.
  bool m_inFunctionCall = false;
  /// Set while the body of a function other than main is checked at its definition.
  bool m_checkingFunctionBody = false;
  bool m_caseMatched = false;
  uint64_t m_evalDepth = 0;
  /// Expression nodes evaluated so far in this compilation (see evaluationLimit).
  uint64_t m_evaluations = 0;
  /// The last number literal written through a stream and its text: a loop's bound
  /// (100000 is "1e+05") is evaluated again at every iteration.
  uint64_t m_lastLiteralBits = 0;
  std::string m_lastLiteralText;
  uint32_t m_usedOutputMask = 0;
  bool m_usesAux = false;
  std::vector<int32_t> m_usedNodes;
  std::vector<CompilerMessage> m_messages;
  /// The messages by a hash of their line and text, for addMessage to find a repeat: a
  /// search of every message before made a program with many (a switch whose every label
  /// is refused) take quadratic time.
  std::unordered_multimap<std::size_t, std::size_t> m_messageIndex;
  /// The calls of user functions that reported an error, by function and argument values.
  std::unordered_map<std::string, FailedCall> m_failedCalls;
  /// One label per user function call being evaluated: where its returns branch to.
  std::vector<std::string> m_returnLabels;
  /// The user functions being called, outermost first: what a too deep nesting names.
  std::vector<std::string> m_callNames;
  std::vector<std::string> m_sourceLines;
  std::vector<AsmEntry> m_entries;
  std::shared_ptr<Wavetable> m_wavetable;
  std::shared_ptr<CompileContext> m_context;
  std::shared_ptr<AsmCommands> m_asmCommands;
  std::shared_ptr<WaveformGenerator> m_waveformGenerator;
  std::shared_ptr<CustomFunctions> m_customFunctions;
  std::unique_ptr<ProgramReport> m_report;
  std::weak_ptr<CompileCancelCallback> m_cancelCallback;
  std::weak_ptr<CompileProgressCallback> m_progressCallback;
};

// Helpers of the control-flow statements.
/// At most one record: a branch to label when the condition is false (BRZ on a var, an
/// unconditional branch for a compile-time 0); none for an empty condition. Reports 105
/// for a condition that cannot decide a branch.
std::vector<AsmEntry> emitBranchIfFalse(Compiler& compiler, const std::shared_ptr<EvalResults>& condition,
                                        const std::string& label);
/// The same for a true condition (BRNZ on a var).
std::vector<AsmEntry> emitBranchIfTrue(Compiler& compiler, const std::shared_ptr<EvalResults>& condition,
                                       const std::string& label);
/// One result per case label of a switch body, in source order: the label's value (none
/// for default), the code of the statements under it when the case is taken, whether they
/// return. Checks the labels and draws the cases into the program report; the last case's
/// report link is left open for the caller.
std::vector<std::shared_ptr<EvalResults>> evaluateSwitchBody(Compiler& compiler, const Expression::Ptr_t& body,
                                                             const std::shared_ptr<Resources>& scope,
                                                             const Element& condition, const Element& join,
                                                             const std::shared_ptr<EvalResults>& value);
/// The label of one case node; throws CompilerException for a label that is not a
/// non-negative const.
std::shared_ptr<EvalResults> evaluateCaseLabel(Compiler& compiler, const Expression::Ptr_t& caseNode,
                                               const std::shared_ptr<Resources>& scope, const Element& condition);
/// Hangs chain at the end of parent's loop body (as the body when it has none).
void appendNodeChain(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& chain);
/// The same, and chain's first node takes the id of its new predecessor (of parent when
/// the body was empty), so its instructions are placed there.
void appendNodeChainWithAsmId(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& chain);
/// format with %1% the double and %2% the int, in the default stream format.
std::string formatDoubleAndInt(const std::string& format, double number, int32_t integer);

}  // namespace quelmar
