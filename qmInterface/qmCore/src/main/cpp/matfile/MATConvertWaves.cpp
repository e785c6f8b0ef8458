// The chunk converters of the tree-change, sweeper, spectrum, advisor and async-reply records.
#include "MATInterface.h"

#include "DataChunk.h"
#include "QMException.h"

namespace quelmar {

MATInterface::MATInterface(const qmDataChunk<qmTreeChanged>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of qmTreeChanged is not built yet."));
}

MATInterface::MATInterface(const qmDataChunk<CoreSweeperWave>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of CoreSweeperWave is not built yet."));
}

MATInterface::MATInterface(const qmDataChunk<CoreSpectrumWave>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of CoreSpectrumWave is not built yet."));
}

MATInterface::MATInterface(const qmDataChunk<CoreAdvisorWave>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of CoreAdvisorWave is not built yet."));
}

MATInterface::MATInterface(const qmDataChunk<CoreAsyncReply>& /*chunk*/, bool /*timestamped*/) {
  QM_THROW(QMException("The MAT converter of CoreAsyncReply is not built yet."));
}

}  // namespace quelmar
