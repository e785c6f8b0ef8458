/*
 * Erases parent-folder steps and every slash and backslash, so no separator of either kind
 * remains.
 */
#include "FileNameText.h"

#include <boost/algorithm/string/erase.hpp>

namespace quelmar {

void stripPathSeparators(std::string& text) {
  boost::algorithm::erase_all(text, "../");
  boost::algorithm::erase_all(text, "/");
  boost::algorithm::erase_all(text, "..\\");
  boost::algorithm::erase_all(text, "\\");
}

}  // namespace quelmar
