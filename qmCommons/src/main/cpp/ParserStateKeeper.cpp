/*
 * Keeps one process-wide muParserX parser (all non-complex packages) behind a mutex, so that rule
 * match groups can be bound as the variables p0, p1, … and expressions evaluated against them.
 * Callers either use the one-argument overloads, which lock for a single call, or take lock() once
 * and pass the held lock to the two-argument overloads, so that binding and several evaluations
 * run under one hold. setParameters has to run before evaluate for an expression to see the
 * current groups. Parser errors are logged instead of being passed on.
 */
#include "ParserStateKeeper.h"

#include "QMLog.h"

#include <mpParser.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quelmar {

struct ParserStateKeeper::State {
  State() : parser(mup::pckALL_NON_COMPLEX) {
    // Undefined variables are created automatically when an expression names them.
    parser.EnableAutoCreateVar(true);
    // Only the capacity is set here. A reallocation moves the shared_ptrs, not the Values the
    // parser points at, so the parser's pointers stay valid.
    parameters.reserve(10);
  }
  mup::ParserX parser;
  // Entry j is bound to the parser variable "p" + j; the parser keeps raw pointers, so
  // a value stays here while it is bound.
  std::vector<std::shared_ptr<mup::Value>> parameters;
};

namespace {

struct Parameter {
  bool isInteger;
  int32_t integer;
  std::string text;
};

// An integer when strtol with base 0 reads the whole text (0x.. hexadecimal, 0..
// octal), else the text itself.
Parameter classify(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, 0);
  // The text counts as an integer only when strtol consumed all of it, so "12ab" stays text. An
  // empty text also passes, as integer 0, because end stays at begin.
  if (end == begin + text.size()) {
    // The value is truncated to 32 bits through an unsigned cast. With a 64-bit long, "0xFFFFFFFF"
    // reads as 4294967295 and becomes -1.
    return {true, static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(value))), ""};
  }
  return {false, 0, text};
}

// Integers become mup::int_type Values and everything else becomes string Values. That kind
// decides whether setParameters can later overwrite a slot in place.
std::shared_ptr<mup::Value> makeValue(const Parameter& parameter) {
  return parameter.isInteger ? std::make_shared<mup::Value>(static_cast<mup::int_type>(parameter.integer))
                             : std::make_shared<mup::Value>(parameter.text);
}

}  // namespace

// A function-local static, so it is created once, on the first call, even under concurrent calls.
// Every caller gets a copy of the same shared_ptr.
std::shared_ptr<ParserStateKeeper> ParserStateKeeper::instance() {
  static const std::shared_ptr<ParserStateKeeper> keeper(new ParserStateKeeper());
  return keeper;
}

ParserStateKeeper::ParserStateKeeper() : m_state(std::make_unique<State>()) {}
ParserStateKeeper::~ParserStateKeeper() = default;

// The returned lock holds m_mutex. The caller keeps it alive while it calls the two-argument
// overloads.
std::unique_lock<std::mutex> ParserStateKeeper::lock() { return std::unique_lock<std::mutex>(m_mutex); }

// This checks only in builds with assertions. The cast keeps `lock` used when NDEBUG removes the
// assert.
void ParserStateKeeper::checkLock(const std::unique_lock<std::mutex>& lock) const {
  assert(lock.owns_lock() && lock.mutex() == &m_mutex);
  (void)lock;
}

// Group j is bound to "p"+j, and a group that did not take part counts as "0", that is integer 0.
// A new slot is appended and defined. When the kind is unchanged, the value is overwritten in
// place and the parser's pointer stays valid. When the kind changes, a new Value is made and the
// variable is redefined. For the groups {"ab12", "0x10", none}, p0 is the string "ab12", p1 is 16
// and p2 is 0. Slots past match.size() keep the values of the previous match.
void ParserStateKeeper::setParameters(const std::unique_lock<std::mutex>& lock, const RuleMatch& match) {
  checkLock(lock);
  auto& parameters = m_state->parameters;
  for (std::size_t j = 0; j < match.size(); ++j) {
    const Parameter parameter = classify(match[j].value_or("0"));
    const std::string name = "p" + std::to_string(j);
    try {
      if (j >= parameters.size()) {
        parameters.push_back(makeValue(parameter));
        m_state->parser.DefineVar(name, mup::Variable(parameters.back().get()));
      } else if (parameter.isInteger && parameters[j]->IsInteger()) {
        *parameters[j] = static_cast<mup::int_type>(parameter.integer);
      } else if (!parameter.isInteger && parameters[j]->IsString()) {
        *parameters[j] = parameter.text;
      } else {
        // The old value stays alive until the parser no longer refers to it.
        const std::shared_ptr<mup::Value> old = parameters[j];
        // The new Value is stored before RemoveVar and DefineVar, and `old` keeps the replaced one
        // alive until the end of this block.
        parameters[j] = makeValue(parameter);
        m_state->parser.RemoveVar(name);
        m_state->parser.DefineVar(name, mup::Variable(parameters[j].get()));
      }
    } catch (const mup::ParserError& e) {
      // A failing slot is logged and skipped, and the loop goes on with the next group.
      QM_LOG(logging::error) << "Error creating parameter p" << j << ": " << e.GetMsg();
    }
  }
}

// The result stays "[ERROR]" when SetExpr or Eval throws a ParserError. String results are
// returned through GetString, other values through ToString.
std::string ParserStateKeeper::evaluate(const std::unique_lock<std::mutex>& lock, const std::string& expression) {
  checkLock(lock);
  std::string result = "[ERROR]";
  try {
    m_state->parser.SetExpr(expression);
    const mup::IValue& value = m_state->parser.Eval();
    result = value.IsString() ? value.GetString() : value.ToString();
  } catch (const mup::ParserError& e) {
    QM_LOG(logging::error) << "Error evaluating '" << expression << "': " << e.GetMsg();
  }
  return result;
}

// This takes the lock itself. Calling it while the same thread already holds lock() deadlocks,
// since std::mutex is not recursive.
void ParserStateKeeper::setParameters(const RuleMatch& match) {
  const auto held = lock();
  setParameters(held, match);
}

// Same locking rule as the setParameters overload above.
std::string ParserStateKeeper::evaluate(const std::string& expression) {
  const auto held = lock();
  return evaluate(held, expression);
}

}  // namespace quelmar
