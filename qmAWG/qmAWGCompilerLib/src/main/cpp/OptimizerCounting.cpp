// Register counting, with the removal of definitions nobody reads and the folding of
// copies into the instruction that computed the value.
#include "Optimizer.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <unordered_set>
#include <vector>

#include "CompileCancelCallback.h"
#include "OptimizerDetail.h"

namespace quelmar {
namespace optimizer_detail {

/// What the forward scan from a first definition found.
enum class ScanResult { GiveUp, Unread, ReadOnly };

/// Looks at every entry behind the definition at index, deleted ones and labels too, by
/// register field alone; whatever it cannot judge (a branch testing d, d as third
/// register, d read and written again) makes it give up.
ScanResult scanAfterDefinition(const std::vector<AsmEntry>& entries, std::size_t index, int32_t d) {
  bool read = false;
  bool written = false;
  for (std::size_t j = index + 1; j < entries.size(); ++j) {
    const Assembler& in = entries[j].instruction;
    if (in.reg1 == d) {
      if (isBranch(entries[j])) return ScanResult::GiveUp;
      read = true;
    }
    if (in.reg2 == d) written = true;
    if (in.reg3 == d) return ScanResult::GiveUp;
    if (read && written) return ScanResult::GiveUp;
  }
  return read ? ScanResult::ReadOnly : ScanResult::Unread;
}

/// Whether some entry before index reads d where the definition at index can reach it
/// again, around a loop: the forward scan alone would call such a value dead.
bool readAgainAroundLoop(const std::vector<AsmEntry>& entries, std::size_t index, int32_t d) {
  bool earlierRead = false;
  for (std::size_t j = 0; j < index && !earlierRead; ++j) {
    earlierRead = isLive(entries[j]) && readsRegister(entries[j], d);
  }
  if (!earlierRead) return false;
  const std::vector<char> reached = reachableFrom(entries, index + 1);
  for (std::size_t j = 0; j < index; ++j) {
    if (reached[j] && isLive(entries[j]) && readsRegister(entries[j], d)) return true;
  }
  return false;
}

/// Whether the copy at index + 1 is the only instruction that reads d: folding the copy
/// leaves d without its value, so no other reader may remain (the defining instruction
/// itself included, which would read the value of an earlier loop pass).
bool copyIsOnlyReader(const std::vector<AsmEntry>& entries, std::size_t index, int32_t d) {
  for (std::size_t j = 0; j < entries.size(); ++j) {
    if (j != index + 1 && isLive(entries[j]) && readsRegister(entries[j], d)) return false;
  }
  return true;
}

}  // namespace optimizer_detail

int32_t Optimizer::countRegisters() {
  using namespace optimizer_detail;
  const std::shared_ptr<CompileCancelCallback> cancel = m_cancel.lock();
  const bool removeDead = (m_passes & kZeroHalfFold) != 0;
  int32_t bound = 0;
  std::unordered_set<int32_t> examined;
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
    if (!examined.insert(d).second) continue;
    const ScanResult scan = scanAfterDefinition(m_entries, i, d);
    if (scan == ScanResult::Unread) {
      if (readAgainAroundLoop(m_entries, i, d)) continue;
      deleteEntry(entry);
      in.reg2 = -1;
    } else if (scan == ScanResult::ReadOnly && i + 1 < m_entries.size()) {
      AsmEntry& copy = m_entries[i + 1];
      const Assembler& next = copy.instruction;
      const bool isCopy = next.opcode == kAddi && !next.immediates.empty() && next.immediates[0] == 0 &&
                          next.reg1 == in.reg2;
      // Only a destination in reg2 can be renamed: in the two-register forms the
      // destination is also a source.
      if (isCopy && d == in.reg2 && !copy.keep && copyIsOnlyReader(m_entries, i, d)) {
        in.reg2 = next.reg2;
        deleteEntry(copy);
        // The copy is skipped from now on, so its register is counted here.
        bound = std::max(bound, in.reg2);
      }
    }
  }
  return std::max(bound, 0);
}

}  // namespace quelmar
