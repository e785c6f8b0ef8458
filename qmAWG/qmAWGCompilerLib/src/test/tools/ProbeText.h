#pragma once
// The request and answer texts the probe tools share with their Python oracles: bytes as
// hex digits ("-" for none, so that a field is never empty) and doubles as the 16 hex
// digits of their bits, which carry every value, NaN payloads included, unchanged.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <istream>
#include <stdexcept>
#include <string>

namespace quelmar {
namespace probe_text {

/// A request line the probe cannot read; the probe answers it with an error line.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Refuses text left on a request line after its last field.
inline void requireEnd(std::istream& tokens) {
  std::string rest;
  if (tokens >> rest) throw BadRequest("trailing text: " + rest);
}

inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw BadRequest(std::string("not a hex digit: ") + c);
}

inline std::string fromHex(const std::string& hex) {
  if (hex == "-") return std::string();
  if (hex.size() % 2 != 0) throw BadRequest("odd number of hex digits");
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1])));
  }
  return bytes;
}

inline std::string toHex(const std::string& bytes) {
  if (bytes.empty()) return "-";
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

inline double doubleFromBits(const std::string& hex) {
  if (hex.size() != 16) throw BadRequest("a double takes 16 hex digits");
  uint64_t bits = 0;
  for (char c : hex) bits = bits * 16 + static_cast<uint64_t>(hexDigit(c));
  double number;
  std::memcpy(&number, &bits, sizeof number);
  return number;
}

inline std::string bitsOf(double number) {
  uint64_t bits;
  std::memcpy(&bits, &number, sizeof bits);
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, bits);
  return text;
}

}  // namespace probe_text
}  // namespace quelmar
