// The chunk converters of the vector, impedance, counter and trigger records.
#include "MATInterface.h"

#include "DataChunk.h"
#include "QMException.h"

namespace quelmar {

MATInterface::MATInterface(const qmDataChunk<CoreVectorData>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of CoreVectorData is not built yet."));
}

MATInterface::MATInterface(const qmDataChunk<CoreImpedanceSample>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of CoreImpedanceSample is not built yet."));
}

MATInterface::MATInterface(const qmDataChunk<CoreCounterSample>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of CoreCounterSample is not built yet."));
}

MATInterface::MATInterface(const qmDataChunk<CoreTriggerSample>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of CoreTriggerSample is not built yet."));
}

}  // namespace quelmar
