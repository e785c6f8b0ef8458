/*
 * Keeps an instruction's immediates inline until a second one arrives, renders one instruction as
 * assembler text, and grows or prepends to the compiler's instruction list. Immediates holds its
 * first value in m_one with m_count, then moves everything to the heap vector m_more, which size()
 * and begin() prefer once it exists.
 */
#include "Assembler.h"

#include <iterator>

#include "AWGAssembler.h"
#include "LargePages.h"

namespace quelmar {

Immediates::Immediates(std::initializer_list<int32_t> values) {
  for (const int32_t value : values) push_back(value);
}

Immediates::Immediates(const std::vector<int32_t>& values) {
  for (const int32_t value : values) push_back(value);
}

Immediates::Immediates(const Immediates& other)
    : m_one(other.m_one),
      m_count(other.m_count),
      m_more(other.m_more ? std::make_unique<std::vector<int32_t>>(*other.m_more) : nullptr) {}

Immediates& Immediates::operator=(const Immediates& other) {
  // Copies into a temporary and move-assigns it.
  if (this != &other) *this = Immediates(other);
  return *this;
}

void Immediates::push_back(int32_t value) {
  if (!m_more && m_count == 0) {
    m_one = value;
    m_count = 1;
    return;
  }
  // A second value moves the inline one into a new vector first, e.g. pushing 5 then 7 gives {5,
  // 7}.
  if (!m_more) m_more = std::make_unique<std::vector<int32_t>>(1, m_one);
  m_more->push_back(value);
}

void Immediates::clear() {
  m_more.reset();
  m_count = 0;
}

std::string Assembler::toString() const {
  if (opcode == kOpcodeLabel) return label + ":";
  std::string text = "\t" + AWGAssembler::opcodeToMnemonic(static_cast<int>(opcode));
  for (const int32_t r : {reg2, reg3, reg1})
    if (r != -1) text += " R" + std::to_string(r) + ",";
  for (const int32_t v : immediates) text += " " + std::to_string(v) + ",";
  if (!label.empty()) text += " " + label;
  // Drops the comma left after the last operand.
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
  if (list.capacity() < needed) {
    // Example: 100 entries plus 20 extra gives 120, so 150 are reserved.
    list.reserve(needed + needed / 4);
    adviseLargePages(list);
  }
}

void prependRecords(std::vector<AsmEntry>& list, std::vector<AsmEntry>&& front) {
  reserveRoom(list, front.size());
  // Reserving first lets the existing entries shift back within the same storage.
  list.insert(list.begin(), std::make_move_iterator(front.begin()), std::make_move_iterator(front.end()));
}

}  // namespace quelmar
