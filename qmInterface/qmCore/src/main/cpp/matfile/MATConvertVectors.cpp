// The chunk converters of the vector, impedance, counter and trigger records, and the
// typed value of a vector record.
#include "MATInterface.h"

#include "CoreVectorData.h"
#include "DataChunk.h"
#include "MATArray.h"
#include "MATBuilders.h"
#include "MATChunkParts.h"
#include "MATSampleTable.h"
#include "MATString.h"
#include "MATStruct.h"
#include "MATVectorValue.h"
#include "QMEvent.h"
#include "SampleRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace quelmar {

namespace mat_vectors_detail {

/// The whole values of type T in the bytes; a trailing part of a value is dropped, so a
/// byte count that is no multiple of the width never reads past the data.
template <class T>
MATBase::Ptr_t vectorValues(const std::vector<uint8_t>& data) {
  const std::size_t count = data.size() / sizeof(T);
  if (count == 0) return std::make_shared<MATArray<T>>();
  std::vector<T> values(count);
  std::memcpy(values.data(), data.data(), count * sizeof(T));
  return std::make_shared<MATArray<T>>("", 1, count, MATValueTraits<T>::arrayClass, std::move(values));
}

/// A 1 x n row per field: counter and trigger chunks ignore the header's grid.
MATChunkShape rowShape(std::size_t samples) { return MATChunkShape{1, samples}; }

MATBase::Ptr_t vectorDataChunk(const qmDataChunk<CoreVectorData>& chunk) {
  static const std::vector<std::string> kFields = matRecordFieldNames<CoreVectorData>();
  static const std::vector<uint8_t> kNoBytes;
  const auto& records = chunk.samples;
  auto result = std::make_shared<MATStruct>("vectordata", 1, records.size(), kFields);
  for (std::size_t k = 0; k < records.size(); ++k) {
    const CoreVectorData& record = records[k];
    std::size_t field = 0;
    forEachField<CoreVectorData>([&](const char* /*name*/, auto member) {
      if constexpr (std::is_same_v<RecordFieldType_t<decltype(member)>, std::shared_ptr<std::vector<uint8_t>>>) {
        const auto& bytes = record.*member;
        result->setField(0, k, field++, makeVectorValueElement(bytes ? *bytes : kNoBytes, record.elementType));
      } else {
        result->setField(0, k, field++, makeFieldScalar(record.*member));
      }
    });
  }
  return result;
}

}  // namespace mat_vectors_detail

MATBase::Ptr_t makeVectorValueElement(const std::vector<uint8_t>& data, uint32_t elementType) {
  switch (elementType) {
    case QM_VECTOR_UINT8:
      return mat_vectors_detail::vectorValues<unsigned char>(data);
    case QM_VECTOR_UINT16:
      return mat_vectors_detail::vectorValues<unsigned short>(data);
    case QM_VECTOR_UINT32:
      return mat_vectors_detail::vectorValues<unsigned int>(data);
    case QM_VECTOR_UINT64:
      return mat_vectors_detail::vectorValues<unsigned long long>(data);
    case QM_VECTOR_FLOAT:
      return mat_vectors_detail::vectorValues<float>(data);
    case QM_VECTOR_DOUBLE:
      return mat_vectors_detail::vectorValues<double>(data);
    case QM_VECTOR_ASCIIZ:
      // All bytes: a text vector keeps its terminating zero and any zero inside it.
      return makeStringElement(std::string(data.begin(), data.end()));
    default:
      return std::make_shared<MATArray<double>>();
  }
}

MATInterface::MATInterface(const qmDataChunk<CoreVectorData>& chunk, bool /*timestamped*/)
    : m_element(mat_vectors_detail::vectorDataChunk(chunk)) {}

MATInterface::MATInterface(const qmDataChunk<CoreImpedanceSample>& chunk, bool /*timestamped*/)
    : m_element(makeSampleTableStruct(chunk, chunkMatrixShape(chunk), true)) {}

MATInterface::MATInterface(const qmDataChunk<CoreCounterSample>& chunk, bool /*timestamped*/)
    : m_element(makeSampleTableStruct(chunk, mat_vectors_detail::rowShape(chunk.samples.size()), false)) {}

MATInterface::MATInterface(const qmDataChunk<CoreTriggerSample>& chunk, bool /*timestamped*/)
    : m_element(makeSampleTableStruct(chunk, mat_vectors_detail::rowShape(chunk.samples.size()), false)) {}

}  // namespace quelmar
