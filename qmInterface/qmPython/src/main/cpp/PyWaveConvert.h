#pragma once
// Chunks of scope and PWA waves to Python: a list with one dict per wave, oldest
// first; wave data as numpy arrays, settings as Python scalars. Interpreter lock held.
#include "PyPrelude.h"

#include "DataChunk.h"
#include "WaveNodes.h"

namespace quelmar {
namespace python {

/// timestamped selects the full dict (channels split by sample format) over the
/// short dict of the oldest scope layout.
boost::python::object chunkToPython(const qmDataChunk<qmScopeWave>& chunk, bool timestamped);
boost::python::object chunkToPython(const qmDataChunk<qmPwaWave>& chunk, bool flag);

boost::python::object waveToPython(const qmScopeWave& wave, bool timestamped, const ChunkHeader* header);
boost::python::object waveToPython(const qmPwaWave& wave, const ChunkHeader* header);

}  // namespace python
}  // namespace quelmar
