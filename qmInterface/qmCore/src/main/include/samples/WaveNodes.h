#pragma once
// The PWA and scope wave node kinds. Their operations are compiled once, in the
// library; the declarations below keep every includer from compiling them again.
#include "qmData.h"
#include "qmPwaWave.h"
#include "qmScopeWave.h"

#include <memory>

namespace quelmar {

extern template class qmData<qmPwaWave>;
extern template class qmData<qmScopeWave>;

/// An empty scope node (no chunks, the default wave as last wave). timestamped is
/// false for nodes of the oldest layout (value type 4), whose waves carry no time.
std::shared_ptr<qmData<qmScopeWave>> makeScopeWaveNode(bool timestamped);

}  // namespace quelmar
