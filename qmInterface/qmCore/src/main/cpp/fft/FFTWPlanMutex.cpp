#include "FFTWPlanMutex.h"

namespace quelmar {

// std::mutex is constant-initialised, so holders in other static objects may plan
// before this file's initialisers ran.
std::mutex fftwPlanMutex;
std::mutex fftwfPlanMutex;

}  // namespace quelmar
