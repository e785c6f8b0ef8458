#pragma once
// The compiler's instruction records: one instruction of the sequencer machine
// (Assembler) and one entry of the compiler's instruction list (AsmEntry).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

class Node;

/// Opcode of a label record: it names the position branches with its label jump to.
constexpr uint32_t kOpcodeLabel = 2;
/// Opcode of a placeholder: a message of the program carried in the label text.
constexpr uint32_t kOpcodePlaceholder = 3;
/// Opcode of an entry that emits nothing (a tree pseudo-entry, a deleted instruction).
constexpr uint32_t kOpcodeNone = 0xffffffff;

/// The immediates of one record. An instruction of the machine takes one at most, and it
/// is held in the record itself: a heap block for it in every record was a good share of
/// a long program's allocations and of its list's memory. More (which only records made
/// outside the compiler hold) go to the heap.
class Immediates {
 public:
  using value_type = int32_t;
  using iterator = int32_t*;
  using const_iterator = const int32_t*;

  Immediates() = default;
  Immediates(std::initializer_list<int32_t> values);
  Immediates(const std::vector<int32_t>& values);  // NOLINT: as a vector is written
  Immediates(const Immediates& other);
  Immediates(Immediates&& other) noexcept = default;
  Immediates& operator=(const Immediates& other);
  Immediates& operator=(Immediates&& other) noexcept = default;
  ~Immediates() = default;

  std::size_t size() const { return m_more ? m_more->size() : m_count; }
  bool empty() const { return size() == 0; }
  const int32_t* begin() const { return m_more ? m_more->data() : &m_one; }
  const int32_t* end() const { return begin() + size(); }
  int32_t* begin() { return m_more ? m_more->data() : &m_one; }
  int32_t* end() { return begin() + size(); }
  const int32_t& operator[](std::size_t index) const { return begin()[index]; }
  int32_t& operator[](std::size_t index) { return begin()[index]; }
  void push_back(int32_t value);
  void clear();

  friend bool operator==(const Immediates& a, const Immediates& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator!=(const Immediates& a, const Immediates& b) { return !(a == b); }

 private:
  int32_t m_one = 0;
  /// 0 or 1 while m_more is empty.
  uint32_t m_count = 0;
  std::unique_ptr<std::vector<int32_t>> m_more;
};

/// One instruction. Operands are written and assembled in the order reg2, reg3, reg1
/// (each only when 0 or greater), then the immediates, then the label when not empty.
struct Assembler {
  uint32_t opcode = kOpcodeNone;
  int32_t reg1 = -1;  ///< -1: no register
  int32_t reg2 = -1;
  int32_t reg3 = -1;
  Immediates immediates;
  /// A label record's name, a branch's target, or a placeholder's text.
  std::string label;
  /// Shown behind the instruction in listings.
  std::string comment;

  /// The assembler text: "name:" for a label record, otherwise a tab, the mnemonic (empty
  /// outside the instruction set) and the operands in assembly order separated by ", ";
  /// a comment follows as "// comment" from column 26 on.
  std::string toString() const;
};

/// One entry of the compiler's instruction list. Copies share the node.
struct AsmEntry {
  /// An entry without an id (-1); the instruction emits nothing.
  AsmEntry() = default;
  /// The builders give each entry the next record id of their compilation's context.
  explicit AsmEntry(int32_t entryId) : id(entryId) {}

  // The small fields lie together ahead of the instruction: padding between them made
  // every entry of a long program's list a word longer.
  int32_t id = -1;
  /// The source line the entry was made for; 0 for labels and placeholders.
  int32_t line = 0;
  /// The program-report element the entry belongs to; -1 when none.
  int32_t elementId = -1;
  /// The optimizer must neither remove nor merge the entry.
  bool keep = false;
  Assembler instruction;
  /// The play/load-tree node a pseudo-entry stands for; empty for instructions.
  std::shared_ptr<Node> node;
};

/// Makes room in list for `extra` more entries, with a quarter of the list to spare when it
/// has to grow: the stages after the evaluation each add some records to a list of up to
/// tens of megabytes, and a fresh copy at each of them cost the moves and the page faults
/// of the new storage.
void reserveRoom(std::vector<AsmEntry>& list, std::size_t extra);

/// Puts front before the entries of list, in list's own storage when it has room.
void prependRecords(std::vector<AsmEntry>& list, std::vector<AsmEntry>&& front);

}  // namespace quelmar
