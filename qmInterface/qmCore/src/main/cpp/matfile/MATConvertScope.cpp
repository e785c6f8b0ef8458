// The chunk converters of the scope wave records.
#include "MATInterface.h"

#include "DataChunk.h"
#include "QMException.h"

namespace quelmar {

MATInterface::MATInterface(const qmDataChunk<qmScopeWave>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of qmScopeWave is not built yet."));
}

}  // namespace quelmar
