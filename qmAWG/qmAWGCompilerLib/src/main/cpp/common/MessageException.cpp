/*
 * what() returns m_emptyText in place of the stored message when that message is empty.
 */
#include "MessageException.h"

namespace quelmar {

MessageException::~MessageException() = default;

const char* MessageException::what() const noexcept { return m_message.empty() ? m_emptyText : m_message.c_str(); }

}  // namespace quelmar
