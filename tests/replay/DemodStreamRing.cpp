/*
 * Builds the whole ring once: each frame gets an encoded header, a block head naming kStreamPath
 * and kSamplesPerFrame synthetic records whose timestamp field is left at zero. next() then hands
 * out the ring one chunk at a time, writing rising timestamps into that chunk's records just
 * before it goes out, and wraps to the first chunk after the last.
 */
#include "DemodStreamRing.h"

#include "FrameHeader.h"
#include "HostByteOrder.h"
#include "MessageCodes.h"
#include "PayloadEncoding.h"
#include "QMEvent.h"
#include "ReplayDevice.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quelmar {
namespace replay {

namespace {

/// A slowly turning demodulator result with small noise-free auxiliary inputs: values a
/// device could send, and different from sample to sample so nothing compresses them.
void appendDemodSample(std::vector<uint8_t>& out, std::size_t k) {
  // The angle repeats every 1000 samples, so k = 250 gives a quarter turn.
  const double angle = 2.0 * M_PI * static_cast<double>(k % 1000) / 1000.0;
  const double amplitude = 0.1 + 0.01 * std::sin(angle * 3.0);
  appendLE<uint64_t>(out, 0);  // stamped when the chunk goes out
  appendLE<double>(out, amplitude * std::cos(angle));
  appendLE<double>(out, amplitude * std::sin(angle));
  appendLE<double>(out, 1.0e6 + 0.5 * std::sin(angle));
  appendLE<double>(out, angle);
  // The dio bit flips every 4096 samples.
  appendLE<uint32_t>(out, static_cast<uint32_t>((k >> 12) & 1));
  appendLE<uint32_t>(out, 0);
  appendLE<double>(out, 0.5 + 0.1 * std::cos(angle));
  appendLE<double>(out, -0.25);
}

}  // namespace

DemodStreamRing::DemodStreamRing(std::size_t ringBytes, std::size_t chunkBytes) {
  const std::string path = kStreamPath;
  // Header, value type (2), sample count (4), path length (2) and the path: the offset of the
  // first record in every frame.
  m_headBytes = FrameHeader::kSize + 2 + 4 + 2 + path.size();
  m_frameBytes = m_headBytes + kSamplesPerFrame * kDemodRecordBytes;
  // With the default 256 KiB chunks and, say, 100000-byte frames, this gives 2 frames per chunk,
  // and the 4 MiB ring then holds 4194304 / 200000 = 20 chunks; integer division rounds both down.
  m_framesPerChunk = std::max<std::size_t>(1, chunkBytes / m_frameBytes);
  m_chunkCount = std::max<std::size_t>(1, ringBytes / (m_framesPerChunk * m_frameBytes));
  const std::size_t frames = m_chunkCount * m_framesPerChunk;
  m_bytes.reserve(frames * m_frameBytes);
  std::vector<uint8_t> body;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    body.clear();
    appendLE<uint16_t>(body, QM_VALUE_DEMOD_SAMPLE);
    appendLE<uint32_t>(body, static_cast<uint32_t>(kSamplesPerFrame));
    appendText(body, path);
    for (std::size_t s = 0; s < kSamplesPerFrame; ++s) appendDemodSample(body, frame * kSamplesPerFrame + s);
    FrameHeader header;
    header.type = wireCode(MessageCode::NodeValue);
    header.length = static_cast<uint32_t>(FrameHeader::kSize + body.size());
    header.ref = 0;
    uint8_t encoded[FrameHeader::kSize];
    header.encode(encoded);
    m_bytes.insert(m_bytes.end(), encoded, encoded + FrameHeader::kSize);
    m_bytes.insert(m_bytes.end(), body.begin(), body.end());
  }
}

DemodStreamRing::Chunk DemodStreamRing::next() {
  const std::size_t chunkSize = m_framesPerChunk * m_frameBytes;
  uint8_t* chunk = m_bytes.data() + m_nextChunk * chunkSize;
  for (std::size_t frame = 0; frame < m_framesPerChunk; ++frame) {
    uint8_t* sample = chunk + frame * m_frameBytes + m_headBytes;
    for (std::size_t s = 0; s < kSamplesPerFrame; ++s, sample += kDemodRecordBytes) {
      storeHostLE<uint64_t>(sample, m_nextTimestamp);
      // Timestamps continue from the previous chunk, across the ring's wrap too.
      m_nextTimestamp += kTimestampStep;
    }
  }
  m_nextChunk = (m_nextChunk + 1) % m_chunkCount;
  return Chunk{chunk, chunkSize, m_framesPerChunk * kSamplesPerFrame};
}

}  // namespace replay
}  // namespace quelmar
