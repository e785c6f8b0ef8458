/*
 * Each record type gets a specialization of HDF5NodeKind from one macro row, holding two
 * compile-time constants. A type without a row stays incomplete, so any use of HDF5NodeKind<T> for
 * that type fails to compile. The trailing QM_K terms of a row are ORed onto a leading 0u, so
 * lastValueKinds holds one bit per HDF5ElementKind.
 */
#pragma once
// What the visits of the HDF5 saver differ in per record type: the "nodetype" attribute
// and the kinds whose last-value writers run for a chunk without samples. One table row per visitor slot 1 to 20.
#include "HDF5FieldLayout.h"
#include "NodeTypes.h"

#include <cstdint>
#include <string>

namespace quelmar {

// The bit position is the enumerator's value, so every kind must stay below 32 for the shift to be
// defined. For example, an enumerator of value 3 gives the mask 8.
constexpr uint32_t hdf5KindBit(HDF5ElementKind kind) { return 1u << static_cast<uint32_t>(kind); }

// Only declared: only the rows below define it.
template <class T>
struct HDF5NodeKind;

// The variadic arguments are pasted unchanged after 0u, so they must be a run of "| mask" terms.
// With no terms at all, lastValueKinds is 0.
#define QM_HDF5_NODE_KIND(T, NODE_TYPE, ...)                                  \
  template <>                                                                 \
  struct HDF5NodeKind<T> {                                                    \
    /** "nodetype" of the group; empty: the group gets no node attributes. */ \
    static constexpr const char* nodeType = NODE_TYPE;                        \
    static constexpr uint32_t lastValueKinds = (0u __VA_ARGS__);              \
  };

// Each term begins with its own '|', so the terms of a row are written one after another without
// commas.
#define QM_K(kind) | hdf5KindBit(HDF5ElementKind::kind)
// For example, this row expands to nodeType "" and lastValueKinds 0u | hdf5KindBit(UInt64) |
// hdf5KindBit(String).
QM_HDF5_NODE_KIND(CoreString, "", QM_K(UInt64) QM_K(String))
QM_HDF5_NODE_KIND(std::string, "", QM_K(String))
QM_HDF5_NODE_KIND(CoreInteger, "", QM_K(UInt64) QM_K(Int64) QM_K(String))
QM_HDF5_NODE_KIND(Slot4Value, "", QM_K(UInt64) QM_K(String))
QM_HDF5_NODE_KIND(qmDemodSample, "qmDemodSample", QM_K(Double) QM_K(UInt64) QM_K(String))
QM_HDF5_NODE_KIND(qmAuxInSample, "", QM_K(Double) QM_K(UInt64) QM_K(String))
QM_HDF5_NODE_KIND(qmDioSample, "", QM_K(UInt64) QM_K(String))
QM_HDF5_NODE_KIND(CoreDouble, "CoreDouble", QM_K(Double) QM_K(UInt64) QM_K(String))
QM_HDF5_NODE_KIND(CoreComplex, "", QM_K(Double) QM_K(UInt64) QM_K(String))
QM_HDF5_NODE_KIND(qmPwaWave, "qmPwaWave", QM_K(Double) QM_K(UInt8) QM_K(UInt32) QM_K(UInt64) QM_K(String))
QM_HDF5_NODE_KIND(qmScopeWave, "qmScopeWave",
                  QM_K(Float) QM_K(Double) QM_K(UInt8) QM_K(UInt32) QM_K(UInt64) QM_K(Int32) QM_K(String))
QM_HDF5_NODE_KIND(qmTreeChanged, "", QM_K(UInt64) QM_K(String))
QM_HDF5_NODE_KIND(CoreSweeperWave, "CoreSweeperWave", QM_K(Double) QM_K(UInt64) QM_K(String))
QM_HDF5_NODE_KIND(CoreSpectrumWave, "", QM_K(Double) QM_K(UInt8) QM_K(UInt64) QM_K(String))
QM_HDF5_NODE_KIND(CoreAdvisorWave, "", QM_K(Double) QM_K(UInt8) QM_K(UInt64) QM_K(String))
QM_HDF5_NODE_KIND(CoreAsyncReply, "", QM_K(UInt16) QM_K(UInt32) QM_K(UInt64) QM_K(String))
QM_HDF5_NODE_KIND(CoreVectorData, "", QM_K(UInt8) QM_K(UInt64) QM_K(String))
QM_HDF5_NODE_KIND(CoreImpedanceSample, "", QM_K(Double) QM_K(UInt32) QM_K(UInt64) QM_K(String))
QM_HDF5_NODE_KIND(CoreCounterSample, "", QM_K(UInt32) QM_K(UInt64) QM_K(Int32) QM_K(String))
QM_HDF5_NODE_KIND(CoreTriggerSample, "", QM_K(UInt64) QM_K(String))
#undef QM_K
#undef QM_HDF5_NODE_KIND

}  // namespace quelmar
