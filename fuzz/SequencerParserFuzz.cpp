// The sequencer program parser fed arbitrary text. Whatever the text, the parse must end
// with a result and the messages it promises: an accepted text yields a tree whose nodes
// carry lines of the text, a failed one yields no tree and one syntax message, and a
// second parse of the same text gives the same result, messages and tree (nothing of one
// parse may leak into the next).
#include "FuzzSupport.h"
#include "ParserState.h"
#include "SequencerParse.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace sequencer_parser_fuzz {

struct Run {
  ParseResult result = PARSE_ACCEPTED;
  std::vector<std::pair<int32_t, std::string>> messages;
  Expression::Ptr_t root;
  bool errorFlag = false;
};

Run parse(const std::string& text) {
  Run run;
  ParserState state;
  state.setParserMessageCallback(
      [&run](int32_t line, const std::string& message) { run.messages.emplace_back(line, message); });
  run.result = parseProgram(text, run.root, state);
  run.errorFlag = state.parserErrorOccurred();
  return run;
}

// Compares two trees without recursion (a tree may be as deep as the text is long) and
// checks that every node's line lies within the text.
bool sameTree(const Expression::Ptr_t& a, const Expression::Ptr_t& b, int32_t lastLine) {
  std::vector<std::pair<const Expression*, const Expression*>> pending{{a.get(), b.get()}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x == nullptr || y == nullptr) {
      if (x != y) return false;
      continue;
    }
    fuzz::require(x->line >= 0 && x->line <= lastLine, "a node carries a line outside the text");
    if (x->type != y->type || x->line != y->line || x->text != y->text || x->operatorType != y->operatorType ||
        x->commandType != y->commandType || x->varType != y->varType || x->access != y->access ||
        x->children.size() != y->children.size() || !(x->value == y->value || (x->value != x->value && y->value != y->value))) {
      return false;
    }
    for (std::size_t i = 0; i < x->children.size(); ++i) {
      pending.emplace_back(x->children[i].get(), y->children[i].get());
    }
  }
  return true;
}

}  // namespace sequencer_parser_fuzz
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  using namespace quelmar::sequencer_parser_fuzz;
  fuzz::setUpQuietLogging();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string scanned = text.substr(0, text.find('\0'));
  const auto lastLine = static_cast<int32_t>(1 + std::count(scanned.begin(), scanned.end(), '\n'));

  const Run first = parse(text);
  fuzz::require(first.result != PARSE_SCANNER_FAILED, "the scanner failed without running out of memory");
  for (const auto& message : first.messages) {
    fuzz::require(message.first >= 1 && message.first <= lastLine, "a message names a line outside the text");
  }
  if (first.result == PARSE_ACCEPTED) {
    fuzz::require(!first.errorFlag, "an accepted parse set the error flag");
  } else {
    fuzz::require(first.errorFlag, "a failed parse left the error flag clear");
    fuzz::require(!first.root, "a failed parse returned a tree");
    fuzz::require(!first.messages.empty(), "a failed parse reported nothing");
    const std::string& last = first.messages.back().second;
    fuzz::require(last.rfind("syntax error", 0) == 0 || last == "memory exhausted",
                  "a failed parse ended without its syntax message");
  }

  const Run second = parse(text);
  fuzz::require(second.result == first.result && second.messages == first.messages,
                "parsing the same text twice gave different results");
  fuzz::require(sameTree(first.root, second.root, lastLine), "parsing the same text twice gave different trees");
  fuzz::require(sameTree(first.root, cloneExpressionTree(first.root), lastLine), "a copy of the tree differs from it");
  return 0;
}
