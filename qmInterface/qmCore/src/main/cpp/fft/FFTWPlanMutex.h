#pragma once
// FFTW's planner keeps global state and may run on one thread at a time, while every
// module computes spectra on its own worker thread. So every plan creation and
// destruction in the process takes the mutex of its precision; executing a plan takes
// none. The double and single precision planners are separate libraries and do not
// block each other.
#include <mutex>

namespace quelmar {

/// Guards the double-precision planner (fftw_plan_*, fftw_destroy_plan).
extern std::mutex fftwPlanMutex;
/// Guards the single-precision planner (fftwf_plan_*, fftwf_destroy_plan).
extern std::mutex fftwfPlanMutex;

}  // namespace quelmar
