/*
 * Moves MAT bytes between streams and memory. The writers put out little-endian words, runs of
 * zeros and raw value bytes. Each reader compares gcount with the bytes it asked for and throws a
 * QMException naming both counts. readMATBytes grows its vector one 64 KiB block at a time.
 * matBytesLeft measures a seekable stream by seeking to its end and back.
 */
#include "MATBytes.h"

#include "QMException.h"

#include <algorithm>
#include <array>
#include <string>

// Values are copied to and from the stream in memory order: the file header declares
// the host's order, and the hosts this library builds for are little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MAT elements are written in little-endian order");

namespace quelmar {

namespace {
/// Long reads are taken in blocks of this size, so a count larger than the input fails
/// after at most one block beyond the bytes present.
constexpr std::size_t kReadBlock = 1 << 16;

[[noreturn]] void throwShortRead(uint64_t needed, uint64_t got) {
  QM_THROW(QMException("Unexpected end of MAT data: " + std::to_string(needed) + " bytes needed, only " +
                       std::to_string(got) + " present."));
}
}  // namespace

void writeMATWord(std::ostream& os, uint32_t word) {
  // The word is split by shifting, so it lands little-endian on any host: 0x0000000E writes 0E 00
  // 00 00.
  const char bytes[4] = {static_cast<char>(word), static_cast<char>(word >> 8), static_cast<char>(word >> 16),
                         static_cast<char>(word >> 24)};
  os.write(bytes, 4);
}

void writeMATZeros(std::ostream& os, uint64_t count) {
  // The buffer is static and zero-filled, so a count of 100 is written from it as 64 bytes, then
  // 36.
  static const std::array<char, 64> zeros{};
  while (count > 0) {
    const auto n = static_cast<std::streamsize>(std::min<uint64_t>(count, zeros.size()));
    os.write(zeros.data(), n);
    count -= static_cast<uint64_t>(n);
  }
}

void writeMATBytes(std::ostream& os, const void* values, uint64_t byteCount) {
  if (byteCount > 0) os.write(static_cast<const char*>(values), static_cast<std::streamsize>(byteCount));
}

void readMATExact(std::istream& is, void* destination, std::size_t count) {
  if (count == 0) return;
  is.read(static_cast<char*>(destination), static_cast<std::streamsize>(count));
  const auto got = static_cast<uint64_t>(is.gcount());
  // gcount tells the bytes actually read, so a stream that ends after 2 of 4 bytes throws with 4
  // needed and 2 present.
  if (got < count) throwShortRead(count, got);
}

uint32_t readMATWord(std::istream& is) {
  uint8_t bytes[4];
  readMATExact(is, bytes, 4);
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::vector<uint8_t> readMATBytes(std::istream& is, uint64_t count) {
  std::vector<uint8_t> bytes;
  while (bytes.size() < count) {
    // A count of 200000 is read as blocks of 65536, 65536, 65536 and 3392. The vector grows only
    // just before each read, so a huge corrupt count allocates at most one block beyond the input.
    const std::size_t block = static_cast<std::size_t>(std::min<uint64_t>(count - bytes.size(), kReadBlock));
    const std::size_t before = bytes.size();
    bytes.resize(before + block);
    is.read(reinterpret_cast<char*>(bytes.data() + before), static_cast<std::streamsize>(block));
    const auto got = static_cast<std::size_t>(is.gcount());
    if (got < block) throwShortRead(count, before + got);
  }
  return bytes;
}

void skipMATBytes(std::istream& is, uint64_t count) {
  std::array<char, 4096> sink;
  uint64_t done = 0;
  while (done < count) {
    const auto block = static_cast<std::streamsize>(std::min<uint64_t>(count - done, sink.size()));
    is.read(sink.data(), block);
    done += static_cast<uint64_t>(is.gcount());
    // done already includes the partial block, so the message reports every byte consumed.
    if (is.gcount() < block) throwShortRead(count, done);
  }
}

int64_t matBytesLeft(std::istream& is) {
  const std::istream::pos_type here = is.tellg();
  if (here == std::istream::pos_type(-1)) return -1;
  is.seekg(0, std::ios::end);
  const std::istream::pos_type end = is.tellg();
  // A failed seek to the end sets failbit, which would also make the seek back fail. Clearing it
  // first returns the stream to its old position.
  if (!is || end == std::istream::pos_type(-1)) is.clear();
  is.seekg(here);
  if (end == std::istream::pos_type(-1) || end < here) return -1;
  return static_cast<int64_t>(end - here);
}

}  // namespace quelmar
