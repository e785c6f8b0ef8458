#include "MATChunkParts.h"

#include "MATBuilders.h"
#include "MATLogicArray.h"
#include "MATString.h"
#include "MATStruct.h"
#include "QMLog.h"
#include "XmlText.h"

#include <memory>
#include <string>

namespace quelmar {

MATChunkShape chunkMatrixShape(std::size_t samples, const ChunkHeader* header) {
  MATChunkShape shape{samples > 0 ? std::size_t{1} : std::size_t{0}, samples};
  if (header != nullptr && (header->gridrows != 0 || header->gridcols != 0)) {
    // The product in 64 bits: a 32-bit product wraps (65536 x 65537 gives 65536), and a
    // grid taken on a wrapped product would be read far beyond the chunk's samples.
    const uint64_t grid = uint64_t{header->gridrows} * header->gridcols;
    if (samples == grid) shape = MATChunkShape{header->gridrows, header->gridcols};
  }
  return shape;
}

MATBase::Ptr_t makeChunkHeaderStruct(const ChunkHeader& header) {
  static const std::vector<std::string> kFields = {
      "systemtime",   "createdtimestamp", "changedtimestamp", "flags",         "moduleFlags",
      "chunksizebytes", "name",           "status",           "groupindex",    "color",
      "activerow",    "triggernumber",    "gridrows",         "gridcols",      "gridmode",
      "gridoperation", "griddirection",   "gridrepetitions",  "gridcoldelta",  "gridcoloffset",
      "gridrowdelta", "gridrowoffset",    "bandwidth",        "center",        "nenbw"};
  auto result = std::make_shared<MATStruct>("", 1, 1, kFields);
  std::string name = header.name;
  decodeNumericEntities(name);
  const MATBase::Ptr_t values[] = {
      makeUInt64Scalar(header.systemtime),      makeUInt64Scalar(header.createdtimestamp),
      makeUInt64Scalar(header.changedtimestamp), makeUInt32Scalar(header.flags),
      makeUInt32Scalar(header.moduleflags),     makeUInt64Scalar(header.chunksizebytes),
      makeStringElement(name),                  makeUInt32Scalar(header.status),
      makeUInt32Scalar(header.groupindex),      makeUInt32Scalar(header.color),
      makeUInt32Scalar(header.activerow),       makeUInt64Scalar(header.triggernumber),
      makeUInt32Scalar(header.gridrows),        makeUInt32Scalar(header.gridcols),
      makeUInt32Scalar(header.gridmode),        makeUInt32Scalar(header.gridoperation),
      makeUInt32Scalar(header.griddirection),   makeUInt32Scalar(header.gridrepetitions),
      makeDoubleScalar(header.gridcoldelta),    makeDoubleScalar(header.gridcoloffset),
      makeDoubleScalar(header.gridrowdelta),    makeDoubleScalar(header.gridrowoffset),
      makeDoubleScalar(header.bandwidth),       makeDoubleScalar(header.center),
      makeDoubleScalar(header.nenbw)};
  for (std::size_t f = 0; f < kFields.size(); ++f) result->setField(0, 0, f, values[f]);
  return result;
}

MATBase::Ptr_t makeLogicalScalar(bool value) { return std::make_shared<MATLogicArray<bool>>("", value); }

MATBase::Ptr_t makeChunkTimeStruct(const MATChunkTime& time) {
  static const std::vector<std::string> kFields = {"trigger",          "dataloss", "blockloss", "ratechange",
                                                   "invalidtimestamp", "mindelta"};
  auto result = std::make_shared<MATStruct>("", 1, 1, kFields);
  result->setField(0, 0, 0, makeUInt64Scalar(time.trigger));
  result->setField(0, 0, 1, makeLogicalScalar(time.dataloss));
  result->setField(0, 0, 2, makeLogicalScalar(time.blockloss));
  result->setField(0, 0, 3, makeLogicalScalar(time.ratechange));
  result->setField(0, 0, 4, makeLogicalScalar(time.invalidtimestamp));
  result->setField(0, 0, 5, makeUInt64Scalar(time.mindelta));
  if (time.dataloss) QM_LOG(logging::warning) << "Data loss detected. Check data loss indicators.";
  if (time.invalidtimestamp) QM_LOG(logging::warning) << "Timestamp delta detected. Timestamp data may be invalid.";
  return result;
}

}  // namespace quelmar
