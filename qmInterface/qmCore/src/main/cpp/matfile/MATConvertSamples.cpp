// The chunk converters of the auxiliary-input, DIO, double, complex and PWA records.
#include "MATInterface.h"

#include "DataChunk.h"
#include "QMException.h"

namespace quelmar {

MATInterface::MATInterface(const qmDataChunk<qmAuxInSample>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of qmAuxInSample is not built yet."));
}

MATInterface::MATInterface(const qmDataChunk<qmDioSample>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of qmDioSample is not built yet."));
}

MATInterface::MATInterface(const qmDataChunk<CoreDouble>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of CoreDouble is not built yet."));
}

MATInterface::MATInterface(const qmDataChunk<CoreComplex>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of CoreComplex is not built yet."));
}

MATInterface::MATInterface(const qmDataChunk<qmPwaWave>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of qmPwaWave is not built yet."));
}

}  // namespace quelmar
