// Register allocation: live ranges as ordered lists of entry indices, stretched over the
// loops they lie in, packed first-fit into the device's registers; and the splitting of
// constants that gives the packing a second chance. Every step looks up what it needs
// (the entries naming a label, the free gaps of a machine register) instead of walking
// the list, so the allocation keeps pace with long programs.
#include "CompileContext.h"
#include "Optimizer.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CompileCancelCallback.h"
#include "Constants.h"
#include "ErrorMessages.h"
#include "LargePages.h"
#include "MessageIds.h"
#include "OptimizeException.h"
#include "OptimizerDetail.h"

namespace quelmar {
namespace optimizer_detail {

/// Per register the indices of the entries that use it, in list order; the allocation
/// widens each by the entries its value must survive, and the list's first and last index
/// are then the extent that no other register packed into the same machine register may
/// overlap. A long program has about as many registers as lines: the lists lie one after
/// the other in one array, found by register number through their start, rather than in
/// a heap block each, and only the non-empty ones, in register order, are walked.
struct UseLists {
  std::vector<std::size_t> start;  // index: register number; one more than registers
  std::vector<int> indices;        // the lists, in register order
  std::vector<int32_t> used;       // the registers with a non-empty list, ascending

  std::size_t registerSlots() const { return start.empty() ? 0 : start.size() - 1; }
  const int* begin(int32_t reg) const { return indices.data() + start[static_cast<std::size_t>(reg)]; }
  const int* end(int32_t reg) const { return indices.data() + start[static_cast<std::size_t>(reg) + 1]; }
};

/// Calls f(reg, index) for every distinct register in 1..bound a live entry names.
template <typename F>
void forEachUse(const std::vector<AsmEntry>& entries, int32_t bound, F f) {
  auto use = [&](int32_t reg, int index) {
    if (reg > 0 && reg <= bound) f(static_cast<std::size_t>(reg), index);
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!isLive(entries[i])) continue;
    const Assembler& in = entries[i].instruction;
    const int index = static_cast<int>(i);
    use(in.reg2, index);
    if (in.reg1 != in.reg2) use(in.reg1, index);
    if (in.reg3 != in.reg2 && in.reg3 != in.reg1) use(in.reg3, index);
  }
}

UseLists collectUses(const std::vector<AsmEntry>& entries, int32_t bound) {
  UseLists lists;
  const std::size_t slots = static_cast<std::size_t>(std::max(bound, 0)) + 1;
  // Two walks, as a counting sort: the sizes first, then the indices in list order.
  std::vector<std::size_t> counts(slots, 0);
  forEachUse(entries, bound, [&](std::size_t reg, int) { ++counts[reg]; });
  lists.start.assign(slots + 1, 0);
  for (std::size_t reg = 0; reg < slots; ++reg) {
    lists.start[reg + 1] = lists.start[reg] + counts[reg];
    if (reg > 0 && counts[reg] > 0) lists.used.push_back(static_cast<int32_t>(reg));
  }
  lists.indices.resize(lists.start.back());
  std::vector<std::size_t>& next = counts;
  std::copy(lists.start.begin(), lists.start.end() - 1, next.begin());
  forEachUse(entries, bound, [&](std::size_t reg, int index) { lists.indices[next[reg]++] = index; });
  return lists;
}

/// The labels and branches of the list in list order, their names numbered, and per
/// label name the live entries whose label field holds it, in list order: what the loop
/// stretch looks up. Kept apart from the entries, so that stretching the long ranges (a
/// variable used all over the program) reads the few labels and branches inside them
/// rather than every entry.
class LoopLabels {
 public:
  explicit LoopLabels(const std::vector<AsmEntry>& entries) {
    LabelNumbers numbers;
    for (std::size_t j = 0; j < entries.size(); ++j) {
      if (!isLabel(entries[j])) continue;
      m_labels.push_back({static_cast<int>(j), numbers.add(entries[j].instruction.label)});
    }
    m_namers.resize(numbers.size());
    for (std::size_t j = 0; j < entries.size(); ++j) {
      const bool branch = isBranch(entries[j]);
      if (!branch && !isLive(entries[j])) continue;
      const int name = numbers.find(entries[j].instruction.label);
      // A branch to a name no label has closes no loop: it is no use to the stretch.
      if (branch && name >= 0) m_branches.push_back({static_cast<int>(j), name});
      if (name >= 0 && isLive(entries[j])) m_namers[static_cast<std::size_t>(name)].push_back(static_cast<int>(j));
    }
  }

  /// Per label name, how often a label of the name lies at an index in [first, last)
  /// while no branch in [first, last) names it, as (name, count) pairs in no particular
  /// order. counts is scratch space: one zero per name, left all zero again.
  void openLoops(int first, int last, std::vector<std::size_t>& counts,
                 std::vector<std::pair<int, std::size_t>>& open) const {
    open.clear();
    std::vector<int> seen;
    for (auto label = from(m_labels, first); label != m_labels.end() && label->index < last; ++label)
      if (counts[static_cast<std::size_t>(label->name)]++ == 0) seen.push_back(label->name);
    if (seen.empty()) return;
    for (auto branch = from(m_branches, first); branch != m_branches.end() && branch->index < last; ++branch)
      counts[static_cast<std::size_t>(branch->name)] = 0;
    for (int name : seen) {
      std::size_t& count = counts[static_cast<std::size_t>(name)];
      if (count > 0) open.emplace_back(name, count);
      count = 0;
    }
  }

  std::size_t names() const { return m_namers.size(); }

  /// The first `count` entries naming the label name (fewer when there are not so many).
  void first(int name, std::size_t count, std::vector<int>& out) const {
    const std::vector<int>& namers = m_namers[static_cast<std::size_t>(name)];
    out.insert(out.end(), namers.begin(), namers.begin() + static_cast<std::ptrdiff_t>(std::min(count, namers.size())));
  }

 private:
  struct Place {
    int index;
    int name;
  };
  static std::vector<Place>::const_iterator from(const std::vector<Place>& places, int index) {
    return std::lower_bound(places.begin(), places.end(), index,
                            [](const Place& place, int value) { return place.index < value; });
  }

  std::vector<Place> m_labels;
  std::vector<Place> m_branches;
  std::vector<std::vector<int>> m_namers;
};

/// Stretches a use list over the loops it lies in, so that a value read inside a loop
/// keeps its register up to the loop's backward branch: each label inside the extent that
/// no branch inside the extent names is looked up along the whole list, and the first
/// entry naming it joins the use list, in front when it lies before the extent, behind
/// when after it.
void extendOverLoops(const LoopLabels& labels, std::vector<std::size_t>& counts,
                     std::vector<std::pair<int, std::size_t>>& names, std::vector<int>& uses) {
  const int first = uses.front();
  const int last = uses.back();
  labels.openLoops(first, last, counts, names);
  if (names.empty()) return;
  // A label that occurs k times inside the extent is looked up k times: the first k
  // entries naming it, taken in list order.
  std::vector<int> found;
  for (const auto& name : names) labels.first(name.first, name.second, found);
  std::sort(found.begin(), found.end());
  std::vector<int> before;
  for (int index : found) {
    if (index < first) {
      before.push_back(index);
    } else if (index > last) {
      uses.push_back(index);
    }
  }
  // Each one found in front went to the very front, so they end up in reverse order.
  uses.insert(uses.begin(), before.rbegin(), before.rend());
}

/// The control-flow edges of the list backwards: for each entry, the entries that
/// execution can come from (fall-through, and every branch naming one of its labels), in
/// one flat table: the list's entries each had a vector of their own, and the walks below
/// went from one allocation to the next.
class Predecessors {
 public:
  explicit Predecessors(const std::vector<AsmEntry>& entries) {
    const std::size_t count = entries.size();
    const LabelPositions labels(entries);
    // Twice over the edges, as a counting sort: how many come into each entry, then
    // where from, in list order of their sources.
    // The second round reads what the first noted rather than the entries again.
    std::vector<std::pair<const std::size_t*, const std::size_t*>> targets;
    reserveLarge(targets, count);
    targets.assign(count, {nullptr, nullptr});
    std::vector<char> fallsThrough(count, 0);
    reserveLarge(m_start, count + 1);
    m_start.assign(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
      if (isBranch(entries[i])) {
        targets[i] = labels.of(entries[i].instruction.label);
        for (const std::size_t* target = targets[i].first; target != targets[i].second; ++target) ++m_start[*target + 1];
      }
      if (!isUnconditionalJump(entries[i]) && i + 1 < count) {
        fallsThrough[i] = 1;
        ++m_start[i + 2];
      }
    }
    for (std::size_t i = 1; i <= count; ++i) m_start[i] += m_start[i - 1];
    reserveLarge(m_from, m_start[count]);
    m_from.resize(m_start[count]);
    std::vector<std::size_t> next;
    reserveLarge(next, count);
    next.assign(m_start.begin(), m_start.end() - 1);
    for (std::size_t i = 0; i < count; ++i) {
      for (const std::size_t* target = targets[i].first; target != targets[i].second; ++target)
        m_from[next[*target]++] = static_cast<int>(i);
      if (fallsThrough[i]) m_from[next[i + 1]++] = static_cast<int>(i);
    }
  }

  const int* begin(std::size_t index) const { return m_from.data() + m_start[index]; }
  const int* end(std::size_t index) const { return m_from.data() + m_start[index + 1]; }

 private:
  std::vector<std::size_t> m_start;
  std::vector<int> m_from;
};

/// The registers each entry reads and writes, by the register-use class of its opcode,
/// side by side for the liveness walks: they visit most of a long program for each
/// variable used all over it, and the entries themselves are large and scattered.
class RegisterAccess {
 public:
  explicit RegisterAccess(const std::vector<AsmEntry>& entries) {
    reserveLarge(m_access, entries.size());
    for (const AsmEntry& entry : entries) {
      const int use = registerUse(entry);
      const Assembler& in = entry.instruction;
      Access access;
      access.reg1 = in.reg1;
      access.reg2 = in.reg2;
      access.reg3 = in.reg3;
      access.live = isLive(entry);
      access.reads1 = use == 1 || use == 3 || use == 7;
      access.reads3 = use == 1 || use == 7;
      access.writes2 = use == 2 || use == 3 || use == 7;
      access.writes3 = use == 7;
      m_access.push_back(access);
    }
  }

  bool live(std::size_t index) const { return m_access[index].live; }
  /// As readsRegister().
  bool reads(std::size_t index, int32_t reg) const {
    const Access& a = m_access[index];
    return (a.reads1 && a.reg1 == reg) || (a.reads3 && a.reg3 == reg);
  }
  /// As writesRegister().
  bool writes(std::size_t index, int32_t reg) const {
    const Access& a = m_access[index];
    return (a.writes2 && a.reg2 == reg) || (a.writes3 && a.reg3 == reg);
  }

 private:
  struct Access {
    int32_t reg1;
    int32_t reg2;
    int32_t reg3;
    bool live;
    bool reads1;
    bool reads3;
    bool writes2;
    bool writes3;
  };
  std::vector<Access> m_access;
};

/// Widens a use list to every entry at which the register's value is still to be read.
/// The loop stretch above only sees loops whose label lies inside the extent; a value
/// can also be carried around a loop whose label lies before its first use (a loop
/// entered at its test, a loop head merged with the end of an if) and would then share
/// its register with a value that overwrites it before the backward branch.
/// Marks of entries, cleared for a new walk in constant time.
class EntryMarks {
 public:
  explicit EntryMarks(std::size_t count) : m_marks(count, 0) {}
  void clear() { ++m_generation; }
  bool marked(std::size_t index) const { return m_marks[index] == m_generation; }
  void mark(std::size_t index) { m_marks[index] = m_generation; }

 private:
  std::vector<unsigned> m_marks;
  unsigned m_generation = 1;
};

/// pending is the walk's stack, handed in empty and left empty: one for all registers
/// spares a long program an allocation and its growth for each of its registers.
void extendOverLiveness(const RegisterAccess& access, const Predecessors& from, int32_t reg, EntryMarks& liveIn,
                        std::vector<int>& pending, std::vector<int>& uses) {
  int lowest = uses.front();
  int highest = uses.back();
  liveIn.clear();
  for (int index : uses) {
    if (index < 0) continue;
    const std::size_t at = static_cast<std::size_t>(index);
    if (access.live(at) && access.reads(at, reg) && !liveIn.marked(at)) {
      liveIn.mark(at);
      pending.push_back(index);
    }
  }
  while (!pending.empty()) {
    const int index = pending.back();
    pending.pop_back();
    lowest = std::min(lowest, index);
    highest = std::max(highest, index);
    const std::size_t to = static_cast<std::size_t>(index);
    for (const int* p = from.begin(to); p != from.end(to); ++p) {
      // The value is alive after p; it is alive before p too unless p overwrites it.
      lowest = std::min(lowest, *p);
      highest = std::max(highest, *p);
      const std::size_t at = static_cast<std::size_t>(*p);
      if (liveIn.marked(at) || (access.live(at) && access.writes(at, reg))) continue;
      liveIn.mark(at);
      pending.push_back(*p);
    }
  }
  if (lowest < uses.front()) uses.insert(uses.begin(), lowest);
  if (highest > uses.back()) uses.push_back(highest);
}

/// The extents of the segments packed into one machine register, in list order. Every
/// segment starts no later than it ends and ends before the next one starts, so they are
/// ordered by their first index and a free gap is found by bisection.
class Occupancy {
 public:
  bool empty() const { return m_segments.empty(); }

  /// Puts the segment [first, last] of a moved register into the register when it fits after, before or into a
  /// gap of its segments; returns whether it did. `homeless`: the moved register has no
  /// machine register of its own, so staying where it is would fail the allocation.
  bool placeInto(int first, int last, bool homeless) {
    if (m_segments.empty()) {
      // An unused register counts as occupying the first entry, which keeps a register
      // first used there where it is; nothing lives in an unused register, though, so a
      // register that must move anyway may take it whatever its range.
      if (first <= 0 && !homeless) return false;
      m_segments.emplace(first, last);
      return true;
    }
    if (first > std::prev(m_segments.end())->second || last < m_segments.begin()->first) {
      m_segments.emplace(first, last);
      return true;
    }
    // The only gap that can take it lies in front of the first segment starting behind it.
    const auto next = m_segments.upper_bound(last);
    if (next == m_segments.begin() || next == m_segments.end()) return false;
    if (std::prev(next)->second >= first) return false;
    m_segments.emplace_hint(next, first, last);
    return true;
  }

 private:
  /// First index of each segment to its last.
  std::map<int, int> m_segments;
};

/// Gives every live entry's registers their new numbers (renamed[reg], 0 where reg keeps
/// its own) in one pass down the list. Renaming through each register's use list
/// visited the entries in no order at all, and on a long program nearly every visit
/// missed the caches. A register only ever takes a number below its own, and only once the
/// register of that number has been placed, so a field renamed once is never renamed
/// again: one look-up per field gives what renaming register by register gave.
void applyRenames(std::vector<AsmEntry>& entries, const std::vector<int32_t>& renamed) {
  const auto rename = [&renamed](int32_t& reg) {
    if (reg > 0 && static_cast<std::size_t>(reg) < renamed.size() && renamed[static_cast<std::size_t>(reg)] != 0)
      reg = renamed[static_cast<std::size_t>(reg)];
  };
  for (AsmEntry& entry : entries) {
    if (!isLive(entry)) continue;
    Assembler& in = entry.instruction;
    rename(in.reg1);
    rename(in.reg2);
    rename(in.reg3);
  }
}

/// Readers of a constant at most this many entries from its definition keep reading it.
constexpr std::ptrdiff_t kNearReader = 10;

/// Appends a copy of the constant load at p (with its high half at p + 1 when hasHigh)
/// into register x, at the line of the reader it is made for.
void appendConstantCopy(CompileContext& context, std::vector<AsmEntry>& copies, const std::vector<AsmEntry>& entries,
                        std::size_t p, bool hasHigh, int32_t x, int32_t line) {
  AsmEntry lowCopy(context.newEntryId());
  lowCopy.instruction = entries[p].instruction;
  lowCopy.instruction.reg2 = x;
  lowCopy.line = line;
  copies.push_back(lowCopy);
  if (!hasHigh) return;
  AsmEntry highCopy(context.newEntryId());
  highCopy.instruction = entries[p + 1].instruction;
  highCopy.instruction.reg2 = x;
  highCopy.instruction.reg1 = lowCopy.instruction.opcode == kAddi ? x : 0;
  highCopy.line = line;
  copies.push_back(highCopy);
}

/// Gives every reader of the constant register c that lies more than kNearReader entries from its
/// definition at p (with its high half at p + 1 when hasHigh) its own copy of the
/// constant in a new register, inserted right in front of the reader, so that c's range
/// shrinks to its near uses. Returns the writers the copies add, by register.
std::unordered_map<int32_t, int> rematerialize(std::vector<AsmEntry>& entries, int32_t c, std::size_t p, bool hasHigh,
                                               NewRegisters& registers) {
  std::unordered_map<int32_t, int> added;
  for (std::size_t q = 0; q < entries.size(); ++q) {
    const AsmEntry& reader = entries[q];
    if (!isLive(reader) || !readsRegister(reader, c) || writesRegister(reader, c)) continue;
    if (std::abs(static_cast<std::ptrdiff_t>(q) - static_cast<std::ptrdiff_t>(p)) <= kNearReader) continue;
    const int32_t x = registers.take();
    std::vector<AsmEntry> copies;
    appendConstantCopy(registers.context(), copies, entries, p, hasHigh, x, reader.line);
    for (const AsmEntry& copy : copies) {
      if (writesRegister(copy, x)) ++added[x];
    }
    Assembler& in = entries[q].instruction;
    if (in.reg1 == c) in.reg1 = x;
    if (in.reg3 == c) in.reg3 = x;
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(q), copies.begin(), copies.end());
    if (p > q) p += copies.size();
    q += copies.size();
  }
  return added;
}

/// Writers per register: the entries that write it as destination.
std::unordered_map<int32_t, int> countWriters(const std::vector<AsmEntry>& entries) {
  std::unordered_map<int32_t, int> writers;
  for (const AsmEntry& entry : entries) {
    const Assembler& in = entry.instruction;
    if (in.reg2 > 0 && writesRegister(entry, in.reg2)) ++writers[in.reg2];
    if (in.reg3 > 0 && in.reg3 != in.reg2 && writesRegister(entry, in.reg3)) ++writers[in.reg3];
  }
  return writers;
}

/// The register of a constant load at p that may be split, 0 when there is none: an ADDI
/// from register 0 (or its deleted remains) into a register that nothing else writes and
/// that was not split yet, with its ADDIU right behind it (before end) when the constant
/// needs one; hasHigh tells which.
int32_t splitCandidate(const std::vector<AsmEntry>& entries, std::size_t p, std::size_t end,
                       std::unordered_map<int32_t, int>& writers, const std::unordered_set<int32_t>& done,
                       bool& hasHigh) {
  const AsmEntry& low = entries[p];
  const bool lowDeleted = isDeleted(low);
  if ((low.instruction.opcode != kAddi && !lowDeleted) || low.instruction.reg1 != 0) return 0;
  const int32_t c = low.instruction.reg2;
  if (c <= 0 || done.count(c)) return 0;
  hasHigh = false;
  if (p + 1 < end) {
    const Assembler& next = entries[p + 1].instruction;
    hasHigh = next.opcode == kAddiu && next.reg2 == c && next.reg1 == (lowDeleted ? 0 : c);
  }
  if (lowDeleted && !hasHigh) return 0;
  const int own = (writesRegister(low, c) ? 1 : 0) + (hasHigh ? 1 : 0);
  return writers[c] > own ? 0 : c;
}

/// Splits one constant at a time, looking for the next from the start of the list again
/// after each: the way for lists whose register numbers the new registers may meet, where
/// a copy can be a constant with readers of its own.
int32_t splitStepwise(std::vector<AsmEntry>& entries, NewRegisters& registers) {
  // Writers per register, kept up to date as copies are inserted, so that asking
  // whether a constant has other writers does not rescan the list.
  std::unordered_map<int32_t, int> writers = countWriters(entries);

  int32_t count = 0;
  std::unordered_set<int32_t> done;
  std::size_t start = 0;
  bool rewritten = true;
  while (rewritten) {
    rewritten = false;
    for (std::size_t p = start; p < entries.size(); ++p) {
      bool hasHigh = false;
      const int32_t c = splitCandidate(entries, p, entries.size(), writers, done, hasHigh);
      if (c == 0) continue;
      done.insert(c);
      for (const auto& added : rematerialize(entries, c, p, hasHigh, registers)) writers[added.first] += added.second;
      ++count;
      start = 1;
      rewritten = true;
      break;
    }
  }

  return count;
}

/// How many copies have been put in front of each entry of the list being split, summed
/// over prefixes (a Fenwick tree): an entry's place in the list with the copies is its
/// index plus the copies in front of it and of every entry before it.
class InsertedCopies {
 public:
  explicit InsertedCopies(std::size_t count) : m_tree(count + 1, 0) {}
  void add(std::size_t index, std::ptrdiff_t copies) {
    for (std::size_t i = index + 1; i < m_tree.size(); i += i & (~i + 1)) m_tree[i] += copies;
  }
  /// The place of the entry at index in the list with the copies.
  std::ptrdiff_t place(std::size_t index) const {
    std::ptrdiff_t sum = static_cast<std::ptrdiff_t>(index);
    for (std::size_t i = index + 1; i > 0; i -= i & (~i + 1)) sum += m_tree[i];
    return sum;
  }

 private:
  std::vector<std::ptrdiff_t> m_tree;
};

/// The entries that read register c without writing it, per register, in list order.
std::unordered_map<int32_t, std::vector<std::size_t>> constantReaders(const std::vector<AsmEntry>& entries) {
  std::unordered_map<int32_t, std::vector<std::size_t>> readers;
  for (std::size_t q = 0; q < entries.size(); ++q) {
    const AsmEntry& entry = entries[q];
    if (!isLive(entry)) continue;
    auto consider = [&](int32_t c) {
      if (c > 0 && readsRegister(entry, c) && !writesRegister(entry, c)) readers[c].push_back(q);
    };
    consider(entry.instruction.reg1);
    if (entry.instruction.reg3 != entry.instruction.reg1) consider(entry.instruction.reg3);
  }
  return readers;
}

[[noreturn]] void runOutOfRegisters(const std::vector<AsmEntry>& entries, int index) {
  throw OptimizeException(ErrorMessages::format(msg::kRunOutFreeRegistersPleaseReduce), entries[static_cast<std::size_t>(index)].line);
}

/// A constant is split when its definition (with its high half) is the only writer of
/// its register: every reader further than kNearReader entries from the definition gets its own
/// copy of the constant in a new register, right in front of it, so that the constant's
/// range shrinks to its near uses. The copies are collected per reader and put into the
/// list in one pass at the end; the distances count them as if they were in place.
///
/// Each copy is itself a constant with a single writer and a single reader right behind
/// it, so it is counted as split too (there is nothing to do for it) - except a copy
/// that lands at the very first entry, which is looked at only before the first split.
/// That holds while the new registers lie above every register of the list; returns
/// false, with the list unchanged, when the first one does not.
bool splitInOnePass(std::vector<AsmEntry>& entries, NewRegisters& registers, int32_t& split) {
  std::unordered_map<int32_t, int> writers = countWriters(entries);
  // Splitting renames a reader's fields only for the constant being split, so who reads
  // which constant stays as listed here.
  const std::unordered_map<int32_t, std::vector<std::size_t>> readers = constantReaders(entries);
  const std::size_t count = entries.size();
  InsertedCopies inserted(count);
  std::vector<std::vector<AsmEntry>> copiesBefore(count);
  std::size_t copyCount = 0;

  // Copies in registers above every register of the list meet nothing: they are the
  // constants with one reader that the pass above counts without looking at them.
  int32_t highest = 0;
  for (const AsmEntry& entry : entries) {
    const Assembler& in = entry.instruction;
    highest = std::max({highest, in.reg1, in.reg2, in.reg3});
  }
  split = 0;
  std::unordered_set<int32_t> done;
  for (std::size_t p = 0; p < count; ++p) {
    bool hasHigh = false;
    const int32_t c = splitCandidate(entries, p, count, writers, done, hasHigh);
    if (c == 0) continue;
    done.insert(c);
    ++split;
    const auto found = readers.find(c);
    if (found == readers.end()) continue;
    for (const std::size_t q : found->second) {
      const std::ptrdiff_t readerPlace = inserted.place(q);
      if (std::abs(readerPlace - inserted.place(p)) <= kNearReader) continue;
      const int32_t x = registers.context().newRegister();
      if (x <= highest) {
        // Nothing is changed yet: the first split begins again, step by step, with x.
        registers.handBack(x);
        return false;
      }
      std::vector<AsmEntry>& copies = copiesBefore[q];
      const std::size_t before = copies.size();
      appendConstantCopy(registers.context(), copies, entries, p, hasHigh, x, entries[q].line);
      Assembler& in = entries[q].instruction;
      if (in.reg1 == c) in.reg1 = x;
      if (in.reg3 == c) in.reg3 = x;
      inserted.add(q, static_cast<std::ptrdiff_t>(copies.size() - before));
      copyCount += copies.size() - before;
      if (readerPlace != 0) ++split;
    }
  }

  std::vector<AsmEntry> withCopies;
  withCopies.reserve(count + copyCount);
  for (std::size_t e = 0; e < count; ++e) {
    for (AsmEntry& copy : copiesBefore[e]) withCopies.push_back(std::move(copy));
    withCopies.push_back(std::move(entries[e]));
  }
  entries = std::move(withCopies);
  return true;
}

}  // namespace optimizer_detail

void Optimizer::allocateRegisters(int32_t bound) {
  using namespace optimizer_detail;
  UseLists lists = collectUses(m_entries, bound);
  const Predecessors from(m_entries);
  const RegisterAccess access(m_entries);
  const LoopLabels labels(m_entries);
  std::vector<std::size_t> counts(labels.names(), 0);
  std::vector<std::pair<int, std::size_t>> names;
  EntryMarks liveIn(m_entries.size());
  std::vector<int> pending;
  // The extent of each register still to place, in register order: the placement below
  // walks them once per machine register, reading these rather than the lists.
  struct Extent {
    int32_t reg;
    int first;
    int last;
  };
  std::vector<Extent> waiting;
  waiting.reserve(lists.used.size());
  // One register's uses at a time, widened in one buffer that is used again for the next.
  std::vector<int> uses;
  for (const int32_t reg : lists.used) {
    uses.assign(lists.begin(reg), lists.end(reg));
    extendOverLoops(labels, counts, names, uses);
    extendOverLiveness(access, from, reg, liveIn, pending, uses);
    waiting.push_back(Extent{reg, uses.front(), uses.back()});
  }

  const std::shared_ptr<CompileCancelCallback> cancel = m_cancel.lock();
  const int64_t registerCount = m_constants->registerCount;
  // The number each register is given, 0 while it keeps its own; written into the list
  // once, on every way out.
  std::vector<int32_t> renamed(lists.registerSlots(), 0);
  // waiting[next] onwards are the registers above r that keep their own number so far.
  std::size_t next = 0;
  for (int32_t r = 1; r <= bound; ++r) {
    if (cancel && cancel->cancel()) {
      applyRenames(m_entries, renamed);
      return;
    }
    while (next < waiting.size() && waiting[next].reg < r) ++next;
    const bool hasOwn = next < waiting.size() && waiting[next].reg == r;
    const std::size_t above = hasOwn ? next + 1 : next;
    if (r >= registerCount) {
      applyRenames(m_entries, renamed);
      // No register from here on may keep a range: the first one that has one fails.
      if (hasOwn) runOutOfRegisters(m_entries, waiting[next].first);
      if (above < waiting.size()) runOutOfRegisters(m_entries, waiting[above].first);
      return;
    }
    // The register's own range is its first segment; it is asked no more from here on.
    Occupancy target;
    if (hasOwn) target.placeInto(waiting[next].first, waiting[next].last, true);
    std::size_t kept = above;
    for (std::size_t i = above; i < waiting.size(); ++i) {
      const Extent extent = waiting[i];
      if (target.placeInto(extent.first, extent.last, extent.reg >= registerCount)) {
        renamed[static_cast<std::size_t>(extent.reg)] = r;
      } else {
        waiting[kept++] = extent;
      }
    }
    waiting.resize(kept);
    next = above;
  }
  applyRenames(m_entries, renamed);
}

int32_t Optimizer::splitConstants(int32_t bound) {
  using namespace optimizer_detail;
  NewRegisters registers(*m_context);
  int32_t split = 0;
  if (!splitInOnePass(m_entries, registers, split)) split = splitStepwise(m_entries, registers);
  int32_t highest = 0;
  for (const AsmEntry& entry : m_entries) {
    const Assembler& in = entry.instruction;
    highest = std::max({highest, in.reg1, in.reg2, in.reg3});
  }
  return std::max(bound + split, highest);
}

}  // namespace quelmar
