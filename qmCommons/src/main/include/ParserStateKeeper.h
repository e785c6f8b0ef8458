#pragma once
// The process-wide expression evaluator of rule properties (muparserx) with its
// variables p0, p1, ... bound to the capture groups of the current key. Variables and
// parameter values carry over from one expansion to the next.
#include "NodePropsBases.h"

#include <memory>
#include <mutex>
#include <string>

namespace quelmar {

/// Several module threads may expand rule properties at once: every use of the
/// parser happens under the keeper's mutex. Hold the lock across setParameters and the
/// evaluations that depend on them, so another thread cannot rebind p0, p1, ...
/// between them.
class ParserStateKeeper {
 public:
  /// The keeper, created on first use (thread-safe), alive until the process ends.
  static std::shared_ptr<ParserStateKeeper> instance();
  ~ParserStateKeeper();
  ParserStateKeeper(const ParserStateKeeper&) = delete;
  ParserStateKeeper& operator=(const ParserStateKeeper&) = delete;

  std::unique_lock<std::mutex> lock();

  /// Binds group j of the match as parameter pj: an integer when strtol (base 0) reads
  /// the whole text, else the text; a group that took no part gives 0. Nothing for an
  /// empty match. Parser errors are logged, the next group follows. The lock must be
  /// this keeper's and held.
  void setParameters(const std::unique_lock<std::mutex>& lock, const RuleMatch& match);
  /// The expression's value as text (strings without quotes), or "[ERROR]" with a log
  /// line for a parser error. The lock must be this keeper's and held.
  std::string evaluate(const std::unique_lock<std::mutex>& lock, const std::string& expression);

  /// As above, each taking the lock for its own duration.
  void setParameters(const RuleMatch& match);
  std::string evaluate(const std::string& expression);

 private:
  ParserStateKeeper();
  void checkLock(const std::unique_lock<std::mutex>& lock) const;

  struct State;
  std::mutex m_mutex;
  std::unique_ptr<State> m_state;  // guarded by m_mutex
};

}  // namespace quelmar
