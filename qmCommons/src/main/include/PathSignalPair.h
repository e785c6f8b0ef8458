#pragma once
// A signal text split into node path, selected signal and operation words:
// /dev1/demods/0/sample.r.avg -> path /dev1/demods/0/sample, signal r, operations [avg].
#include <deque>
#include <string>

namespace quelmar {

/// Plain value; accepts any text. One thread at a time (its owner's).
class PathSignalPair {
 public:
  /// Splits a whole signal text: the part before the first "." is the path.
  explicit PathSignalPair(const std::string& signalText);
  /// The path given apart; signalText holds only the signal and operations.
  PathSignalPair(const std::string& path, const std::string& signalText);

  /// path, or path + "." + selection when a selection exists.
  std::string fullName() const;

  std::string path;
  /// The selected signal name alone; "" when the first word is an operation or absent.
  std::string signal;
  /// Signal and operation words joined with ".".
  std::string selection;
  std::deque<std::string> operations;

 private:
  void parse(const std::string& text, bool hasPath);
};

}  // namespace quelmar
