/*
 * Keeps the parser's error flag and current line, and hands each parser message or warning to its
 * own callback when one is set. Without a callback the text is logged as an untracked warning with
 * its line. resetParser leaves both callbacks in place.
 */
#include "ParserState.h"

#include <utility>

#include "QMLog.h"

namespace quelmar {

void ParserState::resetParser() {
  m_error = false;
  m_line = 1;
}

void ParserState::setParserMessageCallback(ParserMessageCallback callback) { m_callback = std::move(callback); }

void ParserState::setParserWarningCallback(ParserMessageCallback callback) {
  m_warningCallback = std::move(callback);
}

void ParserState::reportParserWarning(int32_t line, const std::string& text) {
  if (m_warningCallback) {
    // Copied for the same reason as the message callback below.
    const ParserMessageCallback callback = m_warningCallback;
    callback(line, text);
    return;
  }
  QM_LOG(logging::warning) << "Line " << line << ": Warning not tracked: " << text;
}

void ParserState::reportParserMessage(int32_t line, const std::string& text) {
  if (m_callback) {
    // A copy: the callback may replace itself while it runs.
    const ParserMessageCallback callback = m_callback;
    callback(line, text);
    return;
  }
  QM_LOG(logging::warning) << "Line " << line << ": Warning not tracked: " << text;
}

}  // namespace quelmar
