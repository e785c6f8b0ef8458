// The chunk converters of the scope wave records.
#include "MATInterface.h"

#include "ChunkHeader.h"
#include "DataChunk.h"
#include "MATArray.h"
#include "MATBuilders.h"
#include "MATChunkParts.h"
#include "MATStruct.h"
#include "QMException.h"
#include "QMLog.h"
#include "RecordFields.h"
#include "qmScopeWave.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quelmar {

namespace mat_scope_detail {

/// The scope struct has never had the first sample's time, the enabled channels, the
/// channels' offsets, the total of segments nor the sample count.
bool isMatScopeField(const char* name) {
  for (const char* left :
       {"firstsampletimestamp", "enabledchannels", "channeloffset", "totalsegments", "samplecount"}) {
    if (std::strcmp(name, left) == 0) return false;
  }
  return true;
}

/// "header", "wave", then the wave's table rows the struct has.
std::vector<std::string> scopeFieldNames() {
  std::vector<std::string> names{"header", "wave"};
  forEachField<qmScopeWave>([&names](const char* name, auto /*member*/) {
    if (isMatScopeField(name)) names.emplace_back(name);
  });
  return names;
}

const std::vector<std::string> kScopeFields = scopeFieldNames();
const std::vector<std::string> kScopeOldFields = {"dt", "scopechannel", "triggerchannel", "bwlimit", "wave"};

/// Bits 0-1 of the sample format: 0 int16, 1 int32, 2 float; 3 has no buffer.
constexpr unsigned kSampleTypeMask = 0x3;
constexpr unsigned kSampleTypeUnsupported = 3;

/// Rows and columns of a wave's matrix. The buffer decides when the wave's counts
/// disagree with it: a matrix whose extents and data count differ is a corrupt element
/// that readers refuse, so such a buffer is written whole as one row.
MATChunkShape waveShape(const qmScopeWave& wave, std::size_t values) {
  const uint64_t samples = (wave.flags & kScopeFlagTotalSamples) != 0 ? wave.totalsamples : wave.samplecount;
  const uint64_t channels = wave.enabledchannels;
  // channels x samples == values, tested by division: the product can wrap.
  const bool fits = channels == 0 ? values == 0 : values % channels == 0 && values / channels == samples;
  if (!fits) {
    QM_LOG(logging::warning) << "Scope wave of " << samples << " samples on " << channels << " channels holds "
                             << values << " values; saved as a 1 x " << values << " row.";
    return MATChunkShape{1, values};
  }
  if ((wave.sampleformat & kScopeFormatInterleaved) != 0) return MATChunkShape{channels, samples};
  return MATChunkShape{samples, channels};
}

template <class V, class Buffer>
MATBase::Ptr_t waveArray(const qmScopeWave& wave, const Buffer& buffer, MATArrayType_enum cls) {
  const MATChunkShape shape = waveShape(wave, buffer.size());
  return std::make_shared<MATArray<V>>("", shape.rows, shape.columns, cls,
                                       std::vector<V>(buffer.begin(), buffer.end()));
}

/// The samples in their own type; single precision is widened to double. The caller
/// has refused the unsupported type.
MATBase::Ptr_t waveMatrix(const qmScopeWave& wave) {
  const unsigned type = wave.sampleformat & kSampleTypeMask;
  assert(type != kSampleTypeUnsupported);
  if (type == 0) return waveArray<short>(wave, wave.waveint16, mxINT16_CLASS);
  if (type == 1) return waveArray<int>(wave, wave.waveint32, mxINT32_CLASS);
  return waveArray<double>(wave, wave.wavefloat, mxDOUBLE_CLASS);
}

template <class V, class E>
MATBase::Ptr_t channelRow(const std::array<E, 4>& values, MATArrayType_enum cls) {
  return std::make_shared<MATArray<V>>("", 1, values.size(), cls, std::vector<V>(values.begin(), values.end()));
}

/// A row's element: a 1 x 4 array for the per-channel settings, else a scalar.
template <class V>
MATBase::Ptr_t scopeFieldElement(const V& value) {
  if constexpr (FieldElement<V>::kPerChannel) {
    if constexpr (std::is_same_v<typename FieldElement<V>::type, float>) {
      return channelRow<float>(value, mxSINGLE_CLASS);
    } else {
      return channelRow<unsigned char>(value, mxUINT8_CLASS);
    }
  } else {
    return makeFieldScalar(value);
  }
}

void setTimestampedWave(MATStruct& result, std::size_t column, const ChunkHeader& header, const qmScopeWave& wave) {
  std::size_t field = 0;
  result.setField(0, column, field++, makeChunkHeaderStruct(header));
  result.setField(0, column, field++, waveMatrix(wave));
  forEachField<qmScopeWave>([&](const char* name, auto member) {
    if (isMatScopeField(name)) result.setField(0, column, field++, scopeFieldElement(wave.*member));
  });
}

/// The older scope data fills only the 16-bit buffer and one channel's settings.
void setOldWave(MATStruct& result, std::size_t column, const qmScopeWave& wave) {
  const MATBase::Ptr_t values[] = {
      makeDoubleScalar(wave.dt), makeUInt8Scalar(wave.channelinput[0]), makeUInt8Scalar(wave.triggerinput),
      makeUInt8Scalar(wave.channelbwlimit[0]),
      std::make_shared<MATArray<short>>("", 1, wave.waveint16.size(), mxINT16_CLASS,
                                        std::vector<short>(wave.waveint16.begin(), wave.waveint16.end()))};
  for (std::size_t f = 0; f < kScopeOldFields.size(); ++f) result.setField(0, column, f, values[f]);
}

}  // namespace mat_scope_detail

MATInterface::MATInterface(const qmDataChunk<qmScopeWave>& chunk, bool timestamped) {
  using namespace mat_scope_detail;
  const std::size_t waves = chunk.samples.size();
  if (!timestamped) {
    auto result = std::make_shared<MATStruct>("", 1, waves, kScopeOldFields);
    for (std::size_t i = 0; i < waves; ++i) setOldWave(*result, i, chunk.samples[i]);
    m_element = result;
    return;
  }
  // Refuse before building anything: no wave of the chunk is saved when one cannot be.
  for (const qmScopeWave& wave : chunk.samples) {
    if ((wave.sampleformat & kSampleTypeMask) == kSampleTypeUnsupported) {
      QM_THROW(QMException("Not supported scope sample format " + std::to_string(unsigned{wave.sampleformat})));
    }
  }
  // A chunk that lost its header still saves, with the struct of an all-zero header.
  const ChunkHeader zeroHeader;
  const ChunkHeader& header = chunk.header ? *chunk.header : zeroHeader;
  auto result = std::make_shared<MATStruct>("", 1, waves, kScopeFields);
  for (std::size_t i = 0; i < waves; ++i) setTimestampedWave(*result, i, header, chunk.samples[i]);
  m_element = result;
}

}  // namespace quelmar
