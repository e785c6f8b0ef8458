// The auxiliary-input sample node: record description and instantiation. The two
// channels travel as one pair.
#include "SampleNodes.h"
#include "qmDataInstantiation.h"
#include "NumericSampleTraits.h"

#include <cmath>

namespace quelmar {

namespace {
struct AuxInDoubles {
  static constexpr std::array<double qmAuxInSample::*, 2> kDoubles{&qmAuxInSample::ch0, &qmAuxInSample::ch1};
};
}  // namespace

template <>
struct RecordTraits<qmAuxInSample> : NumericSampleTraits<qmAuxInSample, AuxInDoubles> {
  static bool isGap(const qmAuxInSample& sample) { return sample.timestamp == 0 && std::isnan(sample.ch0); }
};

template class qmData<qmAuxInSample>;

}  // namespace quelmar
