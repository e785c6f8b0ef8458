// The chunk converters of the string, integer and demodulator records.
#include "MATInterface.h"

#include "DataChunk.h"
#include "MATArray.h"
#include "MATBuilders.h"
#include "MATCell.h"
#include "MATChunkParts.h"
#include "MATSampleTable.h"
#include "MATStruct.h"
#include "SampleRecords.h"
#include "ValueRecords.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

namespace mat_values_detail {

/// Every byte of the text, zero bytes included, as a 1 x n uint8 row: strings are saved
/// as they were received, whatever their encoding.
MATBase::Ptr_t byteRow(const std::string& text) {
  // Copying through unsigned char keeps each byte's value whatever the sign of char; an empty
  // string gives a 1 x 0 row.
  std::vector<unsigned char> bytes(text.begin(), text.end());
  // The count is read before the move, because the order in which the constructor's arguments are
  // evaluated is unspecified and the size of a moved-from vector cannot be relied on.
  const std::size_t count = bytes.size();
  return std::make_shared<MATArray<unsigned char>>("", 1, count, mxUINT8_CLASS, std::move(bytes));
}

const std::vector<std::string> kStringFields = {"timestamp", "value"};

}  // namespace mat_values_detail

// One 1 x 1 struct whose two fields are parallel 1 x n cells: cell i of each field belongs to
// sample i.
MATInterface::MATInterface(const qmDataChunk<CoreString>& chunk, bool /*timestamped*/) {
  using namespace mat_values_detail;
  const std::size_t n = chunk.samples.size();
  auto timestamps = std::make_shared<MATCell>("", 1, n);
  auto values = std::make_shared<MATCell>("", 1, n);
  for (std::size_t i = 0; i < n; ++i) {
    timestamps->setCell(i, makeUInt64Scalar(chunk.samples[i].timestamp));
    values->setCell(i, byteRow(chunk.samples[i].value));
  }
  auto result = std::make_shared<MATStruct>("", 1, 1, kStringFields);
  // Field indices 0 and 1 must follow the order of kStringFields.
  result->setField(0, 0, 0, timestamps);
  result->setField(0, 0, 1, values);
  m_element = result;
}

// Plain strings carry no timestamps, so the element is the cell itself, with one byte row per
// string.
MATInterface::MATInterface(const qmDataChunk<std::string>& chunk, bool /*timestamped*/) {
  using namespace mat_values_detail;
  const std::size_t n = chunk.samples.size();
  auto cell = std::make_shared<MATCell>("", 1, n);
  for (std::size_t i = 0; i < n; ++i) cell->setCell(i, byteRow(chunk.samples[i]));
  m_element = cell;
}

// Shaped by the header's grid when it matches the sample count, as the double records are.
MATInterface::MATInterface(const qmDataChunk<CoreInteger>& chunk, bool /*timestamped*/)
    : m_element(makeSampleTableStruct(chunk, chunkMatrixShape(chunk), false)) {}

// Each sample is converted by the vector's range constructor and saved as a 1 x n uint64 row; the
// header's grid is not used.
MATInterface::MATInterface(const qmDataChunk<Slot4Value>& chunk, bool /*timestamped*/) {
  std::vector<unsigned long long> values(chunk.samples.begin(), chunk.samples.end());
  const std::size_t n = values.size();
  m_element = std::make_shared<MATArray<unsigned long long>>("", 1, n, mxUINT64_CLASS, std::move(values));
}

MATInterface::MATInterface(const qmDataChunk<qmDemodSample>& chunk, bool /*timestamped*/)
    : m_element(makeSampleTableStruct(chunk, chunkMatrixShape(chunk), true)) {}

}  // namespace quelmar
