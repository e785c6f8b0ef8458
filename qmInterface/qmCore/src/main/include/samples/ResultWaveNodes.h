#pragma once
// The node kinds of the module result waves. The server never sends these records:
// modules append them to the last chunk themselves, and appendData ignores events.
// Their operations are compiled once, in the library.
#include "CoreAdvisorWave.h"
#include "CoreSpectrumWave.h"
#include "CoreSweeperWave.h"
#include "qmData.h"

namespace quelmar {

extern template class qmData<CoreSweeperWave>;
extern template class qmData<CoreSpectrumWave>;
extern template class qmData<CoreAdvisorWave>;

}  // namespace quelmar
