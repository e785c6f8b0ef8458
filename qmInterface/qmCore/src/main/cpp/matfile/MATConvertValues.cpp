// The chunk converters of the string, integer and demodulator records.
#include "MATInterface.h"

#include "DataChunk.h"
#include "QMException.h"

namespace quelmar {

MATInterface::MATInterface(const qmDataChunk<CoreString>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of CoreString is not built yet."));
}

MATInterface::MATInterface(const qmDataChunk<std::string>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of std::string is not built yet."));
}

MATInterface::MATInterface(const qmDataChunk<CoreInteger>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of CoreInteger is not built yet."));
}

MATInterface::MATInterface(const qmDataChunk<Slot4Value>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of Slot4Value is not built yet."));
}

MATInterface::MATInterface(const qmDataChunk<qmDemodSample>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of qmDemodSample is not built yet."));
}

}  // namespace quelmar
