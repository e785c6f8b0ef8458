// The impedance sample node: record description and instantiation. Its eight
// doubles are averaged and interpolated; flags and trigger come whole from one record.
#include "SampleNodes.h"
#include "qmDataInstantiation.h"
#include "NumericSampleTraits.h"

namespace quelmar {

namespace {
struct ImpedanceDoubles {
  static constexpr std::array<double CoreImpedanceSample::*, 8> kDoubles{
      &CoreImpedanceSample::realz,  &CoreImpedanceSample::imagz,  &CoreImpedanceSample::frequency,
      &CoreImpedanceSample::phase,  &CoreImpedanceSample::param0, &CoreImpedanceSample::param1,
      &CoreImpedanceSample::drive,  &CoreImpedanceSample::bias};
};
}  // namespace

template <>
struct RecordTraits<CoreImpedanceSample> : NumericSampleTraits<CoreImpedanceSample, ImpedanceDoubles> {};

template class qmData<CoreImpedanceSample>;

}  // namespace quelmar
