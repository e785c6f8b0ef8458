#pragma once
// The scope wave record and its conversion from the three scope event layouts.
#include "AlignedAllocator.h"
#include "NodeTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace quelmar {

namespace detail {
constexpr double kScopeNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kScopeNaNf = std::numeric_limits<float>::quiet_NaN();
}  // namespace detail

template <class V>
using ScopeSampleBuffer = std::vector<V, AlignedAllocator<V, 16>>;

/// One scope shot (or block of a shot) of up to four channels. The samples live in
/// the one buffer that matches the sample type (bits 0-1 of sampleformat: 0 int16,
/// 1 int32, 2 float); copies are deep, moves hand the buffers over. In reference
/// mode the buffers stay empty and a ref pointer points into the event instead; such
/// a wave is valid only while the event lives and is never placed into a node.
struct qmScopeWave {
  tickType timestamp = 0;
  tickType firstsampletimestamp = 0;
  tickType triggertimestamp = 0;
  double dt = std::numeric_limits<double>::quiet_NaN();
  uint32_t enabledchannels = 0;
  std::array<uint8_t, 4> channelenable{};
  std::array<uint8_t, 4> channelinput{};
  uint8_t triggerenable = 0;
  uint8_t triggerinput = 0;
  std::array<uint8_t, 4> channelbwlimit{};
  std::array<uint8_t, 4> channelmath{};
  std::array<float, 4> channelscaling{detail::kScopeNaNf, detail::kScopeNaNf, detail::kScopeNaNf, detail::kScopeNaNf};
  std::array<double, 4> channeloffset{detail::kScopeNaN, detail::kScopeNaN, detail::kScopeNaN, detail::kScopeNaN};
  uint32_t sequencenumber = 0;
  uint32_t segmentnumber = 0;
  uint32_t totalsegments = 1;
  uint32_t blocknumber = 0;
  uint64_t totalsamples = 0;
  uint8_t datatransfermode = 0;
  uint8_t blockmarker = 0;
  uint8_t flags = 0;
  uint8_t sampleformat = 0;
  uint32_t samplecount = 0;
  ScopeSampleBuffer<int16_t> waveint16;
  ScopeSampleBuffer<int32_t> waveint32;
  ScopeSampleBuffer<float> wavefloat;
  const int16_t* refint16 = nullptr;
  const int32_t* refint32 = nullptr;
  const float* reffloat = nullptr;
  /// Samples that may be read behind the ref pointer in reference mode (the copy
  /// bound: never more than the event carries).
  std::size_t refsamples = 0;
  /// The receiving node's seconds per tick at conversion; 0 for the oldest layout.
  double timebase = 0.0;
};

/// Bits of qmScopeWave::flags.
constexpr uint8_t kScopeFlagOutOfOrder = 0x1;    // a segment of the recording was lost
constexpr uint8_t kScopeFlagInvalid = 0x4;       // the segment could not be assembled
constexpr uint8_t kScopeFlagTotalSamples = 0x8;  // totalsamples, not samplecount, counts the samples
/// Bit of qmScopeWave::sampleformat: channels interleaved per time step (one column
/// per sample instant) instead of one block per channel.
constexpr uint8_t kScopeFormatInterleaved = 0x4;

/// Header bytes of the three event layouts: value types 4, 35 and 36.
constexpr std::size_t kScopeWaveV1HeaderSize = 24;
constexpr std::size_t kScopeWaveHeaderSize = 88;
constexpr std::size_t kScopeWaveExHeaderSize = 376;

/// Largest sample count a record of a layout can carry in one event: the space left
/// after its header divided by the sample width.
constexpr std::size_t scopeSampleLimit(std::size_t headerSize, std::size_t width) {
  return (0x400000 - headerSize) / width;
}

// Each conversion fills the default-constructed wave from the record at record, of
// which size bytes were received. Bad counts and formats are logged and converted as
// far as possible; a record shorter than its header leaves the wave default and
// returns false. With copySamples the samples are copied into the wave's buffer;
// otherwise its ref pointer is set (reference mode). Throws only std::bad_alloc.

/// Value type 4 (single channel, no timestamps).
bool initScopeWaveFromEventV1(qmScopeWave& wave, const uint8_t* record, std::size_t size, bool copySamples);
/// Value type 35; timebase is the receiving node's seconds per tick.
bool initScopeWaveFromEvent(qmScopeWave& wave, const uint8_t* record, std::size_t size, bool copySamples,
                            double timebase);
/// Value type 36 (with channel offsets and segment count).
bool initScopeWaveFromEventEx(qmScopeWave& wave, const uint8_t* record, std::size_t size, bool copySamples,
                              double timebase);

}  // namespace quelmar
