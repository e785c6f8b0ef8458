// The passes that remove code and labels, and the fold of a constant's zero low half.
#include "Optimizer.h"

#include <cstddef>
#include <utility>
#include <memory>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Node.h"
#include "OptimizerDetail.h"

namespace quelmar {

namespace optimizer_detail {

LabelNumbers::LabelNumbers(std::size_t expected) {
  std::size_t slots = 16;
  while (slots < 2 * expected) slots *= 2;
  m_slots.assign(slots, -1);
  m_names.reserve(expected);
}

std::size_t LabelNumbers::slotOf(std::string_view name) const {
  const std::size_t mask = m_slots.size() - 1;
  std::size_t slot = std::hash<std::string_view>()(name) & mask;
  while (m_slots[slot] >= 0 && m_names[static_cast<std::size_t>(m_slots[slot])] != name) slot = (slot + 1) & mask;
  return slot;
}

void LabelNumbers::grow() {
  std::vector<int> old(m_slots.size() * 2, -1);
  old.swap(m_slots);
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t k = 0; k < m_names.size(); ++k) {
    std::size_t slot = std::hash<std::string_view>()(m_names[k]) & mask;
    while (m_slots[slot] >= 0) slot = (slot + 1) & mask;
    m_slots[slot] = static_cast<int>(k);
  }
}

int LabelNumbers::add(std::string_view name) {
  std::size_t slot = slotOf(name);
  if (m_slots[slot] >= 0) return m_slots[slot];
  // At most half full, so that probes stay short.
  if (2 * (m_names.size() + 1) > m_slots.size()) {
    grow();
    slot = slotOf(name);
  }
  const int number = static_cast<int>(m_names.size());
  m_names.push_back(name);
  m_slots[slot] = number;
  return number;
}

int LabelNumbers::find(std::string_view name) const { return m_slots[slotOf(name)]; }

LabelPositions::LabelPositions(const std::vector<AsmEntry>& entries) {
  std::size_t labels = 0;
  for (const AsmEntry& entry : entries) labels += isLabel(entry) ? 1 : 0;
  m_numbers = LabelNumbers(labels);
  // A counting sort by number keeps list order within each name.
  std::vector<int> numberAt;
  numberAt.reserve(labels);
  for (const AsmEntry& entry : entries)
    if (isLabel(entry)) numberAt.push_back(m_numbers.add(entry.instruction.label));
  m_start.assign(m_numbers.size() + 1, 0);
  for (const int number : numberAt) ++m_start[static_cast<std::size_t>(number) + 1];
  for (std::size_t k = 0; k < m_numbers.size(); ++k) m_start[k + 1] += m_start[k];
  m_positions.resize(labels);
  std::vector<std::size_t> next(m_start.begin(), m_start.end() - 1);
  std::size_t label = 0;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (isLabel(entries[i])) m_positions[next[static_cast<std::size_t>(numberAt[label++])]++] = i;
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

void Optimizer::removeUnreferencedLabels() {
  using namespace optimizer_detail;
  // The names are the branches' own fields, which the loop below leaves alone.
  LabelNumbers named;
  for (const AsmEntry& entry : m_entries) {
    if (isBranch(entry)) named.add(entry.instruction.label);
  }
  for (AsmEntry& entry : m_entries) {
    if (isLabel(entry) && named.find(entry.instruction.label) < 0) {
      deleteEntry(entry);
      entry.instruction.label.clear();
    }
  }
}

// The branches are grouped by the label they name, so that retargeting the branches of
// a merged label touches only those; their label fields are written once at the end.
void Optimizer::mergeAdjacentLabels() {
  using namespace optimizer_detail;
  const std::size_t count = m_entries.size();
  std::unordered_map<std::string, std::vector<std::size_t>> branches;
  for (std::size_t i = 0; i < count; ++i) {
    if (isBranch(m_entries[i])) branches[m_entries[i].instruction.label].push_back(i);
  }
  bool merged = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!isLabel(m_entries[i])) continue;
    const std::string name = m_entries[i].instruction.label;
    for (std::size_t j = i + 1; j < count && isLabel(m_entries[j]); ++j) {
      AsmEntry& label = m_entries[j];
      const auto from = branches.find(label.instruction.label);
      if (from != branches.end() && label.instruction.label != name) {
        std::vector<std::size_t> moved = std::move(from->second);
        branches.erase(from);
        std::vector<std::size_t>& into = branches[name];
        // The shorter list is copied into the longer one.
        if (moved.size() > into.size()) moved.swap(into);
        into.insert(into.end(), moved.begin(), moved.end());
        merged = true;
      }
      deleteEntry(label);
      label.instruction.label.clear();
    }
  }
  if (!merged) return;
  for (const auto& named : branches) {
    for (std::size_t b : named.second) m_entries[b].instruction.label = named.first;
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
