#pragma once
// Builds scope frames and scope messages (value type 35) in memory for the tests, and
// the sample values they carry. The same sample formula drives the fake server's
// generator (scope_frames.py), so tests can predict what it streams.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quelmar {
namespace test {

struct ScopeShotSpec {
  uint16_t encoding = 2;
  double clock = 6e7;
  uint8_t rate = 0;
  uint16_t control = 0x0001;
  uint16_t extendedControl = 0;
  double offset0 = 0.0;
  double offset1 = 0.0;
  uint16_t totalSegments = 0;
  uint16_t segment = 0;
  uint32_t dwords = 4;
  uint32_t totalFrames = 3;
  uint32_t length = 24;
  int32_t preTrigger = 4;
  uint32_t sequence = 7;
  uint64_t lastTS = 1000000;
  uint64_t triggerBefore = 19;
  float gain0 = 1.0f;
  float gain1 = 1.0f;
  int seed = 0;

  uint32_t headerSize() const { return encoding >= 5 && encoding <= 7 ? 76 : 52; }
  uint32_t frameSize() const { return headerSize() + 4 * dwords; }
  uint32_t samplesPerFrame() const {
    if (encoding == 1 || encoding == 5) return dwords * 8 / 3;
    if (encoding == 3 || encoding == 7) return dwords * 4 / 3;
    return dwords * 2;
  }
  bool wide() const { return encoding == 3 || encoding == 7; }
};

/// The decoded value of sample index of a shot (channels interleaved): the formula of
/// the fake server's generator.
inline int32_t scopeSampleValue(const ScopeShotSpec& s, uint32_t index) {
  const int64_t k = int64_t{index} * 37 + s.seed * 11 + 5;
  if (s.encoding == 1 || s.encoding == 5) return static_cast<int32_t>(((k % 4096) - 2048) * 16);
  if (s.encoding == 3 || s.encoding == 7) {
    return static_cast<int32_t>((((k * 4099) % (int64_t{1} << 24)) - (int64_t{1} << 23)) * 256);
  }
  return static_cast<int32_t>((k * 97 % 65536) - 32768);
}

template <class T>
void appendBytes(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

/// Packed sample bytes of decoded values (12-bit left-aligned in 16, 24-bit in the
/// top 24 of 32 bits).
inline std::vector<uint8_t> packScopeSamples(const std::vector<int32_t>& values, uint16_t encoding) {
  std::vector<uint8_t> out;
  if (encoding == 1 || encoding == 5) {
    for (std::size_t i = 0; i < values.size(); i += 2) {
      const uint32_t a = (static_cast<uint32_t>(values[i]) >> 4) & 0xFFF;
      const uint32_t b = i + 1 < values.size() ? (static_cast<uint32_t>(values[i + 1]) >> 4) & 0xFFF : 0;
      out.push_back(static_cast<uint8_t>(a & 0xFF));
      out.push_back(static_cast<uint8_t>((a >> 8) | ((b & 0xF) << 4)));
      out.push_back(static_cast<uint8_t>(b >> 4));
    }
  } else if (encoding == 3 || encoding == 7) {
    for (int32_t v : values) {
      const uint32_t u = (static_cast<uint32_t>(v) >> 8) & 0xFFFFFF;
      for (int i = 0; i < 3; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
  } else {
    for (int32_t v : values) appendBytes<int16_t>(out, static_cast<int16_t>(v));
  }
  return out;
}

/// One frame of the shot; sequence -1 keeps the shot's.
inline std::vector<uint8_t> scopeFrame(const ScopeShotSpec& s, uint32_t number, int64_t sequence = -1) {
  std::vector<uint8_t> f;
  const uint32_t seq = sequence < 0 ? s.sequence : static_cast<uint32_t>(sequence);
  const uint64_t trigger = s.lastTS - s.triggerBefore;
  appendBytes<uint32_t>(f, (seq & 0xFFFFFF) | uint32_t{s.rate} << 24);
  appendBytes<uint32_t>(f, (s.totalFrames & 0xFFFFFF) | uint32_t{static_cast<uint8_t>(s.control)} << 24);
  appendBytes<uint32_t>(f, (number & 0xFFFFFF) | uint32_t{static_cast<uint8_t>(s.control >> 8)} << 24);
  appendBytes<uint16_t>(f, s.segment);
  appendBytes<uint16_t>(f, 0);
  appendBytes<uint32_t>(f, static_cast<uint32_t>(trigger));
  appendBytes<uint32_t>(f, s.length);
  appendBytes<float>(f, s.gain0);
  appendBytes<float>(f, s.gain1);
  appendBytes<int32_t>(f, s.preTrigger);
  appendBytes<uint32_t>(f, s.dwords);
  appendBytes<uint32_t>(f, static_cast<uint32_t>(trigger >> 32));
  appendBytes<uint64_t>(f, s.lastTS);
  if (s.headerSize() == 76) {
    appendBytes<double>(f, s.offset0);
    appendBytes<double>(f, s.offset1);
    appendBytes<uint16_t>(f, s.totalSegments);
    appendBytes<uint16_t>(f, s.extendedControl);
    appendBytes<uint32_t>(f, 0);
  }
  std::vector<int32_t> values;
  const uint32_t per = s.samplesPerFrame();
  for (uint32_t i = 0; i < per; ++i) values.push_back(scopeSampleValue(s, number * per + i));
  std::vector<uint8_t> data = packScopeSamples(values, s.encoding);
  data.resize(4 * s.dwords, 0);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

/// The payload of a node-value message (type 15) holding frames; frameSize 0 takes
/// the size of the first frame; oldForm writes only the frame size.
inline std::vector<uint8_t> scopeMessage(const std::string& path, const ScopeShotSpec& s,
                                         const std::vector<std::vector<uint8_t>>& frames, uint16_t frameSize = 0,
                                         bool oldForm = false, int64_t count = -1) {
  std::vector<uint8_t> m;
  appendBytes<uint16_t>(m, 35);
  appendBytes<uint32_t>(m, count < 0 ? static_cast<uint32_t>(frames.size()) : static_cast<uint32_t>(count));
  appendBytes<uint16_t>(m, static_cast<uint16_t>(path.size()));
  m.insert(m.end(), path.begin(), path.end());
  const uint16_t size = frameSize != 0 ? frameSize : static_cast<uint16_t>(frames.empty() ? 0 : frames[0].size());
  if (!oldForm) {
    appendBytes<uint16_t>(m, s.encoding);
    appendBytes<double>(m, s.clock);
  }
  appendBytes<uint16_t>(m, size);
  for (const auto& f : frames) {
    std::vector<uint8_t> g = f;
    g.resize(size, 0);
    m.insert(m.end(), g.begin(), g.end());
  }
  return m;
}

/// Frames numbers of a shot, each built with scopeFrame.
inline std::vector<std::vector<uint8_t>> scopeFrames(const ScopeShotSpec& s, const std::vector<uint32_t>& numbers) {
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t n : numbers) out.push_back(scopeFrame(s, n));
  return out;
}

}  // namespace test
}  // namespace quelmar
