#include "Optimizer.h"

#include <utility>

#include "OptimizeException.h"
#include "OptimizerDetail.h"

namespace quelmar {

Optimizer::Optimizer(const DeviceConstants* constants, uint64_t passes, MessageFunction error, MessageFunction info)
    : m_constants(constants), m_passes(passes), m_error(std::move(error)), m_info(std::move(info)) {}

void Optimizer::setCancelCallback(std::weak_ptr<CompileCancelCallback> callback) { m_cancel = std::move(callback); }

std::vector<AsmEntry> Optimizer::preOptimize(const std::vector<AsmEntry>& entries) {
  m_entries = entries;
  if (m_passes & kUnreachableCode) removeUnreachableCode();
  // Each call starts from the list it is given, so the result can be handed over.
  return std::move(m_entries);
}

std::vector<AsmEntry> Optimizer::optimize(const std::vector<AsmEntry>& entries) {
  m_entries = entries;
  if (m_passes & kBranchToNextLabel) removeBranchesToNextLabel();
  if (m_passes & kLabels) {
    removeUnreferencedLabels();
    mergeAdjacentLabels();
  }
  if (m_passes & kZeroHalfFold) foldZeroHalves();
  if (m_passes & kRegisters) {
    const int32_t bound = countRegisters();
    // A failed allocation may have renamed part of the list; the retry starts from
    // the list as counting left it.
    std::vector<AsmEntry> counted = m_entries;
    try {
      allocateRegisters(bound);
    } catch (const OptimizeException&) {
      m_entries = std::move(counted);
      allocateRegisters(splitConstants(bound));
    }
  }
  reportPlaceholders();
  return std::move(m_entries);
}

void Optimizer::reportPlaceholders() {
  using namespace optimizer_detail;
  for (AsmEntry& entry : m_entries) {
    if (!isPlaceholder(entry)) continue;
    const std::string& text = entry.instruction.label;
    if (!text.empty() && text[0] == 'e') {
      m_error(text.substr(1), entry.line);
    } else if (!text.empty() && text[0] == 'i') {
      m_info(text.substr(1), entry.line);
    }
    deleteEntry(entry);
  }
}

}  // namespace quelmar
