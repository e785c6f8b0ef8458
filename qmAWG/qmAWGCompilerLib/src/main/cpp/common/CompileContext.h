#pragma once
// Everything one sequencer compilation counts and carries from its first token to its
// last record: the front end's state, the record ids, the register and label numbers, the
// program report's element ids and the random engine of the random waveforms.
//
// The compiler owns one and hands it to the parse, the scopes, the instruction builders,
// the planner and the optimizer. Nothing of it is shared between compilations, so
// compilations with contexts of their own run at once on different threads; one context
// belongs to the thread running its compilation and takes no locks.
#include <cstdint>
#include <random>
#include <string>

#include "ParserState.h"

namespace quelmar {

class CompileContext {
 public:
  /// The seed the random engine starts every compilation with, until the program reseeds it.
  static constexpr uint64_t kRandomSeed = 5489;

  CompileContext() = default;
  CompileContext(const CompileContext&) = delete;
  CompileContext& operator=(const CompileContext&) = delete;

  /// Starts the numbering over for the next compilation: record ids and element ids from
  /// 0, registers from 1, labels from 0, the random engine from its seed. The front end's
  /// callbacks stay.
  void restart();

  ParserState& parser() { return m_parser; }

  /// The next record id.
  int32_t newEntryId() { return m_nextEntryId++; }
  /// The id the next record will take.
  int32_t peekEntryId() const { return m_nextEntryId; }
  /// Sets the id the next record takes.
  void setNextEntryId(int32_t id) { m_nextEntryId = id; }

  /// Register 0 is the constant zero of the instruction set, so numbering starts at 1.
  int32_t newRegister() { return m_nextRegister++; }
  /// prefix (or "label" when empty) followed by the label counter, which then advances.
  std::string newLabel(const std::string& prefix);
  /// Moves the register and record numbering past the given ones, unless it is already.
  void reserveThrough(int32_t highestRegister, int32_t highestEntryId) {
    if (m_nextRegister <= highestRegister) m_nextRegister = highestRegister + 1;
    if (m_nextEntryId <= highestEntryId) m_nextEntryId = highestEntryId + 1;
  }
  /// Starts register and label numbering and the random engine over (a new root scope).
  void restartNumbering();

  /// The next program report element id.
  int32_t newElementId() { return m_nextElementId++; }

  /// The 64-bit Mersenne twister of the random waveform functions.
  std::mt19937_64& randomEngine() { return m_random; }

 private:
  ParserState m_parser;
  int32_t m_nextEntryId = 0;
  int32_t m_nextRegister = 1;
  uint32_t m_nextLabel = 0;
  int32_t m_nextElementId = 0;
  std::mt19937_64 m_random{kRandomSeed};
};

}  // namespace quelmar
