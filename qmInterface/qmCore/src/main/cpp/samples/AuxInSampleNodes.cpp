// The auxiliary-input sample node: record description and instantiation. The two
// channels travel as one pair.
#include "SampleNodes.h"
#include "qmDataInstantiation.h"
#include "NumericSampleTraits.h"

#include <cmath>

namespace quelmar {

// Named, not anonymous: a trait's base may not use a type local to one source file
// once sources are compiled together in a unity batch.
namespace sample_fields {
struct AuxInDoubles {
  static constexpr std::array<double qmAuxInSample::*, 2> kDoubles{&qmAuxInSample::ch0, &qmAuxInSample::ch1};
};
}  // namespace sample_fields

template <>
struct RecordTraits<qmAuxInSample> : NumericSampleTraits<qmAuxInSample, sample_fields::AuxInDoubles> {
  static bool isGap(const qmAuxInSample& sample) { return sample.timestamp == 0 && std::isnan(sample.ch0); }
};

template class qmData<qmAuxInSample>;

}  // namespace quelmar
