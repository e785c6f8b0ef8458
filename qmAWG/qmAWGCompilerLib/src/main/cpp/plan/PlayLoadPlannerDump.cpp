// The planner's diagnostic print of the play/load tree.
#include "PlayLoadPlanner.h"

#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "AWGCompilerConfig.h"
#include "Cache.h"
#include "Node.h"
#include "PlayLoadPlannerDetail.h"
#include "Waveform.h"

namespace quelmar {
namespace play_load_planner_detail {

/// One step of the print: a node's line (and what follows it), or the header line in
/// front of a branch alternative or loop body.
struct DumpStep {
  // Empty for a header step; for a node step, the node whose line is written before its successor
  // is pushed.
  std::shared_ptr<Node> node;
  unsigned indent = 0;
  // When set, the step writes only this text, preceded by the indent when indentHeader is set, and
  // pushes nothing.
  const char* header = nullptr;
  /// Headers after the first alternative start a line of their own.
  bool indentHeader = false;
};

// Shared by play and table lines: plays pass registerOf(node) and tables their waveRegister. A
// linked load still alive adds its cache position and id. node.waveform must not be empty; every
// caller checks it first.
void writePlayLine(std::ostream& out, const char* word, const Node& node, int32_t reg) {
  out << word << node.waveform->name << " (" << static_cast<uint32_t>(node.segments) << ")";
  if (node.cacheSlot) out << " @ " << node.cacheSlot->position;
  if (const std::shared_ptr<Node> load = node.load.lock()) {
    if (load->cacheSlot) out << " @ " << load->cacheSlot->position;
    out << " (load-asmID " << load->id << ")";
  }
  out << " with R" << reg << " asmID " << node.id << " rate " << node.rate << " defaultRate " << node.defaultRate
      << " precompFlags " << node.precompFlags << "\n";
}

}  // namespace play_load_planner_detail

void PlayLoadPlanner::dumpTree(const std::shared_ptr<Node>& node, unsigned indent) const {
  dumpTree(std::cout, node, indent);
}

void PlayLoadPlanner::dumpTree(std::ostream& out, const std::shared_ptr<Node>& node, unsigned indent) const {
  using play_load_planner_detail::DumpStep;
  // An empty node means the root; with neither there is nothing to print.
  const std::shared_ptr<Node>& start = node ? node : m_root;
  if (!start) return;
  // Computed once for the whole print: one walk per load line would make it quadratic.
  const std::unordered_map<const Node*, uint32_t> usages =
      play_load_planner_detail::subtreeUsages(start, [this](const Node& n) { return ownUsage(n); });

  // Without recursion, so the print of a deep program cannot exhaust the stack; the last
  // step pushed is written first.
  std::vector<DumpStep> steps{{start, indent, nullptr, false}};
  auto push = [&steps](const std::shared_ptr<Node>& next, unsigned at) {
    if (next) steps.push_back({next, at, nullptr, false});
  };
  while (!steps.empty()) {
    // Moved out before the pop, since pop_back destroys the element the reference would point to.
    const DumpStep step = std::move(steps.back());
    steps.pop_back();
    if (step.header) {
      if (step.indentHeader) out << std::string(step.indent, ' ');
      out << step.header;
      continue;
    }
    const Node& x = *step.node;
    const unsigned i = step.indent;
    out << std::string(i, ' ');
    // Matched by exact value rather than with isKind, so a kind holding several bits takes the
    // default case.
    switch (x.kind) {
      case kNodeLoad:
        if (!x.waveform) {
          out << "load asmID " << x.id << "\n";
        } else {
          out << "load " << x.waveform->name << " (" << static_cast<uint32_t>(x.segments) << ")";
          if (x.cacheSlot) out << " @ " << x.cacheSlot->position;
          out << " with R" << registerOf(x) << " asmID " << x.id;
          if (!x.plays.empty()) {
            out << " pointing to asmID ";
            for (const auto& served : x.plays) {
              if (const std::shared_ptr<Node> play = served.lock()) out << play->id << " ";
            }
          }
          // Prints the net usage of the subtree from this load, then its own cacheSpace; at()
          // finds every printed node because each one is reachable from start.
          out << "(" << usages.at(&x) << "," << static_cast<uint32_t>(x.cacheSpace) << ")\n";
        }
        break;
      case kNodePlay:
        if (!x.waveform) {
          out << "play\n";
        } else {
          play_load_planner_detail::writePlayLine(out, "play ", x, registerOf(x));
        }
        break;
      case kNodeTable:
        if (!x.waveform) {
          out << "table\n";
        } else {
          play_load_planner_detail::writePlayLine(out, "table ", x, x.waveRegister);
        }
        break;
      case kNodeBranch: {
        // Pushed before the alternatives so it is printed after all of them, at the branch's
        // indent.
        push(x.successor, i);
        std::vector<std::shared_ptr<Node>> arms;
        for (const auto& arm : x.branchArms)
          if (arm) arms.push_back(arm);
        // Walked from the last alternative down, so alternative 0 and its header end on top. With
        // two alternatives the output is "branch", alternative 0 at i+2, an indented "branch",
        // alternative 1, then the successor.
        for (std::size_t k = arms.size(); k-- > 0;) {
          push(arms[k], i + 2);
          // The first header needs no indent: the branch's own step has already written it at its
          // line start.
          steps.push_back({nullptr, i, "branch\n", k > 0});
        }
        // Skips the successor push at the end, since the successor is already on the stack beneath
        // the alternatives.
        continue;
      }
      case kNodeLoop:
        push(x.successor, i);
        if (x.loopBody) {
          push(x.loopBody, i + 2);
          // As with a branch, the loop's own step has already written the indent this header
          // needs.
          steps.push_back({nullptr, i, "loop\n", false});
        }
        continue;
      case kNodeSetVar:
        out << "setvar  R" << x.valueRegister << " asmID " << x.id << "\n";
        break;
      case kNodeRate:
        out << "rate " << x.defaultRate << "\n";
        break;
      case kNodeLock:
        out << "lock " << (x.waveform ? x.waveform->name : std::string()) << "\n";
        break;
      case kNodeUnlock:
        out << "unlock " << (x.waveform ? x.waveform->name : std::string()) << "\n";
        break;
      case kNodeSync:
        out << "sync\n";
        break;
      case kNodeWtrig:
        out << "wtrig " << x.wtrigValue << "\n";
        break;
      case kNodeDummyPlay:
        out << "dummyPlay asmID " << x.id << "\n";
        break;
      case kNodeSetPrecomp:
        out << "setPrecomp " << x.precompFlags << "\n";
        break;
      case kNodePlainSync:
        out << "plainSync asmID " << x.id << "\n";
        break;
      case kNodePlainLoad:
        if (!x.waveform) {
          out << "plainload asmID " << x.id << "\n";
        } else {
          out << "plainload " << x.waveform->name << " (" << static_cast<uint32_t>(x.segments) << ") with R"
              << registerOf(x) << " asmID " << x.id << "\n";
        }
        break;
      default:
        // Unknown to the print: its chain ends here.
        continue;
    }
    // Pushed only after the line is written, so the chain continues on the next line at the same
    // indent.
    push(x.successor, i);
  }
}

}  // namespace quelmar
