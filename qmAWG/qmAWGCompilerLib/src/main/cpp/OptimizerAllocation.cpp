// Register allocation: live ranges as ordered lists of entry indices, stretched over the
// loops they lie in, packed first-fit into the device's registers; and the splitting of
// constants that gives the packing a second chance.
#include "Optimizer.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CompileCancelCallback.h"
#include "Constants.h"
#include "ErrorMessages.h"
#include "OptimizeException.h"
#include "OptimizerDetail.h"
#include "Resources.h"

namespace quelmar {
namespace optimizer_detail {

/// Separates the segments of a register's use list.
constexpr int kSeparator = -1;

/// Per register the indices of the entries that use it, in list order, widened by the
/// entries its value must survive; once other registers were packed into it, their
/// indices follow in segments set apart by kSeparator. A segment's first and last index
/// are the extent that no other segment may overlap. Only non-empty lists are kept.
using UseLists = std::map<int32_t, std::vector<int>>;

UseLists collectUses(const std::vector<AsmEntry>& entries, int32_t bound) {
  UseLists lists;
  auto add = [&](int32_t reg, int index) {
    if (reg > 0 && reg <= bound) lists[reg].push_back(index);
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!isLive(entries[i])) continue;
    const Assembler& in = entries[i].instruction;
    const int index = static_cast<int>(i);
    add(in.reg2, index);
    if (in.reg1 != in.reg2) add(in.reg1, index);
    if (in.reg3 != in.reg2 && in.reg3 != in.reg1) add(in.reg3, index);
  }
  return lists;
}

/// Stretches a use list over the loops it lies in, so that a value read inside a loop
/// keeps its register up to the loop's backward branch: each label inside the extent that
/// no branch inside the extent names is looked up along the whole list, and the first
/// entry naming it joins the use list, in front when it lies before the extent, behind
/// when after it.
void extendOverLoops(const std::vector<AsmEntry>& entries, std::vector<int>& uses) {
  const int first = uses.front();
  const int last = uses.back();
  std::unordered_multiset<std::string> names;
  for (int j = first; j < last; ++j) {
    if (isLabel(entries[j])) names.insert(entries[j].instruction.label);
  }
  for (int j = first; j < last && !names.empty(); ++j) {
    if (isBranch(entries[j])) names.erase(entries[j].instruction.label);
  }
  for (std::size_t j = 0; j < entries.size() && !names.empty(); ++j) {
    if (!isLive(entries[j])) continue;
    const auto named = names.find(entries[j].instruction.label);
    if (named == names.end()) continue;
    names.erase(named);
    const int index = static_cast<int>(j);
    if (index < first) {
      uses.insert(uses.begin(), index);
    } else if (index > last) {
      uses.push_back(index);
    }
  }
}

/// The control-flow edges of the list backwards: for each entry, the entries that
/// execution can come from (fall-through, and every branch naming one of its labels).
std::vector<std::vector<int>> predecessors(const std::vector<AsmEntry>& entries) {
  const std::size_t count = entries.size();
  std::unordered_map<std::string, std::vector<int>> labels;
  for (std::size_t i = 0; i < count; ++i) {
    if (isLabel(entries[i])) labels[entries[i].instruction.label].push_back(static_cast<int>(i));
  }
  std::vector<std::vector<int>> from(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (isBranch(entries[i])) {
      const auto found = labels.find(entries[i].instruction.label);
      if (found != labels.end()) {
        for (int target : found->second) from[static_cast<std::size_t>(target)].push_back(static_cast<int>(i));
      }
    }
    if (!isUnconditionalJump(entries[i]) && i + 1 < count) from[i + 1].push_back(static_cast<int>(i));
  }
  return from;
}

/// Widens a use list to every entry at which the register's value is still to be read.
/// The loop stretch above only sees loops whose label lies inside the extent; a value
/// can also be carried around a loop whose label lies before its first use (a loop
/// entered at its test, a loop head merged with the end of an if) and would then share
/// its register with a value that overwrites it before the backward branch.
void extendOverLiveness(const std::vector<AsmEntry>& entries, const std::vector<std::vector<int>>& from,
                        int32_t reg, std::vector<int>& uses) {
  int lowest = uses.front();
  int highest = uses.back();
  std::vector<char> liveIn(entries.size(), 0);
  std::vector<int> pending;
  for (int index : uses) {
    if (index >= 0 && isLive(entries[static_cast<std::size_t>(index)]) &&
        readsRegister(entries[static_cast<std::size_t>(index)], reg) && !liveIn[static_cast<std::size_t>(index)]) {
      liveIn[static_cast<std::size_t>(index)] = 1;
      pending.push_back(index);
    }
  }
  while (!pending.empty()) {
    const int index = pending.back();
    pending.pop_back();
    lowest = std::min(lowest, index);
    highest = std::max(highest, index);
    for (int p : from[static_cast<std::size_t>(index)]) {
      // The value is alive after p; it is alive before p too unless p overwrites it.
      lowest = std::min(lowest, p);
      highest = std::max(highest, p);
      const AsmEntry& entry = entries[static_cast<std::size_t>(p)];
      if (liveIn[static_cast<std::size_t>(p)] || (isLive(entry) && writesRegister(entry, reg))) continue;
      liveIn[static_cast<std::size_t>(p)] = 1;
      pending.push_back(p);
    }
  }
  if (lowest < uses.front()) uses.insert(uses.begin(), lowest);
  if (highest > uses.back()) uses.push_back(highest);
}

/// Puts the segment of `moved` into `target` when it fits after, before or into a gap of
/// the target's segments; returns whether it did. `homeless`: the moved register has no
/// machine register of its own, so staying where it is would fail the allocation.
bool placeInto(std::vector<int>& target, const std::vector<int>& moved, bool homeless) {
  if (target.empty()) {
    // An unused register counts as occupying the first entry, which keeps a register
    // first used there where it is; nothing lives in an unused register, though, so a
    // register that must move anyway may take it whatever its range.
    if (moved.front() <= 0 && !homeless) return false;
    target = moved;
    return true;
  }
  const int first = moved.front();
  const int last = moved.back();
  if (first > target.back()) {
    target.push_back(kSeparator);
    target.insert(target.end(), moved.begin(), moved.end());
    return true;
  }
  if (last < target.front()) {
    std::vector<int> joined = moved;
    joined.push_back(kSeparator);
    joined.insert(joined.end(), target.begin(), target.end());
    target.swap(joined);
    return true;
  }
  for (std::size_t s = 1; s + 1 < target.size(); ++s) {
    if (target[s] == kSeparator && target[s - 1] < first && last < target[s + 1]) {
      std::vector<int> piece = moved;
      piece.push_back(kSeparator);
      target.insert(target.begin() + static_cast<std::ptrdiff_t>(s) + 1, piece.begin(), piece.end());
      return true;
    }
  }
  return false;
}

void renameRegister(std::vector<AsmEntry>& entries, const std::vector<int>& uses, int32_t from, int32_t to) {
  for (int index : uses) {
    Assembler& in = entries[static_cast<std::size_t>(index)].instruction;
    if (in.reg1 == from) in.reg1 = to;
    if (in.reg2 == from) in.reg2 = to;
    if (in.reg3 == from) in.reg3 = to;
  }
}

/// Gives every reader of the constant register c that lies more than 10 entries from its
/// definition at p (with its high half at p + 1 when hasHigh) its own copy of the
/// constant in a new register, inserted right in front of the reader, so that c's range
/// shrinks to its near uses. Returns the writers the copies add, by register.
std::unordered_map<int32_t, int> rematerialize(std::vector<AsmEntry>& entries, int32_t c, std::size_t p,
                                               bool hasHigh) {
  constexpr std::ptrdiff_t kNear = 10;
  std::unordered_map<int32_t, int> added;
  for (std::size_t q = 0; q < entries.size(); ++q) {
    const AsmEntry& reader = entries[q];
    if (!isLive(reader) || !readsRegister(reader, c) || writesRegister(reader, c)) continue;
    if (std::abs(static_cast<std::ptrdiff_t>(q) - static_cast<std::ptrdiff_t>(p)) <= kNear) continue;
    const int32_t x = Resources::newRegister();
    std::vector<AsmEntry> copies;
    AsmEntry lowCopy;
    lowCopy.instruction = entries[p].instruction;
    lowCopy.instruction.reg2 = x;
    lowCopy.line = reader.line;
    copies.push_back(lowCopy);
    if (hasHigh) {
      AsmEntry highCopy;
      highCopy.instruction = entries[p + 1].instruction;
      highCopy.instruction.reg2 = x;
      highCopy.instruction.reg1 = lowCopy.instruction.opcode == kAddi ? x : 0;
      highCopy.line = reader.line;
      copies.push_back(highCopy);
    }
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

[[noreturn]] void runOutOfRegisters(const std::vector<AsmEntry>& entries, int index) {
  throw OptimizeException(ErrorMessages::format(147), entries[static_cast<std::size_t>(index)].line);
}

}  // namespace optimizer_detail

void Optimizer::allocateRegisters(int32_t bound) {
  using namespace optimizer_detail;
  UseLists lists = collectUses(m_entries, bound);
  const std::vector<std::vector<int>> from = predecessors(m_entries);
  for (auto& list : lists) {
    extendOverLoops(m_entries, list.second);
    extendOverLiveness(m_entries, from, list.first, list.second);
  }

  const std::shared_ptr<CompileCancelCallback> cancel = m_cancel.lock();
  const int64_t registerCount = m_constants->registerCount;
  for (int32_t r = 1; r <= bound; ++r) {
    if (cancel && cancel->cancel()) return;
    const auto own = lists.find(r);
    if (r >= registerCount) {
      // No register from here on may keep a range: the first one that has one fails.
      if (own != lists.end()) runOutOfRegisters(m_entries, own->second.front());
      const auto above = lists.upper_bound(r);
      if (above != lists.end()) runOutOfRegisters(m_entries, above->second.front());
      return;
    }
    std::vector<int>& target = lists[r];
    for (auto i = lists.upper_bound(r); i != lists.end();) {
      if (!placeInto(target, i->second, i->first >= registerCount)) {
        ++i;
        continue;
      }
      renameRegister(m_entries, i->second, i->first, r);
      i = lists.erase(i);
    }
    if (target.empty()) lists.erase(r);
  }
}

int32_t Optimizer::splitConstants(int32_t bound) {
  using namespace optimizer_detail;
  // Writers per register, kept up to date as copies are inserted, so that asking
  // whether a constant has other writers does not rescan the list.
  std::unordered_map<int32_t, int> writers;
  for (const AsmEntry& entry : m_entries) {
    const Assembler& in = entry.instruction;
    if (in.reg2 > 0 && writesRegister(entry, in.reg2)) ++writers[in.reg2];
    if (in.reg3 > 0 && in.reg3 != in.reg2 && writesRegister(entry, in.reg3)) ++writers[in.reg3];
  }

  int32_t count = 0;
  std::unordered_set<int32_t> done;
  std::size_t start = 0;
  bool rewritten = true;
  while (rewritten) {
    rewritten = false;
    for (std::size_t p = start; p < m_entries.size(); ++p) {
      const AsmEntry& low = m_entries[p];
      const bool lowDeleted = isDeleted(low);
      if ((low.instruction.opcode != kAddi && !lowDeleted) || low.instruction.reg1 != 0) continue;
      const int32_t c = low.instruction.reg2;
      if (c <= 0 || done.count(c)) continue;
      bool hasHigh = false;
      if (p + 1 < m_entries.size()) {
        const Assembler& next = m_entries[p + 1].instruction;
        hasHigh = next.opcode == kAddiu && next.reg2 == c && next.reg1 == (lowDeleted ? 0 : c);
      }
      if (lowDeleted && !hasHigh) continue;
      const int own = (writesRegister(low, c) ? 1 : 0) + (hasHigh ? 1 : 0);
      if (writers[c] > own) continue;
      done.insert(c);
      for (const auto& added : rematerialize(m_entries, c, p, hasHigh)) writers[added.first] += added.second;
      ++count;
      start = 1;
      rewritten = true;
      break;
    }
  }

  int32_t highest = 0;
  for (const AsmEntry& entry : m_entries) {
    const Assembler& in = entry.instruction;
    highest = std::max({highest, in.reg1, in.reg2, in.reg3});
  }
  return std::max(bound + count, highest);
}

}  // namespace quelmar
