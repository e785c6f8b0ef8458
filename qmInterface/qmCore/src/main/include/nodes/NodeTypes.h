#pragma once
// Names shared by every holder of node data, kept free of definitions so that any
// header can mention a node kind or a record type without pulling in its layout.
#include <cstdint>

namespace quelmar {

/// Timestamp in ticks of a node's time base.
using tickType = uint64_t;

// Record types of the node kinds; every one is declared as a struct.
struct CoreDouble;
struct CoreInteger;
struct CoreComplex;
struct CoreString;
struct qmTreeChanged;
struct CoreAsyncReply;
struct CoreVectorData;
struct qmDemodSample;
struct qmAuxInSample;
struct qmDioSample;
struct qmPwaWave;
struct qmScopeWave;
struct CoreSweeperWave;
struct CoreSpectrumWave;
struct CoreAdvisorWave;
struct CoreImpedanceSample;
struct CoreCounterSample;
struct CoreTriggerSample;

/// Record of the visitor's fifth operation: no node of this library has it; the
/// writers that implement the operation see a single value without timestamp.
using Slot4Value = uint64_t;

class qmNode;
class qmNodeNone;
template <class T>
class qmData;
class CoreNodeVisitor;

}  // namespace quelmar
