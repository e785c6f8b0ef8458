#pragma once
// Everything needed to instantiate qmData for a record type: include it in the one
// file that holds the record's description, then write `template class qmData<R>;`.
#include "qmDataAppend.h"
#include "qmDataChunkOps.h"
#include "qmDataImpl.h"
#include "qmDataResample.h"
