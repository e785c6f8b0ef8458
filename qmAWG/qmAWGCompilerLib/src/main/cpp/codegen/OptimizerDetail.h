#pragma once
// What the optimizer's passes ask of single entries: kinds, register reads and writes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "AWGAssembler.h"
#include "AWGAssemblerTables.h"
#include "Assembler.h"
#include "CompileContext.h"

namespace quelmar {
namespace optimizer_detail {

using impl::opcode::kAddi;
using impl::opcode::kAddiu;

inline bool isDeleted(const AsmEntry& entry) { return entry.instruction.opcode == kOpcodeNone; }
inline bool isLabel(const AsmEntry& entry) { return entry.instruction.opcode == kOpcodeLabel; }
inline bool isPlaceholder(const AsmEntry& entry) { return entry.instruction.opcode == kOpcodePlaceholder; }
/// An entry that takes part in execution: neither deleted nor a label.
inline bool isLive(const AsmEntry& entry) { return !isDeleted(entry) && !isLabel(entry); }

inline bool isBranch(const AsmEntry& entry) {
  const uint32_t op = entry.instruction.opcode;
  return op == impl::opcode::kBrz || op == impl::opcode::kBrnz || op == impl::opcode::kBrgz ||
         op == impl::opcode::kJmp;
}

/// A branch that never falls through; register 0 always reads 0, so "brz R0" is one.
inline bool isUnconditionalJump(const AsmEntry& entry) {
  const uint32_t op = entry.instruction.opcode;
  return op == impl::opcode::kJmp || (op == impl::opcode::kBrz && entry.instruction.reg1 == 0);
}

inline int registerUse(const AsmEntry& entry) {
  return AWGAssembler::opcodeRegisterUse(static_cast<int>(entry.instruction.opcode));
}

/// Whether the entry reads register c, by the register-use class of its opcode.
inline bool readsRegister(const AsmEntry& entry, int32_t c) {
  const int use = registerUse(entry);
  const Assembler& in = entry.instruction;
  return (in.reg1 == c && (use == 1 || use == 3 || use == 7)) || (in.reg3 == c && (use == 1 || use == 7));
}

/// Whether the entry writes register c, by the register-use class of its opcode.
inline bool writesRegister(const AsmEntry& entry, int32_t c) {
  const int use = registerUse(entry);
  const Assembler& in = entry.instruction;
  return (in.reg2 == c && (use == 2 || use == 3 || use == 7)) || (in.reg3 == c && use == 7);
}

inline void deleteEntry(AsmEntry& entry) { entry.instruction.opcode = kOpcodeNone; }

/// A value per register number (0 and up), `absent` until set. Registers are numbered
/// densely within a compilation, so the table is no longer than the list's register
/// count, and a lookup pays neither a hash nor the cache miss of a map node, which a long
/// program's passes paid at every entry.
template <typename T>
class RegisterTable {
 public:
  explicit RegisterTable(T absent = T()) : m_absent(absent) {}

  /// reg's value, the table grown to hold it; reg must not be negative.
  T& operator[](int32_t reg) {
    const auto at = static_cast<std::size_t>(reg);
    if (at >= m_values.size()) m_values.resize(std::max(at + 1, 2 * m_values.size()), m_absent);
    return m_values[at];
  }

  /// reg's value, absent for any register never set (a negative one included).
  T find(int32_t reg) const {
    const auto at = static_cast<std::size_t>(reg);
    return reg >= 0 && at < m_values.size() ? m_values[at] : m_absent;
  }

 private:
  std::vector<T> m_values;
  T m_absent;
};

/// Label names numbered 0, 1, ... in the order they are first added, in one flat table of
/// open addressing. The passes looked names up in hash maps of strings, one allocation per
/// name; on a long program those maps outgrew the caches, and each pass built and freed
/// hundreds of thousands of them. The table keeps its own copy of the names, one after
/// the other in one buffer, and a part of each name's hash beside its number in the slot:
/// a probe then compares text only on a likely hit, and reads it from the small buffer
/// rather than from the label field of an entry anywhere in a list of tens of megabytes.
/// The entries may change while the table is in use.
class LabelNumbers {
 public:
  explicit LabelNumbers(std::size_t expected = 0);
  /// The name's number, a new one when the name is new.
  int add(std::string_view name);
  /// The name's number, -1 when it was never added.
  int find(std::string_view name) const;
  /// The name of number k (a number add gave).
  std::string_view name(int k) const {
    const std::size_t at = static_cast<std::size_t>(k);
    return std::string_view(m_text).substr(m_start[at], m_start[at + 1] - m_start[at]);
  }
  std::size_t size() const { return m_start.size() - 1; }

 private:
  struct Slot {
    /// The number of the name there, -1 for a free slot.
    int32_t number = -1;
    /// The high half of the name's hash.
    uint32_t tag = 0;
  };
  static uint32_t tagOf(std::size_t hash) { return static_cast<uint32_t>(static_cast<uint64_t>(hash) >> 32); }
  std::size_t slotOf(std::string_view name, std::size_t hash) const;
  void grow();

  /// The names one after the other; name k runs from m_start[k] to m_start[k + 1].
  std::string m_text;
  std::vector<std::size_t> m_start{0};
  /// A power of two long.
  std::vector<Slot> m_slots;
};

/// The branches of a list, each with the number of the label it names.
struct BranchLabels {
  LabelNumbers names;
  /// Per branch: its position and its label's number, in list order.
  std::vector<std::pair<std::size_t, int>> branches;
};

/// The label entries of a list by name: for every name, the positions of the labels that
/// carry it, in list order.
class LabelPositions {
 public:
  explicit LabelPositions(const std::vector<AsmEntry>& entries);
  /// The positions of the labels named name (none when no label has it).
  std::pair<const std::size_t*, const std::size_t*> of(std::string_view name) const;

 private:
  LabelNumbers m_numbers;
  /// Positions of the labels of number k: m_positions[m_start[k]] up to m_start[k + 1].
  std::vector<std::size_t> m_start;
  std::vector<std::size_t> m_positions;
};

/// Marks every entry that execution can reach from start: along the fall-through of
/// anything but an unconditional jump, and from every branch to each label entry of its
/// name. Deleted entries and labels fall through.
std::vector<char> reachableFrom(const std::vector<AsmEntry>& entries, std::size_t start);

/// Hands out the registers of the constant splitter's copies: one drawn already, if any,
/// then new ones.
class NewRegisters {
 public:
  explicit NewRegisters(CompileContext& context) : m_context(context) {}
  /// The compilation's context, which numbers the registers and the copies' records.
  CompileContext& context() const { return m_context; }
  int32_t take() {
    if (!m_held) return m_context.newRegister();
    m_held = false;
    return m_first;
  }
  void handBack(int32_t reg) {
    m_first = reg;
    m_held = true;
  }

 private:
  CompileContext& m_context;
  int32_t m_first = 0;
  bool m_held = false;
};

/// Splits constants one at a time, searching the list from its start again after each;
/// returns how many were split. Right for every list.
int32_t splitStepwise(std::vector<AsmEntry>& entries, NewRegisters& registers);

/// The same in one pass over the list, for lists whose registers all lie below the new
/// ones; returns false, leaving the list alone and the register drawn in registers, when
/// the first new register does not lie above them.
bool splitInOnePass(std::vector<AsmEntry>& entries, NewRegisters& registers, int32_t& split);

}  // namespace optimizer_detail
}  // namespace quelmar
