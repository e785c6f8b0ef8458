#include "HtmlEntities.h"

#include <boost/algorithm/string/replace.hpp>

namespace quelmar {

namespace {

// The order is part of the result: "&#38;#60;" gives "&#60;" because "&" comes
// after "<", while "&#38;#43;" gives "+".
const char* const kReferences[][2] = {{"&#8201;", " "}, {"&#178;", "^2"},  {"&#179;", "^3"}, {"&#956;", "u"},
                                      {"&#60;", "<"},   {"&#62;", ">"},    {"&#38;", "&"},   {"&#8486;", "Ohm"},
                                      {"&#43;", "+"},   {"&#8722;", "-"},  {"&#215;", "x"}};

}  // namespace

std::string htmlEntitiesToText(const std::string& text) {
  std::string result = text;
  for (const auto& reference : kReferences) boost::algorithm::replace_all(result, reference[0], reference[1]);
  return result;
}

}  // namespace quelmar
