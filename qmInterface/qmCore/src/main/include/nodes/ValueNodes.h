#pragma once
// The value node kinds of this library. Their operations are compiled once, in the
// library; the declarations below keep every includer from compiling them again.
#include "CoreVectorData.h"
#include "ValueRecords.h"
#include "qmData.h"

#include <string>

namespace quelmar {

extern template class qmData<CoreDouble>;
extern template class qmData<CoreInteger>;
extern template class qmData<CoreComplex>;
extern template class qmData<CoreString>;
extern template class qmData<std::string>;
extern template class qmData<qmTreeChanged>;
extern template class qmData<CoreAsyncReply>;
extern template class qmData<CoreVectorData>;

}  // namespace quelmar
