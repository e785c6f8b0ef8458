#include "ParserState.h"

#include <utility>

#include "QMLog.h"

namespace quelmar {
namespace parser_state_detail {

// One parse at a time per process: the caller serialises parses, so nothing here is locked.
struct FrontEndState {
  int32_t line = 1;
  bool error = false;
  ParserMessageCallback callback;
  ParserMessageCallback warningCallback;
};

FrontEndState& state() {
  static FrontEndState instance;
  return instance;
}

}  // namespace parser_state_detail

using parser_state_detail::state;

void resetParser() {
  state().error = false;
  state().line = 1;
}

int32_t parserLine() { return state().line; }

void setParserLine(int32_t line) { state().line = line; }

bool parserErrorOccurred() { return state().error; }

void setParserError() { state().error = true; }

void setParserMessageCallback(ParserMessageCallback callback) { state().callback = std::move(callback); }

void setParserWarningCallback(ParserMessageCallback callback) { state().warningCallback = std::move(callback); }

void reportParserWarning(int32_t line, const std::string& text) {
  if (state().warningCallback) {
    const ParserMessageCallback callback = state().warningCallback;
    callback(line, text);
    return;
  }
  QM_LOG(logging::warning) << "Line " << line << ": Warning not tracked: " << text;
}

void reportParserMessage(int32_t line, const std::string& text) {
  if (state().callback) {
    // A copy: the callback may replace itself while it runs.
    const ParserMessageCallback callback = state().callback;
    callback(line, text);
    return;
  }
  QM_LOG(logging::warning) << "Line " << line << ": Warning not tracked: " << text;
}

}  // namespace quelmar
