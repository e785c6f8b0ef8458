#include "HugePageAdvice.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace quelmar {
namespace huge_page_advice_test {
namespace {

constexpr std::size_t kPage = 4096;

/// An anonymous mapping of its own, so that residency is this test's alone.
class Mapping {
 public:
  explicit Mapping(std::size_t bytes) : m_bytes(bytes) {
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    m_data = at == MAP_FAILED ? nullptr : static_cast<unsigned char*>(at);
  }
  ~Mapping() {
    if (m_data != nullptr) ::munmap(m_data, m_bytes);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  unsigned char* data() const { return m_data; }

  /// Resident pages of [offset, offset + bytes), counted without touching them.
  std::size_t residentPages(std::size_t offset, std::size_t bytes) const {
    std::vector<unsigned char> flags((bytes + kPage - 1) / kPage);
    if (::mincore(m_data + offset, bytes, flags.data()) != 0) return 0;
    std::size_t resident = 0;
    for (unsigned char flag : flags) resident += flag & 1u;
    return resident;
  }

 private:
  unsigned char* m_data = nullptr;
  std::size_t m_bytes;
};

bool kernelPopulates() {
  Mapping probe(kPage);
  return probe.data() != nullptr && ::madvise(probe.data(), kPage, 23 /* MADV_POPULATE_WRITE */) == 0;
}

/// Waits until pages of the range are resident; false after a generous deadline.
bool waitResident(const Mapping& mapping, std::size_t offset, std::size_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (mapping.residentPages(offset, bytes) < bytes / kPage) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(HugePageAdvice, PopulatedPagesBecomeResidentAndStayZero) {
  if (!kernelPopulates()) GTEST_SKIP() << "the kernel does not populate ranges ahead";
  constexpr std::size_t kBytes = 3 * kHugePageAdviceBytes;
  Mapping mapping(kBytes);
  ASSERT_NE(mapping.data(), nullptr);
  ASSERT_EQ(mapping.residentPages(0, kBytes), 0u);
  // The second third only: the pages around it stay as they were.
  populateAhead(mapping.data() + kHugePageAdviceBytes, kHugePageAdviceBytes);
  ASSERT_TRUE(waitResident(mapping, kHugePageAdviceBytes, kHugePageAdviceBytes));
  EXPECT_EQ(mapping.residentPages(0, kHugePageAdviceBytes), 0u);
  EXPECT_EQ(mapping.residentPages(2 * kHugePageAdviceBytes, kHugePageAdviceBytes), 0u);
  for (std::size_t i = kHugePageAdviceBytes; i < 2 * kHugePageAdviceBytes; i += 997) {
    ASSERT_EQ(mapping.data()[i], 0) << i;
  }
}

TEST(HugePageAdvice, SmallRangesAreLeftToTheirWrites) {
  Mapping mapping(kHugePageAdviceBytes);
  ASSERT_NE(mapping.data(), nullptr);
  populateAhead(mapping.data(), kHugePageAdviceBytes - kPage);
  populateAhead(nullptr, kHugePageAdviceBytes);
  // A range large enough, queued after the small one, shows the small one was skipped:
  // the queue is worked in order.
  if (!kernelPopulates()) GTEST_SKIP() << "the kernel does not populate ranges ahead";
  Mapping witness(kHugePageAdviceBytes);
  ASSERT_NE(witness.data(), nullptr);
  populateAhead(witness.data(), kHugePageAdviceBytes);
  ASSERT_TRUE(waitResident(witness, 0, kHugePageAdviceBytes));
  EXPECT_EQ(mapping.residentPages(0, kHugePageAdviceBytes), 0u);
}

TEST(HugePageAdvice, WritesWhilePopulatingKeepTheirValues) {
  constexpr std::size_t kBytes = 4 * kHugePageAdviceBytes;
  Mapping mapping(kBytes);
  ASSERT_NE(mapping.data(), nullptr);
  populateAhead(mapping.data(), kBytes);
  // The writer runs over the same pages as the populating thread.
  for (std::size_t i = 0; i < kBytes; i += 61) mapping.data()[i] = static_cast<unsigned char>(1 + i % 251);
  if (kernelPopulates()) {
    ASSERT_TRUE(waitResident(mapping, 0, kBytes));
  }
  for (std::size_t i = 0; i < kBytes; ++i) {
    ASSERT_EQ(mapping.data()[i], i % 61 == 0 ? 1 + i % 251 : 0) << i;
  }
}

TEST(HugePageAdvice, ScopesNestOnTheirOwnThread) {
  EXPECT_FALSE(PopulateAheadScope::active());
  {
    const PopulateAheadScope outer;
    EXPECT_TRUE(PopulateAheadScope::active());
    {
      const PopulateAheadScope inner;
      EXPECT_TRUE(PopulateAheadScope::active());
    }
    EXPECT_TRUE(PopulateAheadScope::active());
    bool elsewhere = true;
    std::thread([&elsewhere] { elsewhere = PopulateAheadScope::active(); }).join();
    EXPECT_FALSE(elsewhere);
  }
  EXPECT_FALSE(PopulateAheadScope::active());
}

}  // namespace
}  // namespace huge_page_advice_test
}  // namespace quelmar
