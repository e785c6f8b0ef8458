#pragma once
// A compile-time estimate of how many clock cycles the program spends between the
// elements of its program report.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "MessageException.h"
#include "ProgramReport.h"

namespace quelmar {

struct AsmEntry;
struct Assembler;
struct DeviceConstants;

/// Ends an analysis that cannot go on: a record without a register it needs, a branch to
/// a label nobody defines, or a program that did not end within the instruction limit.
/// The compiler turns what() into a warning; the report keeps what it received.
class TimingAnalysisException : public MessageException {
 public:
  explicit TimingAnalysisException(const std::string& message)
      : MessageException(message, "TimingAnalysis Exception") {}
};

/// The running delay x followed by an instruction's delay y; the result's count is 0.
/// Exposed for its tests: the analysis is its only user.
Delay combineDelays(const Delay& x, const Delay& y);

/// Simulates the compiler's final instruction list with a model of the registers, of
/// playback, prefetch and the wait timer, following branches (both ways when a condition
/// is not known at compile time), and records the cycles between report elements with
/// ProgramReport::addDelay. One object per analysis, used by the compiling thread alone.
class TimingAnalysis {
 public:
  /// Neither pointer is owned; both must outlive the object, and the list must not
  /// change while it lives.
  TimingAnalysis(const DeviceConstants* deviceConstants, const std::vector<AsmEntry>* instructions);

  /// Walks from the entry at index with the delay accumulated so far since the element
  /// (a negative element: the report's first). The compiler calls run(report, 0, {0, 0,
  /// exact}, -1). Throws TimingAnalysisException.
  void run(ProgramReport& report, uint32_t index, Delay delay, int32_t element);

 private:
  struct RegisterState {
    int32_t value;
    bool unknown;
  };
  /// Saved and restored with the registers around a branch explored both ways.
  struct Playback {
    int64_t prefetchRemaining = 0;
    int64_t playbackRemaining = 0;
    int64_t timer = 0;
    bool timerUnknown = false;
    int32_t rate = 0;
    uint16_t channelCount = 1;
  };

  Delay execute(std::size_t index);
  uint32_t next(ProgramReport& report, uint32_t index, const Delay& running, int32_t element);
  bool forceUnknown(uint32_t index) const;
  uint32_t labelIndex(const std::string& name) const;
  bool hasPlayed(int32_t elementId) const { return m_playedElements.count(elementId) != 0; }
  RegisterState& reg(const Assembler& record, int32_t number);
  uint32_t playbackLength(const Assembler& record) const;

  // The target the analysed program was built for; no step of the analysis reads it yet.
  [[maybe_unused]] const DeviceConstants* m_deviceConstants;
  const std::vector<AsmEntry>* m_instructions;
  /// The mnemonic of every entry, looked up once.
  std::vector<std::string> m_mnemonics;
  /// First label entry of every name.
  std::unordered_map<std::string, uint32_t> m_labels;
  uint32_t m_executedCount = 0;
  uint32_t m_instructionLimit = 1000000;
  std::vector<RegisterState> m_registers;
  Playback m_playback;
  std::vector<int32_t> m_branchBudget;
  /// Elements whose "wvf" or "wvfi" ran on any path; only membership is ever asked.
  std::unordered_set<int32_t> m_playedElements;
  /// Branches explored both ways nest one run each; bounded so a pathological program
  /// ends with an exception instead of overflowing the compiling thread's stack.
  uint32_t m_depth = 0;
};

}  // namespace quelmar
