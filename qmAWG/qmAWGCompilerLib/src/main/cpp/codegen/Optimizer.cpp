#include "Optimizer.h"

#include <algorithm>
#include <array>
#include <utility>

#include "CompileContext.h"
#include "OptimizeException.h"
#include "OptimizerDetail.h"

namespace quelmar {

namespace optimizer_detail {

using RegisterFields = std::array<int32_t, 3>;

std::vector<RegisterFields> registerFields(const std::vector<AsmEntry>& entries) {
  std::vector<RegisterFields> fields;
  fields.reserve(entries.size());
  for (const AsmEntry& entry : entries) {
    const Assembler& in = entry.instruction;
    fields.push_back({in.reg1, in.reg2, in.reg3});
  }
  return fields;
}

void restoreRegisterFields(std::vector<AsmEntry>& entries, const std::vector<RegisterFields>& fields) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Assembler& in = entries[i].instruction;
    in.reg1 = fields[i][0];
    in.reg2 = fields[i][1];
    in.reg3 = fields[i][2];
  }
}

}  // namespace optimizer_detail

Optimizer::Optimizer(const DeviceConstants* constants, uint64_t passes, MessageFunction error, MessageFunction info,
                     std::shared_ptr<CompileContext> context)
    : m_constants(constants),
      m_passes(passes),
      m_error(std::move(error)),
      m_info(std::move(info)),
      m_numberAboveList(!context),
      m_context(context ? std::move(context) : std::make_shared<CompileContext>()) {}

void Optimizer::setCancelCallback(std::weak_ptr<CompileCancelCallback> callback) { m_cancel = std::move(callback); }

std::vector<AsmEntry> Optimizer::preOptimize(std::vector<AsmEntry> entries) {
  m_entries = std::move(entries);
  if (m_passes & kUnreachableCode) removeUnreachableCode();
  // Each call starts from the list it is given, so the result can be handed over.
  return std::move(m_entries);
}

std::vector<AsmEntry> Optimizer::optimize(std::vector<AsmEntry> entries) {
  m_entries = std::move(entries);
  if (m_numberAboveList) {
    // A list from outside a compilation: what the optimizer adds must meet none of its
    // registers and records.
    int32_t highestRegister = 0;
    int32_t highestId = -1;
    for (const AsmEntry& entry : m_entries) {
      const Assembler& in = entry.instruction;
      highestRegister = std::max({highestRegister, in.reg1, in.reg2, in.reg3});
      highestId = std::max(highestId, entry.id);
    }
    m_context->reserveThrough(highestRegister, highestId);
  }
  if (m_passes & kBranchToNextLabel) removeBranchesToNextLabel();
  if (m_passes & kLabels) {
    optimizer_detail::BranchLabels labels = removeUnreferencedLabels();
    mergeAdjacentLabels(labels);
  }
  if (m_passes & kZeroHalfFold) foldZeroHalves();
  if (m_passes & kRegisters) {
    const int32_t bound = countRegisters();
    // A failed allocation may have renamed part of the list; the retry starts from
    // the list as counting left it. Renaming registers is all an allocation changes, so
    // their fields are all that is kept: a copy of the whole list took a long program
    // more time than most passes.
    const std::vector<optimizer_detail::RegisterFields> counted = optimizer_detail::registerFields(m_entries);
    try {
      allocateRegisters(bound);
    } catch (const OptimizeException&) {
      optimizer_detail::restoreRegisterFields(m_entries, counted);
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
