// Re-planning of all three plan holders: one plan per length, the planner mutex of the
// precision held while planning and released afterwards (also on failure), no plan for
// length 0 or a refused plan, and lengths FFTW cannot take.
#include "FFTWBase.h"
#include "FFTWFBase.h"
#include "FFTWPlanMutex.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

namespace quelmar {
namespace {

// Whether another thread holds the mutex: this thread asks from a helper thread, since
// try_lock on a mutex the caller holds is undefined.
bool lockedElsewhere(std::mutex& mutex) {
  bool locked = false;
  std::thread probe([&] {
    if (mutex.try_lock()) {
      mutex.unlock();
    } else {
      locked = true;
    }
  });
  probe.join();
  return locked;
}

template <class Holder>
struct HolderTraits;

template <>
struct HolderTraits<FFTWRealToComplex> {
  using Plan = fftw_plan_s;
  static std::mutex& planner() { return fftwPlanMutex; }
  static std::mutex& otherPlanner() { return fftwfPlanMutex; }
  static std::size_t outLength(std::size_t n) { return n / 2 + 1; }
};

template <>
struct HolderTraits<FFTWComplexToComplex> {
  using Plan = fftw_plan_s;
  static std::mutex& planner() { return fftwPlanMutex; }
  static std::mutex& otherPlanner() { return fftwfPlanMutex; }
  static std::size_t outLength(std::size_t n) { return n; }
};

template <>
struct HolderTraits<FFTWFRealToComplex> {
  using Plan = fftwf_plan_s;
  static std::mutex& planner() { return fftwfPlanMutex; }
  static std::mutex& otherPlanner() { return fftwPlanMutex; }
  static std::size_t outLength(std::size_t n) { return n / 2 + 1; }
};

/// A holder that counts its plans, records what it saw of the mutexes while planning,
/// and can be told to throw or to get no plan.
template <class Holder>
class ObservedHolder : public Holder {
 public:
  using Traits = HolderTraits<Holder>;
  int plans = 0;
  bool plannerHeld = false;
  bool otherPlannerHeld = false;
  bool throwNext = false;
  bool refuseNext = false;

 protected:
  typename Traits::Plan* createPlan(std::size_t n) override {
    ++plans;
    plannerHeld = lockedElsewhere(Traits::planner());
    otherPlannerHeld = lockedElsewhere(Traits::otherPlanner());
    if (throwNext) {
      throwNext = false;
      throw std::bad_alloc();
    }
    if (refuseNext) {
      // As FFTW answers when it cannot plan.
      refuseNext = false;
      return nullptr;
    }
    return Holder::createPlan(n);
  }
};

template <class Holder>
class FFTPlanHolder : public ::testing::Test {};

using HolderKinds = ::testing::Types<FFTWRealToComplex, FFTWComplexToComplex, FFTWFRealToComplex>;
TYPED_TEST_SUITE(FFTPlanHolder, HolderKinds);

struct ReplanStep {
  std::size_t n;
  int plans;  // plans made so far
};

TYPED_TEST(FFTPlanHolder, OnePlanPerLength) {
  const ReplanStep steps[] = {{8, 1}, {8, 1}, {16, 2}, {16, 2}, {16, 2}, {8, 3}, {5, 4}, {5, 4}, {8, 5}};
  ObservedHolder<TypeParam> holder;
  EXPECT_EQ(holder.size(), 0u);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.n);
    holder.setSize(step.n);
    EXPECT_EQ(holder.plans, step.plans);
    EXPECT_EQ(holder.size(), step.n);
    EXPECT_EQ(holder.in.size(), step.n);
    EXPECT_EQ(holder.out.size(), HolderTraits<TypeParam>::outLength(step.n));
  }
}

TYPED_TEST(FFTPlanHolder, SameLengthKeepsInputAndPlan) {
  ObservedHolder<TypeParam> holder;
  using Element = std::decay_t<decltype(holder.in[0])>;
  holder.setSize(8);
  for (std::size_t j = 0; j < 8; ++j) holder.in[j] = Element(static_cast<float>(j + 1));
  const auto* plan = holder.plan();
  const auto* storage = holder.in.data();
  holder.setSize(8);
  EXPECT_EQ(holder.plans, 1);
  EXPECT_EQ(holder.plan(), plan);
  EXPECT_EQ(holder.in.data(), storage);
  for (std::size_t j = 0; j < 8; ++j) EXPECT_EQ(holder.in[j], Element(static_cast<float>(j + 1)));
}

TYPED_TEST(FFTPlanHolder, PlansUnderItsPrecisionsMutexOnly) {
  ObservedHolder<TypeParam> holder;
  holder.setSize(8);
  EXPECT_TRUE(holder.plannerHeld);
  EXPECT_FALSE(holder.otherPlannerHeld);
  EXPECT_FALSE(lockedElsewhere(HolderTraits<TypeParam>::planner()));
  // Re-planning (destroying the old plan, making the new) holds it too.
  holder.plannerHeld = false;
  holder.setSize(12);
  EXPECT_TRUE(holder.plannerHeld);
  EXPECT_FALSE(lockedElsewhere(HolderTraits<TypeParam>::planner()));
}

TYPED_TEST(FFTPlanHolder, OtherPrecisionsPlannerDoesNotBlock) {
  std::lock_guard<std::mutex> otherPlanning(HolderTraits<TypeParam>::otherPlanner());
  TypeParam holder;
  holder.setSize(32);
  EXPECT_EQ(holder.size(), 32u);
}

TYPED_TEST(FFTPlanHolder, FailedPlanningReleasesMutexAndLeavesNoPlan) {
  ObservedHolder<TypeParam> holder;
  holder.setSize(8);
  holder.throwNext = true;
  EXPECT_THROW(holder.setSize(16), std::bad_alloc);
  EXPECT_EQ(holder.size(), 0u);
  EXPECT_FALSE(lockedElsewhere(HolderTraits<TypeParam>::planner()));
  holder.execute();  // without plan: nothing runs
  holder.setSize(16);
  EXPECT_EQ(holder.size(), 16u);
  EXPECT_EQ(holder.plans, 3);
}

TYPED_TEST(FFTPlanHolder, RefusedPlanLeavesNoPlan) {
  ObservedHolder<TypeParam> holder;
  holder.setSize(8);
  holder.refuseNext = true;
  holder.setSize(16);
  EXPECT_EQ(holder.size(), 0u);
  EXPECT_EQ(holder.plan(), nullptr);
  holder.execute();
  // The next call with the same length tries again.
  holder.setSize(16);
  EXPECT_EQ(holder.size(), 16u);
  EXPECT_EQ(holder.plans, 3);
}

TYPED_TEST(FFTPlanHolder, LengthZeroLeavesNoPlan) {
  ObservedHolder<TypeParam> fresh;
  fresh.setSize(0);
  EXPECT_EQ(fresh.plans, 0);
  EXPECT_EQ(fresh.size(), 0u);
  fresh.execute();

  ObservedHolder<TypeParam> planned;
  planned.setSize(8);
  planned.setSize(0);
  EXPECT_EQ(planned.plans, 1);
  EXPECT_EQ(planned.size(), 0u);
  planned.execute();
  planned.setSize(8);
  EXPECT_EQ(planned.plans, 2);
  EXPECT_EQ(planned.size(), 8u);
}

TYPED_TEST(FFTPlanHolder, LengthBeyondFFTWsIntIsRefused) {
  ObservedHolder<TypeParam> holder;
  holder.setSize(8);
  const std::size_t tooLong = static_cast<std::size_t>(INT_MAX) + 1;
  test::expectThrowWith<QMException>([&] { holder.setSize(tooLong); }, "FFT length 2147483648 > limit 2147483647");
  EXPECT_EQ(holder.plans, 1);
  EXPECT_EQ(holder.size(), 8u);
  EXPECT_EQ(holder.in.size(), 8u);
}

}  // namespace
}  // namespace quelmar
