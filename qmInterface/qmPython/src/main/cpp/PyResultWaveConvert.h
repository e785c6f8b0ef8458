#pragma once
// Chunks of module result waves (sweeper, spectrum, advisor) to Python: a list
// with one dict per wave, oldest first; header values as Python scalars, each named
// signal as a numpy array under its own name. Interpreter lock held.
#include "PyPrelude.h"

#include "DataChunk.h"
#include "ResultWaveNodes.h"

namespace quelmar {
namespace python {

boost::python::object chunkToPython(const qmDataChunk<CoreSweeperWave>& chunk, bool flag);
boost::python::object chunkToPython(const qmDataChunk<CoreSpectrumWave>& chunk, bool flag);
boost::python::object chunkToPython(const qmDataChunk<CoreAdvisorWave>& chunk, bool flag);

boost::python::object waveToPython(const CoreSweeperWave& wave, const ChunkHeader* header);
boost::python::object waveToPython(const CoreSpectrumWave& wave, const ChunkHeader* header);
boost::python::object waveToPython(const CoreAdvisorWave& wave, const ChunkHeader* header);

}  // namespace python
}  // namespace quelmar
