// The impedance sample node: record description and instantiation. Its eight
// doubles are averaged and interpolated; flags and trigger come whole from one record.
#include "SampleNodes.h"
#include "qmDataInstantiation.h"
#include "NumericSampleTraits.h"

namespace quelmar {

// Named, not anonymous: a trait's base may not use a type local to one source file
// once sources are compiled together in a unity batch.
namespace sample_fields {
struct ImpedanceDoubles {
  static constexpr std::array<double CoreImpedanceSample::*, 8> kDoubles{
      &CoreImpedanceSample::realz,  &CoreImpedanceSample::imagz,  &CoreImpedanceSample::frequency,
      &CoreImpedanceSample::phase,  &CoreImpedanceSample::param0, &CoreImpedanceSample::param1,
      &CoreImpedanceSample::drive,  &CoreImpedanceSample::bias};
};
}  // namespace sample_fields

template <>
struct RecordTraits<CoreImpedanceSample> : NumericSampleTraits<CoreImpedanceSample, sample_fields::ImpedanceDoubles> {};

template class qmData<CoreImpedanceSample>;

}  // namespace quelmar
