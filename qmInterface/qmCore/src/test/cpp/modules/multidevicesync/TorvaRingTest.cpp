#include "TorvaSyncStrategy.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quelmar {
namespace test {
namespace torva_ring_test {

using impl::torva_sync::RingFault;
using impl::torva_sync::RingSearch;

/// Trigger cables by list position: a pulse from a sender shows at these devices.
using Wiring = std::map<std::size_t, std::vector<std::size_t>>;

/// Searches the ring of count devices cabled as wiring, recording the senders.
RingSearch searchWired(std::size_t count, const Wiring& wiring, std::vector<std::size_t>* senders = nullptr) {
  return impl::torva_sync::searchRing(count, [&](std::size_t sender) -> std::optional<std::vector<bool>> {
    if (senders != nullptr) senders->push_back(sender);
    std::vector<bool> activity(count, false);
    const auto it = wiring.find(sender);
    if (it != wiring.end()) {
      for (std::size_t target : it->second) activity.at(target) = true;
    }
    return activity;
  });
}

TEST(TorvaRing, SearchFollowsTheCablesOrFailsWithTheMatchingFault) {
  struct Case {
    const char* name;
    std::size_t count;
    Wiring wiring;
    RingFault fault;
    std::vector<std::size_t> found;  // checked when the search succeeds
  };
  const Case cases[] = {
      {"two devices, first to second and back", 2, {{0, {1}}, {1, {0}}}, RingFault::None, {0, 1}},
      {"four listed a b c d, cabled a c b d", 4, {{0, {2}}, {2, {1}}, {1, {3}}, {3, {0}}}, RingFault::None,
       {0, 2, 1, 3}},
      {"three listed a b c, cabled a c b", 3, {{0, {2}}, {2, {1}}, {1, {0}}}, RingFault::None, {0, 2, 1}},
      {"no cable out of the first", 3, {}, RingFault::NoActivity, {}},
      {"a pulse shows at two devices", 3, {{0, {1, 2}}}, RingFault::SeveralActive, {}},
      // A ring of a and b that leaves c out: b's pulse comes back to a.
      {"ring shorter than the list", 3, {{0, {1}}, {1, {0}}}, RingFault::LoopNotClosed, {}},
      {"a device pulses itself", 3, {{0, {1}}, {1, {1}}}, RingFault::LoopNotClosed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RingSearch search = searchWired(c.count, c.wiring);
    EXPECT_EQ(search.fault, c.fault);
    if (c.fault == RingFault::None) {
      EXPECT_EQ(search.found, c.found);
    }
  }
}

TEST(TorvaRing, SearchSendsFromEachNewlyFoundDeviceAndStopsWhenAllAreFound) {
  std::vector<std::size_t> senders;
  const RingSearch search = searchWired(4, {{0, {3}}, {3, {1}}, {1, {2}}, {2, {0}}}, &senders);
  EXPECT_EQ(search.fault, RingFault::None);
  // No pulse from the last one found: the closing check is a step of its own.
  EXPECT_EQ(senders, (std::vector<std::size_t>{0, 3, 1}));
}

TEST(TorvaRing, InterruptedPulseEndsTheSearch) {
  std::size_t calls = 0;
  const RingSearch search = impl::torva_sync::searchRing(3, [&](std::size_t) -> std::optional<std::vector<bool>> {
    ++calls;
    return std::nullopt;
  });
  EXPECT_EQ(search.fault, RingFault::Interrupted);
  EXPECT_EQ(calls, 1u);
}

TEST(TorvaRing, ClosingPulseMayReachOnlyTheFirstDeviceOrNone) {
  using impl::torva_sync::checkClosingPulse;
  EXPECT_EQ(checkClosingPulse({true, false, false}), RingFault::None);
  EXPECT_EQ(checkClosingPulse({false, false, false}), RingFault::None);
  EXPECT_EQ(checkClosingPulse({false, true, false}), RingFault::LoopNotClosed);
  EXPECT_EQ(checkClosingPulse({true, false, true}), RingFault::SeveralActive);
}

TEST(TorvaRing, FaultTextsNameTheCause) {
  using impl::torva_sync::ringFaultText;
  const std::string prefix = "Error: Check if devices are correctly connected! ";
  EXPECT_EQ(ringFaultText(RingFault::SeveralActive), prefix + "(activity found at more than 1 device)");
  EXPECT_EQ(ringFaultText(RingFault::NoActivity), prefix + "(no activity found)");
  EXPECT_EQ(ringFaultText(RingFault::LoopNotClosed), prefix + "(loop not closed)");
  EXPECT_EQ(ringFaultText(RingFault::None), "");
}

TEST(TorvaSync, CalibrationDelaysCountTheStationsLeftAndTheCablesAfter) {
  // 3333 (n - i) + the delays of device 0 and of devices i+1 .. n-1.
  EXPECT_EQ(impl::torva_sync::triggerDelays({10, 20, 30}), (std::vector<int64_t>{0, 6706, 3343}));
  EXPECT_EQ(impl::torva_sync::triggerDelays({4, 9}), (std::vector<int64_t>{0, 3337}));
}

}  // namespace torva_ring_test
}  // namespace test
}  // namespace quelmar
