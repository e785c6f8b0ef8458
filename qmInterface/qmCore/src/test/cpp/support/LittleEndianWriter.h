#pragma once
// Test helper: builds record bytes by shifting values out least significant byte
// first, independently of how the library reads them.
#include <cstdint>
#include <cstring>
#include <vector>

namespace quelmar {
namespace test {

class LittleEndianWriter {
 public:
  LittleEndianWriter& u8(uint8_t v) { return unsignedBytes(v, 1); }
  LittleEndianWriter& u16(uint16_t v) { return unsignedBytes(v, 2); }
  LittleEndianWriter& u32(uint32_t v) { return unsignedBytes(v, 4); }
  LittleEndianWriter& u64(uint64_t v) { return unsignedBytes(v, 8); }
  LittleEndianWriter& i16(int16_t v) { return unsignedBytes(static_cast<uint16_t>(v), 2); }
  LittleEndianWriter& i32(int32_t v) { return unsignedBytes(static_cast<uint32_t>(v), 4); }
  LittleEndianWriter& f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  LittleEndianWriter& f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return u64(bits);
  }
  /// n bytes of value fill, for fields the reader must not look at.
  LittleEndianWriter& fill(std::size_t n, uint8_t value) {
    m_bytes.insert(m_bytes.end(), n, value);
    return *this;
  }
  LittleEndianWriter& append(const std::vector<uint8_t>& more) {
    m_bytes.insert(m_bytes.end(), more.begin(), more.end());
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return m_bytes; }
  std::size_t size() const { return m_bytes.size(); }

 private:
  LittleEndianWriter& unsignedBytes(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
      m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return *this;
  }
  std::vector<uint8_t> m_bytes;
};

}  // namespace test
}  // namespace quelmar
