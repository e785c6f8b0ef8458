/*
 * Resets the counters between compilations; restart also zeroes record and element ids, which
 * restartNumbering leaves alone.
 */
#include "CompileContext.h"

namespace quelmar {

void CompileContext::restart() {
  m_nextEntryId = 0;
  m_nextElementId = 0;
  restartNumbering();
}

void CompileContext::restartNumbering() {
  m_nextRegister = 1;
  m_nextLabel = 0;
  m_random.seed(kRandomSeed);
}

std::string CompileContext::newLabel(const std::string& prefix) {
  return (prefix.empty() ? std::string("label") : prefix) + std::to_string(m_nextLabel++);
}

}  // namespace quelmar
