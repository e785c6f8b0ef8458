#pragma once
// The re-planning step both plan holders share, apart from their precision: the
// mutex, the plan type and the destroy function differ. Only the holders include this.
#include <cstddef>
#include <mutex>

namespace quelmar {

/// FFTW takes lengths as int: a longer length would plan for a truncated one and let
/// the transform run past the buffers. Throws QMException naming the length.
void checkFFTLength(std::size_t n);

/// Ready for n points: unless n is the current size, destroys the current plan and makes
/// one for n, both under the precision's planner mutex (released on every exit). A
/// length of 0 leaves the holder without a plan; so does a planner that refuses.
template <class Plan, class Destroy, class Create>
void replanLocked(std::mutex& plannerMutex, std::size_t& size, Plan& plan, std::size_t n, Destroy destroy,
                  Create create) {
  if (n == size) return;
  checkFFTLength(n);
  std::lock_guard<std::mutex> lock(plannerMutex);
  if (size != 0) {
    destroy(plan);
    size = 0;
    plan = nullptr;
  }
  if (n == 0) return;
  plan = create(n);
  if (plan != nullptr) size = n;
}

/// The destructor's part: destroys the plan, if any, under the planner mutex.
template <class Plan, class Destroy>
void destroyPlanLocked(std::mutex& plannerMutex, std::size_t& size, Plan& plan, Destroy destroy) noexcept {
  if (size == 0) return;
  std::lock_guard<std::mutex> lock(plannerMutex);
  destroy(plan);
  size = 0;
  plan = nullptr;
}

}  // namespace quelmar
