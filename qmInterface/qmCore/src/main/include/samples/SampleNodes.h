#pragma once
// The streamed sample node kinds. Their operations are compiled once, in the
// library; the declarations below keep every includer from compiling them again.
#include "SampleRecords.h"
#include "qmData.h"

namespace quelmar {

extern template class qmData<qmDemodSample>;
extern template class qmData<qmAuxInSample>;
extern template class qmData<qmDioSample>;
extern template class qmData<CoreImpedanceSample>;
extern template class qmData<CoreCounterSample>;
extern template class qmData<CoreTriggerSample>;

}  // namespace quelmar
