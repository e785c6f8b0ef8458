/*
 * Splits a dotted signal text of the form path.signal.op1.op2 into a path, a signal name, a list
 * of operation words and a selection (the signal and the operations rejoined with dots). When the
 * first word after the path is one of the listed operation words, the signal stays empty and every
 * remaining word counts as an operation. The two-argument constructor takes the path separately
 * and parses the whole text as signal and operations.
 */
#include "PathSignalPair.h"

#include <boost/algorithm/string.hpp>

#include <algorithm>
#include <iterator>
#include <vector>

namespace quelmar {

namespace {

// Words that mark the first word after the path as an operation, not a signal name.
const char* const kOperationWords[] = {"avg", "fft", "std", "pwr", "replace", "sd", "comp"};

bool isOperationWord(const std::string& word) {
  return std::find(std::begin(kOperationWords), std::end(kOperationWords), word) != std::end(kOperationWords);
}

}  // namespace

PathSignalPair::PathSignalPair(const std::string& signalText) { parse(signalText, true); }

PathSignalPair::PathSignalPair(const std::string& path, const std::string& signalText) : path(path) {
  parse(signalText, false);
}

// "/dev1/s.x.avg" with a path gives path "/dev1/s", signal "x", operations {"avg"} and selection
// "x.avg". "/dev1/s.avg" gives an empty signal and the selection "avg". boost::split always yields
// at least one part, so parts[0] exists even for an empty text.
void PathSignalPair::parse(const std::string& text, bool hasPath) {
  std::vector<std::string> parts;
  boost::split(parts, text, boost::is_any_of("."), boost::token_compress_off);
  std::size_t i = 0;
  if (hasPath) path = parts[i++];
  if (i < parts.size() && !isOperationWord(parts[i])) {
    signal = selection = parts[i];
    ++i;
  }
  operations.clear();
  for (; i < parts.size(); ++i) {
    operations.push_back(parts[i]);
    if (!selection.empty()) selection += ".";
    selection += parts[i];
  }
}

// Without a selection, only the path is returned.
std::string PathSignalPair::fullName() const { return selection.empty() ? path : path + "." + selection; }

}  // namespace quelmar
