// The chunk converters of the auxiliary-input, DIO, double, complex and PWA records.
#include "MATInterface.h"

#include "ChunkHeader.h"
#include "DataChunk.h"
#include "MATArray.h"
#include "MATBuilders.h"
#include "MATChunkParts.h"
#include "MATSampleTable.h"
#include "MATStruct.h"
#include "RecordFields.h"
#include "SampleRecords.h"
#include "ValueRecords.h"
#include "qmPwaWave.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

namespace mat_samples_detail {

/// The PWA struct's field names: the wave's rows, then its bins' rows. "oscelect" is how
/// saved files have always spelled the oscillator selection; readers of those files look
/// it up under that name.
std::vector<std::string> pwaFieldNames() {
  std::vector<std::string> names;
  const auto add = [&names](const auto&... row) {
    (names.emplace_back(std::string(row.name) == "oscselect" ? "oscelect" : row.name), ...);
  };
  std::apply(add, RecordFields<qmPwaWave>::rows());
  std::apply(add, RecordFields<qmPwaBin>::rows());
  return names;
}

/// One bin field of every bin of a wave as a 1 x B row.
template <class T>
MATBase::Ptr_t binRow(const std::vector<qmPwaBin>& bins, T qmPwaBin::*member) {
  using V = MATElementOf_t<T>;
  std::vector<V> values;
  values.reserve(bins.size());
  for (const qmPwaBin& bin : bins) values.push_back(static_cast<V>(bin.*member));
  return std::make_shared<MATArray<V>>("", 1, bins.size(), MATValueTraits<V>::arrayClass, std::move(values));
}

void setPwaWave(MATStruct& result, std::size_t column, const qmPwaWave& wave) {
  std::size_t field = 0;
  std::apply([&](const auto&... row) { (result.setField(0, column, field++, makeFieldScalar(wave.*row.member)), ...); },
             RecordFields<qmPwaWave>::rows());
  std::apply([&](const auto&... row) { (result.setField(0, column, field++, binRow(wave.bins, row.member)), ...); },
             RecordFields<qmPwaBin>::rows());
}

}  // namespace mat_samples_detail

MATInterface::MATInterface(const qmDataChunk<qmAuxInSample>& chunk, bool /*timestamped*/)
    : m_element(makeSampleTableStruct(chunk, chunkMatrixShape(chunk), true)) {}

MATInterface::MATInterface(const qmDataChunk<qmDioSample>& chunk, bool /*timestamped*/)
    : m_element(makeSampleTableStruct(chunk, chunkMatrixShape(chunk), true)) {}

MATInterface::MATInterface(const qmDataChunk<CoreDouble>& chunk, bool /*timestamped*/)
    : m_element(makeSampleTableStruct(chunk, chunkMatrixShape(chunk), false)) {}

MATInterface::MATInterface(const qmDataChunk<CoreComplex>& chunk, bool /*timestamped*/)
    : m_element(makeSampleTableStruct(chunk, chunkMatrixShape(chunk), false)) {}

MATInterface::MATInterface(const qmDataChunk<qmPwaWave>& chunk, bool /*timestamped*/) {
  using namespace mat_samples_detail;
  static const std::vector<std::string> kPwaFields = pwaFieldNames();
  auto result = std::make_shared<MATStruct>("", 1, chunk.samples.size(), kPwaFields);
  for (std::size_t i = 0; i < chunk.samples.size(); ++i) setPwaWave(*result, i, chunk.samples[i]);
  m_element = result;
}

}  // namespace quelmar
