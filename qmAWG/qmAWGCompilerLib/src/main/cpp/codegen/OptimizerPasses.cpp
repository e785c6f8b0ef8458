// The passes that remove code and labels, and the fold of a constant's zero low half.
#include "Optimizer.h"

#include <cstddef>
#include <utility>
#include <memory>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Node.h"
#include "OptimizerDetail.h"

namespace quelmar {

namespace optimizer_detail {

LabelNumbers::LabelNumbers(std::size_t expected) {
  std::size_t slots = 16;
  while (slots < 2 * expected) slots *= 2;
  m_slots.assign(slots, Slot());
  m_start.reserve(expected + 1);
}

std::size_t LabelNumbers::slotOf(std::string_view name, std::size_t hash) const {
  const std::size_t mask = m_slots.size() - 1;
  const uint32_t tag = tagOf(hash);
  std::size_t slot = hash & mask;
  for (;; slot = (slot + 1) & mask) {
    const Slot& at = m_slots[slot];
    if (at.number < 0 || (at.tag == tag && this->name(at.number) == name)) return slot;
  }
}

void LabelNumbers::grow() {
  std::vector<Slot> old(m_slots.size() * 2, Slot());
  old.swap(m_slots);
  const std::size_t mask = m_slots.size() - 1;
  for (const Slot& moved : old) {
    if (moved.number < 0) continue;
    std::size_t slot = std::hash<std::string_view>()(name(moved.number)) & mask;
    while (m_slots[slot].number >= 0) slot = (slot + 1) & mask;
    m_slots[slot] = moved;
  }
}

int LabelNumbers::add(std::string_view name) {
  const std::size_t hash = std::hash<std::string_view>()(name);
  std::size_t slot = slotOf(name, hash);
  if (m_slots[slot].number >= 0) return m_slots[slot].number;
  // At most half full, so that probes stay short.
  if (2 * (size() + 1) > m_slots.size()) {
    grow();
    slot = slotOf(name, hash);
  }
  const int number = static_cast<int>(size());
  m_text.append(name.data(), name.size());
  m_start.push_back(m_text.size());
  m_slots[slot] = Slot{number, tagOf(hash)};
  return number;
}

int LabelNumbers::find(std::string_view name) const {
  return m_slots[slotOf(name, std::hash<std::string_view>()(name))].number;
}

LabelPositions::LabelPositions(const std::vector<AsmEntry>& entries) {
  // One walk down the list, which on a long program is tens of megabytes: the labels'
  // positions and numbers are gathered side by side, and a counting sort by number over
  // them keeps list order within each name.
  std::vector<std::size_t> labelAt;
  std::vector<int> numberAt;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!isLabel(entries[i])) continue;
    labelAt.push_back(i);
    numberAt.push_back(m_numbers.add(entries[i].instruction.label));
  }
  m_start.assign(m_numbers.size() + 1, 0);
  for (const int number : numberAt) ++m_start[static_cast<std::size_t>(number) + 1];
  for (std::size_t k = 0; k < m_numbers.size(); ++k) m_start[k + 1] += m_start[k];
  m_positions.resize(labelAt.size());
  std::vector<std::size_t> next(m_start.begin(), m_start.end() - 1);
  for (std::size_t label = 0; label < labelAt.size(); ++label)
    m_positions[next[static_cast<std::size_t>(numberAt[label])]++] = labelAt[label];
}

std::pair<const std::size_t*, const std::size_t*> LabelPositions::of(std::string_view name) const {
  const int number = m_numbers.find(name);
  if (number < 0) return {nullptr, nullptr};
  const std::size_t k = static_cast<std::size_t>(number);
  return {m_positions.data() + m_start[k], m_positions.data() + m_start[k + 1]};
}

std::vector<char> reachableFrom(const std::vector<AsmEntry>& entries, std::size_t start) {
  const std::size_t count = entries.size();
  const LabelPositions labels(entries);
  std::vector<char> reached(count, 0);
  std::vector<std::size_t> pending;
  auto reach = [&](std::size_t i) {
    if (i < count && !reached[i]) {
      reached[i] = 1;
      pending.push_back(i);
    }
  };
  reach(start);
  while (!pending.empty()) {
    const std::size_t i = pending.back();
    pending.pop_back();
    const AsmEntry& entry = entries[i];
    if (isBranch(entry)) {
      const auto found = labels.of(entry.instruction.label);
      for (const std::size_t* target = found.first; target != found.second; ++target) reach(*target);
    }
    if (!isUnconditionalJump(entry)) reach(i + 1);
  }
  return reached;
}

}  // namespace optimizer_detail

// Code is unreachable when no path of fall-throughs and branches leads to it from the
// first entry. Asking only whether some branch *before* a label names it would also
// delete a loop body whose one way in is its own backward branch. Labels stay even when
// unreached: the label passes decide about them.
void Optimizer::removeUnreachableCode() {
  using namespace optimizer_detail;
  const std::vector<char> reached = reachableFrom(m_entries, 0);
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    AsmEntry& entry = m_entries[i];
    if (reached[i] || isLabel(entry)) continue;
    deleteEntry(entry);
    if (entry.node) {
      // The entry keeps its pointer; only the tree lets go of the node.
      std::shared_ptr<Node> node = entry.node;
      Node::unlink(node);
    }
  }
}

void Optimizer::removeBranchesToNextLabel() {
  using namespace optimizer_detail;
  const std::size_t count = m_entries.size();
  for (std::size_t i = 0; i < count; ++i) {
    AsmEntry& branch = m_entries[i];
    if (!isBranch(branch) || branch.keep) continue;
    for (std::size_t j = i + 1; j < count; ++j) {
      const AsmEntry& next = m_entries[j];
      if (isDeleted(next)) continue;
      if (!isLabel(next)) break;
      if (next.instruction.label == branch.instruction.label) {
        deleteEntry(branch);
        break;
      }
    }
  }
}

optimizer_detail::BranchLabels Optimizer::removeUnreferencedLabels() {
  using namespace optimizer_detail;
  // The merge of adjacent labels goes on with the branches found here. The labels are
  // noted on the way, so that the list is walked once.
  BranchLabels named;
  std::vector<std::size_t> labels;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    const AsmEntry& entry = m_entries[i];
    if (isBranch(entry)) named.branches.emplace_back(i, named.names.add(entry.instruction.label));
    if (isLabel(entry)) labels.push_back(i);
  }
  for (const std::size_t i : labels) {
    AsmEntry& entry = m_entries[i];
    if (named.names.find(entry.instruction.label) < 0) {
      deleteEntry(entry);
      entry.instruction.label.clear();
    }
  }
  return named;
}

// The branches are grouped by the label they name, so that retargeting the branches of
// a merged label touches only those; their label fields are written once at the end.
// A group of branches joins another one whole, so the groups are kept as a forest: a
// merged group points to the one it joined, and a name whose group joined another one
// has none until a later merge into that name starts a new one.
void Optimizer::mergeAdjacentLabels(optimizer_detail::BranchLabels& labels) {
  using namespace optimizer_detail;
  const std::size_t count = m_entries.size();
  LabelNumbers& names = labels.names;
  // Per branch: its position and the group it starts in; group k < names.size() at the
  // start is the group of name k.
  const std::vector<std::pair<std::size_t, int>>& branches = labels.branches;
  // Per name: its group, -1 when it has none. Per group: the group it joined (itself
  // while it joined none) and the name it stands for.
  std::vector<int> groupOf(names.size());
  std::vector<int> joined(names.size());
  std::vector<int> groupName(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) groupOf[k] = joined[k] = groupName[k] = static_cast<int>(k);
  bool merged = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!isLabel(m_entries[i])) continue;
    const std::string_view name = m_entries[i].instruction.label;
    int into = -1;
    for (std::size_t j = i + 1; j < count && isLabel(m_entries[j]); ++j) {
      AsmEntry& label = m_entries[j];
      const int from = names.find(label.instruction.label);
      if (from >= 0 && groupOf[static_cast<std::size_t>(from)] >= 0 && label.instruction.label != name) {
        if (into < 0) into = names.add(name);
        if (static_cast<std::size_t>(into) >= groupOf.size()) groupOf.resize(static_cast<std::size_t>(into) + 1, -1);
        int& target = groupOf[static_cast<std::size_t>(into)];
        if (target < 0) {
          target = static_cast<int>(joined.size());
          joined.push_back(target);
          groupName.push_back(into);
        }
        joined[static_cast<std::size_t>(groupOf[static_cast<std::size_t>(from)])] = target;
        groupOf[static_cast<std::size_t>(from)] = -1;
        merged = true;
      }
      deleteEntry(label);
      label.instruction.label.clear();
    }
  }
  if (!merged) return;
  for (const auto& branch : branches) {
    int root = branch.second;
    while (joined[static_cast<std::size_t>(root)] != root) root = joined[static_cast<std::size_t>(root)];
    // Later branches of the group find its end at once.
    for (int g = branch.second; g != root;) {
      const int next = joined[static_cast<std::size_t>(g)];
      joined[static_cast<std::size_t>(g)] = root;
      g = next;
    }
    if (root != branch.second) m_entries[branch.first].instruction.label = names.name(groupName[static_cast<std::size_t>(root)]);
  }
}

// The constant splitter leaves "addi R, R0, 0" in front of "addiu R, R, high"; the pair
// is one "addiu R, R0, high". The next entry always runs right after the zero (it is no
// label), so it may read R0 instead; the zero itself goes only when nothing else reads
// R, since a next entry writing another register leaves R's zero to later readers.
void Optimizer::foldZeroHalves() {
  using namespace optimizer_detail;
  // Readers per register, counted once: a rewritten next entry stops being one.
  RegisterTable<int> readers;
  for (const AsmEntry& entry : m_entries) {
    if (!isLive(entry)) continue;
    const Assembler& e = entry.instruction;
    if (e.reg1 > 0 && readsRegister(entry, e.reg1)) ++readers[e.reg1];
    if (e.reg3 > 0 && e.reg3 != e.reg1 && readsRegister(entry, e.reg3)) ++readers[e.reg3];
  }
  for (std::size_t i = 0; i + 1 < m_entries.size(); ++i) {
    AsmEntry& low = m_entries[i];
    AsmEntry& next = m_entries[i + 1];
    const Assembler& in = low.instruction;
    if (low.keep || in.opcode != kAddi || in.reg1 != 0 || in.immediates.size() != 1 || in.immediates[0] != 0) continue;
    const uint32_t op = next.instruction.opcode;
    const int32_t reg = in.reg2;
    if ((op != kAddi && op != kAddiu) || reg <= 0 || next.instruction.reg1 != reg) continue;
    next.instruction.reg1 = 0;
    if (!readsRegister(next, reg)) --readers[reg];
    if (next.instruction.reg2 == reg || readers[reg] == 0) deleteEntry(low);
  }
}

}  // namespace quelmar
