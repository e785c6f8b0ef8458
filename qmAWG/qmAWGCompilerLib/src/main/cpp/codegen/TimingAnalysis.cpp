/*
 * Estimates the program's cycles between report elements by simulating the final instruction list.
 * run steps through entries: execute applies each to the register and playback model and returns
 * its cycles, combineDelays adds those to the running delay, and next picks the following entry.
 * When an entry belongs to a new element, the running delay goes to ProgramReport::addDelay and
 * restarts at 0. A branch on an unknown condition first runs its fall-through path on a saved copy
 * of the state, then continues along the taken path; the played elements, branch budgets and
 * executed count are shared by all paths.
 */
#include "TimingAnalysis.h"

#include <algorithm>

#include "AWGAssembler.h"
#include "Assembler.h"
#include "Constants.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMLog.h"

namespace quelmar {
namespace timing_analysis_detail {

// How often next may pass each branch entry while the branch's element has played no waveform;
// once it is spent, every path reaching that entry ends there.
constexpr uint32_t kBranchBudget = 1000;
// A few hundred bytes of stack per level (about 1 MiB in all), several times that in
// instrumented builds: well inside a thread's stack.
constexpr uint32_t kMaxBranchDepth = 2048;
// The store address that loads the wait timer, and the trigger value both registers of
// a "wtrig" hold when it waits for the timer.
constexpr int32_t kTimerAddress = 26;
constexpr int32_t kTimerTrigger = 0x20000000;

Delay makeDelay(int64_t min, int64_t max, Delay::Kind kind) {
  Delay d;
  d.min = min;
  d.max = max;
  d.kind = kind;
  d.count = 0;
  return d;
}

// These reinterpret between signed and unsigned so that the register arithmetic below wraps around
// instead of overflowing.
int32_t wrap(uint32_t bits) { return static_cast<int32_t>(bits); }
uint32_t bits(int32_t value) { return static_cast<uint32_t>(value); }

int32_t firstImmediate(const Assembler& record) { return record.immediates.empty() ? 0 : record.immediates[0]; }

bool isBranch(const std::string& m) { return m == "brz" || m == "brnz" || m == "brgz" || m == "jmp"; }

}  // namespace timing_analysis_detail

// Same kinds add both min and max; an exact partner takes on the other's kind. For example, exact
// 5 then range 3..7 gives range 8..12, and approximate 10 then range 4..8 gives approximate 16,
// using the range's midpoint.
Delay combineDelays(const Delay& x, const Delay& y) {
  using timing_analysis_detail::makeDelay;
  const int64_t sum = x.min + y.min;
  if (x.kind == y.kind) return makeDelay(sum, x.max + y.max, x.kind);
  switch (x.kind) {
    case Delay::EXACT:
      if (y.kind == Delay::RANGE) return makeDelay(sum, x.min + y.max, Delay::RANGE);
      if (y.kind == Delay::APPROXIMATE || y.kind == Delay::AT_LEAST) return makeDelay(sum, 0, y.kind);
      break;
    case Delay::RANGE:
      if (y.kind == Delay::EXACT || y.kind == Delay::AT_LEAST) return makeDelay(sum, x.max + y.min, Delay::RANGE);
      break;
    case Delay::APPROXIMATE:
      if (y.kind == Delay::EXACT || y.kind == Delay::AT_LEAST) return makeDelay(sum, 0, Delay::APPROXIMATE);
      if (y.kind == Delay::RANGE) return makeDelay(x.min + (y.min + y.max) / 2, 0, Delay::APPROXIMATE);
      break;
    case Delay::AT_LEAST:
      if (y.kind == Delay::EXACT) return makeDelay(sum, 0, Delay::AT_LEAST);
      if (y.kind == Delay::RANGE) return makeDelay(sum, x.min + y.max, Delay::RANGE);
      if (y.kind == Delay::APPROXIMATE) return makeDelay(sum, 0, Delay::APPROXIMATE);
      break;
  }
  // A range followed by an approximate delay has no meaningful sum.
  QM_LOG(logging::debug) << "Delay + Delay: unexpected combination";
  return makeDelay(0, 0, Delay::EXACT);
}

TimingAnalysis::TimingAnalysis(const DeviceConstants* deviceConstants, const std::vector<AsmEntry>* instructions)
    : m_deviceConstants(deviceConstants), m_instructions(instructions) {
  if (deviceConstants == nullptr || instructions == nullptr) {
    throw TimingAnalysisException("the timing analysis needs device constants and an instruction list");
  }
  // One slot per device register plus index 0; every register except 0 starts unknown, while
  // register 0 is the known zero.
  m_registers.assign(static_cast<std::size_t>(deviceConstants->registerCount) + 1, RegisterState{-1, true});
  m_registers[0] = RegisterState{0, false};
  m_branchBudget.assign(instructions->size(), timing_analysis_detail::kBranchBudget);
  m_mnemonics.reserve(instructions->size());
  for (std::size_t i = 0; i < instructions->size(); ++i) {
    const Assembler& record = (*instructions)[i].instruction;
    m_mnemonics.push_back(AWGAssembler::opcodeToMnemonic(static_cast<int>(record.opcode)));
    // emplace keeps the first entry when a label name appears more than once.
    if (record.opcode == kOpcodeLabel) m_labels.emplace(record.label, static_cast<uint32_t>(i));
  }
}

void TimingAnalysis::run(ProgramReport& report, uint32_t index, Delay delay, int32_t element) {
  if (element < 0) element = report.elements().empty() ? -1 : report.elements().front().id;
  const std::vector<AsmEntry>& list = *m_instructions;
  Delay running = delay;
  while (index < list.size()) {
    const AsmEntry& entry = list[index];
    // Only an entry of a different positive element that has an opcode closes the edge from the
    // current element.
    if (entry.elementId > 0 && entry.elementId != element && entry.instruction.opcode != kOpcodeNone) {
      // A refusal means the edge has been recorded often enough or no link joins the two, so this
      // path stops.
      if (!report.addDelay(element, entry.elementId, running)) return;
      running = timing_analysis_detail::makeDelay(0, 0, Delay::EXACT);
      element = entry.elementId;
    }
    const std::string& mnemonic = m_mnemonics[index];
    if (mnemonic == "wvf" || mnemonic == "wvfi") m_playedElements.insert(entry.elementId);
    const Delay d = execute(index);
    // Each step's minimum delay counts down all three counters, which may go below 0; their
    // readers clamp them at 0.
    m_playback.prefetchRemaining -= d.min;
    m_playback.playbackRemaining -= d.min;
    m_playback.timer -= d.min;
    running = combineDelays(running, d);
    index = next(report, index, running, element);
    // The count covers every path, nested ones included, so the limit bounds the whole analysis.
    if (++m_executedCount >= m_instructionLimit) {
      throw TimingAnalysisException("Ops! Sorry, your simulation didn't reach an end");
    }
  }
}

TimingAnalysis::RegisterState& TimingAnalysis::reg(const Assembler& record, int32_t number) {
  // A register the record lacks, or one the machine does not have, ends the analysis
  // with the record's text rather than a read outside the register file.
  if (number < 0 || static_cast<std::size_t>(number) >= m_registers.size()) {
    throw TimingAnalysisException(record.toString());
  }
  return m_registers[static_cast<std::size_t>(number)];
}

uint32_t TimingAnalysis::playbackLength(const Assembler& record) const {
  // Without an enabled channel nothing plays: no length rather than a division by zero.
  if (m_playback.channelCount == 0) return 0;
  // For example, immediate 1024 on one channel at rate 0 gives q = 512 and a length of 64 cycles;
  // rate 1 doubles that to 128.
  const int32_t q =
      timing_analysis_detail::firstImmediate(record) / (2 * static_cast<int32_t>(m_playback.channelCount));
  return ((static_cast<uint32_t>(m_playback.rate) + 1u) * static_cast<uint32_t>(q)) >> 3;
}

Delay TimingAnalysis::execute(std::size_t index) {
  using namespace timing_analysis_detail;
  const Assembler& r = (*m_instructions)[index].instruction;
  const std::string& m = m_mnemonics[index];
  const int32_t imm = firstImmediate(r);
  Playback& p = m_playback;
  Delay result = makeDelay(AWGAssembler::opcodeCycles(static_cast<int>(r.opcode)), 0, Delay::EXACT);
  // Writes go through here: register 0 reads as zero whatever is written to it.
  auto write = [&](int32_t number, int32_t value, bool unknown) {
    RegisterState& target = reg(r, number);
    if (number != 0) target = RegisterState{value, unknown};
  };
  if (m == "prf") {
    reg(r, r.reg3), reg(r, r.reg1);
    p.prefetchRemaining = imm / 16;
  } else if (m == "wvf" || m == "wvfi") {
    reg(r, r.reg3);
    // wvf waits for the previous playback to finish, so its delay is what remained plus one; wvfi
    // keeps the opcode's own cycles.
    const int64_t before = std::max<int64_t>(p.playbackRemaining, 0);
    p.playbackRemaining = playbackLength(r);
    if (m == "wvf") result = makeDelay(before + 1, 0, Delay::EXACT);
  } else if (m == "wwvf") {
    result = makeDelay(std::max<int64_t>(p.playbackRemaining, 0) + 1, 0, Delay::EXACT);
  } else if (m == "wprf") {
    result = makeDelay(std::max<int64_t>(p.prefetchRemaining, 0) + 1, 0, Delay::APPROXIMATE);
  } else if (m == "cwvf") {
    // Bits 0 and 1 each enable one channel and bits 2 to 5 give the rate; for example, 0b0111
    // gives two channels at rate 1.
    p.channelCount = static_cast<uint16_t>((imm & 1) + ((imm >> 1) & 1));
    p.rate = (imm >> 2) & 0xF;
  } else if (m == "addi" || m == "addiu" || m == "andi" || m == "andiu" || m == "ori" || m == "oriu" ||
             m == "xnori" || m == "xnoriu") {
    const RegisterState source = reg(r, r.reg1);
    reg(r, r.reg2);
    const uint32_t k = m.back() == 'u' ? bits(imm) << 12 : bits(imm);
    uint32_t value = bits(source.value);
    if (m[0] == 'a' && m[1] == 'd') value = k + value;
    else if (m[0] == 'a') value = k & value;
    else if (m[0] == 'o') value = k | value;
    else value = ~(k ^ value);  // XNOR: the compiler's logical negation relies on the inversion
    // Only the source's unknown flag carries over to the destination.
    write(r.reg2, wrap(value), source.unknown);
  } else if (m == "addr" || m == "subr" || m == "andr" || m == "orr" || m == "xnorr") {
    const RegisterState source = reg(r, r.reg1);
    const RegisterState target = reg(r, r.reg3);
    const uint32_t a = bits(target.value), b = bits(source.value);
    const uint32_t value = m == "addr"   ? a + b
                           : m == "subr" ? a - b
                           : m == "andr" ? a & b
                           : m == "orr"  ? a | b
                                         : ~(a ^ b);
    write(r.reg3, wrap(value), target.unknown || source.unknown);
  } else if (m == "ssl" || m == "ssr") {
    const RegisterState source = reg(r, r.reg1);
    reg(r, r.reg3);
    const int32_t value = m == "ssl" ? wrap(bits(source.value) << 1) : (source.value >> 1);
    write(r.reg3, value, source.unknown);
  } else if (m == "ld") {
    reg(r, r.reg2);
    // Memory is not modelled, so a loaded register becomes unknown.
    write(r.reg2, 0, true);
  } else if (m == "st") {
    const RegisterState source = reg(r, r.reg1);
    if (imm == kTimerAddress) {
      // The wait timer is set to the stored value plus 4 and is unknown exactly when that value
      // is.
      p.timer = static_cast<int64_t>(source.value) + 4;
      p.timerUnknown = source.unknown;
    }
  } else if (m == "wtrig") {
    const RegisterState a = reg(r, r.reg1);
    const RegisterState b = reg(r, r.reg3);
    // An exact wait needs a known timer and both registers at the trigger: timer + 1 if it is
    // still running, else 1, and the timer is cleared; anything else waits at least 1 cycle.
    if (a.value == kTimerTrigger && b.value == kTimerTrigger && !p.timerUnknown) {
      result = makeDelay(p.timer > 0 ? p.timer + 1 : 1, 0, Delay::EXACT);
      if (p.timer > 0) p.timer = 0;
    } else {
      result = makeDelay(1, 0, Delay::AT_LEAST);
    }
  } else if (m == "brz" || m == "brnz" || m == "brgz") {
    reg(r, r.reg1);
    result = makeDelay(3, 0, Delay::EXACT);
  }
  return result;
}

// A branch is explored both ways only while its element has played no waveform: always for labels
// containing "true", and for labels containing "end" only when the condition register is not 0.
bool TimingAnalysis::forceUnknown(uint32_t index) const {
  const AsmEntry& entry = (*m_instructions)[index];
  const bool fresh = !hasPlayed(entry.elementId);
  const std::string& label = entry.instruction.label;
  if (label.find("true") != std::string::npos) return fresh;
  if (label.find("end") != std::string::npos) return fresh && entry.instruction.reg1 != 0;
  return false;
}

uint32_t TimingAnalysis::labelIndex(const std::string& name) const {
  const auto found = m_labels.find(name);
  if (found == m_labels.end()) throw TimingAnalysisException(ErrorMessages::format(msg::kLabelNotFound, name));
  return found->second;
}

uint32_t TimingAnalysis::next(ProgramReport& report, uint32_t index, const Delay& running, int32_t element) {
  const auto end = static_cast<uint32_t>(m_instructions->size());
  // A spent budget ends the path by returning the index past the end of the list.
  if (m_branchBudget[index] <= 0) return end;
  const std::string& m = m_mnemonics[index];
  if (!timing_analysis_detail::isBranch(m)) return index + 1;
  const AsmEntry& entry = (*m_instructions)[index];
  const Assembler& r = entry.instruction;
  if (!hasPlayed(entry.elementId)) --m_branchBudget[index];
  if (m == "jmp") return labelIndex(r.label);
  // brz on register 0 is always taken.
  if (m == "brz" && r.reg1 == 0) return labelIndex(r.label);
  RegisterState& condition = reg(r, r.reg1);
  const bool forced = forceUnknown(index);
  // R0 is explored both ways like any register but stays known: every constant load
  // reads it.
  if (forced && r.reg1 != 0) condition.unknown = true;
  if (!condition.unknown && !forced) {
    // brgz counts as taken for 0 as well as for positive values.
    const bool taken = m == "brz" ? condition.value == 0 : m == "brnz" ? condition.value != 0 : condition.value >= 0;
    return taken ? labelIndex(r.label) : index + 1;
  }
  if (m_depth >= timing_analysis_detail::kMaxBranchDepth) {
    throw TimingAnalysisException("the timing analysis explores more than " +
                                  std::to_string(timing_analysis_detail::kMaxBranchDepth) +
                                  " nested branches both ways");
  }
  // The copies are taken after the forced register was marked unknown, so both paths see it as
  // unknown.
  const std::vector<RegisterState> registers = m_registers;
  const Playback playback = m_playback;
  ++m_depth;
  try {
    // The fall-through path runs on the live state; afterwards the caller follows the label with
    // the restored state and its own unchanged running delay and element.
    run(report, index + 1, running, element);
  } catch (...) {
    // Keeps the depth correct when an exception leaves the nested run.
    --m_depth;
    throw;
  }
  --m_depth;
  m_registers = registers;
  m_playback = playback;
  return labelIndex(r.label);
}

}  // namespace quelmar
