#pragma once
// Chunks of the streamed sample kinds to Python: one dict per chunk with one numpy
// array per field, plus the loss-indicator dict "time" for demodulator, aux-in, DIO
// and impedance samples. Interpreter lock held; the flag argument is unused.
#include "PyPrelude.h"

#include "DataChunk.h"
#include "SampleNodes.h"

namespace quelmar {
namespace python {

boost::python::object chunkToPython(const qmDataChunk<qmDemodSample>& chunk, bool flag);
boost::python::object chunkToPython(const qmDataChunk<qmAuxInSample>& chunk, bool flag);
boost::python::object chunkToPython(const qmDataChunk<qmDioSample>& chunk, bool flag);
boost::python::object chunkToPython(const qmDataChunk<CoreImpedanceSample>& chunk, bool flag);
boost::python::object chunkToPython(const qmDataChunk<CoreCounterSample>& chunk, bool flag);
boost::python::object chunkToPython(const qmDataChunk<CoreTriggerSample>& chunk, bool flag);

}  // namespace python
}  // namespace quelmar
