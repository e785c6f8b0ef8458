/*
 * Default-constructed AsmEntry objects take the ids 0, 1, 2 and so on from a static counter, in
 * the order they are constructed.
 */
#include "Assembler.h"

namespace quelmar {

int32_t AsmEntry::nextId = 0;

AsmEntry::AsmEntry() : id(nextId++) {}

}  // namespace quelmar
