#include "Assembler.h"

#include <iterator>

#include "AWGAssembler.h"

namespace quelmar {

std::string Assembler::toString() const {
  if (opcode == kOpcodeLabel) return label + ":";
  std::string text = "\t" + AWGAssembler::opcodeToMnemonic(static_cast<int>(opcode));
  for (const int32_t r : {reg2, reg3, reg1})
    if (r != -1) text += " R" + std::to_string(r) + ",";
  for (const int32_t v : immediates) text += " " + std::to_string(v) + ",";
  if (!label.empty()) text += " " + label;
  if (!text.empty() && text.back() == ',') text.pop_back();
  if (!comment.empty()) {
    // Comments line up in one column behind short instructions.
    constexpr std::size_t kCommentColumn = 25;
    if (text.size() < kCommentColumn) text.resize(kCommentColumn, ' ');
    text += "// " + comment;
  }
  return text;
}

void reserveRoom(std::vector<AsmEntry>& list, std::size_t extra) {
  const std::size_t needed = list.size() + extra;
  if (list.capacity() < needed) list.reserve(needed + needed / 4);
}

void prependRecords(std::vector<AsmEntry>& list, std::vector<AsmEntry>&& front) {
  reserveRoom(list, front.size());
  list.insert(list.begin(), std::make_move_iterator(front.begin()), std::make_move_iterator(front.end()));
}

}  // namespace quelmar
