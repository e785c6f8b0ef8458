#include "MATChunkParts.h"

#include "MATBuilders.h"
#include "MATLogicArray.h"
#include "MATString.h"
#include "MATStruct.h"
#include "QMLog.h"
#include "RecordFields.h"
#include "XmlText.h"

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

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

namespace {

/// A header field's MAT element; the name with its numeric entities decoded.
template <class T>
MATBase::Ptr_t headerFieldElement(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    std::string text = value;
    decodeNumericEntities(text);
    return makeStringElement(text);
  } else {
    return makeFieldScalar(value);
  }
}

}  // namespace

MATBase::Ptr_t makeChunkHeaderStruct(const ChunkHeader& header) {
  static const std::vector<std::string> kFields = [] {
    std::vector<std::string> names;
    forEachField<ChunkHeader>([&names](const char* name, auto /*member*/) {
      // MAT files have always spelled this one with a capital F; their readers look it up so.
      names.emplace_back(std::strcmp(name, "moduleflags") == 0 ? "moduleFlags" : name);
    });
    return names;
  }();
  auto result = std::make_shared<MATStruct>("", 1, 1, kFields);
  std::size_t f = 0;
  forEachField<ChunkHeader>(
      [&](const char* /*name*/, auto member) { result->setField(0, 0, f++, headerFieldElement(header.*member)); });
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
