#pragma once
// The optimizer of the compiler's instruction list: it removes code and labels nobody
// needs and maps the compiler's unbounded register numbers onto the device's registers.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Assembler.h"

namespace quelmar {

class CompileCancelCallback;
struct DeviceConstants;
namespace optimizer_detail {
struct BranchLabels;
}

/// One compilation's optimizer. Entries are never erased: a removed entry gets the opcode
/// kOpcodeNone, and the compiler leaves such entries out of its final list. Used by the
/// compiling thread only; holds no locks.
class CompileContext;

class Optimizer {
 public:
  /// Reports a message of the program: (text, source line).
  using MessageFunction = std::function<void(const std::string&, int)>;

  /// Bits of the pass mask.
  static constexpr uint64_t kBranchToNextLabel = 0x01;
  /// Unreferenced label removal, then merging of adjacent labels.
  static constexpr uint64_t kLabels = 0x02;
  static constexpr uint64_t kUnreachableCode = 0x04;
  /// The zero-half fold; together with kRegisters also the removal of definitions nobody
  /// reads and the folding of copies.
  static constexpr uint64_t kZeroHalfFold = 0x08;
  /// Register counting and allocation, with one retry after splitting constants.
  static constexpr uint64_t kRegisters = 0x10;

  /// constants is not owned and must outlive the optimizer (its register count bounds the
  /// allocation). error and info receive the messages of the program's placeholders; the
  /// optimizer calls them without checking, so an empty one makes optimize throw
  /// std::bad_function_call when a placeholder needs it.
  /// context numbers the registers and records the optimizer adds: the compilation's own,
  /// whose registers the list uses. Without one, optimize numbers them above every
  /// register and record id of the list it is handed.
  Optimizer(const DeviceConstants* constants, uint64_t passes, MessageFunction error, MessageFunction info,
            std::shared_ptr<CompileContext> context = nullptr);

  /// Asked during register counting and packing; the optimizer keeps only this weak
  /// reference and never asks an expired one. An exception from its cancel passes through.
  void setCancelCallback(std::weak_ptr<CompileCancelCallback> callback);

  /// Deletes the code no path from the first entry reaches (with kUnreachableCode) and
  /// takes the play/load nodes of that code out of their tree. Returns the new list; a
  /// list handed over (moved in) is worked on in place.
  std::vector<AsmEntry> preOptimize(std::vector<AsmEntry> entries);

  /// Runs the passes of the mask in their fixed order, then reports and deletes every
  /// placeholder. Returns the new list; a list handed over (moved in) is worked on in
  /// place. Throws OptimizeException (catalog 147) when the registers do not suffice even
  /// after constants were split.
  std::vector<AsmEntry> optimize(std::vector<AsmEntry> entries);

 private:
  // Each pass works on m_entries; they are spread over the Optimizer*.cpp files.
  void removeUnreachableCode();
  void removeBranchesToNextLabel();
  /// Returns the branches with their labels' numbers, which the merge goes on with.
  optimizer_detail::BranchLabels removeUnreferencedLabels();
  void mergeAdjacentLabels(optimizer_detail::BranchLabels& labels);
  void foldZeroHalves();
  /// Returns the highest register number in use; with kZeroHalfFold also deletes dead
  /// definitions and folds copies.
  int32_t countRegisters();
  /// Maps registers 1..bound onto the device's registers; throws OptimizeException when
  /// they do not fit.
  void allocateRegisters(int32_t bound);
  /// Gives far uses of constant registers their own short-lived copy; returns the new bound.
  int32_t splitConstants(int32_t bound);
  void reportPlaceholders();

  const DeviceConstants* m_constants;
  uint64_t m_passes;
  std::vector<AsmEntry> m_entries;
  MessageFunction m_error;
  MessageFunction m_info;
  std::weak_ptr<CompileCancelCallback> m_cancel;
  bool m_numberAboveList;
  std::shared_ptr<CompileContext> m_context;
};

}  // namespace quelmar
