// The report document and the time texts in it.
#include "ProgramReport.h"

#include <cstdio>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "Constants.h"

namespace quelmar {
namespace program_report_detail {

using boost::property_tree::ptree;

const char* typeText(Element::Type type) {
  switch (type) {
    case Element::INST: return "inst";
    case Element::COND: return "cond";
    case Element::FUNC: return "func";
    case Element::START: return "start";
    case Element::END: return "end";
    case Element::JOIN: return "join";
  }
  return "none";
}

// Three significant digits in the shortest form, as "%.3g" gives them.
std::string threeDigits(double quotient) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", quotient);
  return text;
}

// The exact decimal of a 128-bit product, for picosecond counts no 64-bit number holds.
std::string decimal(__int128 value) {
  const bool negative = value < 0;
  unsigned __int128 magnitude =
      negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? "-" + digits : digits;
}

std::string delayText(const ProgramReport& report, const Delay& delay) {
  switch (delay.kind) {
    case Delay::EXACT: return report.formatCycles(delay.min);
    case Delay::RANGE: return report.formatCycles(delay.min) + ".." + report.formatCycles(delay.max);
    case Delay::APPROXIMATE: return "~" + report.formatCycles(delay.min);
    case Delay::AT_LEAST: return ">=" + report.formatCycles(delay.min);
  }
  return std::string();
}

ptree elementNode(const Element& element) {
  ptree node;
  node.put("id", std::to_string(element.id));
  node.put("code", element.code);
  node.put("lineNr", std::to_string(element.lineNr));
  node.put("type", typeText(element.type));
  node.put("scope", element.scope);
  return node;
}

ptree linkNode(const ProgramReport& report, const ReportLink& link) {
  ptree node;
  node.put("source", std::to_string(link.source));
  node.put("target", std::to_string(link.target));
  const std::string delay = delayText(report, link.delay);
  if (!delay.empty()) node.put("delay", delay);
  node.put("label", link.label);
  node.put("never", link.never || link.delay.min < 0 ? "true" : "false");
  return node;
}

// push_back, not put: a put would read dots in the names as paths and keeps no order of
// its own. Open links are not part of the document.
ptree toTree(const ProgramReport& report) {
  ptree elements;
  for (const auto& element : report.elements()) elements.push_back(ptree::value_type("", elementNode(element)));
  ptree links;
  for (const auto& link : report.links()) links.push_back(ptree::value_type("", linkNode(report, link)));
  // A list without entries has no children, so the writer gives it as an empty string.
  ptree root;
  root.push_back(ptree::value_type("elements", elements));
  root.push_back(ptree::value_type("links", links));
  return root;
}

std::string write(const ProgramReport& report, bool pretty) {
  std::ostringstream text;
  boost::property_tree::write_json(text, toTree(report), pretty);
  return text.str();
}

}  // namespace program_report_detail

std::string ProgramReport::toJson() const { return program_report_detail::write(*this, true); }

std::string ProgramReport::toCompactJson() const { return program_report_detail::write(*this, false); }

std::string ProgramReport::formatCycles(int64_t cycles) const {
  using program_report_detail::threeDigits;
  // Long waits add up to cycle counts whose picoseconds no 64-bit number holds; the
  // product is taken wide so that such a count still gets its true time.
  const __int128 ps = static_cast<__int128>(m_deviceConstants->clockPeriodPs) * cycles;
  if (ps <= 999) return program_report_detail::decimal(ps) + " ps";
  const double t = static_cast<double>(ps);
  if (ps <= 999'999) return threeDigits(t / 1e3) + " ns";
  if (ps <= 999'999'999) return threeDigits(t / 1e6) + " us";
  if (ps <= 999'999'999'999) return threeDigits(t / 1e9) + " ms";
  return threeDigits(t / 1e12) + " s";
}

}  // namespace quelmar
