#include "ProgramReport.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "LargePages.h"

namespace quelmar {
namespace program_report_detail {

// A link the forward or backward walk passes on its way counts as taken in no time until
// the walk is known to reach its target.
const Delay kPassedOver{0, 0, Delay::EXACT, 0};

uint64_t pairKey(int32_t source, int32_t target) {
  return (uint64_t{static_cast<uint32_t>(source)} << 32) | static_cast<uint32_t>(target);
}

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

void ProgramReport::expect(std::size_t elements, std::size_t ids) {
  reserveLarge(m_elements, elements);
  reserveLarge(m_links, elements);
  m_elementIds.expect(ids);
  m_linksInto.expect(ids);
}

void ProgramReport::addElement(const Element& element) {
  if (isSuspended()) return;
  std::size_t& added = m_elementIds[element.id];
  if (added > 0) return;
  roomForOne(m_elements);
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
  if (left > 0) dropLinkIndex();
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
  roomForOne(m_links);
  m_links.push_back(std::move(link));
  ++m_linksInto[target.id];
  dropLinkIndex();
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
  // Each removed element x is bridged in turn, in the order of the elements: while a link
  // leads into x, the first remaining link out of x is dropped and everything that led
  // into x leads where it led. A search of every link for every step made a long program
  // with the timing report take minutes; the links into each target are kept in buckets
  // instead (merged smaller into larger), and dropped links are marked and taken out in
  // one pass, so the order of those that stay is kept.
  struct Into {
    std::vector<std::size_t> links;  ///< may still hold dropped links
    std::size_t live = 0;
  };
  std::unordered_map<int32_t, Into> into;
  std::unordered_map<int32_t, std::vector<std::size_t>> outOf;
  for (std::size_t i = 0; i < m_links.size(); ++i) {
    Into& bucket = into[m_links[i].target];
    bucket.links.push_back(i);
    ++bucket.live;
    outOf[m_links[i].source].push_back(i);
  }
  std::vector<char> dropped(m_links.size(), 0);
  const auto matches = [&](const Element& e) { return e.scope.find(text) != std::string::npos; };
  for (const Element& element : m_elements) {
    if (!matches(element)) continue;
    const int32_t x = element.id;
    const auto leaving = outOf.find(x);
    std::size_t next = 0;
    for (;;) {
      const auto entering = into.find(x);
      if (entering == into.end() || entering->second.live == 0 || leaving == outOf.end()) break;
      const std::vector<std::size_t>& out = leaving->second;
      while (next < out.size() && dropped[out[next]]) ++next;
      if (next == out.size()) break;
      const std::size_t bridge = out[next];
      const int32_t onward = m_links[bridge].target;
      if (onward != x) {
        Into moved = std::move(entering->second);
        into.erase(entering);
        for (const std::size_t i : moved.links) m_links[i].target = onward;
        Into& target = into[onward];
        if (target.links.size() < moved.links.size()) std::swap(target.links, moved.links);
        target.links.insert(target.links.end(), moved.links.begin(), moved.links.end());
        target.live += moved.live;
      }
      dropped[bridge] = 1;
      --into[m_links[bridge].target].live;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m_links.size(); ++i) {
    if (dropped[i]) continue;
    if (kept != i) m_links[kept] = std::move(m_links[i]);
    ++kept;
  }
  m_links.erase(m_links.begin() + static_cast<std::ptrdiff_t>(kept), m_links.end());
  for (const Element& element : m_elements)
    if (matches(element)) m_elementIds.take(element.id);
  m_elements.erase(std::remove_if(m_elements.begin(), m_elements.end(), matches), m_elements.end());
  countLinksInto();
  dropLinkIndex();
}

std::size_t& ProgramReport::IdCounts::operator[](int32_t id) {
  if (m_window.empty() && m_others.empty()) m_first = id;
  const int64_t offset = int64_t{id} - m_first;
  // The window grows with the ids of the report's own elements; an id far beyond them
  // (set by hand) must not make it huge.
  const int64_t reach = static_cast<int64_t>(m_window.size()) + 4096;
  if (offset < 0 || offset >= reach || (!m_others.empty() && m_others.count(id) > 0)) return m_others[id];
  const std::size_t at = static_cast<std::size_t>(offset);
  if (at >= m_window.size()) {
    // Within the room taken it reaches only as far as the ids do: zeros written ahead are
    // pages touched for ids that may never come.
    const std::size_t size = at < m_window.capacity() ? at + 1 : std::max(at + 1, m_window.size() * 2);
    reserveLarge(m_window, size);
    m_window.resize(size, 0);
  }
  return m_window[at];
}

void ProgramReport::IdCounts::expect(std::size_t ids) { reserveLarge(m_window, ids); }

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

void ProgramReport::indexLinks() {
  if (m_linksIndexed) return;
  for (std::size_t i = 0; i < m_links.size(); ++i) {
    m_linksOutOf[m_links[i].source].push_back(i);
    m_firstLinkOfPair.emplace(program_report_detail::pairKey(m_links[i].source, m_links[i].target), i);
  }
  m_linksIndexed = true;
}

void ProgramReport::dropLinkIndex() {
  if (!m_linksIndexed) return;
  m_linksOutOf.clear();
  m_firstLinkOfPair.clear();
  m_linksIndexed = false;
}

Delay* ProgramReport::firstLinkDelay(int32_t source, int32_t target) {
  indexLinks();
  const auto found = m_firstLinkOfPair.find(program_report_detail::pairKey(source, target));
  return found == m_firstLinkOfPair.end() ? nullptr : &m_links[found->second].delay;
}

// One walk from source along untaken-never links to target, forward through the finished
// list or backward; every element reached is appended to visited. Returns the merge's
// answer when a link reaches the target (reached is then set), false otherwise.
bool ProgramReport::walkToTarget(int32_t source, int32_t target, const Delay& delay, bool backward,
                                 std::vector<int32_t>& visited, bool& reached) {
  indexLinks();
  reached = false;
  visited.assign(1, source);
  int32_t current = source;
  for (;;) {
    ReportLink* next = nullptr;
    const auto leaving = m_linksOutOf.find(current);
    const std::size_t count = leaving == m_linksOutOf.end() ? 0 : leaving->second.size();
    for (std::size_t k = 0; k < count && next == nullptr; ++k) {
      ReportLink& link = m_links[leaving->second[backward ? count - 1 - k : k]];
      if (link.never) continue;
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
