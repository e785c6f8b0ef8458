#include "PyChunkDict.h"

#include "PyNumpyBlockPool.h"
#include "PyNumpyConvert.h"
#include "PyText.h"
#include "QMLog.h"

namespace quelmar {
namespace python {

namespace np = boost::python::numpy;

void initChunkDict(PyChunkDict& chunkDict, std::size_t count, const ChunkHeader* header) {
  chunkDict.count = count;
  chunkDict.shape[0] = count;
  chunkDict.shape[1] = 1;
  chunkDict.ndim = 1;
  if (header != nullptr) {
    applyChunkHeader(chunkDict, *header);
  }
}

void applyChunkHeader(PyChunkDict& chunkDict, const ChunkHeader& header) {
  const uint64_t rows = header.gridrows;
  const uint64_t cols = header.gridcols;
  if (rows != 0 && cols != 0 && rows * cols >= chunkDict.count) {
    chunkDict.ndim = 2;
    chunkDict.shape[0] = rows;
    chunkDict.shape[1] = cols;
  }
  if ((header.flags & ChunkHeader::kFlagOwnHeader) != 0) {
    chunkDict.dict["header"] = chunkHeaderToPython(header);
  }
}

void addHeaderEntry(boost::python::dict& dict, const ChunkHeader* header) {
  if (header != nullptr && (header->flags & ChunkHeader::kFlagOwnHeader) != 0) {
    dict["header"] = chunkHeaderToPython(*header);
  }
}

boost::python::dict chunkHeaderToPython(const ChunkHeader& header) {
  boost::python::dict dict;
  dict["systemtime"] = uint64ToPyArray(header.systemtime);
  dict["createdtimestamp"] = uint64ToPyArray(header.createdtimestamp);
  dict["changedtimestamp"] = uint64ToPyArray(header.changedtimestamp);
  dict["flags"] = uint32ToPyArray(header.flags);
  dict["moduleflags"] = uint32ToPyArray(header.moduleflags);
  dict["chunksizebytes"] = uint64ToPyArray(header.chunksizebytes);
  dict["name"] = toPyText(header.name);
  dict["status"] = uint32ToPyArray(header.status);
  dict["groupindex"] = uint32ToPyArray(header.groupindex);
  dict["color"] = uint32ToPyArray(header.color);
  dict["activerow"] = uint32ToPyArray(header.activerow);
  dict["triggernumber"] = uint64ToPyArray(header.triggernumber);
  dict["gridrows"] = uint32ToPyArray(header.gridrows);
  dict["gridcols"] = uint32ToPyArray(header.gridcols);
  dict["gridmode"] = uint32ToPyArray(header.gridmode);
  dict["gridoperation"] = uint32ToPyArray(header.gridoperation);
  dict["griddirection"] = uint32ToPyArray(header.griddirection);
  dict["gridrepetitions"] = uint32ToPyArray(header.gridrepetitions);
  dict["gridcoldelta"] = doubleToPyArray(header.gridcoldelta);
  dict["gridcoloffset"] = doubleToPyArray(header.gridcoloffset);
  dict["gridrowdelta"] = doubleToPyArray(header.gridrowdelta);
  dict["gridrowoffset"] = doubleToPyArray(header.gridrowoffset);
  dict["bandwidth"] = doubleToPyArray(header.bandwidth);
  dict["center"] = doubleToPyArray(header.center);
  dict["nenbw"] = doubleToPyArray(header.nenbw);
  return dict;
}

np::ndarray makeArray(int ndim, const uint64_t* shape, const np::dtype& type) {
  Py_intptr_t extents[2] = {static_cast<Py_intptr_t>(shape[0]), ndim > 1 ? static_cast<Py_intptr_t>(shape[1]) : 1};
  PooledArrayScope pooled(static_cast<double>(extents[0]) * static_cast<double>(extents[1]) * type.get_itemsize());
  return np::empty(ndim, extents, type);
}

np::ndarray makeArray1d(std::size_t length, const np::dtype& type) {
  const uint64_t shape[1] = {length};
  return makeArray(1, shape, type);
}

boost::python::dict lossFlagsToPython(const ChunkLossFlags& flags) {
  boost::python::dict dict;
  dict["trigger"] = flags.trigger;
  dict["dataloss"] = flags.dataloss != 0;
  dict["blockloss"] = flags.blockloss != 0;
  dict["ratechange"] = flags.ratechange != 0;
  dict["invalidtimestamp"] = flags.invalidtimestamp != 0;
  dict["mindelta"] = flags.mindelta;
  if (flags.dataloss != 0) {
    QM_LOG(quelmar::logging::warning) << "Data loss detected. Check data loss indicators.";
  }
  if (flags.invalidtimestamp != 0) {
    QM_LOG(quelmar::logging::warning) << "Timestamp delta detected. Timestamp data may be invalid.";
  }
  return dict;
}

}  // namespace python
}  // namespace quelmar
