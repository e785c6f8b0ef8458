#include "ProgramReport.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <stdexcept>
#include <utility>

namespace quelmar {
namespace program_report_detail {

// A link the forward or backward walk passes on its way counts as taken in no time until
// the walk is known to reach its target.
const Delay kPassedOver{0, 0, Delay::EXACT, 0};

}  // namespace program_report_detail

Element::Element(int32_t elementId, Type elementType, std::string codeText, std::string scopeName, int32_t line)
    : id(elementId),
      type(elementType),
      code(std::move(codeText)),
      scope(std::move(scopeName)),
      lineNr(line) {}

bool Delay::merge(const Delay& other) {
  if (min == -1) {
    kind = other.kind;
    min = other.min;
    max = other.max;
    count = 1;
    return true;
  }
  if (kind != other.kind || min != other.min || max != other.max) {
    if (kind == AT_LEAST || other.kind == AT_LEAST) {
      kind = AT_LEAST;
    } else {
      kind = RANGE;
      max = std::max({max, other.max, min, other.min});
    }
    min = std::min(min, other.min);
  }
  const bool goOn = count < 4;
  // Saturates: only "below 4" is ever asked, and an overflow must not wrap it.
  if (count < std::numeric_limits<int32_t>::max()) ++count;
  return goOn;
}

ProgramReport::ProgramReport(const DeviceConstants* deviceConstants) : m_deviceConstants(deviceConstants) {
  if (deviceConstants == nullptr) throw std::invalid_argument("ProgramReport needs device constants, got none");
}

void ProgramReport::addElement(const Element& element) {
  if (isSuspended()) return;
  std::size_t& added = m_elementIds[element.id];
  if (added > 0) return;
  m_elements.push_back(element);
  added = 1;
}

void ProgramReport::removeElement(int32_t id) {
  if (isSuspended() || m_elements.empty() || id > m_elements.back().id) return;
  if (m_elementIds.take(id) > 0) {
    const auto last =
        std::find_if(m_elements.rbegin(), m_elements.rend(), [&](const Element& e) { return e.id == id; });
    m_elements.erase(std::next(last).base());
  }
  m_openLinks.erase(std::remove_if(m_openLinks.begin(), m_openLinks.end(),
                                   [&](const ReportLink& link) { return link.source == id; }),
                    m_openLinks.end());
  std::size_t left = m_linksInto.take(id);
  // From the last to the first, so that the earliest ends on top and is finished first.
  for (std::size_t i = m_links.size(); left > 0 && i-- > 0;) {
    if (m_links[i].target != id) continue;
    ReportLink reopened = std::move(m_links[i]);
    reopened.target = 0;
    m_openLinks.push_back(std::move(reopened));
    m_links.erase(m_links.begin() + static_cast<std::ptrdiff_t>(i));
    --left;
  }
}

int32_t ProgramReport::beginElement(const Element& source, const std::string& label, bool never) {
  if (isSuspended()) return 0;
  ReportLink link;
  link.id = m_nextLinkId++;
  link.source = source.id;
  link.label = label;
  link.never = never;
  m_openLinks.push_back(std::move(link));
  return m_openLinks.back().id;
}

void ProgramReport::endElement(const Element& target, bool never) {
  if (isSuspended() || m_openLinks.empty()) return;
  ReportLink link = std::move(m_openLinks.back());
  m_openLinks.pop_back();
  link.target = target.id;
  link.never = link.never || never;
  m_links.push_back(std::move(link));
  ++m_linksInto[target.id];
}

void ProgramReport::suspend() {
  if (m_suspension < std::numeric_limits<int32_t>::max()) ++m_suspension;
}

void ProgramReport::resume() {
  if (m_suspension > 0) --m_suspension;
}

void ProgramReport::setLinkLabel(int32_t linkId, const std::string& label) {
  for (auto& link : m_links) {
    if (link.id == linkId) link.label = label;
  }
}

void ProgramReport::removeScopeElements(const std::string& text) {
  for (;;) {
    const auto element = std::find_if(m_elements.begin(), m_elements.end(),
                                      [&](const Element& e) { return e.scope.find(text) != std::string::npos; });
    if (element == m_elements.end()) {
      countLinksInto();
      return;
    }
    const int32_t x = element->id;
    std::size_t i = 0;
    while (i < m_links.size()) {
      const bool entered =
          std::any_of(m_links.begin(), m_links.end(), [&](const ReportLink& l) { return l.target == x; });
      if (m_links[i].source != x || !entered) {
        ++i;
        continue;
      }
      // Bridge over x: whatever led into it now leads where this link led on.
      const int32_t onward = m_links[i].target;
      for (auto& link : m_links) {
        if (link.target == x) link.target = onward;
      }
      m_links.erase(m_links.begin() + static_cast<std::ptrdiff_t>(i));
      i = 0;
    }
    m_elementIds.take(x);
    m_elements.erase(element);
  }
}

std::size_t& ProgramReport::IdCounts::operator[](int32_t id) {
  if (m_window.empty() && m_others.empty()) m_first = id;
  const int64_t offset = int64_t{id} - m_first;
  // The window grows with the ids of the report's own elements; an id far beyond them
  // (set by hand) must not make it huge.
  const int64_t reach = static_cast<int64_t>(m_window.size()) + 4096;
  if (offset < 0 || offset >= reach || (!m_others.empty() && m_others.count(id) > 0)) return m_others[id];
  const std::size_t at = static_cast<std::size_t>(offset);
  if (at >= m_window.size()) m_window.resize(std::max(at + 1, m_window.size() * 2), 0);
  return m_window[at];
}

std::size_t ProgramReport::IdCounts::take(int32_t id) {
  std::size_t count = 0;
  const int64_t offset = int64_t{id} - m_first;
  if (offset >= 0 && offset < static_cast<int64_t>(m_window.size())) {
    count = m_window[static_cast<std::size_t>(offset)];
    m_window[static_cast<std::size_t>(offset)] = 0;
  }
  const auto found = m_others.find(id);
  if (found != m_others.end()) {
    count += found->second;
    m_others.erase(found);
  }
  return count;
}

void ProgramReport::IdCounts::clear() {
  m_window.clear();
  m_others.clear();
}

void ProgramReport::countLinksInto() {
  m_linksInto.clear();
  for (const ReportLink& link : m_links) ++m_linksInto[link.target];
}

Delay* ProgramReport::firstLinkDelay(int32_t source, int32_t target) {
  for (auto& link : m_links) {
    if (link.source == source && link.target == target) return &link.delay;
  }
  return nullptr;
}

// One walk from source along untaken-never links to target, forward through the finished
// list or backward; every element reached is appended to visited. Returns the merge's
// answer when a link reaches the target (reached is then set), false otherwise.
bool ProgramReport::walkToTarget(int32_t source, int32_t target, const Delay& delay, bool backward,
                                 std::vector<int32_t>& visited, bool& reached) {
  reached = false;
  visited.assign(1, source);
  int32_t current = source;
  for (;;) {
    ReportLink* next = nullptr;
    for (std::size_t k = 0; k < m_links.size() && next == nullptr; ++k) {
      ReportLink& link = m_links[backward ? m_links.size() - 1 - k : k];
      if (link.never || link.source != current) continue;
      if (link.target == target || std::find(visited.begin(), visited.end(), link.target) == visited.end()) {
        next = &link;
      }
    }
    if (next == nullptr) return false;
    if (next->target == target) {
      reached = true;
      return next->delay.merge(delay);
    }
    next->delay = program_report_detail::kPassedOver;
    current = next->target;
    visited.push_back(current);
  }
}

bool ProgramReport::addDelay(int32_t source, int32_t target, const Delay& delay) {
  if (Delay* direct = firstLinkDelay(source, target)) return direct->merge(delay);
  std::vector<int32_t> visited;
  bool reached = false;
  bool goOn = walkToTarget(source, target, delay, false, visited, reached);
  if (reached) return goOn;
  // The forward walk passed links on a way that did not lead to the target: they get an
  // unset delay recorded, as every pair walked has a direct link.
  for (std::size_t k = 0; k + 1 < visited.size(); ++k) {
    Delay* passed = firstLinkDelay(visited[k], visited[k + 1]);
    assert(passed != nullptr);
    if (passed != nullptr) passed->merge(Delay());
  }
  goOn = walkToTarget(source, target, delay, true, visited, reached);
  return reached && goOn;
}

}  // namespace quelmar
