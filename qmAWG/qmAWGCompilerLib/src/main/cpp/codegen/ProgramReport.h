#pragma once
// The compiled program as a graph for timing display: its points (elements), the edges
// the program runs along between them (links) and the time each edge takes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quelmar {

struct DeviceConstants;

/// One point of the program's flow graph: an instruction, a condition, a call, the start
/// or end of a scope, or a join of control flow. The compiler makes each one shared and
/// hands it around by shared pointer; the report keeps copies.
///
/// The compiler numbers the elements of one compilation from 0 (its context's counter), so
/// ids grow in the order the elements are made.
struct Element {
  /// The number is what the report document's "type" is made from.
  enum Type : int32_t { INST = 0, COND = 1, FUNC = 2, START = 3, END = 4, JOIN = 5 };

  Element(int32_t elementId, Type elementType, std::string codeText = std::string(),
          std::string scopeName = "global", int32_t line = 0);

  int32_t id;
  Type type;
  /// The source text the element stands for.
  std::string code;
  /// Name of the scope the element belongs to; "global" for the program's top level.
  std::string scope;
  int32_t lineNr;
};

/// The time between two elements in sequencer clock cycles. A plain value type.
struct Delay {
  enum Kind : int32_t {
    EXACT = 0,        ///< min
    RANGE = 1,        ///< min to max
    APPROXIMATE = 2,  ///< about min
    AT_LEAST = 3,     ///< min or more
  };

  /// -1 while nothing has been recorded.
  int64_t min = -1;
  /// Read only by kind RANGE.
  int64_t max = 0;
  Kind kind = EXACT;
  /// Number of delays recorded into this one.
  int32_t count = 0;

  /// Records another delay into this one: the first recording is copied; equal ones only
  /// count; differing ones widen this to a range (or keep "at least" when either is one)
  /// from the smaller min. Returns true for the first four recordings and false for every
  /// later one, which tells the timing analysis that it has seen this edge often enough.
  bool merge(const Delay& other);
};

/// One edge of the flow graph, from element source to element target.
struct ReportLink {
  /// From the report's link counter; never 0 (0 answers a begin while the bookkeeping is
  /// suspended).
  int32_t id = 0;
  int32_t source = 0;
  /// 0 while the link is open.
  int32_t target = 0;
  std::string label;
  Delay delay;
  /// The program never takes this edge.
  bool never = false;
};

/// The program report of one compilation, filled by the compiler while it generates code
/// and by the timing analysis afterwards. Used by the compiling thread alone and takes no
/// locks. No operation fails on the report's own data: acting on something absent does
/// nothing.
class ProgramReport {
 public:
  /// The device constants must outlive the report; their clock period turns cycles into
  /// times. Throws std::invalid_argument for a null pointer.
  explicit ProgramReport(const DeviceConstants* deviceConstants);

  /// Room for about `elements` elements and as many links, and for the counts of the element
  /// ids up to `ids` from the first one, taken at once. A long program's report grew its lists
  /// step by step, and every step wrote them anew into fresh storage, page fault by page
  /// fault; what is never written costs address space only.
  void expect(std::size_t elements, std::size_t ids);
  /// Appends a copy unless an element with the same id is already in the list.
  void addElement(const Element& element);
  /// Drops the element the compiler discards again: the links leaving it from the open
  /// stack, and the finished links that ended at it are reopened so that the next
  /// endElement finishes them (the earliest first).
  void removeElement(int32_t id);
  /// Opens a link from the source element; returns its id, or 0 while suspended.
  int32_t beginElement(const Element& source, const std::string& label, bool never);
  /// Finishes the most recently opened link at the target element, ORing in the flag.
  void endElement(const Element& target, bool never);
  /// Turns the element and link bookkeeping off until as many resumes; nests.
  void suspend();
  void resume();
  /// Relabels the finished links with this id; works while suspended too.
  void setLinkLabel(int32_t linkId, const std::string& label);
  /// Removes every element whose scope name contains the text (an empty text matches
  /// all); an element passed through by one path is bridged, so the link into it now
  /// leads to where its outgoing link led.
  void removeScopeElements(const std::string& text);
  /// Records a measured delay between two elements on the link that joins them, directly
  /// or over a chain of links. Returns whether the timing analysis should go on passing
  /// this way: false once the link has been recorded four times, or when no link leads
  /// from source to target.
  bool addDelay(int32_t source, int32_t target, const Delay& delay);

  /// The report document, indented; ends with a newline.
  std::string toJson() const;
  /// The report document on one line, as the image carries it; ends with a newline.
  std::string toCompactJson() const;
  /// A number of clock cycles as a time text: "4.44 ns", "1e+03 us", "-4444 ps".
  std::string formatCycles(int64_t cycles) const;

  /// In the order they were added.
  const std::vector<Element>& elements() const { return m_elements; }
  /// Finished links in the order they were finished.
  const std::vector<ReportLink>& links() const { return m_links; }
  /// Links not yet finished; the last one is the top.
  const std::vector<ReportLink>& openLinks() const { return m_openLinks; }
  bool isSuspended() const { return m_suspension > 0; }

 private:
  Delay* firstLinkDelay(int32_t source, int32_t target);
  bool walkToTarget(int32_t source, int32_t target, const Delay& delay, bool backward,
                    std::vector<int32_t>& visited, bool& reached);
  void countLinksInto();
  /// The finished links as the timing analysis looks them up, built at its first look.
  void indexLinks();
  /// Called by every change to the finished links' order or ends.
  void dropLinkIndex();

  /// A count per element id. Ids are handed out in order, so nearly all of a report's
  /// fall in one window from the first one counted: a plain array there, a map for the
  /// others (ids set by hand far from them).
  class IdCounts {
   public:
    std::size_t& operator[](int32_t id);
    /// Room for the counts of about `ids` ids from the first one counted.
    void expect(std::size_t ids);
    /// The count of id, which is 0 afterwards.
    std::size_t take(int32_t id);
    void clear();

   private:
    std::vector<std::size_t> m_window;
    int64_t m_first = 0;
    std::unordered_map<int32_t, std::size_t> m_others;
  };

  std::vector<Element> m_elements;
  /// 1 for the ids of m_elements: a program adds an element per statement, and a scan per
  /// add made long programs compile in quadratic time.
  IdCounts m_elementIds;
  std::vector<ReportLink> m_links;
  /// How many finished links end at each element. The compiler drops elements again as it
  /// goes (a condition's, a loop count's), and a scan of every link for each made long
  /// programs compile in quadratic time; the links into a dropped element are nearly
  /// always the last ones finished, so the backward search can stop once it has them all.
  IdCounts m_linksInto;
  /// Where each element's finished links stand in m_links, in list order, and the first
  /// link of each (source, target) pair: the timing analysis looks them up at every
  /// element it passes, and a search of every link for each made the analysis of a long
  /// program take quadratic time. Empty until the first look, dropped when the links change.
  std::unordered_map<int32_t, std::vector<std::size_t>> m_linksOutOf;
  std::unordered_map<uint64_t, std::size_t> m_firstLinkOfPair;
  bool m_linksIndexed = false;
  const DeviceConstants* m_deviceConstants;
  std::vector<ReportLink> m_openLinks;
  int32_t m_suspension = 0;
  /// Starts at 1: 0 is what a begin answers while suspended, and a relabel of that answer
  /// must not reach a real link. Link ids never leave the report.
  int32_t m_nextLinkId = 1;
};

}  // namespace quelmar
