// Scope messages (value type 35) as a hostile server streams them, run through the
// frame tracker pass by pass as poll runs it, with the continuation time-out expiring
// where the input says, and every block it hands over appended to the scope node of its
// path. Whatever the frame headers claim, the tracker may hand over only what bounded
// memory and time allow: an input that makes it hand over without end is a time-out.
#include "CreateEmptyNode.h"
#include "FuzzSupport.h"
#include "QMException.h"
#include "ScopeDriver.h"
#include "qmNode.h"

namespace quelmar {
namespace {

constexpr std::size_t kMaxMessages = 32;
/// Past the tracker's continuation time-out of 10 s.
constexpr int64_t kTimeStepNanoseconds = 11'000'000'000;

}  // namespace
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  fuzz::setUpQuietLogging();
  static fuzz::EventBuffer buffer;
  FuzzedDataProvider input(data, size);
  const QMAPIVersion_enum level = fuzz::consumeApiLevel(input);
  const uint32_t timeSteps = input.ConsumeIntegral<uint32_t>();  // bit i: time passes after message i
  const std::vector<std::string> bodies = fuzz::readMessages(input, kMaxMessages);

  test::ScopeDriver driver(level);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // Only scope messages reach the tracker: the value type is not left to the input.
    std::vector<uint8_t> payload{static_cast<uint8_t>(QM_VALUE_SCOPE_WAVE), 0};
    payload.insert(payload.end(), bodies[i].begin(), bodies[i].end());
    driver.push(std::move(payload));
    if (((timeSteps >> (i % 32)) & 1u) != 0) {
      driver.timeTracker->setTimeForTest(driver.timeTracker->time() + kTimeStepNanoseconds);
    }
    try {
      while (driver.pass(buffer.open())) {
        const QMEvent& event = buffer.seal();
        // A fresh node per block: what one block turns into is under test, not how much
        // a node holds after many (that grows as on a real server sending that much).
        createEmptyNode(static_cast<QMValueType_enum>(event.valueType), level)->appendData(event);
      }
    } catch (const QMException&) {
      // A corrupt message head is thrown once, as poll throws it; the driver goes on.
    }
  }
  return 0;
}
