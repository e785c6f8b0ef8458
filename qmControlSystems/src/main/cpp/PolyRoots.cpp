#include "PolyRoots.h"

namespace quelmar::control {

void findPolyRoots(const double* /*coefficients*/, int& degree, double* /*realParts*/, double* /*imagParts*/) {
  degree = 0;  // placeholder until the root finder lands
}

}  // namespace quelmar::control
