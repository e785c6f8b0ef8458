#pragma once
// Chunks of the value node kinds (settings and single values) to Python. Each
// returns a new object: a dict of arrays, a bare array (integer and double nodes
// without timestamps) or a list with one item per record. Interpreter lock held.
#include "PyPrelude.h"

#include "DataChunk.h"
#include "ValueNodes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {
namespace python {

/// timestamped is read only by the integer and double converters.
boost::python::object chunkToPython(const qmDataChunk<CoreString>& chunk, bool timestamped);
boost::python::object chunkToPython(const qmDataChunk<std::string>& chunk, bool timestamped);
boost::python::object chunkToPython(const qmDataChunk<CoreInteger>& chunk, bool timestamped);
boost::python::object chunkToPython(const qmDataChunk<CoreDouble>& chunk, bool timestamped);
boost::python::object chunkToPython(const qmDataChunk<CoreComplex>& chunk, bool timestamped);
boost::python::object chunkToPython(const qmDataChunk<Slot4Value>& chunk, bool timestamped);
boost::python::object chunkToPython(const qmDataChunk<qmTreeChanged>& chunk, bool timestamped);
boost::python::object chunkToPython(const qmDataChunk<CoreAsyncReply>& chunk, bool timestamped);
boost::python::object chunkToPython(const qmDataChunk<CoreVectorData>& chunk, bool timestamped);

/// A 1-d array of the element type (trailing partial element ignored); text
/// (type 6) as str without its terminating NUL; an unknown type as an empty str.
boost::python::object vectorDataToPython(const std::vector<uint8_t>& bytes, uint32_t elementType);

}  // namespace python
}  // namespace quelmar
