/*
 * Fills a qmScopeWave from the bytes of one scope event in one of three layouts: a single-channel
 * V1 layout, a four-channel layout, and a four-channel layout with channel offsets and a segment
 * total. Each entry point first checks that the event holds its whole header, then reads fields at
 * fixed offsets. The two four-channel forms share readFourChannelHeader and
 * readFourChannelSamples, and must call them in that order because the sample step uses the
 * format, channel count and sample count that the header step stored. Samples are either copied
 * into the wave's own buffer or referenced in place, as copySamples chooses. Their count is cut to
 * a size limit and to what the event really carries.
 */
#include "qmScopeWave.h"

#include "AppendSupport.h"
#include "QMLog.h"

#include <cmath>

namespace quelmar {

namespace {

// Every entry point calls this first because all later reads use fixed offsets up to headerSize,
// so a shorter event is logged and rejected before any byte is read.
bool headerPresent(std::size_t size, std::size_t headerSize) {
  if (size >= headerSize) {
    return true;
  }
  QM_LOG(logging::error) << "Scope event of " << size << " bytes is shorter than its " << headerSize
                         << "-byte header; ignored.";
  return false;
}

/// Samples that may be read: the count, cut to what the event carries behind the header.
std::size_t receivedSamples(std::size_t count, std::size_t size, std::size_t headerSize, std::size_t width) {
  // This counts only whole samples behind the header, and headerPresent has already ensured size
  // >= headerSize, so the subtraction cannot wrap. Example: a 100-byte header, 110 bytes and width
  // 4 give 2, so an announced count of 5 is cut to 2 and logged.
  const std::size_t received = (size - headerSize) / width;
  if (count <= received) {
    return count;
  }
  QM_LOG(logging::warning) << "Scope event announces " << count << " samples but carries " << received
                           << "; taking " << received << ".";
  return received;
}

// Copying resizes the wave's own buffer and leaves ref as it was. Referencing stores a pointer
// into the event bytes plus its count and leaves the buffer as it was, so the wave then reads
// memory the caller must keep alive.
template <class V>
void takeSamples(ScopeSampleBuffer<V>& buffer, const V*& ref, std::size_t& refsamples, const uint8_t* from,
                 std::size_t count, bool copySamples) {
  if (copySamples) {
    // One allocation of exactly count samples; memcpy keeps unaligned event bytes safe.
    buffer.resize(count);
    if (count != 0) {
      std::memcpy(buffer.data(), from, count * sizeof(V));
    }
  } else {
    ref = reinterpret_cast<const V*>(from);
    refsamples = count;
  }
}

/// Ticks per sample: dt / timebase truncated toward zero; 0 when the quotient has no
/// integer value (a zero or infinite time base, a NaN dt, an overflow).
int64_t ticksPerSample(double dt, double timebase) {
  // Example: dt 2.0 at time base 0.5 gives 4 ticks. The range check keeps the cast away from
  // quotients at or beyond 2^63, the int64 limit.
  const double quotient = dt / timebase;
  if (!std::isfinite(quotient) || std::fabs(quotient) >= 9223372036854775808.0) {
    return 0;
  }
  return static_cast<int64_t>(quotient);
}

/// The fields shared by value types 35 and 36.
void readFourChannelHeader(qmScopeWave& wave, const uint8_t* r, double timebase) {
  wave.timestamp = readField<uint64_t>(r);
  wave.triggertimestamp = readField<uint64_t>(r + 8);
  wave.dt = readField<double>(r + 16);
  wave.triggerenable = r[32];
  wave.triggerinput = r[33];
  wave.sequencenumber = readField<uint32_t>(r + 60);
  wave.segmentnumber = readField<uint32_t>(r + 64);
  wave.blocknumber = readField<uint32_t>(r + 68);
  wave.totalsamples = readField<uint64_t>(r + 72);
  wave.datatransfermode = r[80];
  wave.blockmarker = r[81];
  wave.flags = r[82];
  wave.sampleformat = r[83];
  wave.samplecount = readField<uint32_t>(r + 84);
  wave.timebase = timebase;
  const uint64_t k = static_cast<uint64_t>(ticksPerSample(wave.dt, timebase));
  // The first sample's time is counted back from the wave's timestamp by samplecount steps of k
  // ticks. Example: timestamp 1000, 10 samples and k 4 give 960; with k 0 it equals the timestamp.
  wave.firstsampletimestamp = wave.timestamp - uint64_t{wave.samplecount} * k;  // wraps by design
  wave.enabledchannels = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    wave.channelenable[i] = r[24 + i];
    wave.channelinput[i] = r[28 + i];
    wave.channelbwlimit[i] = r[36 + i];
    wave.channelmath[i] = r[40 + i];
    wave.channelscaling[i] = readField<float>(r + 44 + 4 * i);
    if (wave.channelenable[i] != 0) {
      ++wave.enabledchannels;
    }
  }
  // A wave that has samples but no enable byte set still counts one channel, so the sample total
  // taken from enabledchannels does not drop to zero.
  if (wave.enabledchannels == 0 && wave.samplecount != 0) {
    wave.enabledchannels = 1;
  }
}

/// The samples of value types 35 and 36 behind a header of headerSize bytes.
void readFourChannelSamples(qmScopeWave& wave, const uint8_t* r, std::size_t size, std::size_t headerSize,
                            bool copySamples) {
  // Only the low two bits of sampleformat choose the type: 0 is int16, 1 is int32 and 2 is float.
  // Types 1 and 2 take 4 bytes per sample, the rest take 2.
  const unsigned sampleType = wave.sampleformat & 0x3u;
  if (sampleType == 3) {
    QM_LOG(logging::error) << "Unknown sample format " << unsigned{wave.sampleformat} << ", assuming Int16 = 0.";
  }
  const std::size_t width = (sampleType == 1 || sampleType == 2) ? 4 : 2;
  const std::size_t limit = scopeSampleLimit(headerSize, width);
  // 64-bit product: a 32-bit one wraps and would hide an oversized shot.
  uint64_t total = uint64_t{wave.enabledchannels} * wave.samplecount;
  // Example: 2 enabled channels of 1000 samples ask for 2000. A total above the limit for this
  // header size and width is lowered to that limit.
  if (total > limit) {
    QM_LOG(logging::warning) << "Bad sample count " << total << " in scope event, truncating to the max event size.";
    total = limit;
  }
  const uint8_t* samples = r + headerSize;
  switch (sampleType) {
    case 0:
      takeSamples(wave.waveint16, wave.refint16, wave.refsamples, samples,
                  receivedSamples(total, size, headerSize, 2), copySamples);
      break;
    case 1:
      takeSamples(wave.waveint32, wave.refint32, wave.refsamples, samples,
                  receivedSamples(total, size, headerSize, 4), copySamples);
      break;
    case 2:
      takeSamples(wave.wavefloat, wave.reffloat, wave.refsamples, samples,
                  receivedSamples(total, size, headerSize, 4), copySamples);
      break;
    default:
      QM_LOG(logging::error) << "Unknown sampleFormat " << unsigned{wave.sampleformat}
                             << ", data was not processed.";
      break;
  }
}

}  // namespace

bool initScopeWaveFromEventV1(qmScopeWave& wave, const uint8_t* record, std::size_t size, bool copySamples) {
  if (!headerPresent(size, kScopeWaveV1HeaderSize)) {
    return false;
  }
  // The V1 layout has one channel and no time base. Only the first channel is set from the record,
  // the other three are zeroed, and dt, input, trigger input, bandwidth word and count sit at
  // offsets 0, 8, 12, 16 and 20.
  wave.channeloffset[0] = 0.0;
  wave.timebase = 0.0;
  wave.blockmarker = 1;
  wave.dt = readField<double>(record);
  wave.enabledchannels = 1;
  wave.channelenable = {1, 0, 0, 0};
  wave.channelinput = {record[8], 0, 0, 0};
  wave.triggerinput = record[12];
  const uint32_t bwlimit = readField<uint32_t>(record + 16);
  wave.channelbwlimit = {static_cast<uint8_t>(bwlimit & 0xFFu), 0, 0, 0};
  // Only this bandwidth word sets flags; any other value leaves flags as the wave held it before.
  if (bwlimit == 0xFFFF) {
    wave.flags = 1;
  }
  uint32_t count = readField<uint32_t>(record + 20);
  constexpr std::size_t kLimit = scopeSampleLimit(kScopeWaveV1HeaderSize, 2);
  if (count > kLimit) {
    QM_LOG(logging::error) << "Bad sample count " << count
                           << " in scope event (v1), truncating to the max event size.";
    count = static_cast<uint32_t>(kLimit);
  }
  // Both counts keep the capped announced value, not the number of samples actually taken, which
  // receivedSamples may lower further.
  wave.totalsamples = count;
  wave.samplecount = count;
  takeSamples(wave.waveint16, wave.refint16, wave.refsamples, record + kScopeWaveV1HeaderSize,
              receivedSamples(count, size, kScopeWaveV1HeaderSize, 2), copySamples);
  return true;
}

bool initScopeWaveFromEvent(qmScopeWave& wave, const uint8_t* record, std::size_t size, bool copySamples,
                            double timebase) {
  if (!headerPresent(size, kScopeWaveHeaderSize)) {
    return false;
  }
  // This layout has no field for the segment total or the channel offsets, so both are set to
  // zero.
  readFourChannelHeader(wave, record, timebase);
  wave.totalsegments = 0;
  wave.channeloffset = {0.0, 0.0, 0.0, 0.0};
  readFourChannelSamples(wave, record, size, kScopeWaveHeaderSize, copySamples);
  return true;
}

bool initScopeWaveFromEventEx(qmScopeWave& wave, const uint8_t* record, std::size_t size, bool copySamples,
                              double timebase) {
  if (!headerPresent(size, kScopeWaveExHeaderSize)) {
    return false;
  }
  // The header matches the plain layout, followed by four channel offsets at bytes 88 to 119 and
  // the segment total at 120. The samples start after this longer header.
  readFourChannelHeader(wave, record, timebase);
  for (std::size_t i = 0; i < 4; ++i) {
    wave.channeloffset[i] = readField<double>(record + 88 + 8 * i);
  }
  wave.totalsegments = readField<uint32_t>(record + 120);
  readFourChannelSamples(wave, record, size, kScopeWaveExHeaderSize, copySamples);
  return true;
}

}  // namespace quelmar
