// Register counting, with the removal of definitions nobody reads and the folding of
// copies into the instruction that computed the value.
//
// Each question about a register visits only the entries that name it: an index built
// once per counting lists them per register, so the counting stays linear in the length
// of the list however many registers a long program uses.
#include "Optimizer.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CompileCancelCallback.h"
#include "LargePages.h"
#include "OptimizerDetail.h"

namespace quelmar {
namespace optimizer_detail {

/// Per register, the entries that name it in any field and the entries that read it, in
/// list order. Counting changes an entry only at or before the position it has reached
/// (a definition and the copy behind it), and the forward scans start behind that
/// position, so the field lists stay true for every scan. Deletions do change who reads
/// a register; forget() keeps the count of live readers up to date.
class RegisterIndex {
 public:
  explicit RegisterIndex(const std::vector<AsmEntry>& entries) {
    auto slot = [&](int32_t reg) {
      std::size_t& found = m_slots[reg];
      if (found == kNoSlot) {
        found = m_mentionCount.size();
        m_mentionCount.push_back(0);
        m_readerCount.push_back(0);
      }
      return found;
    };
    // Two passes, as a counting sort: sizes first, then the positions in list order.
    for (const AsmEntry& entry : entries) {
      forEachNamed(entry, [&](int32_t reg) { ++m_mentionCount[slot(reg)]; });
      forEachRead(entry, [&](int32_t reg) { ++m_readerCount[slot(reg)]; });
    }
    m_mentionStart = prefixSums(m_mentionCount);
    m_readerStart = prefixSums(m_readerCount);
    reserveLarge(m_mentions, m_mentionStart.back());
    m_mentions.resize(m_mentionStart.back());
    reserveLarge(m_readers, m_readerStart.back());
    m_readers.resize(m_readerStart.back());
    std::vector<std::size_t> mentionNext(m_mentionStart.begin(), m_mentionStart.end() - 1);
    std::vector<std::size_t> readerNext(m_readerStart.begin(), m_readerStart.end() - 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      forEachNamed(entries[i], [&](int32_t reg) { m_mentions[mentionNext[namedSlot(reg)]++] = i; });
      forEachRead(entries[i], [&](int32_t reg) { m_readers[readerNext[namedSlot(reg)]++] = i; });
    }
    // From here on the counts are those of live readers.
    m_liveReaders = m_readerCount;
  }

  /// Positions of the entries naming reg in reg1, reg2 or reg3, each entry once.
  const std::size_t* mentionsBegin(int32_t reg) const { return range(reg, m_mentionStart, m_mentions, false); }
  const std::size_t* mentionsEnd(int32_t reg) const { return range(reg, m_mentionStart, m_mentions, true); }
  /// Positions of the entries that read reg, as they were when the index was built.
  const std::size_t* readersBegin(int32_t reg) const { return range(reg, m_readerStart, m_readers, false); }
  const std::size_t* readersEnd(int32_t reg) const { return range(reg, m_readerStart, m_readers, true); }

  /// The live entries that read reg now.
  std::size_t liveReaders(int32_t reg) const {
    const std::size_t slot = slotOf(reg);
    return slot == kNoSlot ? 0 : m_liveReaders[slot];
  }

  /// To be called just before the entry is deleted: it stops reading its registers.
  void forget(const AsmEntry& entry) {
    if (!isLive(entry)) return;
    forEachRead(entry, [&](int32_t reg) { --m_liveReaders[namedSlot(reg)]; });
  }

 private:
  /// Calls f once for every distinct positive register in the entry's fields.
  template <typename F>
  static void forEachNamed(const AsmEntry& entry, F f) {
    const Assembler& in = entry.instruction;
    if (in.reg1 > 0) f(in.reg1);
    if (in.reg2 > 0 && in.reg2 != in.reg1) f(in.reg2);
    if (in.reg3 > 0 && in.reg3 != in.reg1 && in.reg3 != in.reg2) f(in.reg3);
  }

  /// Calls f once for every distinct positive register a live entry reads.
  template <typename F>
  static void forEachRead(const AsmEntry& entry, F f) {
    if (!isLive(entry)) return;
    const Assembler& in = entry.instruction;
    const bool reads1 = in.reg1 > 0 && readsRegister(entry, in.reg1);
    if (reads1) f(in.reg1);
    if (in.reg3 > 0 && !(reads1 && in.reg3 == in.reg1) && readsRegister(entry, in.reg3)) f(in.reg3);
  }

  static std::vector<std::size_t> prefixSums(const std::vector<std::size_t>& counts) {
    std::vector<std::size_t> start(counts.size() + 1, 0);
    for (std::size_t s = 0; s < counts.size(); ++s) start[s + 1] = start[s] + counts[s];
    return start;
  }

  const std::size_t* range(int32_t reg, const std::vector<std::size_t>& start, const std::vector<std::size_t>& items,
                           bool end) const {
    const std::size_t slot = slotOf(reg);
    if (slot == kNoSlot) return items.data();
    return items.data() + start[slot + (end ? 1 : 0)];
  }

  /// The slot of a register the list names, kNoSlot for any other.
  std::size_t slotOf(int32_t reg) const { return m_slots.find(reg); }

  /// The slot of a register the list names; any other is an internal fault.
  std::size_t namedSlot(int32_t reg) const {
    const std::size_t slot = slotOf(reg);
    if (slot == kNoSlot) throw std::out_of_range("register " + std::to_string(reg) + " is not in the index");
    return slot;
  }

  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  /// Per register number, its slot in the tables below.
  RegisterTable<std::size_t> m_slots{kNoSlot};
  std::vector<std::size_t> m_mentionCount;
  std::vector<std::size_t> m_readerCount;
  std::vector<std::size_t> m_mentionStart;
  std::vector<std::size_t> m_readerStart;
  std::vector<std::size_t> m_mentions;
  std::vector<std::size_t> m_readers;
  std::vector<std::size_t> m_liveReaders;
};

/// The list's control flow, which counting never changes: it deletes only definitions
/// and copies, and a deleted entry falls through as they did. Built on first use.
class FlowGraph {
 public:
  explicit FlowGraph(const std::vector<AsmEntry>& entries) : m_entries(entries) {}

  /// Whether execution from start reaches an entry for which wanted(index) holds.
  template <typename Wanted>
  bool reaches(std::size_t start, Wanted wanted) {
    build();
    ++m_generation;
    m_pending.clear();
    auto reach = [&](std::size_t i) {
      if (i < m_seen.size() && m_seen[i] != m_generation) {
        m_seen[i] = m_generation;
        m_pending.push_back(i);
      }
    };
    reach(start);
    while (!m_pending.empty()) {
      const std::size_t i = m_pending.back();
      m_pending.pop_back();
      if (wanted(i)) return true;
      // Branch targets are taken first: a reader met again around a loop lies behind
      // the loop's backward branch, while the fall-through leads on to the list's end.
      if (!isUnconditionalJump(m_entries[i])) reach(i + 1);
      for (std::size_t t = m_targetStart[i]; t < m_targetStart[i + 1]; ++t) reach(m_targets[t]);
    }
    return false;
  }

 private:
  void build() {
    if (!m_seen.empty() || m_entries.empty()) return;
    const std::size_t count = m_entries.size();
    const LabelPositions labels(m_entries);
    m_targetStart.assign(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
      m_targetStart[i + 1] = m_targetStart[i];
      if (!isBranch(m_entries[i])) continue;
      const auto found = labels.of(m_entries[i].instruction.label);
      if (found.first == found.second) continue;
      m_targets.insert(m_targets.end(), found.first, found.second);
      m_targetStart[i + 1] = m_targets.size();
    }
    m_seen.assign(count, 0);
  }

  const std::vector<AsmEntry>& m_entries;
  std::vector<std::size_t> m_targetStart;
  std::vector<std::size_t> m_targets;
  std::vector<unsigned> m_seen;
  unsigned m_generation = 0;
  std::vector<std::size_t> m_pending;
};

/// What the forward scan from a first definition found.
enum class ScanResult { GiveUp, Unread, ReadOnly };

/// Looks at every entry behind the definition at index that names d, deleted ones and
/// labels too, by register field alone; whatever it cannot judge (a branch testing d, d
/// as third register, d read and written again) makes it give up.
ScanResult scanAfterDefinition(const std::vector<AsmEntry>& entries, const RegisterIndex& index,
                               std::size_t position, int32_t d) {
  bool read = false;
  bool written = false;
  const std::size_t* end = index.mentionsEnd(d);
  for (const std::size_t* j = std::upper_bound(index.mentionsBegin(d), end, position); j != end; ++j) {
    const Assembler& in = entries[*j].instruction;
    if (in.reg1 == d) {
      if (isBranch(entries[*j])) return ScanResult::GiveUp;
      read = true;
    }
    if (in.reg2 == d) written = true;
    if (in.reg3 == d) return ScanResult::GiveUp;
    if (read && written) return ScanResult::GiveUp;
  }
  return read ? ScanResult::ReadOnly : ScanResult::Unread;
}

/// Whether some entry before position reads d where the definition at position can
/// reach it again, around a loop: the forward scan alone would call such a value dead.
bool readAgainAroundLoop(const std::vector<AsmEntry>& entries, const RegisterIndex& index, FlowGraph& flow,
                         std::size_t position, int32_t d) {
  auto earlierReader = [&](std::size_t j) { return j < position && isLive(entries[j]) && readsRegister(entries[j], d); };
  const std::size_t* end = index.readersEnd(d);
  const std::size_t* j = index.readersBegin(d);
  while (j != end && *j < position && !earlierReader(*j)) ++j;
  if (j == end || *j >= position) return false;
  return flow.reaches(position + 1, earlierReader);
}

/// Whether the copy at position + 1 is the only instruction that reads d: folding the
/// copy leaves d without its value, so no other reader may remain (the defining
/// instruction itself included, which would read the value of an earlier loop pass).
bool copyIsOnlyReader(const std::vector<AsmEntry>& entries, const RegisterIndex& index, std::size_t position,
                      int32_t d) {
  const AsmEntry& copy = entries[position + 1];
  const std::size_t copyReads = isLive(copy) && readsRegister(copy, d) ? 1 : 0;
  return index.liveReaders(d) == copyReads;
}

}  // namespace optimizer_detail

int32_t Optimizer::countRegisters() {
  using namespace optimizer_detail;
  const std::shared_ptr<CompileCancelCallback> cancel = m_cancel.lock();
  const bool removeDead = (m_passes & kZeroHalfFold) != 0;
  int32_t bound = 0;
  std::unique_ptr<RegisterIndex> index;
  std::unique_ptr<FlowGraph> flow;
  if (removeDead) {
    index = std::make_unique<RegisterIndex>(m_entries);
    flow = std::make_unique<FlowGraph>(m_entries);
  }
  RegisterTable<char> examined;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    if (cancel && cancel->cancel()) break;
    AsmEntry& entry = m_entries[i];
    if (!isLive(entry)) continue;
    Assembler& in = entry.instruction;
    bound = std::max({bound, in.reg1, in.reg2, in.reg3});
    if (!removeDead) continue;
    const int use = registerUse(entry);
    if (use != 2 && use != 3 && use != 7) continue;
    const int32_t d = in.reg2 > 0 ? in.reg2 : in.reg3;
    // Register 0 and "no register" hold no value to remove.
    if (d <= 0 || !writesRegister(entry, d)) continue;
    if (examined[d]) continue;
    examined[d] = 1;
    const ScanResult scan = scanAfterDefinition(m_entries, *index, i, d);
    if (scan == ScanResult::Unread) {
      if (readAgainAroundLoop(m_entries, *index, *flow, i, d)) continue;
      index->forget(entry);
      deleteEntry(entry);
      in.reg2 = -1;
    } else if (scan == ScanResult::ReadOnly && i + 1 < m_entries.size()) {
      AsmEntry& copy = m_entries[i + 1];
      const Assembler& next = copy.instruction;
      const bool isCopy = next.opcode == kAddi && !next.immediates.empty() && next.immediates[0] == 0 &&
                          next.reg1 == in.reg2;
      // Only a destination in reg2 can be renamed: in the two-register forms the
      // destination is also a source.
      if (isCopy && d == in.reg2 && !copy.keep && copyIsOnlyReader(m_entries, *index, i, d)) {
        in.reg2 = next.reg2;
        index->forget(copy);
        deleteEntry(copy);
        // The copy is skipped from now on, so its register is counted here.
        bound = std::max(bound, in.reg2);
      }
    }
  }
  return std::max(bound, 0);
}

}  // namespace quelmar
