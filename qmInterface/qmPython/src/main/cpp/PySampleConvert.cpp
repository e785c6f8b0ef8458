/*
 * Converts single demodulator, DIO and aux-in samples to dicts in which each field is a
 * one-element numpy array, built with the scalar wrappers of PyNumpyConvert.
 */
#include "PySampleConvert.h"

#include "PyNumpyConvert.h"
#include "SampleRecords.h"

namespace quelmar {
namespace python {

using boost::python::dict;
using boost::python::object;

object demodSampleToPython(const qmDemodSample& sample) {
  dict d;
  // The dtypes follow the wrappers: timestamp is uint64, dio and trigger are uint32, and the rest
  // are double.
  d["timestamp"] = uint64ToPyArray(sample.timestamp);
  d["x"] = doubleToPyArray(sample.x);
  d["y"] = doubleToPyArray(sample.y);
  d["frequency"] = doubleToPyArray(sample.frequency);
  d["phase"] = doubleToPyArray(sample.phase);
  d["dio"] = uint32ToPyArray(sample.dio);
  d["trigger"] = uint32ToPyArray(sample.trigger);
  d["auxin0"] = doubleToPyArray(sample.auxin0);
  d["auxin1"] = doubleToPyArray(sample.auxin1);
  return std::move(d);
}

object dioSampleToPython(const qmDioSample& sample) {
  dict d;
  d["timestamp"] = uint64ToPyArray(sample.timestamp);
  // The sample's bits go under the key "dio", the same key the demodulator dict uses.
  d["dio"] = uint32ToPyArray(sample.bits);
  return std::move(d);
}

object auxInSampleToPython(const qmAuxInSample& sample) {
  dict d;
  d["timestamp"] = uint64ToPyArray(sample.timestamp);
  // These keys are ch0 and ch1, unlike the demodulator's auxin0 and auxin1.
  d["ch0"] = doubleToPyArray(sample.ch0);
  d["ch1"] = doubleToPyArray(sample.ch1);
  return std::move(d);
}

}  // namespace python
}  // namespace quelmar
