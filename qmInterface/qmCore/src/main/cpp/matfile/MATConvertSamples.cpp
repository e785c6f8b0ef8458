// The chunk converters of the auxiliary-input, DIO, double, complex and PWA records.
#include "MATInterface.h"

#include "ChunkHeader.h"
#include "DataChunk.h"
#include "MATArray.h"
#include "MATBuilders.h"
#include "MATChunkParts.h"
#include "MATStruct.h"
#include "SampleRecords.h"
#include "ValueRecords.h"
#include "qmPwaWave.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {

namespace mat_samples_detail {

const std::vector<std::string> kAuxInFields = {"header", "timestamp", "ch0", "ch1", "time"};
const std::vector<std::string> kDioFields = {"header", "timestamp", "bits", "time"};
const std::vector<std::string> kDoubleFields = {"header", "timestamp", "value"};
const std::vector<std::string> kComplexFields = {"header", "timestamp", "value"};
// "oscelect" is how saved files have always spelled the oscillator selection; readers
// of those files look it up under that name.
const std::vector<std::string> kPwaFields = {"timestamp", "samplecount", "inputselect", "oscelect", "harmonic",
                                             "frequency", "type",        "mode",        "overflow", "commensurable",
                                             "binphase",  "x",           "y",           "countbin"};

template <class T>
MATBase::Ptr_t timestampArray(const qmDataChunk<T>& chunk, const MATChunkShape& shape) {
  return fieldMatrix<unsigned long long>(chunk.samples, shape, [](const T& sample) { return sample.timestamp; });
}

/// One bin value of every bin of a wave as a 1 x B row.
template <class V, class Field>
MATBase::Ptr_t binRow(const std::vector<qmPwaBin>& bins, MATArrayType_enum cls, Field field) {
  std::vector<V> values;
  values.reserve(bins.size());
  for (const qmPwaBin& bin : bins) values.push_back(static_cast<V>(field(bin)));
  return std::make_shared<MATArray<V>>("", 1, bins.size(), cls, std::move(values));
}

void setPwaWave(MATStruct& result, std::size_t column, const qmPwaWave& wave) {
  const MATBase::Ptr_t values[] = {
      makeUInt64Scalar(wave.timestamp),
      makeUInt64Scalar(wave.samplecount),
      makeUInt32Scalar(wave.inputselect),
      makeUInt32Scalar(wave.oscselect),
      makeUInt32Scalar(wave.harmonic),
      makeDoubleScalar(wave.frequency),
      makeUInt8Scalar(wave.type),
      makeUInt8Scalar(wave.mode),
      makeUInt8Scalar(wave.overflow),
      makeUInt8Scalar(wave.commensurable),
      binRow<double>(wave.bins, mxDOUBLE_CLASS, [](const qmPwaBin& bin) { return bin.binphase; }),
      binRow<double>(wave.bins, mxDOUBLE_CLASS, [](const qmPwaBin& bin) { return bin.x; }),
      binRow<double>(wave.bins, mxDOUBLE_CLASS, [](const qmPwaBin& bin) { return bin.y; }),
      binRow<unsigned int>(wave.bins, mxUINT32_CLASS, [](const qmPwaBin& bin) { return bin.countbin; })};
  for (std::size_t f = 0; f < kPwaFields.size(); ++f) result.setField(0, column, f, values[f]);
}

}  // namespace mat_samples_detail

MATInterface::MATInterface(const qmDataChunk<qmAuxInSample>& chunk, bool /*timestamped*/) {
  using namespace mat_samples_detail;
  const MATChunkShape shape = chunkMatrixShape(chunk);
  auto result = std::make_shared<MATStruct>("", 1, 1, kAuxInFields);
  result->setField(0, 0, 0, makeChunkHeaderStruct(chunk));
  result->setField(0, 0, 1, timestampArray(chunk, shape));
  result->setField(0, 0, 2, fieldMatrix<double>(chunk.samples, shape,
                                                [](const qmAuxInSample& sample) { return sample.ch0; }));
  result->setField(0, 0, 3, fieldMatrix<double>(chunk.samples, shape,
                                                [](const qmAuxInSample& sample) { return sample.ch1; }));
  result->setField(0, 0, 4, makeChunkTimeStruct(chunk));
  m_element = result;
}

MATInterface::MATInterface(const qmDataChunk<qmDioSample>& chunk, bool /*timestamped*/) {
  using namespace mat_samples_detail;
  const MATChunkShape shape = chunkMatrixShape(chunk);
  auto result = std::make_shared<MATStruct>("", 1, 1, kDioFields);
  result->setField(0, 0, 0, makeChunkHeaderStruct(chunk));
  result->setField(0, 0, 1, timestampArray(chunk, shape));
  result->setField(0, 0, 2, fieldMatrix<unsigned int>(chunk.samples, shape,
                                                      [](const qmDioSample& sample) { return sample.bits; }));
  result->setField(0, 0, 3, makeChunkTimeStruct(chunk));
  m_element = result;
}

MATInterface::MATInterface(const qmDataChunk<CoreDouble>& chunk, bool /*timestamped*/) {
  using namespace mat_samples_detail;
  const MATChunkShape shape = chunkMatrixShape(chunk);
  auto result = std::make_shared<MATStruct>("", 1, 1, kDoubleFields);
  result->setField(0, 0, 0, makeChunkHeaderStruct(chunk));
  result->setField(0, 0, 1, timestampArray(chunk, shape));
  result->setField(0, 0, 2, fieldMatrix<double>(chunk.samples, shape,
                                                [](const CoreDouble& sample) { return sample.value; }));
  m_element = result;
}

MATInterface::MATInterface(const qmDataChunk<CoreComplex>& chunk, bool /*timestamped*/) {
  using namespace mat_samples_detail;
  const MATChunkShape shape = chunkMatrixShape(chunk);
  auto result = std::make_shared<MATStruct>("", 1, 1, kComplexFields);
  result->setField(0, 0, 0, makeChunkHeaderStruct(chunk));
  result->setField(0, 0, 1, timestampArray(chunk, shape));
  result->setField(0, 0, 2, complexFieldMatrix(
                                chunk.samples, shape, [](const CoreComplex& sample) { return sample.real; },
                                [](const CoreComplex& sample) { return sample.imag; }));
  m_element = result;
}

MATInterface::MATInterface(const qmDataChunk<qmPwaWave>& chunk, bool /*timestamped*/) {
  using namespace mat_samples_detail;
  auto result = std::make_shared<MATStruct>("", 1, chunk.samples.size(), kPwaFields);
  for (std::size_t i = 0; i < chunk.samples.size(); ++i) setPwaWave(*result, i, chunk.samples[i]);
  m_element = result;
}

}  // namespace quelmar
