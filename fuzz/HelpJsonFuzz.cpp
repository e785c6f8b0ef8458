// The session's help text from a listNodesJSON answer as a hostile server may send
// it: any text, any member values, labels of any length. The answer may be refused
// with the property tree's error; otherwise the help is built promptly, and its length
// stays within what wrapping the input's texts can add.
#include "CoreServerHelp.h"
#include "FuzzSupport.h"

#include <boost/property_tree/ptree.hpp>

namespace quelmar {
namespace {

/// Each space of the input can at most become a line feed and a continuation as wide as
/// the indent, the label (an input text) and ": "; each node adds its fixed captions. A
/// help text beyond this bound has grown without limit.
constexpr std::size_t kFixedText = 4096;
constexpr std::size_t kCaptionsPerByte = 64;

std::size_t helpBound(std::size_t inputBytes) {
  return kFixedText + inputBytes * (inputBytes + kCaptionsPerByte);
}

}  // namespace
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  fuzz::setUpQuietLogging();
  const std::string json(reinterpret_cast<const char*>(data), size);
  try {
    const std::string help = formatNodeHelp(json);
    fuzz::require(help.size() <= helpBound(size), "the help text grew without bound");
  } catch (const boost::property_tree::ptree_error&) {
    // Not JSON, or a node without one of its four members.
  }
  return 0;
}
