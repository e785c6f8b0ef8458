// The passes that remove code and labels, and the fold of a constant's zero low half.
#include "Optimizer.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Node.h"
#include "OptimizerDetail.h"

namespace quelmar {

namespace optimizer_detail {

std::vector<char> reachableFrom(const std::vector<AsmEntry>& entries, std::size_t start) {
  const std::size_t count = entries.size();
  std::unordered_map<std::string, std::vector<std::size_t>> labels;
  for (std::size_t i = 0; i < count; ++i) {
    if (isLabel(entries[i])) labels[entries[i].instruction.label].push_back(i);
  }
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
      const auto found = labels.find(entry.instruction.label);
      if (found != labels.end()) {
        for (std::size_t target : found->second) reach(target);
      }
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
  std::unordered_set<std::string> named;
  for (const AsmEntry& entry : m_entries) {
    if (isBranch(entry)) named.insert(entry.instruction.label);
  }
  for (AsmEntry& entry : m_entries) {
    if (isLabel(entry) && !named.count(entry.instruction.label)) {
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
  std::unordered_map<int32_t, int> readers;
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
