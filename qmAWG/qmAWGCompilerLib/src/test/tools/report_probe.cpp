// Builds a program report from requests on stdin and answers each on one line of stdout,
// so a Python test can hold the report's JSON against its own model of the rules.
// Texts travel as the hex digits of their bytes ("-" for the empty text), so blanks,
// quotes and any byte survive. Requests:
//   report <deviceType>                     a fresh report (ids keep counting)
//   new <type> <line> <scope> <code>        an element, not yet added: ok <id>
//   add <id> | remove <id>                  add or remove a made element (remove takes any id)
//   begin <id> <label> <never 0|1>          ok <link id>
//   end <id> <never 0|1>
//   suspend | resume
//   label <link id> <label>
//   removescope <text>
//   delay <source> <target> <kind> <min> <max>   ok 1 | ok 0
//   time <cycles>                           ok <time text>
//   json | pretty                           ok <hex of the compact or indented document>
// Every other answer is "ok", or "error bad_request <reason>" for a request the probe
// cannot read; a bad request does not end the probe.
#include "ProbeText.h"
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "CompileContext.h"
#include "Constants.h"
#include "ProgramReport.h"

namespace reportProbe {

using namespace quelmar::probe_text;

using quelmar::DeviceConstants;
using quelmar::Element;
using quelmar::ProgramReport;

class Session {
 public:
  Session() { makeReport(quelmar::DeviceType::VRZ); }

  std::string answer(const std::string& line) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    if (op == "report") {
      makeReport(static_cast<quelmar::DeviceType>(next<int32_t>(in)));
      return "ok";
    }
    if (op == "new") {
      const auto type = static_cast<Element::Type>(next<int32_t>(in));
      const auto lineNr = next<int32_t>(in);
      const std::string scope = fromHex(next<std::string>(in));
      const std::string code = fromHex(next<std::string>(in));
      Element element(m_ids.newElementId(), type, code, scope, lineNr);
      m_made.emplace(element.id, element);
      return "ok " + std::to_string(element.id);
    }
    if (op == "add") {
      m_report->addElement(made(next<int32_t>(in)));
      return "ok";
    }
    if (op == "remove") {
      m_report->removeElement(next<int32_t>(in));
      return "ok";
    }
    if (op == "begin") {
      const Element& source = made(next<int32_t>(in));
      const std::string label = fromHex(next<std::string>(in));
      return "ok " + std::to_string(m_report->beginElement(source, label, next<int32_t>(in) != 0));
    }
    if (op == "end") {
      const Element& target = made(next<int32_t>(in));
      m_report->endElement(target, next<int32_t>(in) != 0);
      return "ok";
    }
    if (op == "suspend") {
      m_report->suspend();
      return "ok";
    }
    if (op == "resume") {
      m_report->resume();
      return "ok";
    }
    if (op == "label") {
      const auto id = next<int32_t>(in);
      m_report->setLinkLabel(id, fromHex(next<std::string>(in)));
      return "ok";
    }
    if (op == "removescope") {
      m_report->removeScopeElements(fromHex(next<std::string>(in)));
      return "ok";
    }
    if (op == "delay") {
      const auto source = next<int32_t>(in);
      const auto target = next<int32_t>(in);
      quelmar::Delay delay;
      delay.kind = static_cast<quelmar::Delay::Kind>(next<int32_t>(in));
      delay.min = next<int64_t>(in);
      delay.max = next<int64_t>(in);
      return m_report->addDelay(source, target, delay) ? "ok 1" : "ok 0";
    }
    if (op == "time") return "ok " + m_report->formatCycles(next<int64_t>(in));
    if (op == "json") return "ok " + toHex(m_report->toCompactJson());
    if (op == "pretty") return "ok " + toHex(m_report->toJson());
    throw BadRequest("unknown request '" + op + "'");
  }

 private:
  template <class T>
  static T next(std::istringstream& in) {
    T value;
    if (!(in >> value)) throw BadRequest("missing or unreadable argument");
    return value;
  }

  const Element& made(int32_t id) const {
    const auto found = m_made.find(id);
    if (found == m_made.end()) throw BadRequest("no element " + std::to_string(id) + " was made");
    return found->second;
  }

  void makeReport(quelmar::DeviceType type) {
    m_constants = std::make_unique<DeviceConstants>(quelmar::getDeviceConstants(type));
    m_report = std::make_unique<ProgramReport>(m_constants.get());
  }

  std::map<int32_t, Element> m_made;
  // One numbering for the whole session, whatever reports it makes.
  quelmar::CompileContext m_ids;
  std::unique_ptr<ProgramReport> m_report;
  std::unique_ptr<DeviceConstants> m_constants;
};

}  // namespace reportProbe

int main() {
  reportProbe::Session session;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string answer;
    try {
      answer = session.answer(line);
    } catch (const reportProbe::BadRequest& e) {
      answer = std::string("error bad_request ") + e.what();
    } catch (const std::exception& e) {
      answer = std::string("error exception ") + e.what();
    }
    std::cout << answer << std::endl;
  }
  return 0;
}
