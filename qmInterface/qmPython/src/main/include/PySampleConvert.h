#pragma once
// Single samples read by getSample, getDIO and getAuxInSample: dicts whose values
// are one-element numpy arrays. Interpreter lock held, numpy initialised.
#include "PyPrelude.h"

namespace quelmar {
struct qmDemodSample;
struct qmAuxInSample;
struct qmDioSample;

namespace python {

/// "timestamp", "x", "y", "frequency", "phase", "dio", "trigger", "auxin0", "auxin1".
boost::python::object demodSampleToPython(const qmDemodSample& sample);
/// "timestamp", "dio".
boost::python::object dioSampleToPython(const qmDioSample& sample);
/// "timestamp", "ch0", "ch1".
boost::python::object auxInSampleToPython(const qmAuxInSample& sample);

}  // namespace python
}  // namespace quelmar
